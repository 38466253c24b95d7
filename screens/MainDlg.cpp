#include "MainDlg.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AskDlg.h"
#include "KeloLayerCtrl.h"
#include "KeloStyle.h"
#include "LanguageDlg.h"
#include "LauncherGlobals.h"
#include "MapMsgBoxDlg.h"
#include "MapStick.h"
#include "LauncherGps.h"
#include "core/clock_format.h"
#include "platform/controls/device_controls.h"
#include "core/LauncherThreads.h"
#include "VnMsgBoxDlg.h"
#include "core/controls.h"
#include "core/settings_store.h"
#include "core/trace.h"
#include "platform/os/error.h"
#include "platform/os/events.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CMainDlg, CKeloDlg)
KELO_DYNCREATE_END(CMainDlg)

namespace {

constexpr uint32_t kNaviStartSettleMs = 300;
constexpr int kAutoRunTries = 5;
constexpr uint32_t kAutoRunRetryMs = 1000;
constexpr uint32_t kProcessPollMs = 200;
constexpr uint32_t kSdCheckMs = 1000;
constexpr uint8_t kSdFailuresBeforeReset = 5;  // the sixth failed check in a row resets
constexpr uint32_t kResetDelayMs = 1500;
// While the loading box is up, how often the started program is looked at.
constexpr uint32_t kTimerWatchStart = 1;
constexpr uint32_t kWatchStartMs = 100;

// Home screens that are open, oldest first (UI thread only). The oldest one
// serves the requests that must run once however many are open: the
// calibration, the language file, the offer of the map update.
std::vector<CMainDlg*>& LiveHomes() {
  static std::vector<CMainDlg*> homes;
  return homes;
}

// The box offering the map update while it is open (UI thread only).
CAskDlg* g_pMapOffer = nullptr;

std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

void RunNaviThread() {
  for (int i = 0; i < kAutoRunTries; ++i) {
    if (CMainDlg::RunNavi()) return;
    if (!SleepOrStop(kAutoRunRetryMs)) return;
  }
  app::DebugTrace("auto-start of the navigation program gave up after %d tries", kAutoRunTries);
}

// Each request is served once per process, and calibration only after a start.
void QuickKeyThread() {
  platform::Event runNavi = platform::Event::Create(u"START_RunNavi", false, false);
  platform::Event touchCali = platform::Event::Create(u"START_TouchCali", false, false);
  if (!WaitOrStop(runNavi)) return;
  CMainDlg::RunNavi();
  if (!WaitOrStop(touchCali)) return;
  // The calibration screen is a window: it runs on the UI thread.
  PostToMainWnd(WM_LAUNCHER_TOUCHCALI);
}

// While no program runs both watchers sleep until one starts, rather than
// looking every 200 ms and every second: the processor stays asleep on the
// home screen.
void IsProgressRunning() {
  for (;;) {
    if (!WaitNaviRunning()) return;
    std::optional<platform::Process> p = g_hNaviProcess.Get();
    if (p) {
      while (!p->Wait(kProcessPollMs / 2))
        if (StopRequested()) return;
    }
    // A copy started after this one ended keeps the flag up.
    if (g_hNaviProcess.EndedIf(p)) {
      app::DebugTrace("the navigation program has ended");
      PostToMainWnd(WM_LAUNCHER_NAVIENDED);
    }
    if (!SleepOrStop(kProcessPollMs)) return;
  }
}

void CheckSDIsInsert() {
  uint8_t failures = 0;
  for (;;) {
    if (!WaitNaviRunning()) return;
    if (CMainDlg::FileExists(kSdProbePath)) {
      failures = 0;
    } else {
      platform::File probe = platform::File::Open(kSdProbePath, platform::kWrite, platform::Disposition::kCreateNew);
      if (probe.IsOpen()) {
        probe.Close();
        failures = 0;
      } else if (++failures > kSdFailuresBeforeReset) {
        app::DebugTrace("the SD card is gone under the navigation program: resetting the device");
        platform::Event audio = platform::Event::Create(u"AudioEventFlag", false, false);
        audio.SetData(0);
        audio.Set();
        if (!SleepOrStop(kResetDelayMs)) return;
        app::ResetDevice();
        failures = 0;  // only a device that did not reset gets here
      }
    }
    if (!SleepOrStop(kSdCheckMs)) return;
  }
}

// One thread for the process, whichever home screens are open: the screens
// change on the UI thread when it posts, so no thread holds a screen that a
// later one may delete.
void LanguageEventThread() {
  while (WaitOrStop(g_NotifyArmEvent)) {
    const uint32_t code = g_NotifyArmEvent.GetData();
    const uint8_t language = LanguageFromCode(code);
    app::Lang_Set = language;
    app::SetLanguage(language);
    app::DebugTrace("language code %u: language %u", code, language);
    if (g_CurScreen.load() != kScreenHome) PostToMainWnd(WM_GOHOME);
    PostToMainWnd(WM_LAUNCHER_LANGUAGE);
  }
}

}  // namespace

