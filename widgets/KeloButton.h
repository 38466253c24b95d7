#pragma once
// The push button: switches between its normal, down and focus styles while it
// is pressed and tells its notification target OnClick(button) when released
// inside itself.
//
// Screen-file attributes: "style" (normal), "down.style" (pressed, pointer
// inside), "focus.style" (pressed, pointer slid outside). A missing one leaves
// the look unchanged in that state.
#include <cstdint>
#include <string>

#include "KeloLayer.h"

class CKeloButton : public CKeloLayer {
 public:
  enum PressState : int32_t { KELO_BTN_NORMAL = 1, KELO_BTN_DOWN = 2, KELO_BTN_OUT = 3 };
  enum PressEvent : int32_t { KELO_BTN_RELEASED = 1, KELO_BTN_INSIDE = 2, KELO_BTN_OUTSIDE = 3 };

  CKeloButton();

  bool SetProperties(const CKeloXmlElem* pElem) override;
  void OnCancelMode() override;
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;

  // Moves the press state by one event and applies the style of the new state.
  void SetPressState(PressEvent event);
  PressState GetPressState() const { return m_nPressState; }
  bool IsPressed() const { return m_bPressed != 0; }

  void SetNormalStyleName(std::u16string_view name);
  void SetDownStyleName(std::u16string_view name);
  void SetFocusStyleName(std::u16string_view name);
  const std::u16string& GetNormalStyleName() const { return m_strNormalStyle; }
  const std::u16string& GetDownStyleName() const { return m_strDownStyle; }
  const std::u16string& GetFocusStyleName() const { return m_strFocusStyle; }

 private:
  // In touch-key test mode, a press on a touch-key zone signals the zone's code.
  void SignalTouchKey(int32_t x, int32_t y);

  std::u16string m_strNormalStyle;
  std::u16string m_strDownStyle;
  std::u16string m_strFocusStyle;
  PressState m_nPressState = KELO_BTN_NORMAL;
  uint32_t m_bPressed = 0;
};
