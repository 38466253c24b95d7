/*
 * Forwards presses, releases and moves to the notification target. A second press that follows a
 * release, lands within the interval and lies within the distance limits becomes a double-tap
 * notification instead of a press.
 */
#include "KeloStatic.h"

#include <cstdlib>

#include "WidgetSupport.h"

KELO_DYNCREATE_BEGIN(CKeloStatic, CKeloLayer)
KELO_DYNCREATE_END(CKeloStatic)

bool CKeloDblClkDetector::OnPress(int32_t x, int32_t y, uint32_t now) {
  // 64-bit distances: the "no point yet" marker lies near the integer limit.
  const int64_t dx = std::llabs(static_cast<int64_t>(x) - nLastX);
  const int64_t dy = std::llabs(static_cast<int64_t>(y) - nLastY);
  // Example: a first press at (10,10) at tick 1000, then a release, then a press at (15,12) at
  // tick 1200 gives dx 5 < 8, dy 2 < 8 and 200 < 300, so it is a double tap. The unsigned
  // subtraction keeps the interval right when the tick counter wraps.
  if (nState == kReleasedOnce && now - nLastTick < nMaxInterval && dx < nMaxDx && dy < nMaxDy) {
    nState = kIdle;
    return true;
  }
  // Any other press, including a second one that comes too late or too far away, starts over as a
  // first press at this point.
  nLastX = x;
  nLastY = y;
  nLastTick = now;
  nState = kPressedOnce;
  return false;
}

void CKeloDblClkDetector::OnRelease() {
  if (nState == kPressedOnce) nState = kReleasedOnce;
}

CKeloStatic::CKeloStatic() { SetClassName(KELO_CLASS_NAME(CKeloStatic)); }

void CKeloStatic::OnLButtonDown(uint32_t flags, int32_t x, int32_t y) {
  m_bPressed = 1;
  // A press that completes a double tap goes only to OnLButtonDblClk, so the target gets no
  // OnStaticDown for it.
  if (m_dblClk.OnPress(x, y, KeloWidgetTicks())) {
    OnLButtonDblClk(flags, x, y);
    return;
  }
  if (CKeloLayer* target = KeloGetNotifyTarget(this)) target->OnStaticDown(this, flags, x, y);
}

void CKeloStatic::OnLButtonUp(uint32_t flags, int32_t x, int32_t y) {
  m_bPressed = 0;
  m_dblClk.OnRelease();
  if (CKeloLayer* target = KeloGetNotifyTarget(this)) target->OnStaticUp(this, flags, x, y);
}

void CKeloStatic::OnMouseMove(uint32_t flags, int32_t x, int32_t y) {
  if (CKeloLayer* target = KeloGetNotifyTarget(this)) target->OnStaticMove(this, flags, x, y);
}

void CKeloStatic::OnLButtonDblClk(uint32_t flags, int32_t x, int32_t y) {
  if (CKeloLayer* target = KeloGetNotifyTarget(this)) target->OnStaticDblClk(this, flags, x, y);
}
