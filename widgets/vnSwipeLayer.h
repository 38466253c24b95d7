#pragma once
// A layer whose content the user drags with a finger and flings with inertia.
//
// The layer's own window rectangle is the content; the visual rectangle is the
// window area in which the content is seen. Dragging moves the whole layer
// (its children are placed relative to it and move along); releasing a quick
// drag flings it on by timer frames; content pulled past an edge snaps back.
// A tap without a 20-pixel movement clicks the child under the finger.
//
// It notifies its target with OnChildNotify(kSwipeNotifyMoved, this, 0) after
// every move, and with OnChildNotify(kSwipeNotifyClicked, index, cell) for a
// click on a cell. Its position indicators are the sibling layers named after
// it with "_vscroll" and "_hscroll".
//
// Screen-file attributes, after the layer's own: "way" ("h": horizontal, else
// vertical), "visual-rect" and "InvalidateRect" (x y w h; an empty
// "InvalidateRect" means the visual rectangle), "a2" ("true": step mode),
// "max_v", "min_v", "div".
#include <cstdint>
#include <vector>

#include "KeloLayer.h"

inline constexpr uint32_t kSwipeNotifyClicked = 50;
inline constexpr uint32_t kSwipeNotifyMoved = 51;

class CvnSwipeLayer : public CKeloLayer {
 public:
  enum Direction : int32_t { SWIPE_HORIZONTAL = 1, SWIPE_VERTICAL = 2 };
  enum State : int32_t { SWIPE_IDLE = 1, SWIPE_PRESSED = 2, SWIPE_DRAGGING = 3, SWIPE_FLINGING = 4 };
  enum FlingDirection : int32_t { FLING_LEFT = 1, FLING_RIGHT = 2, FLING_UP = 3, FLING_DOWN = 4 };
  static constexpr uint32_t kPressTimer = 65533;
  static constexpr uint32_t kFlingTimer = 65534;
  // Movement along the axis that turns a press into a drag.
  static constexpr int32_t kDragThreshold = 20;

  // Displacement reached after frame i of n for a total distance.
  using DisplacementFn = int32_t (*)(int32_t nFrame, int32_t nFrameCount, int32_t nTotal);

  CvnSwipeLayer();
  // Stops its fling timer.
  ~CvnSwipeLayer() override;

