/*
 * Implements a swipe layer whose content is the layer itself, moving under a fixed visual
 * rectangle that limits drawing and hit testing. A separate invalidate rectangle limits repaints.
 * A gesture passes through IDLE, PRESSED, DRAGGING and FLINGING. A press arms a short timer that
 * shows the pressed look. A move past kDragThreshold along the axis turns the press into a drag. A
 * quick release flings with timer frames, and any other release snaps the content back into range.
 * Moves report kSwipeNotifyMoved and taps report kSwipeNotifyClicked to the notification target.
 * Siblings named <name>_vscroll and <name>_hscroll act as position indicators.
 */
#include "vnSwipeLayer.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "KeloWndAnimate.h"
#include "KeloXmlDoc.h"
#include "WidgetSupport.h"
#include "vnSwipeButton.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CvnSwipeLayer, CKeloLayer)
KELO_DYNCREATE_END(CvnSwipeLayer)

namespace {

// Running fling timers of the process: one entry per layer; starting a timer
// that is already listed only changes its period.
struct FlingTimerEntry {
  const CvnSwipeLayer* layer;
  uint32_t id;
  uint32_t period;
};

// A function-local static, built on first use. StopFlingTimer and the destructor remove a layer's
// entry.
std::vector<FlingTimerEntry>& FlingTimers() {
  static std::vector<FlingTimerEntry> table;
  return table;
}

void ForgetFlingTimer(const CvnSwipeLayer* layer) {
  auto& t = FlingTimers();
  t.erase(std::remove_if(t.begin(), t.end(), [&](const FlingTimerEntry& e) { return e.layer == layer; }), t.end());
}

int32_t AbsDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

}  // namespace

// The search starts at the parent, so a swipe layer is not its own ancestor. The first
// CvnSwipeLayer found going up is returned.
CvnSwipeLayer* KeloFindSwipeAncestor(const CKeloLayer* pLayer) {
  for (CKeloLayer* p = pLayer ? pLayer->GetParent() : nullptr; p; p = p->GetParent())
    if (p->IsKindOf(u"CvnSwipeLayer")) return static_cast<CvnSwipeLayer*>(p);
  return nullptr;
}

CvnSwipeLayer::CvnSwipeLayer() : m_pfnDisplacement(&CalcAnidisplacement) {
  SetClassName(KELO_CLASS_NAME(CvnSwipeLayer));
  // Until a "visual-rect" is given, the view is the whole screen, and the invalidate rectangle
  // equals it.
  m_rcVisual = {0, 0, KeloGetScreenWidth(), KeloGetScreenHeight()};
  m_rcInvalidate = m_rcVisual;
}

CvnSwipeLayer::~CvnSwipeLayer() { ForgetFlingTimer(this); }

bool CvnSwipeLayer::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  const char16_t* way = pElem->GetAttrValue(u"way");
  // Any "way" other than "h" (any case), including none, makes the layer vertical.
  m_nDirection = way && platform::EqualNoCase(way, u"h") ? SWIPE_HORIZONTAL : SWIPE_VERTICAL;
  if (const char16_t* v = pElem->GetAttrValue(u"visual-rect"); v && *v) {
    KeloRect rc;
    // A rectangle that cannot be parsed keeps the previous one.
    if (KeloConvertRectStrToRect(v, rc)) m_rcVisual = KeloClampRect(rc);
  }
  const char16_t* inv = pElem->GetAttrValue(u"InvalidateRect");
  KeloRect rc;
  // The invalidate rectangle takes the visual rectangle when its attribute is absent, empty or
  // cannot be parsed.
  if (inv && *inv && KeloConvertRectStrToRect(inv, rc))
    m_rcInvalidate = KeloClampRect(rc);
  else
    m_rcInvalidate = m_rcVisual;
  m_bStepMode = KeloIsTrueAttr(pElem->GetAttrValue(u"a2"));
  // Absent or bad values keep the current limits, and SetStepLimits clamps them again.
  SetStepLimits(KeloIntAttr(pElem->GetAttrValue(u"min_v"), m_nMinStep),
                KeloIntAttr(pElem->GetAttrValue(u"max_v"), m_nMaxStep), KeloIntAttr(pElem->GetAttrValue(u"div"), m_nDiv));
  return true;
}

