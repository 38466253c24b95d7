/*
 * The map folder choice. It binds "file_list" only when that layer is a CMapDirList and lists it
 * from its root. back moves one folder up (or rereads the root), confirm saves the current choice
 * and closes, and Quit closes. Each handled button is followed by a short pause.
 */
#include "SelectDirDlg.h"

#include <chrono>
#include <thread>

#include "MapDirList.h"

KELO_DYNCREATE_BEGIN(CSelectDirDlg, CKeloDlg)
KELO_DYNCREATE_END(CSelectDirDlg)

namespace {
constexpr auto kButtonPause = std::chrono::milliseconds(100);
}  // namespace

CSelectDirDlg::CSelectDirDlg() { SetClassName(KELO_CLASS_NAME(CSelectDirDlg)); }

void CSelectDirDlg::OnInitDialog() {
  CKeloLayer* list = GetChildByName(u"file_list");
  m_pFileList = list && list->IsKindOf(u"CMapDirList") ? static_cast<CMapDirList*>(list) : nullptr;
  if (m_pFileList) m_pFileList->InitList(m_pFileList->GetRoot());
}

void CSelectDirDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Quit")) {
    EndDialog(0);
  } else if (pLayer->IsEqualName(u"back")) {
    // While a finger drags the list, "back" waits for it to rest.
    if (m_pFileList && (m_pFileList->IsIdle() || m_pFileList->GetState() == CvnSwipeLayer::SWIPE_FLINGING)) {
      // A running fling is stopped first, so the list does not keep moving across the folder
      // change.
      m_pFileList->StopFling();
      if (m_pFileList->IsRootDir())
        m_pFileList->InitList(m_pFileList->GetRoot());
      else
        m_pFileList->GoParentDir();
    }
  } else if (pLayer->IsEqualName(u"confirm")) {
    // When SaveName fails, the person is told the choice was not saved. The screen closes either
    // way.
    if (m_pFileList && !m_pFileList->SaveName()) ShowNotSaved(GetLayerCtrl());
    EndDialog(0);
  } else {
    // Taps on any other layer return here without the pause.
    return;
  }
  std::this_thread::sleep_for(kButtonPause);
}
