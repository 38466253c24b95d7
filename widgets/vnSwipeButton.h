#pragma once
// Cells of the swipe lists. They belong to a CvnSwipeLayer's content, show
// only the part of themselves inside its visual rectangle, and hand touches to
// it (the swipe layer decides between a tap and a drag).
//   CvnSwipeButton      a cell with a normal and a pressed style ("style",
//                       "down.style") and the index of the item it shows
//   CvnClassicSwipeBtn  the same, painted like a plain layer (unclipped)
//   CvnSwipeItem        a plain layer with the cell's clipping
#include <cstdint>
#include <string>

#include "KeloLayer.h"

class CvnSwipeLayer;

class CvnSwipeButton : public CKeloLayer {
 public:
  CvnSwipeButton();

  bool SetProperties(const CKeloXmlElem* pElem) override;
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
  void OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw) override;
  void InvalidateRect(const KeloRect* pRect) override;
  bool IsLayerTransparent() override;
  bool HitTest(int32_t x, int32_t y) override;

  const std::u16string& GetNormalStyleName() const { return m_strNormalStyle; }
  const std::u16string& GetDownStyleName() const { return m_strDownStyle; }
  void SetNormalStyleName(std::u16string_view name);
  void SetDownStyleName(std::u16string_view name);
  // The item shown, -1 for a free cell.
  int32_t GetDataIndex() const { return m_nDataIndex; }
  void SetDataIndex(int32_t index) { m_nDataIndex = index; }
  // The visible part: the window rectangle inside the swipe layer's visual
  // rectangle (the whole window rectangle outside any swipe layer).
  const KeloRect& GetClipRect();
  CvnSwipeLayer* GetSwipeLayer();

 private:
  std::u16string m_strNormalStyle;
  std::u16string m_strDownStyle;
  int32_t m_nDataIndex = -1;
  KeloRect m_rcClip;
};

class CvnClassicSwipeBtn : public CvnSwipeButton {
 public:
  CvnClassicSwipeBtn();
  void OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw) override;
  void InvalidateRect(const KeloRect* pRect) override;
  bool IsLayerTransparent() override;
};

class CvnSwipeItem : public CKeloLayer {
 public:
  CvnSwipeItem();

  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
  void OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw) override;
  void InvalidateRect(const KeloRect* pRect) override;
  bool IsLayerTransparent() override;
  bool HitTest(int32_t x, int32_t y) override;

  const KeloRect& GetClipRect();
  // The nearest enclosing swipe layer, found once.
  CvnSwipeLayer* GetSwipeLayer();

 private:
  KeloRect m_rcClip;
};