uint8_t LanguageFromCode(uint32_t code) {
  static constexpr uint8_t kLanguageOfCode[24] = {0, 1, 6,  11, 4, 9,  18, 10, 0,  8,  0,  0,
                                                  20, 7, 0, 5,  2, 17, 16, 19, 15, 13, 14, 12};
  return code < std::size(kLanguageOfCode) ? kLanguageOfCode[code] : 0;
}

CMainDlg::CMainDlg() { SetClassName(KELO_CLASS_NAME(CMainDlg)); }

CMainDlg::~CMainDlg() {
  auto& homes = LiveHomes();
  homes.erase(std::remove(homes.begin(), homes.end(), this), homes.end());
  if (homes.empty()) ReleaseLauncherGps();
}

void CMainDlg::OnInitDialog() {
  g_CurScreen = kScreenHome;
  m_pNaviCaption = FindBgItem(this, u"Naviword", u"p_NaviIcon");
  m_pSettingCaption = FindBgItem(this, u"Settingword", u"p_SettingIcon");
  LiveHomes().push_back(this);
  RegisterMsg(WM_LAUNCHER_LANGUAGE);
  RegisterMsg(WM_LAUNCHER_TOUCHCALI);
  RegisterMsg(WM_LAUNCHER_MAPSTICK);
  RegisterMsg(WM_LAUNCHER_RAISENAVI);

  if (!g_HomeThreadsStarted.load()) {
    g_NaviRunningEvent = platform::Event::Create(std::u16string_view(), true, g_NaviRunning.load() != 0);
    if (app::AutoRunNavi.load()) StartLauncherThread("RunNaviThread", RunNaviThread);
    StartLauncherThread("IsProgressRunning", IsProgressRunning);
    StartLauncherThread("QuickKeyThread", QuickKeyThread);
    StartLauncherThread("CheckSDIsInsert", CheckSDIsInsert);
    NotifyDvd(kDvdLauncherStarted);
    // Made before its thread waits on it, and kept for the process: every
    // later home screen would make the same event again.
    g_NotifyArmEvent = platform::Event::Create(u"NotifyArmEvent", false, false);
    StartLauncherThread("LanguageEventThread", LanguageEventThread);
    StartMapStickWatch();
  }
  g_HomeThreadsStarted = 1;

  m_pClock = GetChildByName(u"Clock");
  m_pGpsIconLayer = GetChildByName(u"GpsIcon");
  m_pGpsStateLayer = GetChildByName(u"GpsState");
  m_clockFormat = std::make_unique<CKeloLoadString>(u"ClockFormat");
  m_clockAm = std::make_unique<CKeloLoadString>(u"ClockAm");
  m_clockPm = std::make_unique<CKeloLoadString>(u"ClockPm");
  RegisterMsg(WM_LAUNCHER_NAVIENDED);
  RefreshLangBitmaps();
}

void CMainDlg::OnTimer(uint32_t nID) {
  if (nID == kClockTimer) {
    UpdateTopBar(false);
    return;
  }
  if (nID != kTimerWatchStart || !m_started || m_started->IsRunning()) return;
  KillTimer(kTimerWatchStart);
  if (m_pLoadingBox) m_pLoadingBox->EndDialog(0);
}

