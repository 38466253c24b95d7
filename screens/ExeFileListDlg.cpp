/*
 * Finds its "file_list" child, lists the card's root in it and answers the return and home
 * buttons.
 */
#include "ExeFileListDlg.h"

#include "BrowseFileList.h"
#include "KeloLayerCtrl.h"
#include "LauncherGlobals.h"
#include "NaviPathDlg.h"

KELO_DYNCREATE_BEGIN(CExeFileListDlg, CKeloDlg)
KELO_DYNCREATE_END(CExeFileListDlg)

CExeFileListDlg::CExeFileListDlg() { SetClassName(KELO_CLASS_NAME(CExeFileListDlg)); }

void CExeFileListDlg::OnInitDialog() {
  CKeloLayer* list = GetChildByName(u"file_list");
  m_pFileList = list && list->IsKindOf(u"CExeFileList") ? static_cast<CExeFileList*>(list) : nullptr;
  // Without a CExeFileList named "file_list", the list stays null and return always closes the
  // dialog.
  if (m_pFileList) m_pFileList->InitList(m_pFileList->GetRoot());
}

void CExeFileListDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"return")) {
    if (m_pFileList && !m_pFileList->IsRootDir())
      FileListBack(m_pFileList);
    else
      EndDialog(0);
  } else if (pLayer->IsEqualName(u"home")) {
    // The picker ends first. A new CMainDlg then runs modally on the same controller and is
    // deleted once its run returns.
    EndDialog(0);
    // The picker's way home is a home screen of its own on top.
    CKeloLayerCtrl* ctrl = GetLayerCtrl();
    if (CKeloDlg* home = CreateScreen(ctrl, u"CMainDlg")) {
      home->DoModal();
      ctrl->DeleteLayer(home);
    }
  }
}
