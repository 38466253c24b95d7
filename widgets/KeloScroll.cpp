/*
 * Implements a scroll bar, CKeloScroll, whose child layers named "page" (the track, CKeloScrPage)
 * and "thumb" (CKeloScrThumb) are found by name and cached. Step buttons (CKeloScrBtn) sit beside
 * them. SetScrollInfo stores min, max, page and pos, clamps pos, and decides whether the thumb
 * gets a length proportional to page/range or a fixed minimum length. PlaceThumb maps pos to the
 * thumb's coordinate, and GetThumbPos maps the coordinate back. The parts do not scroll anything
 * themselves: they send line, page, track or thumb-position notifications to the bar's notify
 * target through Send. m_last holds the info last applied, so PlaceThumb moves only what changed.
 */
#include "KeloScroll.h"

#include <algorithm>
#include <cmath>

#include "KeloBitmap.h"
#include "KeloXmlDoc.h"
#include "WidgetSupport.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CKeloScroll, CKeloLayer)
KELO_DYNCREATE_END(CKeloScroll)
KELO_DYNCREATE_BEGIN(CKeloScrPage, CKeloLayer)
KELO_DYNCREATE_END(CKeloScrPage)
KELO_DYNCREATE_BEGIN(CKeloScrThumb, CKeloLayer)
KELO_DYNCREATE_END(CKeloScrThumb)
KELO_DYNCREATE_BEGIN(CKeloScrBtn, CKeloLayer)
KELO_DYNCREATE_END(CKeloScrBtn)

namespace {

// Sentinel the constructor puts in m_last, so the first SetScrollInfo sees range and page as
// changed.
constexpr int32_t kNeverApplied = -66666;

// Round half up, as the bar has always rounded.
int32_t Round(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

// Inclusive count of positions, computed in 64 bits so that nMax - nMin + 1 cannot overflow.
// Example: min 0, max 99 gives 100.
int64_t Range(const KeloScrollInfo& si) { return static_cast<int64_t>(si.nMax) - si.nMin + 1; }

// A change of nPos alone is not a layout change.
bool RangeOrPageChanged(const KeloScrollInfo& a, const KeloScrollInfo& b) {
  return a.nMin != b.nMin || a.nMax != b.nMax || a.nPage != b.nPage;
}

// Both axes through one code path: start, length and the cross-axis parts.
struct Axis {
  bool horizontal;
  int32_t Start(const KeloRect& r) const { return horizontal ? r.left : r.top; }
  int32_t End(const KeloRect& r) const { return horizontal ? r.right : r.bottom; }
  int32_t Length(const KeloRect& r) const { return horizontal ? r.Width() : r.Height(); }
  // r moved along the axis to start at s with length len.
  KeloRect With(const KeloRect& r, int32_t s, int32_t len) const {
    return horizontal ? KeloRect{s, r.top, s + len, r.bottom} : KeloRect{r.left, s, r.right, s + len};
  }
};

// Notifications of the scroll bar parts, by axis and kind.
enum class Note { kLineBack, kLineFwd, kPageBack, kPageFwd, kTrack, kThumbPos };

// With a null bar or no notify target nothing is sent. horizontal picks the H handler over the V
// handler of the same kind.
void Send(CKeloScroll* bar, bool horizontal, Note note) {
  if (!bar) return;
  CKeloLayer* t = KeloGetNotifyTarget(bar);
  if (!t) return;
  switch (note) {
    case Note::kLineBack: horizontal ? t->OnHScrollLineLeft(bar) : t->OnVScrollLineUp(bar); break;
    case Note::kLineFwd: horizontal ? t->OnHScrollLineRight(bar) : t->OnVScrollLineDown(bar); break;
    case Note::kPageBack: horizontal ? t->OnHScrollPageLeft(bar) : t->OnVScrollPageUp(bar); break;
    case Note::kPageFwd: horizontal ? t->OnHScrollPageRight(bar) : t->OnVScrollPageDown(bar); break;
    case Note::kTrack: horizontal ? t->OnHScrollTrack(bar) : t->OnVScrollTrack(bar); break;
    case Note::kThumbPos: horizontal ? t->OnHScrollThumbPos(bar) : t->OnVScrollThumbPos(bar); break;
  }
}

// Only the direct parent counts; a bar further up is not found.
CKeloScroll* FindParentScroll(CKeloLayer* layer) {
  CKeloLayer* p = layer->GetParent();
  return p && p->IsKindOf(u"CKeloScroll") ? static_cast<CKeloScroll*>(p) : nullptr;
}

}  // namespace

// ---- CKeloScroll ---------------------------------------------------------------------------

CKeloScroll::CKeloScroll() {
  SetClassName(KELO_CLASS_NAME(CKeloScroll));
  m_last.nMin = m_last.nMax = m_last.nPos = kNeverApplied;
  m_last.nPage = static_cast<uint32_t>(kNeverApplied);
}

bool CKeloScroll::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  if (const char16_t* v = pElem->GetAttrValue(u"scroll-type")) {
    if (platform::EqualNoCase(v, u"H"))
      m_nScrollType = KELO_SCROLL_H;
    else if (platform::EqualNoCase(v, u"V"))
      m_nScrollType = KELO_SCROLL_V;
  }
  // Without auto-hide, a bar whose content fits stays visible but is disabled.
  m_bAutoHide = KeloIsTrueAttr(pElem->GetAttrValue(u"auto-hide")) ? 1 : 0;
  SetLayerContainer(true);
  return true;
}

