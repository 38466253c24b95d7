/*
 * Keeps one mark per entry for a fixed 34 entries and styles each cell from those marks when the
 * list draws it. Clicks and SelectEntry both go through MarkOnly, so at most one entry is marked.
 * The marked row is also recorded whenever a marked cell is drawn.
 */
#include "MyListCtrl.h"

#include "KeloStyle.h"
#include "inner/TqFormat.h"

KELO_DYNCREATE_BEGIN(CMyListCtrl, CvnListCtrl)
KELO_DYNCREATE_END(CMyListCtrl)

CMyListCtrl::CMyListCtrl() {
  SetClassName(KELO_CLASS_NAME(CMyListCtrl));
  SetGrid(6, 1, 200, 30);
}

bool CMyListCtrl::IsEntrySelected(int32_t index) const {
  return index >= 0 && index < kEntryCount && m_selected[static_cast<size_t>(index)] != 0;
}

void CMyListCtrl::MarkOnly(int32_t index) {
  // An index out of range would clear every mark, since no i equals it; both callers check the
  // range first.
  for (int32_t i = 0; i < kEntryCount; ++i) m_selected[static_cast<size_t>(i)] = i == index ? 1 : 0;
}

void CMyListCtrl::SelectEntry(int32_t index) {
  if (index < 0 || index >= kEntryCount) return;
  MarkOnly(index);
  m_nMarkedRow = index;
  EnsureVisible(index);
}

void CMyListCtrl::OnDrawItem(int32_t index, CKeloLayer* pCell) {
  if (!pCell || index < 0 || index >= kEntryCount) return;
  CKeloStyle& style = pCell->GetStyle();
  CKeloBgItem* bg = style.GetBgItemCtrl().GetByName(u"bg_item");
  if (IsEntrySelected(index)) {
    if (bg) bg->SetBitmapID(u"local/select.565a.conf");
    style.GetTextColorCtrl().SetColorFromRGB(0xFFFFFF);
    // Drawing keeps m_nMarkedRow in step with the marks, even for marks set before the cell was
    // drawn.
    m_nMarkedRow = index;
  } else {
    if (bg) bg->SetBitmapID(u"local/normal.565a.conf");
    style.GetTextColorCtrl().SetColorFromRGB(0x000000);
  }
  char16_t id[16];
  // The cell's text id is built from the index: index 7 gives "local-7".
  TqFormat(id, 16, u"local-%d", index);
  pCell->SetTextId(std::u16string_view(id));
  pCell->InvalidateRect(nullptr);
}

void CMyListCtrl::OnItemClicked(int32_t index, CKeloLayer* /*pCell*/) {
  if (index < 0 || index >= kEntryCount) return;
  MarkOnly(index);
  m_nMarkedRow = index;
  // Unlike SelectEntry, a click does not call EnsureVisible.
  RefreshView();
}
