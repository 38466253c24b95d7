#pragma once
// A plain layer that reports presses, moves, releases and double taps to its
// notification target (OnStaticDown, OnStaticMove, OnStaticUp, OnStaticDblClk).
#include <cstdint>

#include "KeloLayer.h"

// Tells a second press from a new one: released once, pressed again within
// the interval and close to the first press.
struct CKeloDblClkDetector {
  static constexpr int32_t kNoPoint = static_cast<int32_t>(0x80000001);
  enum State : int32_t { kIdle = 0, kPressedOnce = 1, kReleasedOnce = 2 };

  explicit CKeloDblClkDetector(CKeloLayer* owner) : pOwner(owner) {}
  // True when this press completes a double tap (the detector is idle again);
  // otherwise the press is recorded as a first one.
  bool OnPress(int32_t x, int32_t y, uint32_t now);
  void OnRelease();

  CKeloLayer* pOwner;
  int32_t nMaxDx = 8;
  int32_t nMaxDy = 8;
  uint32_t nLastTick = 0;
  uint32_t nMaxInterval = 300;  // ms
  int32_t nLastX = kNoPoint;
  int32_t nLastY = kNoPoint;
  State nState = kIdle;
};

class CKeloStatic : public CKeloLayer {
 public:
  CKeloStatic();

  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonDblClk(uint32_t flags, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;

  bool IsPressed() const { return m_bPressed != 0; }
  CKeloDblClkDetector& GetDblClkDetector() { return m_dblClk; }

 private:
  uint32_t m_bPressed = 0;
  CKeloDblClkDetector m_dblClk{this};
};