CKeloScrPage* CKeloScroll::GetPage() {
  // The child named "page" is looked up again only while the cache is empty. The result is null
  // when that child is missing or is not a CKeloScrPage.
  if (!m_page.Get()) m_page.Set(GetChildByName(u"page"), this);
  CKeloLayer* page = m_page.Get();
  return page && page->IsKindOf(u"CKeloScrPage") ? static_cast<CKeloScrPage*>(page) : nullptr;
}

CKeloScrThumb* CKeloScroll::GetThumb() {
  if (!m_thumb.Get()) m_thumb.Set(GetChildByName(u"thumb"), this);
  CKeloLayer* thumb = m_thumb.Get();
  return thumb && thumb->IsKindOf(u"CKeloScrThumb") ? static_cast<CKeloScrThumb*>(thumb) : nullptr;
}

int32_t CKeloScroll::TrackLength() {
  CKeloScrPage* page = GetPage();
  if (!page) return 0;
  // Any type other than H measures height, and a missing page gives 0.
  return m_nScrollType == KELO_SCROLL_H ? page->GetWindowRect().Width() : page->GetWindowRect().Height();
}

void CKeloScroll::SetScrollInfo(const KeloScrollInfo& info, bool bRedraw) {
  const bool horizontal = m_nScrollType == KELO_SCROLL_H;
  // Thumb length is decided again only when min, max or page differ from the last applied info.
  // Example: track 200, page 10, range 100 gives length 20. With m_nMinThumbLen 30, the thumb is
  // resized to 30 at its current start and the bar becomes non-proportional.
  if (RangeOrPageChanged(info, m_last)) {
    const int64_t range = Range(info);
    const int32_t track = TrackLength();
    // An empty or negative range gives the thumb the whole track.
    const int32_t length = range > 0 ? Round(static_cast<double>(track) * info.nPage / static_cast<double>(range)) : track;
    CKeloScrThumb* thumb = GetThumb();
    if (length < m_nMinThumbLen) {
      if (thumb && m_nScrollType != KELO_SCROLL_NONE) {
        const Axis axis{horizontal};
        const KeloRect r = thumb->GetWindowRect();
        thumb->MoveLayer(axis.With(r, axis.Start(r), m_nMinThumbLen), bRedraw);
      }
      m_bProportional = 0;
    } else {
      m_bProportional = 1;
    }
  }
  m_info = info;
  // Highest allowed pos, never below nMin. Example: min 0, max 99, page 10 gives 90, so a pos of
  // 95 is stored as 90.
  const int64_t hi = std::max<int64_t>(m_info.nMin, static_cast<int64_t>(m_info.nMax) - m_info.nMin - m_info.nPage + 1);
  m_info.nPos = static_cast<int32_t>(std::clamp<int64_t>(m_info.nPos, m_info.nMin, hi));
  if (bRedraw) PlaceThumb();
  // Set only after PlaceThumb, because PlaceThumb compares m_info with m_last to find what
  // changed. Without redraw, m_last still takes the new info.
  m_last = m_info;
}

