#pragma once
// A grid list on a swipe layer that shows any number of items with a fixed
// set of cells: the children "item1" .. "item<row x col>" (CvnSwipeButton),
// in row-major order. As the content scrolls, cells that leave the view are
// taken for the items that come into it, and OnDrawItem(index, cell) fills them.
//
// Screen-file attributes, after the swipe layer's: "row" and "col" (the cell
// grid), "width" and "height" (the size of one cell in pixels).
//
// Subclasses implement OnDrawItem (text and look of one item) and
// OnItemClicked; the target also hears OnChildNotify(50, index, cell).
#include <cstdint>
#include <vector>

#include "vnSwipeButton.h"
#include "vnSwipeLayer.h"
#include "WidgetSupport.h"

class CvnSwipeVList : public CvnSwipeLayer {
 public:
  CvnSwipeVList();

  bool SetProperties(const CKeloXmlElem* pElem) override;
  // Lays the cells out once (hidden, free), then finds the indicators.
  void OnInitLayer() override;
  void OnClicked(CKeloLayer* pChild) override;
  // Refreshes the cells when the first visible row changed.
  void OnMoved() override;

  // ---- Hooks, in slot order ---------------------------------------------------------
  // n items: the content starts at the view's top, as tall as the rows need
  // (at least the view), every cell is freed and the first rows are filled.
  virtual void SetCount(int32_t n);
  virtual void OnDrawItem(int32_t /*index*/, CvnSwipeButton* /*pCell*/) {}
  virtual void OnItemClicked(int32_t /*index*/, CvnSwipeButton* /*pCell*/) {}
  // Gives the visible items their cells (kept, reused or filled anew).
  virtual void RefreshCells();

  // Scrolls the least that shows item index's row whole. Nothing while the
  // finger is on the list; a running fling is stopped first.
  void EnsureVisible(int32_t index);
  int32_t GetCount() const { return m_nCount; }
  int32_t GetRowCount() const { return m_grid.row; }
  int32_t GetColCount() const { return m_grid.col; }
  int32_t GetItemWidth() const { return m_grid.width; }
  int32_t GetItemHeight() const { return m_grid.height; }
  void SetGrid(int32_t row, int32_t col, int32_t width, int32_t height);
  // The first row of items in view (-1 before the first refresh).
  int32_t GetFirstVisibleRow() const { return m_nFirstRow; }
  const std::vector<CvnSwipeButton*>& GetCells();
  // The cell showing item index, or null.
  CvnSwipeButton* FindCell(int32_t index);

 protected:
  void LayoutCells();
  int32_t FirstRowInView() const;
  // Puts a cell on item index's grid place, relative to the content.
  void PlaceCell(CvnSwipeButton* pCell, int32_t index);

 private:
  KeloCellGrid m_grid;
  CKeloCellSet<CvnSwipeButton> m_cells;
  int32_t m_nCount = 0;
  int32_t m_nFirstRow = -1;
};

// The swipe list with one selected item (-1: none).
class CvnSwipeGenericVList : public CvnSwipeVList {
 public:
  CvnSwipeGenericVList();

  // Clears the selection too.
  void SetCount(int32_t n) override;
  // Selects the clicked item before the item hook runs.
  void OnClicked(CKeloLayer* pChild) override;

  // ---- Hook ------------------------------------------------------------------------------
  virtual void OnSelChanged(int32_t /*index*/) {}

  // A new selection redraws the cells of the old and the new item. Indexes
  // outside -1 .. count - 1 are refused.
  void SetCurSel(int32_t index);
  int32_t GetCurSel() const { return m_nCurSel; }
  // The first item when none is selected, else the next one; then shown.
  void SelectNext();

 private:
  int32_t m_nCurSel = -1;
};

// Registered kinds without behaviour of their own.
class CvnSwipeVSingle : public CvnSwipeVList {
 public:
  CvnSwipeVSingle();
};

class CvnSwipeVMul : public CvnSwipeVList {
 public:
  CvnSwipeVMul();
};
