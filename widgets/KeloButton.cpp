/*
 * Runs a push button's press state machine from pointer events. OnLButtonDown marks the press,
 * captures the pointer and moves the state to down. While pressed, OnMouseMove feeds inside or
 * outside events by hit-testing the window rect. OnLButtonUp releases the capture and calls the
 * notify target's OnClick only when the pointer is still inside. Each state change applies the
 * style name stored for the new state, and in touch-key modes 1 and 2 a press also signals a named
 * event with the zone's code.
 */
#include "KeloButton.h"

#include "KeloXmlDoc.h"
#include "WidgetSupport.h"
#include "inner/TqLog.h"
#include "platform/os/events.h"

KELO_DYNCREATE_BEGIN(CKeloButton, CKeloLayer)
KELO_DYNCREATE_END(CKeloButton)

CKeloButton::CKeloButton() { SetClassName(KELO_CLASS_NAME(CKeloButton)); }

bool CKeloButton::SetProperties(const CKeloXmlElem* pElem) {
  // A base-class failure stops here, leaving all three style names unchanged.
  if (!CKeloLayer::SetProperties(pElem)) return false;
  m_strNormalStyle = KeloStyleNameFrom(pElem->GetAttrValue(u"style"));
  m_strDownStyle = KeloStyleNameFrom(pElem->GetAttrValue(u"down.style"));
  m_strFocusStyle = KeloStyleNameFrom(pElem->GetAttrValue(u"focus.style"));
  return true;
}

void CKeloButton::SetNormalStyleName(std::u16string_view name) {
  // A name longer than kKeloStyleNameMax is cut to that length, not rejected.
  m_strNormalStyle = name.substr(0, kKeloStyleNameMax);
}
void CKeloButton::SetDownStyleName(std::u16string_view name) { m_strDownStyle = name.substr(0, kKeloStyleNameMax); }
void CKeloButton::SetFocusStyleName(std::u16string_view name) {
  m_strFocusStyle = name.substr(0, kKeloStyleNameMax);
}

void CKeloButton::SetPressState(PressEvent event) {
  // Normal+inside goes to down; down+released goes to normal; down+outside goes to out;
  // out+released goes to normal; out+inside goes to down. Any other pair, such as outside while
  // normal, leaves both state and style as they are.
  switch (m_nPressState) {
    case KELO_BTN_NORMAL:
      if (event == KELO_BTN_INSIDE) {
        m_nPressState = KELO_BTN_DOWN;
        KeloApplyStyleName(this, m_strDownStyle);
      }
      break;
    case KELO_BTN_DOWN:
      if (event == KELO_BTN_RELEASED) {
        m_nPressState = KELO_BTN_NORMAL;
        KeloApplyStyleName(this, m_strNormalStyle);
      } else if (event == KELO_BTN_OUTSIDE) {
        m_nPressState = KELO_BTN_OUT;
        KeloApplyStyleName(this, m_strFocusStyle);
      }
      break;
    case KELO_BTN_OUT:
      if (event == KELO_BTN_RELEASED) {
        m_nPressState = KELO_BTN_NORMAL;
        KeloApplyStyleName(this, m_strNormalStyle);
      } else if (event == KELO_BTN_INSIDE) {
        m_nPressState = KELO_BTN_DOWN;
        // Coming back inside from out falls back to the normal style when no down style is set.
        KeloApplyStyleName(this, m_strDownStyle.empty() ? m_strNormalStyle : m_strDownStyle);
      }
      break;
  }
}

void CKeloButton::OnLButtonDown(uint32_t /*flags*/, int32_t x, int32_t y) {
  // m_bPressed gates OnMouseMove and OnLButtonUp, so moves and ups without a press here do
  // nothing.
  m_bPressed = 1;
  SetPressState(KELO_BTN_INSIDE);
  // Capture keeps moves and the up coming to this button after the pointer leaves it.
  SetCapture();
  const uint8_t mode = KeloGetTouchKeyMode();
  if (mode == 1 || mode == 2) SignalTouchKey(x, y);
}

void CKeloButton::SignalTouchKey(int32_t x, int32_t y) {
  const uint32_t code = KeloTouchKeyCodeAt(x, y);
  // A zero code from the zone lookup signals nothing.
  if (code == 0) return;
  // The host window created the event; a process of the device may listen.
  platform::Event event = platform::Event::Open(u"QMV_TOUCHKEY_EVENT");
  if (!event) {
    TqWriteLog(TQ_LOG_WARNING, u"CKeloButton::OnLButtonDown, QMV_TOUCHKEY_EVENT is not open, touch key %d lost",
               static_cast<int32_t>(code));
    return;
  }
  // The code is stored on the event before the event is set.
  event.SetData(code);
  event.Set();
}

void CKeloButton::OnMouseMove(uint32_t /*flags*/, int32_t x, int32_t y) {
  if (!m_bPressed) return;
  SetPressState(KeloPtInRect(GetWindowRect(), x, y) ? KELO_BTN_INSIDE : KELO_BTN_OUTSIDE);
}

void CKeloButton::OnLButtonUp(uint32_t /*flags*/, int32_t x, int32_t y) {
  if (!m_bPressed) return;
  m_bPressed = 0;
  // The state goes back to normal before the click test, so a release outside still restores the
  // normal style.
  SetPressState(KELO_BTN_RELEASED);
  ReleaseCapture();
  if (!KeloPtInRect(GetWindowRect(), x, y)) return;
  // The target is looked up only after the press has fully ended and capture is released.
  if (CKeloLayer* target = KeloGetNotifyTarget(this)) target->OnClick(this);
  // Nothing of this object may be touched here: OnClick may have deleted it.
}

// Ends a press as an up at (-65535, -65535), which the click test treats as outside the window
// rect, so no click is sent. It does nothing when the button is not pressed.
void CKeloButton::OnCancelMode() { OnLButtonUp(0, -65535, -65535); }