void CKeloScroll::PlaceThumb() {
  // Only an H or V bar with both a page and a thumb is placed.
  if (m_nScrollType != KELO_SCROLL_H && m_nScrollType != KELO_SCROLL_V) return;
  CKeloScrPage* page = GetPage();
  CKeloScrThumb* thumb = GetThumb();
  if (!page || !thumb) return;
  const Axis axis{m_nScrollType == KELO_SCROLL_H};
  const KeloRect track = page->GetWindowRect();
  const KeloRect cur = thumb->GetWindowRect();
  const int32_t trackStart = axis.Start(track);
  const int32_t trackLen = axis.Length(track);
  const KeloScrollInfo& si = m_info;
  const int64_t range = Range(si);
  auto setBounds = [&](int32_t lo, int32_t hi) {
    if (axis.horizontal)
      thumb->SetBoundsX(lo, hi);
    else
      thumb->SetBoundsY(lo, hi);
  };
  auto minBound = [&] { return axis.horizontal ? thumb->GetMinX() : thumb->GetMinY(); };
  auto maxBound = [&] { return axis.horizontal ? thumb->GetMaxX() : thumb->GetMaxY(); };

  // Example: min 0, max 9, page 10 gives 9 < 10, so everything fits. The thumb shrinks to zero
  // length at the track start, may move over the whole track, is hidden when auto-hide is set, and
  // the bar is disabled.
  if (static_cast<int64_t>(si.nMax) - si.nMin < static_cast<int64_t>(si.nPage)) {
    // Everything fits: no thumb, and a bar that takes no input.
    thumb->MoveLayer(axis.With(cur, trackStart, 0), true);
    setBounds(trackStart, axis.End(track));
    if (m_bAutoHide) ShowLayer(false);
    EnableLayer(false);
    return;
  }
  // Undoes any earlier hide or disable once the content no longer fits.
  ShowLayer(true);
  EnableLayer(true);

  const bool layoutChanged = RangeOrPageChanged(si, m_last);
  const bool posChanged = layoutChanged || si.nPos != m_last.nPos;
  // A fixed-length thumb keeps the length SetScrollInfo gave it.
  int32_t length = axis.Length(cur);
  if (m_bProportional) {
    if (layoutChanged) {
      // Example: track 200, page 10, range 100 gives length 20, so the thumb may start anywhere
      // from the track start to the track end minus 20.
      length = Round(static_cast<double>(trackLen) * si.nPage / static_cast<double>(range));
      setBounds(trackStart, axis.End(track) - length);
    }
    // With the same layout and pos the thumb is not moved and the page is not invalidated.
    if (!posChanged) return;
    int32_t at;
    // A pos at or past the start of the last page goes to the max bound, and nMin goes to the min
    // bound. Example: pos 45, track 200, range 100 puts the thumb 90 past the min bound.
    if (si.nPos >= static_cast<int64_t>(si.nMax) - si.nPage - si.nMin + 1)
      at = maxBound();
    else if (si.nPos == si.nMin)
      at = minBound();
    else
      at = minBound() + Round(static_cast<double>(si.nPos) * trackLen / static_cast<double>(range));
    thumb->MoveLayer(axis.With(cur, at, length), true);
  } else {
    if (layoutChanged) setBounds(trackStart, axis.End(track) - length);
    if (!posChanged) return;
    // Example: max 99, page 10, min 0 gives span 90. A 30-long thumb on a 200 track has 170 free,
    // so pos 45 lands at 45*170/90 = 85 past the min bound. The result is truncated, not rounded.
    const int64_t span = static_cast<int64_t>(si.nMax) - si.nPage - si.nMin + 1;
    int32_t at;
    if (si.nPos == si.nMax)
      at = maxBound();
    else if (si.nPos == si.nMin)
      at = minBound();
    else
      at = minBound() + static_cast<int32_t>(static_cast<double>(trackLen - length) * si.nPos / static_cast<double>(span));
    thumb->MoveLayer(axis.With(cur, at, length), true);
  }
  // Reached only after the thumb moved; the early returns above skip the repaint.
  page->InvalidateRect(nullptr);
}

