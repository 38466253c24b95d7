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
  m_nRow = std::clamp(KeloIntAttr(pElem->GetAttrValue(u"row"), m_nRow), 0, kKeloMaxGrid);
  m_nCol = std::clamp(KeloIntAttr(pElem->GetAttrValue(u"col"), m_nCol), 0, kKeloMaxGrid);
  m_nWidth = std::clamp(KeloIntAttr(pElem->GetAttrValue(u"width"), m_nWidth), 0, kKeloMaxCellSize);
  m_nHeight = std::clamp(KeloIntAttr(pElem->GetAttrValue(u"height"), m_nHeight), 0, kKeloMaxCellSize);
  return true;
}

void CvnListCtrl::SetGrid(int32_t row, int32_t col, int32_t width, int32_t height) {
  m_nRow = std::clamp(row, 0, kKeloMaxGrid);
  m_nCol = std::clamp(col, 0, kKeloMaxGrid);
  m_nWidth = std::clamp(width, 0, kKeloMaxCellSize);
  m_nHeight = std::clamp(height, 0, kKeloMaxCellSize);
  m_bCellsLaidOut = false;
}

void CvnListCtrl::OnInitLayer() {
  LayoutCells();
  GetScrollBar();
}

const std::vector<CKeloLayer*>& CvnListCtrl::GetCells() {
  LayoutCells();
  return m_cells;
}

void CvnListCtrl::LayoutCells() {
  if (m_bCellsLaidOut) return;
  m_bCellsLaidOut = true;
  m_cells.clear();
  const int32_t n = m_nRow * m_nCol;
  for (int32_t i = 0; i < n; ++i) {
    char16_t name[24];
    TqFormat(name, 24, u"item%d", i + 1);
    CKeloLayer* cell = GetChildByName(name);
    if (!cell) continue;
    const int32_t x = i % m_nCol * m_nWidth;
    const int32_t y = i / m_nCol * m_nHeight;
    KeloPinLayerPosition(cell, {x, y, x + m_nWidth, y + m_nHeight}, KELO_POS_RELATIVE);
    cell->ShowLayer(false);
    m_cells.push_back(cell);
  }
}

CKeloScroll* CvnListCtrl::GetScrollBar() {
  if (!m_pScroll) {
    for (CKeloLayer* c = GetFirstChild(); c; c = NextChild(c)) {
      if (c->IsKindOf(u"CKeloScroll")) {
        m_pScroll = static_cast<CKeloScroll*>(c);
        break;
      }
    }
  }
  return m_pScroll;
}

void CvnListCtrl::SetCount(int32_t n) {
  LayoutCells();
  m_nCount = std::clamp(n, 0, kKeloMaxItems);
  const int32_t col = std::max(1, m_nCol);
  const int32_t rows = (m_nCount + col - 1) / col;
  m_nPos = 0;
  if (CKeloScroll* bar = GetScrollBar()) {
    KeloScrollInfo si = bar->GetScrollInfo();
    si.nMin = 0;
    si.nMax = std::max(0, rows - 1);
    si.nPage = static_cast<uint32_t>(m_nRow);
    si.nPos = 0;
    bar->SetScrollInfo(si, true);
  }
  RefreshView();
}

void CvnListCtrl::RefreshView() {
  LayoutCells();
  const int32_t first = m_nPos * m_nCol;
  const CKeloLayerWatch watch(this);
  for (size_t k = 0; k < m_cells.size(); ++k) {
    CKeloLayer* cell = m_cells[k];
    const int32_t index = first + static_cast<int32_t>(k);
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
  const int32_t clamped = bar->GetScrollInfo().nPos;
  if (clamped == m_nPos) return;
  m_nPos = clamped;
  RefreshView();
}

void CvnListCtrl::ScrollToThumb(CKeloLayer* pScroll) {
  if (CKeloScroll* bar = GetScrollBar(); bar && bar == pScroll) ScrollTo(bar->GetThumbPos());
}

void CvnListCtrl::OnVScrollLineUp(CKeloLayer*) { ScrollTo(m_nPos - 1); }
void CvnListCtrl::OnVScrollLineDown(CKeloLayer*) { ScrollTo(m_nPos + 1); }
void CvnListCtrl::OnVScrollPageUp(CKeloLayer*) { ScrollTo(m_nPos - m_nRow); }
void CvnListCtrl::OnVScrollPageDown(CKeloLayer*) { ScrollTo(m_nPos + m_nRow); }
void CvnListCtrl::OnVScrollTrack(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }
void CvnListCtrl::OnVScrollThumbPos(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }
void CvnListCtrl::OnHScrollLineLeft(CKeloLayer*) { ScrollTo(m_nPos - 1); }
void CvnListCtrl::OnHScrollLineRight(CKeloLayer*) { ScrollTo(m_nPos + 1); }
void CvnListCtrl::OnHScrollPageLeft(CKeloLayer*) { ScrollTo(m_nPos - m_nRow); }
void CvnListCtrl::OnHScrollPageRight(CKeloLayer*) { ScrollTo(m_nPos + m_nRow); }
void CvnListCtrl::OnHScrollTrack(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }
void CvnListCtrl::OnHScrollThumbPos(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }

void CvnListCtrl::OnClick(CKeloLayer* pLayer) {
  LayoutCells();
  const auto it = std::find(m_cells.begin(), m_cells.end(), pLayer);
  if (it == m_cells.end()) {
    if (CKeloLayer* target = KeloGetNotifyTarget(this); target && target != this) target->OnClick(pLayer);
    return;
  }
  const int32_t index = static_cast<int32_t>(it - m_cells.begin()) + m_nCol * m_nPos;
  if (index < m_nCount) OnItemClicked(index, pLayer);
}

void CvnListCtrl::EnsureVisible(int32_t index) {
  if (index < 0 || index >= m_nCount) return;
  const int32_t col = std::max(1, m_nCol);
  if (index >= m_nPos * col && index < (m_nPos + m_nRow) * col) {
    RefreshView();
    return;
  }
  const int32_t q = index / col;
  int32_t t = q + m_nRow / 2;
  if (t > m_nCount) t = q;
  if (t > m_nPos) t = t - m_nRow + 1;
  // Going up, the rule above would stop below the item: show it at the top.
  if (q < t || q >= t + std::max(1, m_nRow)) t = q;
  CKeloScroll* bar = GetScrollBar();
  if (!bar) {
    // Without a bar the page is still moved, within the rows that exist.
    const int32_t rows = (m_nCount + col - 1) / col;
    m_nPos = std::clamp(t, 0, std::max(0, rows - m_nRow));
    RefreshView();
    return;
  }
  KeloScrollInfo si = bar->GetScrollInfo();
  si.nPos = t;
  bar->SetScrollInfo(si, true);
  m_nPos = bar->GetScrollInfo().nPos;
  RefreshView();
}
