/*
 * Recycles a fixed set of cell children over any number of items. SetCount sizes the content to
 * the item rows. Each move reaches OnMoved, which calls RefreshCells when the first visible row
 * changes. RefreshCells keeps the cells that already show visible items, hands free cells to the
 * rest and fills them through OnDrawItem. The generic list adds one selection whose old and new
 * cells are redrawn.
 */
#include "vnSwipeVList.h"

#include <algorithm>
#include <cstdlib>

#include "KeloXmlDoc.h"
#include "WidgetSupport.h"
#include "inner/TqLog.h"

KELO_DYNAMIC_BEGIN(CvnSwipeVList, CvnSwipeLayer)
KELO_DYNAMIC_END(CvnSwipeVList)
KELO_DYNAMIC_BEGIN(CvnSwipeVSingle, CvnSwipeVList)
KELO_DYNAMIC_END(CvnSwipeVSingle)
KELO_DYNAMIC_BEGIN(CvnSwipeVMul, CvnSwipeVList)
KELO_DYNAMIC_END(CvnSwipeVMul)
KELO_DYNAMIC_BEGIN(CvnSwipeGenericVList, CvnSwipeVList)
KELO_DYNAMIC_END(CvnSwipeGenericVList)

CvnSwipeVList::CvnSwipeVList() { SetClassName(KELO_CLASS_NAME(CvnSwipeVList)); }
CvnSwipeVSingle::CvnSwipeVSingle() { SetClassName(KELO_CLASS_NAME(CvnSwipeVSingle)); }
CvnSwipeVMul::CvnSwipeVMul() { SetClassName(KELO_CLASS_NAME(CvnSwipeVMul)); }

bool CvnSwipeVList::SetProperties(const CKeloXmlElem* pElem) {
  if (!CvnSwipeLayer::SetProperties(pElem)) return false;
  m_grid.Read(pElem);
  return true;
}

// Forgetting the cells makes the next LayoutCells collect them again and place them on the new
// grid.
void CvnSwipeVList::SetGrid(int32_t row, int32_t col, int32_t width, int32_t height) {
  m_grid.Set(row, col, width, height);
  m_cells.Forget();
}

void CvnSwipeVList::OnInitLayer() {
  LayoutCells();
  CvnSwipeLayer::OnInitLayer();
}

const std::vector<CvnSwipeButton*>& CvnSwipeVList::GetCells() {
  LayoutCells();
  return m_cells.Cells();
}

void CvnSwipeVList::PlaceCell(CvnSwipeButton* pCell, int32_t index) {
  // SetCount keeps every item's place within the content limit.
  KeloPinLayerPosition(pCell, m_grid.PlaceOf(index), KELO_POS_RELATIVE);
}

// Cell i is KeloCellChild(this, i). A missing or non-CvnSwipeButton child is skipped and only
// logged, so the set may hold fewer than row x col cells; each collected cell starts free (index
// -1) and hidden.
void CvnSwipeVList::LayoutCells() {
  if (m_cells.IsCurrent()) return;
  m_cells.Forget();
  m_cells.MarkCollected();
  const int32_t n = m_grid.CellCount();
  int32_t missing = 0;
  for (int32_t i = 0; i < n; ++i) {
    CKeloLayer* child = KeloCellChild(this, i);
    if (!child || !child->IsKindOf(u"CvnSwipeButton")) {
      ++missing;
      continue;
    }
    auto* cell = static_cast<CvnSwipeButton*>(child);
    PlaceCell(cell, i);
    cell->SetDataIndex(-1);
    cell->ShowLayer(false);
    m_cells.Add(cell, this);
  }
  if (missing > 0)
    TqWriteLog(TQ_LOG_WARNING, u"CvnSwipeVList::LayoutCells, %d of the %d cells of %s are not CvnSwipeButton children",
               missing, n, GetName());
}