void CvnSwipeLayer::OnInitLayer() {
  if (CKeloLayer* parent = GetParent()) {
    const std::u16string name(GetName());
    // For example, a layer named "list" looks in its parent for "list_vscroll" and "list_hscroll".
    // UpdateIndicator uses only the one that matches the direction.
    m_vIndicator.Set(parent->GetChildByName(name + u"_vscroll"), parent);
    m_hIndicator.Set(parent->GetChildByName(name + u"_hscroll"), parent);
  }
  UpdateIndicator();
}

void CvnSwipeLayer::SetFlingFrames(int32_t nPixelsPerFrame, int32_t nMinFrames) {
  // Values that are not positive become 1, so the frame count in StartFling never divides by zero.
  m_nFrameDivisor = nPixelsPerFrame > 0 ? nPixelsPerFrame : 1;
  m_nMinFrames = nMinFrames > 0 ? nMinFrames : 1;
}

void CvnSwipeLayer::SetStepLimits(int32_t nMinStep, int32_t nMaxStep, int32_t nDiv) {
  // Steps beyond any screen's size mean nothing; the divisor is at least 1.
  m_nMinStep = std::clamp(nMinStep, -kKeloMaxCellSize, kKeloMaxCellSize);
  m_nMaxStep = std::clamp(nMaxStep, -kKeloMaxCellSize, kKeloMaxCellSize);
  m_nDiv = std::clamp(nDiv, 1, kKeloMaxCellSize);
}

void CvnSwipeLayer::SetVisualRect(const KeloRect& rc) {
  // The invalidate rectangle keeps following the visual one only when the two were equal before.
  // One that was set separately stays as it was.
  const bool followed = m_rcInvalidate == m_rcVisual;
  m_rcVisual = rc;
  if (followed) m_rcInvalidate = rc;
}

void CvnSwipeLayer::SetDisplacementFn(DisplacementFn fn) { m_pfnDisplacement = fn ? fn : &CalcAnidisplacement; }

// ---- Axis --------------------------------------------------------------------------------------

int32_t CvnSwipeLayer::AxisStart(const KeloRect& r) const { return m_nDirection == SWIPE_HORIZONTAL ? r.left : r.top; }
int32_t CvnSwipeLayer::AxisEnd(const KeloRect& r) const {
  return m_nDirection == SWIPE_HORIZONTAL ? r.right : r.bottom;
}
int32_t CvnSwipeLayer::AxisLength(const KeloRect& r) const { return AxisEnd(r) - AxisStart(r); }

// Moves the whole layer along the axis so that its leading edge lands at start. When the edge is
// already there, there is no move and no repaint.
void CvnSwipeLayer::MoveContentTo(int32_t start) {
  const KeloRect r = GetWindowRect();
  const int32_t d = start - AxisStart(r);
  if (d == 0) return;
  MoveLayer(m_nDirection == SWIPE_HORIZONTAL ? KeloOffsetRect(r, d, 0) : KeloOffsetRect(r, 0, d), true);
}

void CvnSwipeLayer::MoveContentBy(int32_t d) { MoveContentTo(AxisStart(GetWindowRect()) + d); }

int32_t CvnSwipeLayer::InRangeStart() const {
  const KeloRect r = GetWindowRect();
  const int32_t len = AxisLength(r);
  const int32_t vs = AxisStart(m_rcVisual);
  const int32_t ve = AxisEnd(m_rcVisual);
  int32_t s = AxisStart(r);
  // Example for a view from 0 to 272: content 1000 long at -900 would leave a gap at the end, so
  // it moves to -728. Content 100 long at -50 first goes to 172, and the next line brings it back
  // to 0.
  if (s <= vs && s + len < ve) s = ve - len;
  // Content shorter than the view rests at the start.
  if (s > vs) s = vs;
  return s;
}

