/*
 * Implements the cells of the swipe lists. CvnSwipeButton and CvnSwipeItem compute their clip on
 * every query: the window rectangle cut by the visual rectangle of the nearest enclosing swipe
 * layer. They use the clip to limit drawing, invalidation and hit testing. They pass presses,
 * releases and moves to that swipe layer, which decides between a tap and a drag.
 * CvnClassicSwipeBtn keeps the button's style names, hit test and input forwarding, but it paints
 * and invalidates like a plain layer.
 */
#include "vnSwipeButton.h"

#include "KeloXmlDoc.h"
#include "WidgetSupport.h"
#include "vnSwipeLayer.h"

KELO_DYNCREATE_BEGIN(CvnSwipeButton, CKeloLayer)
KELO_DYNCREATE_END(CvnSwipeButton)
KELO_DYNCREATE_BEGIN(CvnClassicSwipeBtn, CvnSwipeButton)
KELO_DYNCREATE_END(CvnClassicSwipeBtn)
KELO_DYNCREATE_BEGIN(CvnSwipeItem, CKeloLayer)
KELO_DYNCREATE_END(CvnSwipeItem)

namespace {

// What the two clipped cell classes share.
KeloRect ClipOf(CKeloLayer* layer, CvnSwipeLayer* swipe) {
  const KeloRect wr = layer->GetWindowRect();
  // Outside any swipe layer, the clip is the whole window rectangle.
  return swipe ? KeloIntersectRect(wr, swipe->GetVisualRect()) : wr;
}


}  // namespace

// ---- CvnSwipeButton ---------------------------------------------------------------------

CvnSwipeButton::CvnSwipeButton() { SetClassName(KELO_CLASS_NAME(CvnSwipeButton)); }

bool CvnSwipeButton::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  // Both names are cut to kKeloStyleNameMax characters. When "down.style" is absent, the swipe
  // layer shows the normal style while the cell is pressed.
  m_strNormalStyle = KeloStyleNameFrom(pElem->GetAttrValue(u"style"));
  m_strDownStyle = KeloStyleNameFrom(pElem->GetAttrValue(u"down.style"));
  return true;
}

void CvnSwipeButton::SetNormalStyleName(std::u16string_view name) {
  m_strNormalStyle = name.substr(0, kKeloStyleNameMax);
}
void CvnSwipeButton::SetDownStyleName(std::u16string_view name) {
  m_strDownStyle = name.substr(0, kKeloStyleNameMax);
}

// Walks up the parents on every call, so a cell that moves under another swipe layer follows that
// layer.
CvnSwipeLayer* CvnSwipeButton::GetSwipeLayer() { return KeloFindSwipeAncestor(this); }

const KeloRect& CvnSwipeButton::GetClipRect() {
  // Recomputed on each call because the content moves under the swipe layer's fixed visual
  // rectangle. The member only gives the returned reference somewhere to live.
  m_rcClip = ClipOf(this, GetSwipeLayer());
  return m_rcClip;
}

void CvnSwipeButton::OnLButtonDown(uint32_t flags, int32_t x, int32_t y) {
  // Input goes to the swipe layer with unchanged coordinates. A cell with no swipe layer above it
  // ignores presses, moves and releases.
  if (CvnSwipeLayer* swipe = GetSwipeLayer()) swipe->OnLButtonDown(flags, x, y);
}
void CvnSwipeButton::OnLButtonUp(uint32_t flags, int32_t x, int32_t y) {
  if (CvnSwipeLayer* swipe = GetSwipeLayer()) swipe->OnLButtonUp(flags, x, y);
}
void CvnSwipeButton::OnMouseMove(uint32_t flags, int32_t x, int32_t y) {
  if (CvnSwipeLayer* swipe = GetSwipeLayer()) swipe->OnMouseMove(flags, x, y);
}

