/*
 * The navigation-program screen. It binds "file_list" only when that layer is a CExeFileList and
 * lists it from its root. OnClick routes Home, Quit, back, confirm, AutoNavi and Maps. AutoNavi
 * flips app::bAutoNavi, saves it through app::SetAutoRunNavi and redraws the switch with
 * ShowAutoNavi. Maps runs the map update modally and then relists the card.
 */
#include "NaviPathDlg.h"

#include <chrono>
#include <thread>

#include "BrowseFileList.h"
#include "KeloLayerCtrl.h"
#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "core/settings_store.h"

KELO_DYNCREATE_BEGIN(CNaviPathDlg, CDirectDlg)
KELO_DYNCREATE_END(CNaviPathDlg)

namespace {
constexpr auto kButtonPause = std::chrono::milliseconds(100);
constexpr const char16_t* kAutoNaviOn = u"navi/AutoNavi_p.565.conf";
constexpr const char16_t* kAutoNaviOff = u"navi/AutoNavi.565.conf";
}  // namespace

void FileListBack(CExeFileList* pList) {
  if (!pList) return;
  // Acts only when the list is idle or flinging, so a press while a finger drags the list does
  // nothing. A running fling is stopped before the folder changes.
  if (!pList->IsIdle() && pList->GetState() != CvnSwipeLayer::SWIPE_FLINGING) return;
  pList->StopFling();
  // At the root there is no parent, so InitList reads the root again.
  if (pList->IsRootDir())
    pList->InitList(pList->GetRoot());
  else
    pList->GoParentDir();
}

CNaviPathDlg::CNaviPathDlg() { SetClassName(KELO_CLASS_NAME(CNaviPathDlg)); }

void CNaviPathDlg::OnInitDialog() {
  g_CurScreen = kScreenNaviPath;
  m_pAutoNaviCaption = FindBgItem(this, u"AutoNaviword", u"p_AutoNaviIcon");
  CKeloLayer* list = GetChildByName(u"file_list");
  // The class check comes before the static_cast. A layer of another kind leaves m_pFileList null,
  // and every use checks for that.
  m_pFileList = list && list->IsKindOf(u"CExeFileList") ? static_cast<CExeFileList*>(list) : nullptr;
  if (m_pFileList) m_pFileList->InitList(m_pFileList->GetRoot());
  ShowAutoNavi();
  RefreshLangBitmaps();
  InvalidateRect(nullptr);
  g_CurScreen = kScreenHome;
}

void CNaviPathDlg::RefreshLangBitmaps() {
  if (m_pAutoNaviCaption) m_pAutoNaviCaption->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/AutorunNavi%02d.565a.conf"));
  InvalidateRect(nullptr);
}

void CNaviPathDlg::ShowAutoNavi() {
  CKeloLayer* button = GetChildByName(u"AutoNavi");
  CKeloBgItem* picture = ButtonPicture(button);
  // The pressed-look bitmap marks "on" and the plain one marks "off". A missing button or picture
  // leaves the screen as it is.
  if (picture) picture->SetBitmapID(app::bAutoNavi.load() ? kAutoNaviOn : kAutoNaviOff);
  if (button) button->InvalidateRect(nullptr);
}

void CNaviPathDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Home")) {
    PostToMainWnd(WM_GOHOME);
    g_CurScreen = kScreenNaviPathLeft;
  } else if (pLayer->IsEqualName(u"Quit")) {
    g_CurScreen = kScreenNaviPathLeft;
    EndDialog(0);
  } else if (pLayer->IsEqualName(u"back")) {
    FileListBack(m_pFileList);
    std::this_thread::sleep_for(kButtonPause);
  } else if (pLayer->IsEqualName(u"confirm")) {
    if (m_pFileList) m_pFileList->SaveName();
    std::this_thread::sleep_for(kButtonPause);
    EndDialog(0);
  } else if (pLayer->IsEqualName(u"AutoNavi")) {
    // Flips the stored value: for example, when bAutoNavi is true, on is 0, so 0 is saved first
    // and then kept in the global that ShowAutoNavi reads.
    const uint32_t on = app::bAutoNavi.load() ? 0 : 1;
    app::SetAutoRunNavi(on);
    app::bAutoNavi = on;
    ShowAutoNavi();
    InvalidateRect(nullptr);
  } else if (pLayer->IsEqualName(u"Maps")) {
    OpenMapUpdate();
  }
}

void CNaviPathDlg::OpenMapUpdate() {
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  // CreateScreen makes the screen by class name. When it returns null, nothing opens and the list
  // is not reloaded.
  CKeloDlg* dlg = CreateScreen(ctrl, u"CMapUpdateDlg");
  if (!dlg) return;
  dlg->DoModal();
  // DoModal returns only when the update screen ends, so the layer is deleted only after that.
  ctrl->DeleteLayer(dlg);
  // The card may hold other folders now: list it afresh from its root.
  if (m_pFileList) m_pFileList->InitList(m_pFileList->GetRoot());
}