// ---- Drawing ---------------------------------------------------------------------------------------

void CvnSwipeLayer::OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw) {
  const KeloRect part = KeloIntersectRect(needDraw, m_rcVisual);
  if (KeloRectEmpty(part)) return;
  CKeloLayer::OnDraw(pWndBitmap, part);
}

void CvnSwipeLayer::InvalidateRect(const KeloRect* pRect) {
  // The content moves under a fixed window: whatever changes is seen only
  // through the invalidate rectangle.
  const KeloRect rc = pRect ? KeloIntersectRect(*pRect, m_rcInvalidate) : m_rcInvalidate;
  // A hidden layer asks for no repaint.
  if (KeloRectEmpty(rc) || !IsLayerShow()) return;
  InvalidateDirect(&rc);
}

bool CvnSwipeLayer::IsLayerTransparent() {
  // What the content does not show outside the visual rectangle must not
  // hide the layers beneath it.
  return !KeloRectContains(m_rcVisual, GetWindowRect()) || CKeloLayer::IsLayerTransparent();
}

bool CvnSwipeLayer::HitTest(int32_t x, int32_t y) { return KeloPtInRect(m_rcVisual, x, y) && CKeloLayer::HitTest(x, y); }

// ---- Hooks -------------------------------------------------------------------------------------------

void CvnSwipeLayer::OnPressConfirmed() { ShowPressedLook(m_pressed.Get()); }
void CvnSwipeLayer::OnPressCancelled() { ShowNormalLook(m_pressed.Get()); }

namespace {

// A cell's place belongs to its list: a look may not move it.
void ApplyLookInPlace(CKeloLayer* cell, const std::u16string& style) {
  if (style.empty()) return;
  const KeloRect pos = cell->GetStyle().GetPosition();
  const KeloPosWay way = cell->GetStyle().GetPosWay();
  cell->SetStyle(style);
  cell->SetLayerPosition(pos, way, true);
}

}  // namespace

void CvnSwipeLayer::ShowPressedLook(CKeloLayer* pChild) {
  if (!pChild || pChild == this || !pChild->IsKindOf(u"CvnSwipeButton")) return;
  auto* btn = static_cast<CvnSwipeButton*>(pChild);
  ApplyLookInPlace(btn, btn->GetDownStyleName().empty() ? btn->GetNormalStyleName() : btn->GetDownStyleName());
}

void CvnSwipeLayer::ShowNormalLook(CKeloLayer* pChild) {
  if (!pChild || pChild == this || !pChild->IsKindOf(u"CvnSwipeButton")) return;
  auto* btn = static_cast<CvnSwipeButton*>(pChild);
  ApplyLookInPlace(btn, btn->GetNormalStyleName());
}

void CvnSwipeLayer::OnClicked(CKeloLayer* pChild) {
  if (!pChild || pChild == this) return;
  const int32_t index =
      pChild->IsKindOf(u"CvnSwipeButton") ? static_cast<CvnSwipeButton*>(pChild)->GetDataIndex() : -1;
  Notify(kSwipeNotifyClicked, static_cast<KeloWParam>(static_cast<intptr_t>(index)),
         reinterpret_cast<KeloLParam>(pChild));
}

void CvnSwipeLayer::OnMoved() {
  UpdateIndicator();
  Notify(kSwipeNotifyMoved, reinterpret_cast<KeloWParam>(this), 0);
}

void CvnSwipeLayer::Notify(uint32_t code, KeloWParam w, KeloLParam l) {
  if (CKeloLayer* target = KeloGetNotifyTarget(this); target && target != this) target->OnChildNotify(code, w, l);
}