int32_t CKeloScroll::GetThumbPos() {
  // -1 means no axis, or no page or thumb, to read a position from.
  if (m_nScrollType != KELO_SCROLL_H && m_nScrollType != KELO_SCROLL_V) return -1;
  CKeloScrPage* page = GetPage();
  CKeloScrThumb* thumb = GetThumb();
  if (!page || !thumb) return -1;
  const Axis axis{m_nScrollType == KELO_SCROLL_H};
  const KeloScrollInfo& si = m_info;
  const int32_t at = axis.Start(thumb->GetWindowRect());
  const int32_t lo = axis.horizontal ? thumb->GetMinX() : thumb->GetMinY();
  const int32_t hi = axis.horizontal ? thumb->GetMaxX() : thumb->GetMaxY();
  const int32_t trackLen = axis.Length(page->GetWindowRect());
  const int64_t range = Range(si);
  // Example, the reverse of placement: a proportional thumb 90 past lo, on track 200 with range
  // 100, reads Round(90*100/200) = 45.
  if (m_bProportional) {
    if (at == lo) return si.nMin;
    // Example: range 100, page 10 gives 90, the highest pos SetScrollInfo allows when min is 0.
    if (at == hi) return static_cast<int32_t>(range - si.nPage);
    if (trackLen <= 0) return si.nMin;
    // Rounded like the placement, so that a thumb left where it was placed
    // reads back the position it was placed for.
    return Round(static_cast<double>(at - lo) * static_cast<double>(range) / trackLen);
  }
  const int64_t span = static_cast<int64_t>(si.nMax) - si.nPage - si.nMin + 1;
  if (at == lo) return si.nMin;
  if (at == hi) return static_cast<int32_t>(span);
  const int32_t free = trackLen - axis.Length(thumb->GetWindowRect());
  if (free <= 0) return si.nMin;
  // Example: 85 past lo, span 90, free 170 reads Round(85*90/170) = 45, the pos that placed it
  // there.
  return Round(static_cast<double>(at - lo) * static_cast<double>(span) / free);
}

void CKeloScroll::NotifyTrack(int32_t coord) {
  const uint32_t now = KeloWidgetTicks();
  // Throttles track notices. One is sent only when the coordinate differs from the last one sent
  // and at least 100 ticks have passed since then. A dropped move is not sent later.
  if (coord == m_nLastTrackCoord || now - m_nLastTrackTick < 100) return;
  m_nLastTrackCoord = coord;
  m_nLastTrackTick = now;
  Send(this, m_nScrollType == KELO_SCROLL_H, Note::kTrack);
}

void CKeloScroll::NotifyThumbPos() { Send(this, m_nScrollType == KELO_SCROLL_H, Note::kThumbPos); }

// ---- CKeloScrPage ----------------------------------------------------------------------------

CKeloScrPage::CKeloScrPage() { SetClassName(KELO_CLASS_NAME(CKeloScrPage)); }

bool CKeloScrPage::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  const char16_t* click = pElem->GetAttrValue(u"click");
  // "pos" (any case) jumps the thumb to the click; any other or missing value steps by a page.
  m_nClickMode = click && platform::EqualNoCase(click, u"pos") ? KELO_PAGE_JUMP : KELO_PAGE_STEP;
  m_bReadOnly = KeloIsTrueAttr(pElem->GetAttrValue(u"readonly"));
  return true;
}

CKeloScroll* CKeloScrPage::ParentScroll() { return FindParentScroll(this); }

KeloScrollType CKeloScrPage::GetDirection() {
  // Without a parent bar, the last direction stored is kept.
  if (CKeloScroll* bar = ParentScroll()) m_nDirection = bar->GetScrollType();
  return m_nDirection;
}