void CvnSwipeButton::OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw) {
  const KeloRect part = KeloIntersectRect(needDraw, GetClipRect());
  // Only the visible part is painted, so a cell scrolled fully out of view draws nothing.
  if (!KeloRectEmpty(part)) CKeloLayer::OnDraw(pWndBitmap, part);
}

void CvnSwipeButton::InvalidateRect(const KeloRect* pRect) {
  // A null rectangle means the whole cell. The request is cut to the clip, so no area outside the
  // view is repainted because of this cell.
  const KeloRect rc = KeloIntersectRect(pRect ? *pRect : GetWindowRect(), GetClipRect());
  if (!KeloRectEmpty(rc)) CKeloLayer::InvalidateRect(&rc);
}

bool CvnSwipeButton::IsLayerTransparent() {
  // A partly clipped cell reports itself as transparent, so the layers beneath are drawn where it
  // paints nothing.
  return GetClipRect() != GetWindowRect() || CKeloLayer::IsLayerTransparent();
}

// Touches on the hidden part of a cell miss it and reach whatever lies beneath.
bool CvnSwipeButton::HitTest(int32_t x, int32_t y) { return KeloPtInRect(GetClipRect(), x, y); }

// ---- CvnClassicSwipeBtn ---------------------------------------------------------------------

CvnClassicSwipeBtn::CvnClassicSwipeBtn() { SetClassName(KELO_CLASS_NAME(CvnClassicSwipeBtn)); }

void CvnClassicSwipeBtn::OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw) {
  // Skips the button's clipping when it draws. HitTest is not overridden, so hit testing still
  // uses the clip.
  CKeloLayer::OnDraw(pWndBitmap, needDraw);
}
void CvnClassicSwipeBtn::InvalidateRect(const KeloRect* pRect) { CKeloLayer::InvalidateRect(pRect); }
bool CvnClassicSwipeBtn::IsLayerTransparent() { return CKeloLayer::IsLayerTransparent(); }

// ---- CvnSwipeItem ------------------------------------------------------------------------------

CvnSwipeItem::CvnSwipeItem() { SetClassName(KELO_CLASS_NAME(CvnSwipeItem)); }

CvnSwipeLayer* CvnSwipeItem::GetSwipeLayer() { return KeloFindSwipeAncestor(this); }

const KeloRect& CvnSwipeItem::GetClipRect() {
  m_rcClip = ClipOf(this, GetSwipeLayer());
  return m_rcClip;
}

void CvnSwipeItem::OnLButtonDown(uint32_t flags, int32_t x, int32_t y) {
  if (CvnSwipeLayer* swipe = GetSwipeLayer()) swipe->OnLButtonDown(flags, x, y);
}
void CvnSwipeItem::OnLButtonUp(uint32_t flags, int32_t x, int32_t y) {
  if (CvnSwipeLayer* swipe = GetSwipeLayer()) swipe->OnLButtonUp(flags, x, y);
}
void CvnSwipeItem::OnMouseMove(uint32_t flags, int32_t x, int32_t y) {
  if (CvnSwipeLayer* swipe = GetSwipeLayer()) swipe->OnMouseMove(flags, x, y);
}

// Clips exactly as CvnSwipeButton::OnDraw does.
void CvnSwipeItem::OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw) {
  const KeloRect part = KeloIntersectRect(needDraw, GetClipRect());
  if (!KeloRectEmpty(part)) CKeloLayer::OnDraw(pWndBitmap, part);
}

void CvnSwipeItem::InvalidateRect(const KeloRect* pRect) {
  const KeloRect rc = KeloIntersectRect(pRect ? *pRect : GetWindowRect(), GetClipRect());
  if (!KeloRectEmpty(rc)) CKeloLayer::InvalidateRect(&rc);
}

bool CvnSwipeItem::IsLayerTransparent() {
  return GetClipRect() != GetWindowRect() || CKeloLayer::IsLayerTransparent();
}

bool CvnSwipeItem::HitTest(int32_t x, int32_t y) { return KeloPtInRect(GetClipRect(), x, y); }