void CvnSwipeLayer::UpdateIndicator() {
  // Only the indicator along the swipe axis is updated.
  CKeloLayer* ind = (m_nDirection == SWIPE_HORIZONTAL ? m_hIndicator : m_vIndicator).Get();
  if (!ind) return;
  const KeloRect content = GetWindowRect();
  const int64_t len = AxisLength(content);
  const int64_t v = AxisLength(m_rcVisual);
  // Content no longer than the view needs no indicator, so the indicator is hidden.
  if (len <= v || v <= 0) {
    ind->ShowLayer(false);
    return;
  }
  // Computed in 64 bits because the product of two lengths can pass 32 bits. Example: a view of
  // 272 and content of 1088 at -544 give a size of 68, starting 136 below the view's start.
  const int32_t size = static_cast<int32_t>(std::max<int64_t>(1, v * v / len));
  const int32_t start =
      AxisStart(m_rcVisual) + static_cast<int32_t>((AxisStart(m_rcVisual) - AxisStart(content)) * v / len);
  const KeloRect r = ind->GetWindowRect();
  ind->MoveLayer(m_nDirection == SWIPE_HORIZONTAL ? KeloRect{start, r.top, start + size, r.bottom}
                                                  : KeloRect{r.left, start, r.right, start + size},
                 true);
  ind->ShowLayer(true);
}

// ---- Input ----------------------------------------------------------------------------------------------

void CvnSwipeLayer::OnLButtonDown(uint32_t /*flags*/, int32_t x, int32_t y) {
  // A press outside the view is ignored and leaves the state unchanged.
  if (!KeloPtInRect(m_rcVisual, x, y)) return;
  m_bCatch = false;
  // A press during a fling catches the content. The fling stops and settles into range, and the
  // press becomes a drag with no tap. m_bCatch makes the first move restart the drag clock.
  if (m_nState == SWIPE_FLINGING) {
    StopFling();
    SetCapture();
    m_nState = SWIPE_DRAGGING;
    m_bCatch = true;
    m_ptDown = m_ptLast = {x, y};
    return;
  }
  // A press that never saw its release starts over.
  if (m_nState != SWIPE_IDLE) CancelPress();
  KillTimer(kPressTimer);
  // The pressed look waits for this timer, so a press that becomes a drag before the timer fires
  // shows no look.
  SetTimer(kPressTimer, 1);
  m_nState = SWIPE_PRESSED;
  m_ptDown = m_ptLast = {x, y};
  m_bPressShown = false;
  SetCapture();
  CKeloLayer* pressed = this;
  // Children are searched from last to first, so the topmost visible child under the point is
  // taken. With none, the layer itself is recorded, and it gets no look and no click notification.
  for (CKeloLayer* c = GetLastChild(); c; c = PreChild(c)) {
    if (c->IsLayerShow() && KeloPtInRect(c->GetWindowRect(), x, y)) {
      pressed = c;
      break;
    }
  }
  m_pressed.Set(pressed, this);
}

void CvnSwipeLayer::CancelPress() {
  // A look that is showing is reverted. Otherwise the pending timer is killed, so it cannot show
  // the look later.
  if (m_bPressShown) {
    m_bPressShown = false;
    OnPressCancelled();
  } else {
    KillTimer(kPressTimer);
  }
}

void CvnSwipeLayer::OnTimer(uint32_t nID) {
  if (nID == kPressTimer) {
    KillTimer(kPressTimer);
    // The look is shown only while the press is still undecided.
    if (m_nState == SWIPE_PRESSED && !m_bPressShown) {
      m_bPressShown = true;
      OnPressConfirmed();
    }
  } else if (nID == kFlingTimer) {
    // A fling tick that arrives after the state changed stops the timer.
    if (m_nState == SWIPE_FLINGING)
      FlingFrame();
    else
      StopFlingTimer();
  }
}