void CMainDlg::UpdateTopBar(bool force) {
  // Only the newest home screen shows: one under it must not let go of the
  // receiver the top one holds.
  if (LiveHomes().empty() || LiveHomes().back() != this) return;
  if (g_NaviRunning.load()) {
    // The program covers the screen and reads the receiver itself: the clock
    // stops until it ends (WM_LAUNCHER_NAVIENDED).
    ReleaseLauncherGps();
    if (m_bClockRunning) KillTimer(kClockTimer);
    m_bClockRunning = false;
    return;
  }
  if (!m_bClockRunning) m_bClockRunning = SetTimer(kClockTimer, kClockTickMs);
  if (g_CurScreen.load() != kScreenHome) {
    ReleaseLauncherGps();  // another screen is in front; it may want the port
    return;
  }
  HoldLauncherGps();

  platform::SystemTime local;
  if (m_pClock && platform::GetLocalTime(platform::Device(), &local)) {
    std::u16string pattern = m_clockFormat->GetData();
    if (pattern.empty()) pattern = u"HH:mm";  // a skin without the pattern
    const std::u16string text =
        app::FormatClock(pattern, local.wHour, local.wMinute, m_clockAm->GetData(), m_clockPm->GetData());
    if (force || text != m_shownClock) {
      m_shownClock = text;
      m_pClock->SetText(text);
    }
  }

  const int glance = static_cast<int>(GlanceOf(LauncherGpsState()));
  if (force || glance == m_shownGlance) {
    m_pendingGlance = -1;
    if (force) ShowGlance(glance);
  } else if (glance == static_cast<int>(GpsGlance::kNoReceiver) && m_pendingGlance != glance) {
    // A receiver reporting no fix passes through "no new data" for a moment
    // after it opens: "no receiver" shows once two ticks agree.
    m_pendingGlance = glance;
  } else {
    m_pendingGlance = -1;
    ShowGlance(glance);
  }
}

void CMainDlg::ShowGlance(int glance) {
  static constexpr const char* kIcons[] = {"main/gps_none.565a.conf", "main/gps_search.565a.conf",
                                           "main/gps_fix.565a.conf"};
  static constexpr const char* kCaptions[] = {"lang/HomeGpsNone%02d.565a.conf", "lang/HomeGpsSearch%02d.565a.conf",
                                              "lang/HomeGpsFix%02d.565a.conf"};
  if (glance < 0 || glance > 2) return;
  m_shownGlance = glance;
  if (CKeloBgItem* icon = FindBgItem(this, u"GpsIcon", u"p_GpsIcon")) {
    icon->GetBitmapCtrl().SetBitmapFromRes(platform::Utf8ToUtf16(kIcons[glance]));
    m_pGpsIconLayer->InvalidateRect(nullptr);
  }
  if (CKeloBgItem* caption = FindBgItem(this, u"GpsState", u"p_GpsState")) {
    caption->GetBitmapCtrl().SetBitmapFromRes(LangResPath(kCaptions[glance]));
    m_pGpsStateLayer->InvalidateRect(nullptr);
  }
}

void CMainDlg::RefreshLangBitmaps() {
  if (m_pNaviCaption) m_pNaviCaption->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/Navi%02d.565a.conf"));
  if (m_pSettingCaption)
    m_pSettingCaption->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/Setting%02d.565a.conf"));
  InvalidateRect(nullptr);
  UpdateTopBar(true);
}

KeloLResult CMainDlg::OnWndMsg(uint32_t msg, KeloWParam wParam, KeloLParam) {
  const bool oldest = !LiveHomes().empty() && LiveHomes().front() == this;
  if (msg == WM_LAUNCHER_LANGUAGE) {
    // The texts by ID follow the pictures, once for however many home screens.
    if (oldest) LoadLanguageTexts(app::Lang_Set.load());
    RefreshLangBitmaps();
  } else if (msg == WM_LAUNCHER_NAVIENDED) {
    UpdateTopBar(true);
  } else if (msg == WM_LAUNCHER_TOUCHCALI && oldest) {
    RunTouchCalibration();
  } else if (msg == WM_LAUNCHER_MAPSTICK && oldest) {
    OfferMapUpdate(wParam != 0);
  } else if (msg == WM_LAUNCHER_RAISENAVI && oldest) {
    BringNaviToFront();
  }
  return 0;
}