  bool SetProperties(const CKeloXmlElem* pElem) override;
  // Finds the indicators and places them once.
  void OnInitLayer() override;
  void OnTimer(uint32_t nID) override;
  void OnCancelMode() override;
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
  // Drawing and invalidation never leave the visual (invalidate) rectangle.
  void OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw) override;
  void InvalidateRect(const KeloRect* pRect) override;
  // Content outside the view is not drawn and not touchable.
  bool IsLayerTransparent() override;
  bool HitTest(int32_t x, int32_t y) override;

  // ---- Hooks, in slot order ---------------------------------------------------------
  // The press was held for a timer tick: show the pressed child's pressed look.
  virtual void OnPressConfirmed();
  // The press became a drag or ended: back to the normal look.
  virtual void OnPressCancelled();
  // A tap on pChild (this layer itself when no child was hit).
  virtual void OnClicked(CKeloLayer* pChild);
  virtual void ShowPressedLook(CKeloLayer* pChild);
  virtual void ShowNormalLook(CKeloLayer* pChild);
  // The content moved: updates the indicator and notifies the target.
  virtual void OnMoved();
  // A drag, fling or snap-back came to rest (also after a click).
  virtual void OnScrollEnd() {}

  // ---- Settings -----------------------------------------------------------------------
  // Pixels of fling distance per extra frame, and frames added to every fling.
  void SetFlingFrames(int32_t nPixelsPerFrame, int32_t nMinFrames);
  void SetStepMode(bool bStepMode) { m_bStepMode = bStepMode; }
  bool IsStepMode() const { return m_bStepMode; }
  void SetStepLimits(int32_t nMinStep, int32_t nMaxStep, int32_t nDiv);
  void SetDirection(Direction dir) { m_nDirection = dir; }
  Direction GetDirection() const { return m_nDirection; }
  void SetVisualRect(const KeloRect& rc);
  const KeloRect& GetVisualRect() const { return m_rcVisual; }
  void SetInvalidateRect(const KeloRect& rc) { m_rcInvalidate = rc; }
  const KeloRect& GetInvalidateRectArea() const { return m_rcInvalidate; }
  void SetDisplacementFn(DisplacementFn fn);
  // Fling timer period in ms.
  void SetFramePeriod(uint32_t ms) { m_nFramePeriod = ms ? ms : 1; }

  // ---- State -----------------------------------------------------------------------------
  State GetState() const { return m_nState; }
  bool IsIdle() const { return m_nState == SWIPE_IDLE; }
  CKeloLayer* GetPressedChild() const { return m_pressed.Get(); }
  bool IsPressShown() const { return m_bPressShown; }
  // Stops a running fling and brings the content into range at once.
  void StopFling();
  // The content's start at the visual rectangle's start.
  void ScrollToStart();
  int32_t GetFlingDistance() const { return m_nFlingDistance; }
  int32_t GetFlingFrameCount() const { return m_nFrameCount; }
  int32_t GetFlingMultiplier() const { return m_nCurMultiplier; }
  FlingDirection GetFlingDirection() const { return m_nFlingDir; }
  const std::vector<int32_t>& GetStepTable() const { return m_steps; }

  // Descending per-frame steps that add up to nDistance, for release speed s.
  static std::vector<int32_t> BuildStepTable(int32_t nDistance, int32_t s, int32_t nMinStep, int32_t nMaxStep);

 protected:
  // Moves the content (this layer) by d along the axis, redrawing.
  void MoveContentBy(int32_t d);
  // Places the content's start along the axis, redrawing.
  void MoveContentTo(int32_t start);
  // Axis helpers: start, end and length of a rectangle along the scrolling axis.
  int32_t AxisStart(const KeloRect& r) const;
  int32_t AxisEnd(const KeloRect& r) const;
  int32_t AxisLength(const KeloRect& r) const;
  // The nearest allowed content start for the current position (the range rule
  // of a stopped fling and of the snap-back).
  int32_t InRangeStart() const;
  void UpdateIndicator();
  // Sends OnChildNotify to the notification target (never to itself).
  void Notify(uint32_t code, KeloWParam w, KeloLParam l);
  // Back to rest at once: fling timer stopped, no press, no capture.
  void ResetGesture();

 private:
  void CancelPress();
  // Stops the fling timer, brings the content into range at once, rests.
  void StopFlingAndSettle();
  void StartFling(int32_t x, int32_t y);
  void FlingFrame();
  void SnapBack();
  void StartFlingTimer();
  void StopFlingTimer();

  Direction m_nDirection = SWIPE_VERTICAL;
  State m_nState = SWIPE_IDLE;
  CKeloLayerWatch m_pressed;  // this layer or the child under the press
  bool m_bPressShown = false;
  KeloRect m_rcVisual;
  KeloRect m_rcInvalidate;
  platform::POINT m_ptDown;
  platform::POINT m_ptLast;
  uint32_t m_nDragStartTick = 0;
  bool m_bCatch = false;
  FlingDirection m_nFlingDir = FLING_UP;
  KeloRect m_rcFlingStart;
  int32_t m_nFlingDistance = 0;
  int32_t m_nFrameIndex = 0;
  int32_t m_nFrameCount = 0;
  int32_t m_nMultipliers[3] = {3, 2, 1};
  int32_t m_nCurMultiplier = 2;
  uint32_t m_nFramePeriod = 20;
  DisplacementFn m_pfnDisplacement;
  int32_t m_nFrameDivisor = 60;
  int32_t m_nMinFrames = 2;
  // The siblings "<name>_vscroll" and "<name>_hscroll", within the parent.
  CKeloLayerWatch m_vIndicator;
  CKeloLayerWatch m_hIndicator;
  bool m_bStepMode = false;
  int32_t m_nMinStep = 10;
  int32_t m_nMaxStep = 40;
  int32_t m_nDiv = 8;
  std::vector<int32_t> m_steps;
  uint32_t m_nFlingTimerId = kFlingTimer;
};

// The nearest CvnSwipeLayer above pLayer (not pLayer itself), or null.
CvnSwipeLayer* KeloFindSwipeAncestor(const CKeloLayer* pLayer);