void CvnSwipeLayer::OnMouseMove(uint32_t /*flags*/, int32_t x, int32_t y) {
  const bool horizontal = m_nDirection == SWIPE_HORIZONTAL;
  if (m_nState == SWIPE_PRESSED) {
    const int32_t moved = horizontal ? AbsDiff(x, m_ptDown.x) : AbsDiff(y, m_ptDown.y);
    // Only movement along the swipe axis counts toward the threshold.
    if (moved < kDragThreshold) return;
    CancelPress();
    m_nState = SWIPE_DRAGGING;
    m_ptLast = {x, y};
    // The drag clock starts at the threshold, not at the press, so a slow press followed by a
    // quick swipe can still fling.
    m_nDragStartTick = KeloWidgetTicks();
    return;
  }
  if (m_nState != SWIPE_DRAGGING) return;
  if (m_bCatch) {
    m_bCatch = false;
    m_nDragStartTick = KeloWidgetTicks();
  }
  const KeloRect content = GetWindowRect();
  const int32_t d = horizontal ? x - m_ptLast.x : y - m_ptLast.y;
  // At most three quarters of the view may be left empty at either end.
  const int32_t quarter = AxisLength(m_rcVisual) / 4;
  // Example with a view from 0 to 272 and content 1000 long: the quarter is 68, so the start stays
  // between -932 and 204.
  const int32_t lo = AxisStart(m_rcVisual) + quarter - AxisLength(content);
  const int32_t hi = AxisEnd(m_rcVisual) - quarter;
  const int32_t start = std::min(hi, std::max(lo, AxisStart(content) + d));
  m_ptLast = {x, y};
  if (start != AxisStart(content)) {
    MoveContentTo(start);
    OnMoved();
  }
}

void CvnSwipeLayer::OnLButtonUp(uint32_t /*flags*/, int32_t x, int32_t y) {
  if (m_nState == SWIPE_PRESSED) {
    CancelPress();
    m_nState = SWIPE_IDLE;
    ReleaseCapture();
    CKeloLayer* child = m_pressed.Get();
    // Cleared before notifying, so the handler sees no press still pending.
    m_pressed.Reset();
    // OnClicked notifies the target, which may delete this layer. The watch keeps OnScrollEnd from
    // running on a deleted layer.
    const CKeloLayerWatch watch(this);
    OnClicked(child);
    if (!watch.IsAlive()) return;
    OnScrollEnd();
    return;
  }
  if (m_nState != SWIPE_DRAGGING) return;
  ReleaseCapture();
  m_pressed.Reset();
  const bool horizontal = m_nDirection == SWIPE_HORIZONTAL;
  const int32_t d = horizontal ? AbsDiff(x, m_ptDown.x) : AbsDiff(y, m_ptDown.y);
  const uint32_t t = KeloWidgetTicks() - m_nDragStartTick;
  const KeloRect content = GetWindowRect();
  const bool covers =
      AxisStart(content) <= AxisStart(m_rcVisual) && AxisEnd(content) >= AxisEnd(m_rcVisual);
  // A fling needs a move past the threshold within 500 ticks of the drag start, with the content
  // covering the whole view. A drag released past either end snaps back instead.
  if (d > kDragThreshold && t < 500 && covers) {
    StartFling(x, y);
    return;
  }
  SnapBack();
  m_nState = SWIPE_IDLE;
  OnScrollEnd();
}

void CvnSwipeLayer::OnCancelMode() {
  switch (m_nState) {
    case SWIPE_PRESSED:
      CancelPress();
      m_pressed.Reset();
      // Cancelling settles the content into range and ends in IDLE. It calls OnScrollEnd only if
      // the layer survives the move notification.
      StopFlingAndSettle();
      break;
    case SWIPE_DRAGGING:
    case SWIPE_FLINGING:
      m_pressed.Reset();
      StopFlingAndSettle();
      break;
    case SWIPE_IDLE:
      break;
  }
}

// ---- Fling ----------------------------------------------------------------------------------------------

