/*
 * Registers the engine's window class once and keeps a list of handles paired with their host
 * objects, which the shared window procedure uses to route messages. WndProc binds the object
 * passed as the create parameter at WM_CREATE, records it with Add, then forwards each message for
 * a listed handle to that object's WindowProc. Unlisted handles go to DefWindowProc. The
 * constructor installs the language hook, which walks the same list. RegisterClassOnce needs the
 * instance handle, so it must come after KeloInit.
 */
#include "inner/XiWndHelper.h"

#include <algorithm>

#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "inner/TqGVar.h"
#include "inner/TqGlobalData.h"
#include "inner/TqLanguage.h"
#include "inner/TqLog.h"
#include "platform/os/error.h"

namespace {

// After a language change: every layer reloads its text, every window repaints.
void OnLanguageChanged() {
  // Loops over the copy that Windows returns, not m_map itself. Only CKeloRealWnd hosts have a
  // layer control to reload.
  for (CRealGenericWnd* w : TqGVar().GetCXiWndHelper().Windows()) {
    if (!w->IsKindOf(u"CKeloRealWnd")) continue;
    auto* host = static_cast<CKeloRealWnd*>(w);
    host->GetLayerCtrl()->OnLanguageChanged();
    host->InvalidateRect(nullptr, true);
  }
}

}  // namespace

CXiWndHelper::CXiWndHelper() { TqSetLanguageChangedHook(&OnLanguageChanged); }

bool CXiWndHelper::RegisterClassOnce() {
  // A failed registration leaves the flag false, so a later call tries again.
  if (m_bRegistered) return true;
  void* instance = TqGVar().GetCTqGlobalData().GetInstance();
  if (!instance) {
    TqWriteLog(TQ_LOG_ERROR,
               u"CXiWndHelper::RegisterClassOnce, KeloGetInstanceHandle() return NULL, call KeloInit first");
    return false;
  }
  platform::WNDCLASS wc;
  wc.style = platform::CS_HREDRAW | platform::CS_VREDRAW;
  wc.lpfnWndProc = &CXiWndHelper::WndProc;
  wc.hInstance = instance;
  wc.background = platform::RGB(255, 255, 255);
  wc.lpszClassName = kClassName;
  if (!platform::RegisterClass(wc)) {
    TqWriteLog(TQ_LOG_ERROR, u"CXiWndHelper::RegisterClassOnce, RegisterClass failed, GetLastError is %d",
               platform::GetLastError());
    return false;
  }
  m_bRegistered = true;
  return true;
}

void CXiWndHelper::Add(platform::HWND hwnd, CRealGenericWnd* pWnd) {
  // Removing first keeps each handle listed at most once, and a reused handle then maps only to
  // its newest object.
  Remove(hwnd);
  m_map.emplace_back(hwnd, pWnd);
}

void CXiWndHelper::Remove(platform::HWND hwnd) {
  std::erase_if(m_map, [&](const auto& e) { return e.first == hwnd; });
}

CRealGenericWnd* CXiWndHelper::Find(platform::HWND hwnd) const {
  for (const auto& e : m_map)
    if (e.first == hwnd) return e.second;
  return nullptr;
}

std::vector<CRealGenericWnd*> CXiWndHelper::Windows() const {
  std::vector<CRealGenericWnd*> out;
  out.reserve(m_map.size());
  for (const auto& e : m_map) out.push_back(e.second);
  return out;
}

platform::LRESULT CXiWndHelper::WndProc(platform::HWND hwnd, uint32_t msg, platform::WPARAM wParam,
                                        platform::LPARAM lParam) {
  CXiWndHelper& helper = TqGVar().GetCXiWndHelper();
  // Messages that arrive before WM_CREATE find no entry and fall through to DefWindowProc.
  if (msg == platform::WM_CREATE) {
    const auto* cs = reinterpret_cast<const platform::CREATESTRUCT*>(lParam);
    if (auto* wnd = cs ? static_cast<CRealGenericWnd*>(cs->lpCreateParams) : nullptr) {
      wnd->m_hWnd = hwnd;
      helper.Add(hwnd, wnd);
    }
  }
  CRealGenericWnd* wnd = helper.Find(hwnd);
  if (!wnd) return platform::DefWindowProc(hwnd, msg, wParam, lParam);
  return wnd->WindowProc(msg, wParam, lParam);
}