void CMainDlg::OfferMapUpdate(bool bArrived) {
  if (!bArrived) {
    if (g_pMapOffer) g_pMapOffer->Cancel();
    return;
  }
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  CKeloDlg* top = ctrl->GetTopDlg();
  const std::u16string_view front = top ? top->GetClassName() : u"";
  if (front != u"CMainDlg" && front != u"CSettingDlg") {
    app::DebugTrace("maps on the USB stick: not offered over %s", platform::Utf16ToUtf8(front).c_str());
    return;
  }
  // The update would refuse to start; the program's window is in front anyway.
  if (g_NaviRunning.load()) {
    app::DebugTrace("maps on the USB stick: not offered while the navigation program runs");
    return;
  }
  auto* box = static_cast<CAskDlg*>(CreateScreen(ctrl, u"CAskMapUpdateDlg"));
  if (!box) return;
  g_pMapOffer = box;
  const bool update = box->Ask();
  g_pMapOffer = nullptr;
  ctrl->DeleteLayer(box);
  app::DebugTrace("maps on the USB stick: %s", update ? "update" : "not now");
  // Opened by the host window, as every other request to open the map update.
  if (update) PostToMainWnd(WM_OPEN_MAPUPDATE);
}

void CMainDlg::OnClick(CKeloLayer* pLayer) {
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  if (pLayer->IsEqualName(u"Home")) {
    NotifyDvd(kDvdHomePressed);
  } else if (pLayer->IsEqualName(u"Quit")) {
    // nothing: the home screen has no way out
  } else if (pLayer->IsEqualName(u"Setting")) {
    ReleaseLauncherGps();  // the GPS monitor may want the port
    CKeloDlg* dlg = CreateScreen(ctrl, u"CSettingDlg");
    if (!dlg) return;
    dlg->DoModal();
    RefreshLangBitmaps();
    g_CurScreen = kScreenHome;
    ctrl->DeleteLayer(dlg);
  } else if (pLayer->IsEqualName(u"Navi")) {
    g_CurScreen = kScreenHome;
    StartNavi();
  }
}

void CMainDlg::StartNavi() {
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  NaviStart start;
  if (RunNavi(&start)) {
    if (start.raised) return;  // it ran already: in front now, no loading box
    auto* box = static_cast<CVnMsgBoxDlg*>(CreateScreen(ctrl, u"CVnMsgBoxDlg"));
    if (!box) return;
    // A program that ends while the box is up did not start after all: the
    // box closes at once and says so. The factory program is not watched.
    m_started = std::move(start.process);
    m_pLoadingBox = box;
    if (m_started) SetTimer(kTimerWatchStart, kWatchStartMs);
    box->ShowMessage(u"msginfo1", 1, CVnMsgBoxDlg::kKindLoading);
    KillTimer(kTimerWatchStart);
    m_pLoadingBox = nullptr;
    ctrl->DeleteLayer(box);
    std::optional<platform::Process> started = std::move(m_started);
    m_started.reset();
    uint32_t code = platform::kStillActive;
    if (started && !started->IsRunning() && started->GetExitCode(&code)) {
      app::DebugTrace("the navigation program ended at once (exit code %u)", code);
      ShowNaviFailure(u"NaviEnded", start.path,
                      LauncherText(u"NaviExitCode", {{u"code", platform::Utf8ToUtf16(std::to_string(code))}}));
    }
    return;
  }
  if (start.failure == NaviStart::kNotFound) ShowNaviFailure(u"NaviNotFound", start.path);
  if (start.failure == NaviStart::kCannotStart) ShowNaviFailure(u"NaviCannotStart", start.path);
  // Whatever the reason, the user may choose the program now.
  ReleaseLauncherGps();
  CKeloDlg* dlg = CreateScreen(ctrl, u"CNaviPathDlg");
  if (!dlg) return;
  dlg->DoModal();
  RefreshLangBitmaps();
  g_CurScreen = kScreenHome;
  ctrl->DeleteLayer(dlg);
}