void CKeloScrPage::OnLButtonDown(uint32_t /*flags*/, int32_t x, int32_t y) {
  if (m_bReadOnly) return;
  CKeloScroll* bar = ParentScroll();
  CKeloScrThumb* thumb = bar ? bar->GetThumb() : nullptr;
  const KeloScrollType dir = GetDirection();
  if (!thumb || (dir != KELO_SCROLL_H && dir != KELO_SCROLL_V)) return;
  const KeloRect thumbRect = thumb->GetWindowRect();
  // Clicks outside the page, or on the thumb itself, are left to the thumb.
  if (!KeloPtInRect(GetWindowRect(), x, y) || KeloPtInRect(thumbRect, x, y)) return;
  const bool horizontal = dir == KELO_SCROLL_H;
  if (m_nClickMode == KELO_PAGE_STEP) {
    // Step mode: a click past the thumb's left or top edge pages forward, and any other click
    // pages back.
    const bool forward = horizontal ? x > thumbRect.left : y > thumbRect.top;
    Send(bar, horizontal, forward ? Note::kPageFwd : Note::kPageBack);
    return;
  }
  // Jump mode: the thumb's start goes to the click coordinate, clamped to its bounds. Taking the
  // max keeps std::clamp's low limit at or below its high limit when the bounds cross.
  const int32_t left = horizontal ? std::clamp(x, thumb->GetMinX(), std::max(thumb->GetMinX(), thumb->GetMaxX()))
                                  : thumbRect.left;
  const int32_t top = horizontal ? thumbRect.top
                                 : std::clamp(y, thumb->GetMinY(), std::max(thumb->GetMinY(), thumb->GetMaxY()));
  thumb->MoveLayer({left, top, left + thumbRect.Width(), top + thumbRect.Height()}, true);
  InvalidateRect(nullptr);
  Send(bar, horizontal, Note::kThumbPos);
}

// ---- CKeloScrThumb ---------------------------------------------------------------------------

CKeloScrThumb::CKeloScrThumb() { SetClassName(KELO_CLASS_NAME(CKeloScrThumb)); }

bool CKeloScrThumb::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  m_strNormalStyle = KeloStyleNameFrom(pElem->GetAttrValue(u"style"));
  m_strDragStyle = KeloStyleNameFrom(pElem->GetAttrValue(u"drag.style"));
  m_bReadOnly = KeloIsTrueAttr(pElem->GetAttrValue(u"readonly"));
  if (!m_bReadOnly && m_bDragging) EndDrag();
  return true;
}

// Every call refreshes the direction and move flags from the parent bar, so the handlers call it
// before using them.
CKeloScroll* CKeloScrThumb::ParentScroll() {
  CKeloScroll* bar = FindParentScroll(this);
  if (bar) {
    m_nDirection = bar->GetScrollType();
    m_bMoveH = m_nDirection == KELO_SCROLL_H;
    m_bMoveV = m_nDirection == KELO_SCROLL_V;
  }
  return bar;
}

void CKeloScrThumb::SetBoundsX(int32_t minX, int32_t maxX) {
  m_nMinX = minX;
  m_nMaxX = maxX;
}
void CKeloScrThumb::SetBoundsY(int32_t minY, int32_t maxY) {
  m_nMinY = minY;
  m_nMaxY = maxY;
}

void CKeloScrThumb::InvalidateTrack() {
  if (CKeloScroll* bar = ParentScroll())
    if (CKeloScrPage* page = bar->GetPage()) page->InvalidateRect(nullptr);
}

void CKeloScrThumb::OnLButtonDown(uint32_t /*flags*/, int32_t x, int32_t y) {
  if (m_bReadOnly) return;
  ParentScroll();
  // The pointer is recorded so MoveTo can move the thumb by the pointer's deltas.
  m_bDragging = true;
  m_nLastX = x;
  m_nLastY = y;
  SetCapture();
  if (!m_strDragStyle.empty()) {
    // The drag style may carry another position; the thumb stays where it is.
    const KeloRect keep = GetWindowRect();
    SetStyle(m_strDragStyle);
    MoveLayer(keep, true);
  }
}

