#pragma once
// Position indicators of a swipe layer (its siblings named "<layer>_hscroll"
// and "<layer>_vscroll"; the swipe layer places and sizes them). They draw from
// three background items of their style: "fix_1" (start cap), "fix_2" (end
// cap) and "var", stretched between the caps.
#include "KeloLayer.h"

class CvnSwipeHScroll : public CKeloLayer {
 public:
  CvnSwipeHScroll();
  void OnDrawBgImgs(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap) override;
};

class CvnSwipeVScroll : public CKeloLayer {
 public:
  CvnSwipeVScroll();
  void OnDrawBgImgs(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap) override;
};