// Example: 7 items, 3 columns, cell height 50 and a view 400 tall give rows = (7 + 3 - 1) / 3 = 3,
// which is 150 pixels, so the content takes the view's 400.
void CvnSwipeVList::SetCount(int32_t n) {
  LayoutCells();
  ResetGesture();
  const int32_t col = std::max(1, m_grid.col);
  // The content stays within its limit however many items there are.
  const int64_t fit = kKeloMaxContent / std::max(1, m_grid.height) * col;
  m_nCount = static_cast<int32_t>(std::clamp<int64_t>(n, 0, std::min<int64_t>(kKeloMaxItems, fit)));
  const KeloRect& vis = GetVisualRect();
  const int64_t rows = (static_cast<int64_t>(m_nCount) + col - 1) / col;
  const int32_t height = static_cast<int32_t>(std::max<int64_t>(vis.Height(), rows * m_grid.height));
  MoveLayer(vis.left, vis.top, vis.Width(), height, true);
  // FirstRowInView is at least 0, so it never equals -1 and the OnMoved below always refreshes the
  // cells.
  m_nFirstRow = -1;
  for (CvnSwipeButton* cell : m_cells.Cells()) {
    cell->SetDataIndex(-1);
    cell->ShowLayer(false);
  }
  OnMoved();
}

// With the view top at 100, the content top at -60 and a cell height of 50, the result is 160 / 50
// = row 3; content that sits below the view's top gives 0.
int32_t CvnSwipeVList::FirstRowInView() const {
  if (m_grid.height <= 0) return 0;
  return std::max(0, (GetVisualRect().top - GetWindowRect().top) / m_grid.height);
}

// The cells are refreshed before the base class updates the indicator and notifies the target, so
// the target sees them already filled.
void CvnSwipeVList::OnMoved() {
  if (FirstRowInView() != m_nFirstRow) RefreshCells();
  CvnSwipeLayer::OnMoved();
}

// Visible items start at the first visible row and span row x col items, capped at the count:
// first row 3, 2 columns, 4 rows and 13 items give items 6 to 12.
void CvnSwipeVList::RefreshCells() {
  LayoutCells();
  m_nFirstRow = FirstRowInView();
  const int32_t first = m_nFirstRow * m_grid.col;
  const int32_t last = std::min(m_nCount, first + m_grid.row * m_grid.col);
  const int32_t visible = std::max(0, last - first);
  // Which visible items already have a cell.
  std::vector<bool> covered(static_cast<size_t>(visible), false);
  std::vector<CvnSwipeButton*> free;
  for (CvnSwipeButton* cell : m_cells.Cells()) {
    const int32_t idx = cell->GetDataIndex();
    if (idx >= first && idx < last && !covered[static_cast<size_t>(idx - first)]) {
      covered[static_cast<size_t>(idx - first)] = true;
      PlaceCell(cell, idx);
    } else {
      cell->SetDataIndex(-1);
      free.push_back(cell);
    }
  }
  // Free cells go to uncovered items in order; items left over get no cell, and cells that kept
  // their item are not redrawn.
  size_t next = 0;
  const CKeloLayerWatch watch(this);
  for (int32_t i = 0; i < visible; ++i) {
    if (covered[static_cast<size_t>(i)] || next >= free.size()) continue;
    CvnSwipeButton* cell = free[next++];
    const int32_t idx = first + i;
    cell->SetDataIndex(idx);
    PlaceCell(cell, idx);
    cell->ShowLayer(true);
    OnDrawItem(idx, cell);
    // Drawing an item may have taken this list or its cells away.
    if (!watch.IsAlive() || !m_cells.IsCurrent()) return;
  }
  for (; next < free.size(); ++next) free[next]->ShowLayer(false);
}

CvnSwipeButton* CvnSwipeVList::FindCell(int32_t index) {
  if (index < 0) return nullptr;
  LayoutCells();
  for (CvnSwipeButton* cell : m_cells.Cells())
    if (cell->GetDataIndex() == index) return cell;
  return nullptr;
}