void CvnSwipeLayer::StartFling(int32_t x, int32_t y) {
  const bool horizontal = m_nDirection == SWIPE_HORIZONTAL;
  const int32_t d = horizontal ? AbsDiff(x, m_ptDown.x) : AbsDiff(y, m_ptDown.y);
  const uint32_t t = KeloWidgetTicks() - m_nDragStartTick;
  // Faster swipes pick earlier multipliers. A move shorter than 50 pixels (horizontal) or 60
  // pixels (vertical) falls back to 1, the gentlest fling.
  m_nCurMultiplier = t < 150 ? m_nMultipliers[0] : t < 250 ? m_nMultipliers[1] : m_nMultipliers[2];
  if (d < (horizontal ? 50 : 60)) m_nCurMultiplier = 1;
  // s is the swipe length divided by "div". It sets the step-mode distance and the top step size.
  const int32_t s = std::max(1, d / (m_nDiv > 0 ? m_nDiv : 1));
  const int32_t towards = horizontal ? x - m_ptDown.x : y - m_ptDown.y;
  const bool backward = towards < 1;  // the finger went up (left)
  m_nFlingDir = horizontal ? (backward ? FLING_LEFT : FLING_RIGHT) : (backward ? FLING_UP : FLING_DOWN);

  const int32_t extent = AxisLength(m_rcVisual);
  int32_t distance;
  if (m_bStepMode) {
    const int32_t k = std::min(s, 19);
    // Examples: s of 5 gives 6 x 5 x 3 = 90 pixels, and s of 25 gives 20 x 19 x 4 = 1520 pixels.
    distance = (k + 1) * k * (s < 21 ? 3 : 4);
  } else {
    // A multiplier of 1 travels half the view. For example, a view of 272 travels 136 with
    // multiplier 1, or 816 with multiplier 3.
    distance = m_nCurMultiplier == 1 ? extent / 2 : extent * m_nCurMultiplier;
  }
  const KeloRect content = GetWindowRect();
  // The content may travel until its leading edge meets the view's.
  const int32_t room = backward ? AxisEnd(content) - AxisEnd(m_rcVisual) : AxisStart(m_rcVisual) - AxisStart(content);
  distance = std::max(0, std::min(distance, room));

  m_nState = SWIPE_FLINGING;
  m_rcFlingStart = content;
  m_nFlingDistance = distance;
  m_nFrameIndex = 0;
  if (m_bStepMode) {
    m_steps = BuildStepTable(distance, s, m_nMinStep, m_nMaxStep);
    m_nFrameCount = static_cast<int32_t>(m_steps.size());
  } else {
    m_steps.clear();
    // Longer flings get more frames. For example, SetFlingFrames(20, 4) gives 816 pixels 4 + 40 =
    // 44 frames.
    m_nFrameCount = m_nMinFrames + distance / m_nFrameDivisor;
  }
  StartFlingTimer();
  // The first frame moves at once rather than waiting a timer period.
  FlingFrame();
}

void CvnSwipeLayer::FlingFrame() {
  if (m_nFrameIndex >= m_nFrameCount || m_nFlingDistance <= 0) {
    StopFlingAndSettle();
    return;
  }
  int32_t moved;
  if (m_bStepMode) {
    moved = 0;
    // Step mode moves by the sum of the steps up to this frame, and the last frame lands exactly
    // on the distance.
    for (int32_t i = 0; i <= m_nFrameIndex && i < static_cast<int32_t>(m_steps.size()); ++i) moved += m_steps[i];
    if (m_nFrameIndex == m_nFrameCount - 1) moved = m_nFlingDistance;
  } else {
    moved = m_pfnDisplacement(m_nFrameIndex, m_nFrameCount, m_nFlingDistance);
  }
  const bool backward = m_nFlingDir == FLING_LEFT || m_nFlingDir == FLING_UP;
  ++m_nFrameIndex;
  // Every frame is placed from the fling's starting rectangle, so rounding errors in the
  // displacement do not add up.
  MoveContentTo(AxisStart(m_rcFlingStart) + (backward ? -moved : moved));
  OnMoved();
}

void CvnSwipeLayer::StopFling() {
  if (m_nState == SWIPE_FLINGING) StopFlingAndSettle();
}

void CvnSwipeLayer::StopFlingAndSettle() {
  StopFlingTimer();
  MoveContentTo(InRangeStart());
  m_nState = SWIPE_IDLE;
  // OnMoved notifies the target, which may delete the layer before OnScrollEnd.
  const CKeloLayerWatch watch(this);
  OnMoved();
  if (!watch.IsAlive()) return;
  OnScrollEnd();
}

