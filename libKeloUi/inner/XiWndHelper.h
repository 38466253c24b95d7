#pragma once
// The engine's window class "KeloWnd", registered once per process, and the
// map from window handles to their host window objects.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/window/window.h"

class CRealGenericWnd;

class CXiWndHelper {
 public:
  static constexpr const char16_t* kClassName = u"KeloWnd";

  // Also makes a language change reach every host window.
  CXiWndHelper();

  // FALSE, logged, before KeloInit or when the platform refuses the class.
  bool RegisterClassOnce();
  bool IsRegistered() const { return m_bRegistered; }

  void Add(platform::HWND hwnd, CRealGenericWnd* pWnd);
  void Remove(platform::HWND hwnd);
  CRealGenericWnd* Find(platform::HWND hwnd) const;
  // Live host windows, oldest first.
  std::vector<CRealGenericWnd*> Windows() const;

  static platform::LRESULT WndProc(platform::HWND hwnd, uint32_t msg, platform::WPARAM wParam,
                                   platform::LPARAM lParam);

 private:
  bool m_bRegistered = false;
  std::vector<std::pair<platform::HWND, CRealGenericWnd*>> m_map;
};
