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
  m_pList = list && list->IsKindOf(u"CMyListCtrl") ? static_cast<CMyListCtrl*>(list) : nullptr;
  if (!m_pList) {
    app::DebugTrace("CLocalDlg: no time-zone list \"mylist\"");
    return;
  }
  m_pList->SetCount(CMyListCtrl::kEntryCount);
  m_pList->SelectEntry(app::Zone_Set.load());
}

void CLocalDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Quit")) {
    EndDialog(0);
  } else if (pLayer->IsEqualName(u"Home")) {
    PostToMainWnd(WM_GOHOME);
  } else if (pLayer->IsEqualName(u"confirm")) {
    if (m_pList) {
      const auto zone = static_cast<uint8_t>(m_pList->GetMarkedRow());
      app::Zone_Set = zone;
      app::ApplyTimeZone();
      app::SetTimeZone(zone);
      NotifyDvd(kDvdClockValid);
    }
    EndDialog(0);
  }
}
