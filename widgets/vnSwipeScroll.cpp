/*
 * Registers the two position indicators of a swipe layer for dynamic creation; each one calls
 * KeloStretchThreePart on itself (true in the horizontal kind, false in the vertical one) before
 * the base class draws its background items.
 */
#include "vnSwipeScroll.h"

#include "KeloScroll.h"

KELO_DYNCREATE_BEGIN(CvnSwipeHScroll, CKeloLayer)
KELO_DYNCREATE_END(CvnSwipeHScroll)
KELO_DYNCREATE_BEGIN(CvnSwipeVScroll, CKeloLayer)
KELO_DYNCREATE_END(CvnSwipeVScroll)

CvnSwipeHScroll::CvnSwipeHScroll() { SetClassName(KELO_CLASS_NAME(CvnSwipeHScroll)); }

void CvnSwipeHScroll::OnDrawBgImgs(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap) {
  KeloStretchThreePart(this, true);
  CKeloLayer::OnDrawBgImgs(pDrawBitmap, bToLayerBitmap);
}

CvnSwipeVScroll::CvnSwipeVScroll() { SetClassName(KELO_CLASS_NAME(CvnSwipeVScroll)); }

void CvnSwipeVScroll::OnDrawBgImgs(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap) {
  KeloStretchThreePart(this, false);
  CKeloLayer::OnDrawBgImgs(pDrawBitmap, bToLayerBitmap);
}
