/*
 * Implements the paged grid list. LayoutCells collects the named item cells, pins each at its grid
 * place and hides it. SetCount sizes the scroll bar in rows. Every scroll notification goes
 * through ScrollTo, which lets the bar clamp the row and then redraws through RefreshView and
 * OnDrawItem. m_nPos is the first row shown, so cell k of the page shows item m_nPos x col + k.
 * The cell set goes stale when a cell leaves the list, and most entry points call LayoutCells
 * first so that the set is collected again.
 */
#include "vnListCtrl.h"

#include <algorithm>

#include "KeloScroll.h"
#include "KeloXmlDoc.h"
#include "WidgetSupport.h"
#include "inner/TqFormat.h"

KELO_DYNAMIC_BEGIN(CvnListCtrl, CKeloLayer)
KELO_DYNAMIC_END(CvnListCtrl)

CvnListCtrl::CvnListCtrl() { SetClassName(KELO_CLASS_NAME(CvnListCtrl)); }

bool CvnListCtrl::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  m_grid.Read(pElem);
  return true;
}

void CvnListCtrl::SetGrid(int32_t row, int32_t col, int32_t width, int32_t height) {
  m_grid.Set(row, col, width, height);
  // A new grid drops the collected cells, so the next LayoutCells finds and places them again
  // under the new sizes.
  m_cells.Forget();
}

void CvnListCtrl::OnInitLayer() {
  LayoutCells();
  GetScrollBar();
}

const std::vector<CKeloLayer*>& CvnListCtrl::GetCells() {
  LayoutCells();
  return m_cells.Cells();
}

void CvnListCtrl::LayoutCells() {
  // Returns at once while every collected cell is still in the list. Otherwise the set is rebuilt
  // from scratch.
  if (m_cells.IsCurrent()) return;
  m_cells.Forget();
  m_cells.MarkCollected();
  for (int32_t i = 0; i < m_grid.CellCount(); ++i) {
    CKeloLayer* cell = KeloCellChild(this, i);
    // Absent item names are skipped. The set then holds fewer cells than CellCount, and
    // RefreshView and OnClick number the items by the order of the cells found, not by grid slot.
    if (!cell) continue;
    KeloPinLayerPosition(cell, m_grid.PlaceOf(i), KELO_POS_RELATIVE);
    cell->ShowLayer(false);
    m_cells.Add(cell, this);
  }
}

CKeloScroll* CvnListCtrl::GetScrollBar() {
  if (!m_scroll.Get()) {
    for (CKeloLayer* c = GetFirstChild(); c; c = NextChild(c)) {
      if (c->IsKindOf(u"CKeloScroll")) {
        // The bar is held through a watch, so after the bar is deleted the next call searches the
        // children again.
        m_scroll.Set(c, this);
        break;
      }
    }
  }
  return static_cast<CKeloScroll*>(m_scroll.Get());
}

void CvnListCtrl::SetCount(int32_t n) {
  LayoutCells();
  m_nCount = std::clamp(n, 0, kKeloMaxItems);
  const int32_t col = std::max(1, m_grid.col);
  // Rows round up. For example, 34 items in 3 columns give 12 rows, so the bar runs from 0 to 11
  // with a page of "row" rows.
  const int32_t rows = (m_nCount + col - 1) / col;
  m_nPos = 0;
  if (CKeloScroll* bar = GetScrollBar()) {
    KeloScrollInfo si = bar->GetScrollInfo();
    si.nMin = 0;
    si.nMax = std::max(0, rows - 1);
    si.nPage = static_cast<uint32_t>(m_grid.row);
    si.nPos = 0;
    bar->SetScrollInfo(si, true);
  }
  RefreshView();
}

void CvnListCtrl::RefreshView() {
  LayoutCells();
  const int32_t first = m_nPos * m_grid.col;
  // OnDrawItem may delete the list. The watch lets the loop stop without touching the list again.
  const CKeloLayerWatch watch(this);
  // A snapshot: drawing an item may take a cell away.
  const std::vector<CKeloLayer*> cells = m_cells.Cells();
  for (size_t k = 0; k < cells.size(); ++k) {
    // When a draw took a cell away, the set is stale, and the remaining pointers in the snapshot
    // are not used.
    if (!m_cells.IsCurrent()) return;
    CKeloLayer* cell = cells[k];
    const int32_t index = first + static_cast<int32_t>(k);
    // Cells past the last item are hidden. For example, with 10 cells and first item 30 of 34,
    // only four cells are shown.
    if (index < m_nCount) {
      cell->ShowLayer(true);
      OnDrawItem(index, cell);
      if (!watch.IsAlive()) return;
    } else {
      cell->ShowLayer(false);
    }
  }
}