void CvnSwipeLayer::ResetGesture() {
  if (m_nState == SWIPE_FLINGING) StopFlingTimer();
  if (m_nState == SWIPE_PRESSED) CancelPress();
  // Only a gesture in progress holds the capture, so only then is it released.
  if (m_nState != SWIPE_IDLE) ReleaseCapture();
  m_nState = SWIPE_IDLE;
  m_pressed.Reset();
}

void CvnSwipeLayer::ScrollToStart() {
  ResetGesture();
  MoveContentTo(AxisStart(m_rcVisual));
  OnMoved();
}

void CvnSwipeLayer::SnapBack() {
  const int32_t target = InRangeStart();
  int32_t cur = AxisStart(GetWindowRect());
  if (cur == target) return;
  // The content moves in about five steps. For example, a gap of 100 gives a step of 21 and stops
  // at 21, 42, 63, 84 and 100, waiting 10 ms after each.
  const int32_t step = AbsDiff(cur, target) / 5 + 1;
  CKeloRealWnd* host = GetLayerCtrl() ? GetLayerCtrl()->GetWindow() : nullptr;
  const CKeloLayerWatch watch(this);
  while (cur != target) {
    cur = cur < target ? std::min(target, cur + step) : std::max(target, cur - step);
    MoveContentTo(cur);
    OnMoved();
    if (!watch.IsAlive()) return;
    // The loop blocks the message loop, so the window is repainted by hand after each step.
    if (host) host->UpdateWindow();
    platform::Sleep(10);
  }
  // Touches made while the loop blocked are stale now.
  if (host) host->IgnoreMsgBeforeTime(0);
}

void CvnSwipeLayer::StartFlingTimer() {
  auto& table = FlingTimers();
  auto it = std::find_if(table.begin(), table.end(), [&](const FlingTimerEntry& e) { return e.layer == this; });
  // A layer already listed keeps its entry, and only its period is updated.
  if (it == table.end())
    table.push_back({this, m_nFlingTimerId, m_nFramePeriod});
  else
    it->period = m_nFramePeriod;
  SetTimer(m_nFlingTimerId, m_nFramePeriod);
}

void CvnSwipeLayer::StopFlingTimer() {
  KillTimer(m_nFlingTimerId);
  ForgetFlingTimer(this);
}

std::vector<int32_t> CvnSwipeLayer::BuildStepTable(int32_t nDistance, int32_t s, int32_t nMinStep, int32_t nMaxStep) {
  std::vector<int32_t> steps;
  if (nDistance <= 0) return steps;
  // The top step is the full maximum only for a large s. Example: a maximum of 40, a minimum of 4
  // and s of 10 give a top of 20 and sizes 20, 18, 16, 14, 12, 10, 8, 6, 4. A distance of 90 then
  // becomes 20, 18, 16, 14, 12, 10.
  const int32_t top = s > nMaxStep / 2 ? nMaxStep : nMaxStep / 2;
  const int32_t mn = nMinStep;
  const int32_t r = std::max(top - mn, 1);
  const int32_t sizes[9] = {top,         mn + r - r / 8, mn + r / 2 + r / 4, mn + r / 2 + r / 8, mn + r / 2,
                            mn + r / 4 + r / 8, mn + r / 4, mn + r / 8, mn};
  int32_t rest = nDistance;
  while (rest > 0) {
    const int32_t before = rest;
    for (int32_t size : sizes) {
      // Sizes that are not positive are skipped, and so are sizes that would overshoot what
      // remains.
      if (size > 0 && size <= rest) {
        steps.push_back(size);
        rest -= size;
      }
    }
    // A tail shorter than the smallest step, or limits that make no progress
    // (a zero or negative minimum), end in one last step.
    if (rest > 0 && (rest < mn || rest == before)) {
      steps.push_back(rest);
      rest = 0;
    }
  }
  // Largest steps first, so the fling starts fast and slows to a stop.
  std::sort(steps.begin(), steps.end(), std::greater<int32_t>());
  return steps;
}