void CKeloScrThumb::MoveTo(int32_t x, int32_t y) {
  const int32_t dx = x - m_nLastX;
  const int32_t dy = y - m_nLastY;
  // Only movement along the axis counts. A zero delta on it returns without updating the last
  // pointer.
  if (m_nDirection == KELO_SCROLL_H && dx == 0) return;
  if (m_nDirection == KELO_SCROLL_V && dy == 0) return;
  const KeloRect cur = GetWindowRect();
  int32_t left = cur.left;
  int32_t top = cur.top;
  // Bounds narrower than nothing (a thumb longer than its track) pin it to the minimum.
  if (m_bMoveH) left = std::clamp(cur.left + dx, m_nMinX, std::max(m_nMinX, m_nMaxX));
  if (m_bMoveV) top = std::clamp(cur.top + dy, m_nMinY, std::max(m_nMinY, m_nMaxY));
  MoveLayer({left, top, left + cur.Width(), top + cur.Height()}, true);
  InvalidateTrack();
  // The last pointer is taken even when clamping held the thumb still, so later deltas follow the
  // pointer, not the thumb.
  m_nLastX = x;
  m_nLastY = y;
}

void CKeloScrThumb::OnMouseMove(uint32_t /*flags*/, int32_t x, int32_t y) {
  if (m_bReadOnly || !m_bDragging) return;
  MoveTo(x, y);
  if (CKeloScroll* bar = ParentScroll()) {
    const KeloRect r = GetWindowRect();
    // The track coordinate is the thumb's leading edge after the move.
    bar->NotifyTrack(m_nDirection == KELO_SCROLL_H ? r.left : r.top);
  }
}

void CKeloScrThumb::OnLButtonUp(uint32_t /*flags*/, int32_t x, int32_t y) {
  if (m_bReadOnly || !m_bDragging) return;
  m_bDragging = false;
  ReleaseCapture();
  // The final move uses the up point, so the position notice sees where the pointer was released.
  MoveTo(x, y);
  const CKeloLayerWatch watch(this);
  if (CKeloScroll* bar = ParentScroll()) bar->NotifyThumbPos();
  // NotifyThumbPos may delete the thumb; EndDrag runs only when it still exists.
  if (!watch.IsAlive()) return;
  EndDrag();
}

void CKeloScrThumb::EndDrag() {
  m_bDragging = false;
  // With no normal style only the flag is cleared, and the drag style stays on.
  if (m_strNormalStyle.empty()) return;
  const KeloRect keep = GetWindowRect();
  SetStyle(m_strNormalStyle);
  MoveLayer(keep, true);
}

void CKeloScrThumb::OnCancelMode() {
  if (m_bReadOnly || !m_bDragging) return;
  EndDrag();
}

void CKeloScrThumb::OnDrawBgImgs(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap) {
  ParentScroll();
  // The three-part background is fitted to the current axis before the base class draws it.
  if (m_nDirection == KELO_SCROLL_H || m_nDirection == KELO_SCROLL_V)
    KeloStretchThreePart(this, m_nDirection == KELO_SCROLL_H);
  CKeloLayer::OnDrawBgImgs(pDrawBitmap, bToLayerBitmap);
}

// ---- CKeloScrBtn ---------------------------------------------------------------------------------

CKeloScrBtn::CKeloScrBtn() { SetClassName(KELO_CLASS_NAME(CKeloScrBtn)); }

bool CKeloScrBtn::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  const char16_t* step = pElem->GetAttrValue(u"step");
  // "page" (any case) steps by a page; anything else steps by a line.
  m_nStep = step && platform::EqualNoCase(step, u"page") ? KELO_STEP_PAGE : KELO_STEP_LINE;
  m_strNormalStyle = KeloStyleNameFrom(pElem->GetAttrValue(u"style"));
  m_strDownStyle = KeloStyleNameFrom(pElem->GetAttrValue(u"down.style"));
  // The direction comes from the layer's own name. Any other name gives KELO_DIR_NONE, for which
  // SendStep sends nothing.
  if (IsEqualName(u"up"))
    m_nDirection = KELO_DIR_UP;
  else if (IsEqualName(u"down"))
    m_nDirection = KELO_DIR_DOWN;
  else if (IsEqualName(u"left"))
    m_nDirection = KELO_DIR_LEFT;
  else if (IsEqualName(u"right"))
    m_nDirection = KELO_DIR_RIGHT;
  else
    m_nDirection = KELO_DIR_NONE;
  return true;
}