void CMainDlg::ShowNaviFailure(std::u16string_view id, const std::u16string& path, const std::u16string& more) {
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  auto* box = static_cast<CMapMsgBoxDlg*>(CreateScreen(ctrl, u"CMapMsgBoxDlg"));
  if (!box) return;
  std::u16string text = LauncherText(id) + u"\n" + path;
  if (!more.empty()) text += u"\n" + more;
  box->ShowText(id, std::move(text), true);
  ctrl->DeleteLayer(box);
}

void CMainDlg::BringNaviToFront() {
  platform::HWND wnd = FindProcessWindow(g_NaviProcessId.load());
  if (!wnd) {
    app::DebugTrace("the navigation program runs but shows no window");
    return;
  }
  platform::SetForegroundWindow(wnd);
  platform::SetWindowPos(wnd, nullptr, 0, 0, 0, 0,
                         platform::SWP_NOSIZE | platform::SWP_NOMOVE | platform::SWP_SHOWWINDOW);
}

bool CMainDlg::RunNavi(NaviStart* pResult) {
  NaviStart ignored;
  NaviStart& result = pResult ? *pResult : ignored;
  // One start at a time: a press, a start request and the auto-start meeting
  // here find the copy the first one started and bring it to the front.
  static std::mutex starting;
  std::lock_guard lock(starting);
  if (g_hNaviProcess.Runs()) {
    app::DebugTrace("the navigation program runs already: brought to the front (id %u)", g_NaviProcessId.load());
    result.raised = true;
    // Windows are raised on the UI thread; without a host window (tests), here.
    if (!PostToMainWnd(WM_LAUNCHER_RAISENAVI)) BringNaviToFront();
    return true;
  }
  return StartNaviProgram(result);
}

bool CMainDlg::StartNaviProgram(NaviStart& result) {
  app::GetNaviPath();
  if (app::NaviWndNameLen.load() == 0) {
    app::DebugTrace("no navigation program is configured");
    result.failure = NaviStart::kNotConfigured;
    return false;
  }
  const std::u16string path = app::g_NaviPath.Get();
  result.path = path;
  if (FileExists(path)) {
    ReleaseLauncherGps();  // the program reads the receiver itself
    std::optional<platform::Process> p = platform::Process::Start(path);
    if (!p) {
      // Whatever the slot held has ended (no start gets here while it runs).
      g_hNaviProcess.EndedIf(g_hNaviProcess.Get());
      app::DebugTrace("cannot start the navigation program %s (error %u)", U8(path).c_str(),
                      platform::GetLastError());
      result.failure = NaviStart::kCannotStart;
      return false;
    }
    result.process = p;
    g_hNaviProcess.Started(std::move(*p));
    app::DebugTrace("started the navigation program %s (process %u)", U8(path).c_str(), g_NaviProcessId.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(kNaviStartSettleMs));
    return true;
  }
  if (FileExists(kFactoryProgramPath)) {
    // Not tracked: the next Navi press starts it again.
    std::optional<platform::Process> p = platform::Process::Start(kFactoryProgramPath);
    if (!p) {
      app::DebugTrace("cannot start the factory program (error %u)", platform::GetLastError());
      result.failure = NaviStart::kNotFound;  // the user's program is the one missing
      return false;
    }
    app::DebugTrace("started the factory program (process %u)", p->Id());
    return true;
  }
  app::DebugTrace("the navigation program %s is missing", U8(path).c_str());
  result.failure = NaviStart::kNotFound;
  return false;
}

bool CMainDlg::FileExists(std::u16string_view path) {
  for (int i = 0; i < 20; ++i) {
    platform::FindFile find;
    platform::FindData data;
    if (find.First(path, &data)) return true;
  }
  return false;
}

platform::HWND CMainDlg::FindProcessWindow(uint32_t processId) {
  platform::HWND found = nullptr;
  platform::EnumWindows([&](platform::HWND wnd) {
    uint32_t pid = 0;
    platform::GetWindowThreadProcessId(wnd, &pid);
    if (pid != processId) return true;
    found = wnd;
    return false;
  });
  return found;
}
