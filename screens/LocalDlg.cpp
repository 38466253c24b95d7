/*
 * Runs the time-zone screen. OnInitDialog finds the list, sizes it to the table and marks the
 * stored zone after ValidTimeZone has checked it. "confirm" stores the marked row, applies it,
 * calls NotifyDvd with kDvdClockValid and closes the screen.
 */
#include "LocalDlg.h"

#include "LauncherGlobals.h"
#include "MyListCtrl.h"
#include "core/controls.h"
#include "core/settings_store.h"
#include "core/trace.h"

KELO_DYNCREATE_BEGIN(CLocalDlg, CDirectDlg)
KELO_DYNCREATE_END(CLocalDlg)

CLocalDlg::CLocalDlg() { SetClassName(KELO_CLASS_NAME(CLocalDlg)); }

void CLocalDlg::OnInitDialog() {
  g_CurScreen = kScreenTimeZone;
  CKeloLayer* list = GetChildByName(u"mylist");
  // The cast happens only after IsKindOf confirms the class, and any other layer leaves m_pList
  // null. Confirm then finds no marked row.
  m_pList = list && list->IsKindOf(u"CMyListCtrl") ? static_cast<CMyListCtrl*>(list) : nullptr;
  if (!m_pList) {
    app::DebugTrace("CLocalDlg: no time-zone list \"mylist\"");
    return;
  }
  m_pList->SetCount(CMyListCtrl::kEntryCount);
  // A damaged settings record may hold an index past the table: the list
  // then marks the zone in force, so "confirm" saves what the person saw.
  const uint8_t stored = app::Zone_Set.load();
  const uint8_t zone = app::ValidTimeZone(stored);
  if (zone != stored) app::DebugTrace("time zone %u is out of range; zone %u marked", stored, zone);
  m_pList->SelectEntry(zone);
}

void CLocalDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Quit")) {
    EndDialog(0);
  } else if (pLayer->IsEqualName(u"Home")) {
    PostToMainWnd(WM_GOHOME);
  } else if (pLayer->IsEqualName(u"confirm")) {
    // -1 stands for no list. The range check also refuses a row the list reports outside the
    // table.
    const int32_t row = m_pList ? m_pList->GetMarkedRow() : -1;
    if (row < 0 || row >= CMyListCtrl::kEntryCount) {
      app::DebugTrace("no time zone marked; nothing saved");
    } else {
      const auto zone = static_cast<uint8_t>(row);
      app::Zone_Set = zone;
      app::ApplyTimeZone();
      app::SetTimeZone(zone);
      NotifyDvd(kDvdClockValid);
    }
    // The screen closes whether or not a zone was saved.
    EndDialog(0);
  }
}
