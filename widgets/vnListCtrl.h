#pragma once
// A paged grid list: the children "item1" .. "item<row x col>" are fixed cells
// that show one page of items, and the first child that is a CKeloScroll pages
// it (its position is the first row shown).
//
// Screen-file attributes: "row", "col", "width", "height" (cell grid and size).
// Subclasses implement OnDrawItem (fill a cell for an item) and OnItemClicked
// (a cell was clicked; cells report their clicks to the list with OnClick).
#include <cstdint>
#include <vector>

#include "KeloLayer.h"
#include "WidgetSupport.h"

class CKeloScroll;

class CvnListCtrl : public CKeloLayer {
 public:
  CvnListCtrl();

  bool SetProperties(const CKeloXmlElem* pElem) override;
  // Lays the cells out (hidden) and finds the scroll bar.
  void OnInitLayer() override;
  // A click on a cell becomes OnItemClicked; other children's clicks go on to
  // this list's own notification target.
  void OnClick(CKeloLayer* pLayer) override;
  void OnVScrollPageUp(CKeloLayer* pScroll) override;
  void OnVScrollPageDown(CKeloLayer* pScroll) override;
  void OnVScrollTrack(CKeloLayer* pScroll) override;
  void OnVScrollThumbPos(CKeloLayer* pScroll) override;
  void OnVScrollLineUp(CKeloLayer* pScroll) override;
  void OnVScrollLineDown(CKeloLayer* pScroll) override;
  void OnHScrollPageLeft(CKeloLayer* pScroll) override;
  void OnHScrollPageRight(CKeloLayer* pScroll) override;
  void OnHScrollTrack(CKeloLayer* pScroll) override;
  void OnHScrollThumbPos(CKeloLayer* pScroll) override;
  void OnHScrollLineLeft(CKeloLayer* pScroll) override;
  void OnHScrollLineRight(CKeloLayer* pScroll) override;

  // ---- Hooks, in slot order ---------------------------------------------------------
  virtual void OnDrawItem(int32_t /*index*/, CKeloLayer* /*pCell*/) {}
  virtual void OnItemClicked(int32_t /*index*/, CKeloLayer* /*pCell*/) {}
  virtual void OnItemNotify(int32_t /*index*/, CKeloLayer* /*pCell*/) {}
  // Shows the page at the current position: OnDrawItem for every item on it.
  virtual void RefreshView();

  // n items: the bar gets range 0 .. rows - 1, a page of "row" rows and
  // position 0; the first page is shown.
  void SetCount(int32_t n);
  int32_t GetCount() const { return m_nCount; }
  // Shows the page holding item index (roughly centred when it must move).
  void EnsureVisible(int32_t index);
  // The first row shown.
  int32_t GetPos() const { return m_nPos; }
  int32_t GetRowCount() const { return m_grid.row; }
  int32_t GetColCount() const { return m_grid.col; }
  void SetGrid(int32_t row, int32_t col, int32_t width, int32_t height);
  CKeloScroll* GetScrollBar();
  const std::vector<CKeloLayer*>& GetCells();

 private:
  void LayoutCells();
  // Moves to row p as the bar allows it; refreshes when it changed.
  void ScrollTo(int32_t p);
  void ScrollToThumb(CKeloLayer* pScroll);

  KeloCellGrid m_grid;
  CKeloCellSet<CKeloLayer> m_cells;
  CKeloLayerWatch m_scroll;  // the first CKeloScroll child
  int32_t m_nCount = 0;
  int32_t m_nPos = 0;
};