// Only this list's cells that show an item count. The watch drops the kSwipeNotifyClicked (index,
// cell) notification when OnItemClicked destroyed the list.
void CvnSwipeVList::OnClicked(CKeloLayer* pChild) {
  if (!pChild || !pChild->IsKindOf(u"CvnSwipeButton")) return;
  auto* cell = static_cast<CvnSwipeButton*>(pChild);
  LayoutCells();
  const std::vector<CvnSwipeButton*>& cells = m_cells.Cells();
  if (std::find(cells.begin(), cells.end(), cell) == cells.end()) return;
  const int32_t index = cell->GetDataIndex();
  if (index < 0) return;
  const CKeloLayerWatch watch(this);
  OnItemClicked(index, cell);
  if (!watch.IsAlive()) return;
  Notify(kSwipeNotifyClicked, static_cast<KeloWParam>(static_cast<intptr_t>(index)), reinterpret_cast<KeloLParam>(cell));
}

// Example: the view spans 100 to 400, the cell height is 50, the content top is -200 and item 2
// sits in one column, so its row top is -100. Of atTop 0 and atBottom 250, 0 is nearer to -200, so
// the row lands at the view's top.
void CvnSwipeVList::EnsureVisible(int32_t index) {
  if (index < 0 || index >= m_nCount || m_grid.height <= 0) return;
  if (GetState() == SWIPE_PRESSED || GetState() == SWIPE_DRAGGING) return;
  StopFling();
  const KeloRect& vis = GetVisualRect();
  const KeloRect content = GetWindowRect();
  const int32_t row = index / std::max(1, m_grid.col);
  const int32_t rowTop = content.top + row * m_grid.height;
  if (rowTop >= vis.top && rowTop + m_grid.height <= vis.bottom) return;
  const int32_t atTop = vis.top - row * m_grid.height;
  const int32_t atBottom = vis.bottom - (row + 1) * m_grid.height;
  const int32_t top = std::abs(atTop - content.top) < std::abs(atBottom - content.top) ? atTop : atBottom;
  MoveContentTo(top);
  OnMoved();
}

// ---- CvnSwipeGenericVList ---------------------------------------------------------------------------

CvnSwipeGenericVList::CvnSwipeGenericVList() { SetClassName(KELO_CLASS_NAME(CvnSwipeGenericVList)); }

// The selection is cleared first, so the cells the base fills are drawn with no selection.
void CvnSwipeGenericVList::SetCount(int32_t n) {
  m_nCurSel = -1;
  CvnSwipeVList::SetCount(n);
}

// The new index is stored before the redraws so OnDrawItem sees it; an item without a cell only
// has its index recorded.
void CvnSwipeGenericVList::SetCurSel(int32_t index) {
  if (index < -1 || index >= GetCount() || index == m_nCurSel) return;
  const int32_t old = m_nCurSel;
  m_nCurSel = index;
  const CKeloLayerWatch watch(this);
  if (CvnSwipeButton* cell = FindCell(old)) OnDrawItem(old, cell);
  if (!watch.IsAlive()) return;
  if (CvnSwipeButton* cell = FindCell(index)) OnDrawItem(index, cell);
  if (!watch.IsAlive()) return;
  OnSelChanged(index);
}

void CvnSwipeGenericVList::SelectNext() {
  if (GetCount() <= 0) return;
  int32_t next;
  if (m_nCurSel < 0)
    next = 0;
  else if (m_nCurSel + 1 < GetCount())
    next = m_nCurSel + 1;
  else
    return;
  const CKeloLayerWatch watch(this);
  SetCurSel(next);
  if (watch.IsAlive()) EnsureVisible(next);
}

// The selection changes before the base runs the item hook and notifies; clicking the already
// selected item leaves it as it is.
void CvnSwipeGenericVList::OnClicked(CKeloLayer* pChild) {
  if (pChild && pChild->IsKindOf(u"CvnSwipeButton")) {
    const int32_t index = static_cast<CvnSwipeButton*>(pChild)->GetDataIndex();
    if (index >= 0) {
      const CKeloLayerWatch watch(this);
      SetCurSel(index);
      if (!watch.IsAlive()) return;
    }
  }
  CvnSwipeVList::OnClicked(pChild);
}