void CvnListCtrl::ScrollTo(int32_t p) {
  CKeloScroll* bar = GetScrollBar();
  if (!bar) return;
  KeloScrollInfo si = bar->GetScrollInfo();
  si.nPos = p;
  bar->SetScrollInfo(si, true);
  // The bar clamps the requested row to its range. Reading the row back gives the one actually
  // taken, so a request past the end does not redraw a list that is already there.
  const int32_t clamped = bar->GetScrollInfo().nPos;
  if (clamped == m_nPos) return;
  m_nPos = clamped;
  RefreshView();
}

void CvnListCtrl::ScrollToThumb(CKeloLayer* pScroll) {
  // Only notifications from the list's own bar are followed.
  if (CKeloScroll* bar = GetScrollBar(); bar && bar == pScroll) ScrollTo(bar->GetThumbPos());
}

void CvnListCtrl::OnVScrollLineUp(CKeloLayer*) { ScrollTo(m_nPos - 1); }
void CvnListCtrl::OnVScrollLineDown(CKeloLayer*) { ScrollTo(m_nPos + 1); }
void CvnListCtrl::OnVScrollPageUp(CKeloLayer*) { ScrollTo(m_nPos - m_grid.row); }
void CvnListCtrl::OnVScrollPageDown(CKeloLayer*) { ScrollTo(m_nPos + m_grid.row); }
void CvnListCtrl::OnVScrollTrack(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }
void CvnListCtrl::OnVScrollThumbPos(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }
void CvnListCtrl::OnHScrollLineLeft(CKeloLayer*) { ScrollTo(m_nPos - 1); }
void CvnListCtrl::OnHScrollLineRight(CKeloLayer*) { ScrollTo(m_nPos + 1); }
void CvnListCtrl::OnHScrollPageLeft(CKeloLayer*) { ScrollTo(m_nPos - m_grid.row); }
void CvnListCtrl::OnHScrollPageRight(CKeloLayer*) { ScrollTo(m_nPos + m_grid.row); }
void CvnListCtrl::OnHScrollTrack(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }
void CvnListCtrl::OnHScrollThumbPos(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }

void CvnListCtrl::OnClick(CKeloLayer* pLayer) {
  LayoutCells();
  const std::vector<CKeloLayer*>& cells = m_cells.Cells();
  const auto it = std::find(cells.begin(), cells.end(), pLayer);
  if (it == cells.end()) {
    if (CKeloLayer* target = KeloGetNotifyTarget(this); target && target != this) target->OnClick(pLayer);
    return;
  }
  // The cell's slot in the page plus col x the first row gives the item index.
  const int32_t index = static_cast<int32_t>(it - cells.begin()) + m_grid.col * m_nPos;
  // A click on a cell past the last item is dropped.
  if (index < m_nCount) OnItemClicked(index, pLayer);
}

void CvnListCtrl::EnsureVisible(int32_t index) {
  if (index < 0 || index >= m_nCount) return;
  const int32_t col = std::max(1, m_grid.col);
  // When the item is already on the page, the list only redraws.
  if (index >= m_nPos * col && index < (m_nPos + m_grid.row) * col) {
    RefreshView();
    return;
  }
  const int32_t q = index / col;
  // Example with a 5-row page, col 1 and m_nPos 0, moving down to index 20: q is 20 and t is 22.
  // Because 22 > 0, t becomes 18, so rows 18 to 22 are shown with the item in the middle.
  int32_t t = q + m_grid.row / 2;
  if (t > m_nCount) t = q;
  if (t > m_nPos) t = t - m_grid.row + 1;
  // Going up, the rule above would stop below the item: show it at the top.
  if (q < t || q >= t + std::max(1, m_grid.row)) t = q;
  CKeloScroll* bar = GetScrollBar();
  if (!bar) {
    // Without a bar the page is still moved, within the rows that exist.
    const int32_t rows = (m_nCount + col - 1) / col;
    // Without a bar, the clamp keeps a full last page where there are enough rows.
    m_nPos = std::clamp(t, 0, std::max(0, rows - m_grid.row));
    RefreshView();
    return;
  }
  KeloScrollInfo si = bar->GetScrollInfo();
  si.nPos = t;
  bar->SetScrollInfo(si, true);
  // The bar may clamp t, so the list takes the position the bar reports.
  m_nPos = bar->GetScrollInfo().nPos;
  RefreshView();
}
