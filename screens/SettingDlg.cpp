/*
 * The settings menu. OnInitDialog looks up one caption item per kCaptions row, and
 * RefreshLangBitmaps loads each in the current language. OnClick handles Quit and Home (back to
 * the home screen), NaviPath (refused with a message box while the navigation program runs),
 * Calibration, and then the rows of kEntries. Each entry opens a modal screen through OpenScreen,
 * which reloads the captions and sets g_CurScreen back once the screen ends.
 */
#include "SettingDlg.h"

#include <chrono>
#include <thread>

#include "KeloLayerCtrl.h"
#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "VnMsgBoxDlg.h"

KELO_DYNCREATE_BEGIN(CSettingDlg, CDirectDlg)
KELO_DYNCREATE_END(CSettingDlg)

namespace {

struct Caption {
  const char16_t* layer;
  const char16_t* item;
  const char* bitmap;  // "%02d": the language number
};
// m_pCaptions[i] holds the item found for kCaptions[i], so the order here sets the index.
constexpr Caption kCaptions[] = {
    {u"NaviPathword", u"p_NaviPathIcon", "lang/NaviPath%02d.565a.conf"},
    {u"Localword", u"p_LocalIcon", "lang/zome%02d.565a.conf"},
    {u"Informationword", u"p_InfoIcon", "lang/Info%02d.565a.conf"},
    {u"Monitorword", u"p_MonitorIcon", "lang/Monitor%02d.565a.conf"},
    {u"Calibrationword", u"p_CaliIcon", "lang/Cali%02d.565a.conf"},
    {u"Languageword", u"p_LanguageIcon", "lang/Language%02d.565a.conf"},
    {u"Mapsword", u"p_MapsIcon", "lang/Maps%02d.565a.conf"},
};

// Entries that open a screen of the same kind, by layer name.
struct Entry {
  const char16_t* layer;
  const char16_t* screen;
};
// Searched in order, and the first row whose layer name matches opens its screen. Maps opens the
// map update directly from here.
constexpr Entry kEntries[] = {
    {u"Brightness", u"CBrightnessDlg"}, {u"Information", u"CInformationDlg"}, {u"Language", u"CLanguageDlg"},
    {u"Volume", u"CVolumeDlg"},         {u"Monitor", u"CMonitorDlg"},         {u"Local", u"CLocalDlg"},
    {u"Maps", u"CMapUpdateDlg"},
};

constexpr auto kQuitPause = std::chrono::milliseconds(100);

}  // namespace

CSettingDlg::CSettingDlg() { SetClassName(KELO_CLASS_NAME(CSettingDlg)); }

void CSettingDlg::OnInitDialog() {
  g_CurScreen = kScreenSetting;
  // A layer or item that is not found leaves a null entry, which RefreshLangBitmaps skips.
  for (int i = 0; i < kCaptionCount; ++i) m_pCaptions[i] = FindBgItem(this, kCaptions[i].layer, kCaptions[i].item);
  RefreshLangBitmaps();
}

void CSettingDlg::RefreshLangBitmaps() {
  for (int i = 0; i < kCaptionCount; ++i)
    if (m_pCaptions[i]) m_pCaptions[i]->GetBitmapCtrl().SetBitmapFromRes(LangResPath(kCaptions[i].bitmap));
  InvalidateRect(nullptr);
}

void CSettingDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Quit")) {
    PostToMainWnd(WM_GOHOME);
    std::this_thread::sleep_for(kQuitPause);
    return;
  }
  if (pLayer->IsEqualName(u"Home")) {
    PostToMainWnd(WM_GOHOME);
    return;
  }
  if (pLayer->IsEqualName(u"NaviPath")) {
    if (g_NaviRunning.load()) {
      // The path cannot change under a running program: say so instead.
      auto* box = static_cast<CVnMsgBoxDlg*>(CreateScreen(GetLayerCtrl(), u"CVnMsgBoxDlg"));
      if (!box) return;
      box->ShowMessage(u"msginfo2", 1, CVnMsgBoxDlg::kKindCloseNavi);
      GetLayerCtrl()->DeleteLayer(box);
      return;
    }
    OpenScreen(u"CNaviPathDlg");
    return;
  }
  if (pLayer->IsEqualName(u"Calibration")) {
    RunTouchCalibration();
    return;
  }
  for (const Entry& e : kEntries) {
    if (pLayer->IsEqualName(e.layer)) {
      OpenScreen(e.screen);
      return;
    }
  }
}

void CSettingDlg::OpenScreen(const char16_t* className) {
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  CKeloDlg* dlg = CreateScreen(ctrl, className);
  if (!dlg) return;
  dlg->DoModal();
  // The opened screen may have changed the language or g_CurScreen (the monitor sets its own), so
  // both are restored before its layer is deleted.
  RefreshLangBitmaps();
  g_CurScreen = kScreenSetting;
  ctrl->DeleteLayer(dlg);
}