CKeloScroll* CKeloScrBtn::ParentScroll() { return FindParentScroll(this); }

void CKeloScrBtn::SendStep() {
  if (m_nDirection == KELO_DIR_NONE) return;
  const bool horizontal = m_nDirection == KELO_DIR_LEFT || m_nDirection == KELO_DIR_RIGHT;
  // Down and right count as forward, and up and left as back.
  const bool forward = m_nDirection == KELO_DIR_DOWN || m_nDirection == KELO_DIR_RIGHT;
  const Note note = m_nStep == KELO_STEP_PAGE ? (forward ? Note::kPageFwd : Note::kPageBack)
                                              : (forward ? Note::kLineFwd : Note::kLineBack);
  Send(ParentScroll(), horizontal, note);
}

void CKeloScrBtn::OnLButtonDown(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {
  m_bPressed = true;
  SetCapture();
  KeloApplyStyleName(this, m_strDownStyle);
  const CKeloLayerWatch watch(this);
  SendStep();
  // The step's handler may delete the button or end the press. Repeating is armed only when the
  // button still exists and is still pressed.
  if (!watch.IsAlive() || !m_bPressed) return;
  SetTimer(kRepeatTimer, kFirstDelay);
  m_bFirstRepeat = true;
}

void CKeloScrBtn::OnTimer(uint32_t nID) {
  if (nID != kRepeatTimer || !m_bPressed) return;
  // The first firing, after kFirstDelay, restarts the timer with kRepeatDelay. Each firing sends
  // one step, and m_bRepeating is set from the second firing on.
  if (m_bFirstRepeat) {
    KillTimer(kRepeatTimer);
    SetTimer(kRepeatTimer, kRepeatDelay);
    m_bFirstRepeat = false;
  } else {
    m_bRepeating = true;
  }
  SendStep();
}

void CKeloScrBtn::Release() {
  // Up and cancel-mode can both arrive; only the first one after a press does anything.
  if (!m_bPressed) return;
  m_bPressed = false;
  ReleaseCapture();
  KillTimer(kRepeatTimer);
  m_bFirstRepeat = false;
  KeloApplyStyleName(this, m_strNormalStyle);
  m_bRepeating = false;
}

void CKeloScrBtn::OnLButtonUp(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) { Release(); }
void CKeloScrBtn::OnCancelMode() { Release(); }

// ---- Three-part backgrounds ---------------------------------------------------------------------

void KeloStretchThreePart(CKeloLayer* pLayer, bool bHorizontal) {
  CKeloBgItemCtrl& items = pLayer->GetStyle().GetBgItemCtrl();
  CKeloBgItem* start = items.GetByName(u"fix_1");
  CKeloBgItem* end = items.GetByName(u"fix_2");
  CKeloBgItem* middle = items.GetByName(u"var");
  // Needs the background items "fix_1", "fix_2" and "var"; without any one of them nothing
  // changes.
  if (!start || !end || !middle) return;
  CKeloGenericBitmap* a = start->GetBitmap();
  CKeloGenericBitmap* b = end->GetBitmap();
  if (!a || !b || !a->IsLoaded() || !b->IsLoaded()) return;
  const KeloRect client = pLayer->GetClientRect();
  KeloRect dst = client;
  if (bHorizontal) {
    // The "var" item is stretched between the two fixed bitmaps. Example: client width 100, fix_1
    // width 10, fix_2 width 12 gives a stretched part from left+10 to right-12, 78 wide.
    dst.left = client.left + a->GetWidth();
    dst.right = client.right - b->GetWidth();
  } else {
    dst.top = client.top + a->GetHeight();
    dst.bottom = client.bottom - b->GetHeight();
  }
  // When KeloRectEmpty reports the span empty, for example because the fixed ends are wider than
  // the client, it collapses to a zero-size rect at its start.
  if (KeloRectEmpty(dst)) dst = KeloRect{dst.left, dst.top, dst.left, dst.top};
  middle->SetDstRect(dst);
  middle->SetZoom(true);
}
