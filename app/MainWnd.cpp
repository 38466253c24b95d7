#include "app/MainWnd.h"

#include <chrono>
#include <thread>
#include <utility>

#include "DayNight.h"
#include "DirectDlg.h"
#include "KeloDlg.h"
#include "KeloLayerCtrl.h"
#include "LauncherGlobals.h"
#include "LauncherGps.h"
#include "core/LauncherThreads.h"
#include "MapUpdateDlg.h"
#include "TouchCaliDlg.h"
#include "core/settings_store.h"
#include "core/trace.h"
#include "platform/controls/device_controls.h"
#include "platform/display/touch_calibration.h"
#include "platform/os/events.h"

KELO_DYNAMIC_BEGIN(CMainWnd, CKeloRealWnd)
KELO_DYNAMIC_END(CMainWnd)

namespace app {

std::atomic<uint32_t> g_CaliOffAccData{0};

namespace {

platform::Event g_CaliOffAccEvent;  // "CALI_OFF_ACC"; opened once, before its thread starts
void (*g_firstFrameHook)() = nullptr;
constexpr auto kCalibrationSettle = std::chrono::milliseconds(50);
constexpr uint16_t kClockValidYear = 2009;

// Waits until the device clock shows a plausible year, then tells the other
// process that the clock is valid.
void TimeValidThread() {
  for (;;) {
    platform::SystemTime local;
    if (platform::GetLocalTime(platform::Device(), &local) && local.wYear >= kClockValidYear) break;
    if (!SleepOrStop(1000)) return;
  }
  NotifyDvd(kDvdClockValid);
}

void CaliOffAccThread() {
  while (WaitOrStop(g_CaliOffAccEvent)) g_CaliOffAccData = g_CaliOffAccEvent.GetData();
}

}  // namespace

void SetFirstFrameHook(void (*hook)()) { g_firstFrameHook = hook; }

}  // namespace app

CMainWnd::CMainWnd() { SetClassName(KELO_CLASS_NAME(CMainWnd)); }
CMainWnd::~CMainWnd() {
  platform::SetTouchCalibrationScreen({});
  g_hMainWnd = nullptr;
}

void CMainWnd::OnInitWnd() {
  g_hMainWnd = GetSafeHwnd();
  // The device's calibration, at the first boot and from the menu, is drawn
  // with the skin on this window.
  platform::SetTouchCalibrationScreen(
      [this](std::span<const platform::POINT> targets, std::span<platform::POINT> raw) {
        return CTouchCaliDlg::Collect(GetLayerCtrl(), targets, raw);
      });
  g_NotifyDvdEvent = platform::Event::Open(u"NotifyDvdEvent");
  if (!g_NotifyDvdEvent) app::DebugTrace("Open NotifyDvdEvent failed!");
  g_TouchKeyEvent = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
  app::g_CaliOffAccEvent = platform::Event::Open(u"CALI_OFF_ACC");
  if (!app::g_CaliOffAccEvent) app::DebugTrace("Open CALI_OFF_ACC failed!");

  StartLauncherThread("TimeValidThread", app::TimeValidThread);
  if (app::g_CaliOffAccEvent) StartLauncherThread("CaliOffAccThread", app::CaliOffAccThread);
  NotifyDvd(kDvdLauncherStarted);

  if (!app::AutoRunCal.load()) {
    // A calibration that did not finish (the program is quitting) is not
    // recorded as done: it runs again at the next start.
    const bool calibrated = platform::Device().TouchCalibrate();
    std::this_thread::sleep_for(app::kCalibrationSettle);
    if (!calibrated) {
      app::DebugTrace("the touch calibration did not finish; it runs again at the next start");
    } else if (app::g_CaliOffAccData.load() != app::kCaliOffAccPowerOff) {
      platform::Device().RegFlushKey(kHKeyLocalMachine);
      app::SetAutoRunCal(1);
      app::AutoRunCal = 1;
      std::this_thread::sleep_for(app::kCalibrationSettle);
      app::g_CaliOffAccData = 0;
    } else {
      app::DebugTrace("the power went off during the calibration; it runs again at the next start");
    }
  }

  // An update the power cut short is offered again once the home screen is up.
  if (MapUpdateWasInterrupted()) platform::PostMessage(GetSafeHwnd(), WM_MAPUPDATE_UNFINISHED, 0, 0);
  SetTimer(kDayNightTimer, kDayNightCheckMs);
  if (CKeloDlg* home = CreateScreen(GetLayerCtrl(), u"CMainDlg")) {
    home->DoModal();
    GetLayerCtrl()->DeleteLayer(home);
  }
  KillTimer(kDayNightTimer);
  ReleaseLauncherGps();
  EndDialog(0);
}

void CMainWnd::OnTimer(uintptr_t id) {
  if (id != kDayNightTimer) {
    CKeloRealWnd::OnTimer(id);
    return;
  }
  NoteLastFix();
  UpdateDayNight();
}

void CMainWnd::OnAfterPaint(CKeloGenericBitmap* pWndBitmap) {
  CKeloRealWnd::OnAfterPaint(pWndBitmap);
  if (!app::g_firstFrameHook || g_CurScreen.load() != kScreenHome) return;
  auto hook = app::g_firstFrameHook;
  app::g_firstFrameHook = nullptr;
  hook();
}

void CMainWnd::OpenScreen(const char16_t* className) {
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  if (CKeloDlg* dlg = CreateScreen(ctrl, className)) {
    dlg->DoModal();
    ctrl->DeleteLayer(dlg);
  }
}

platform::LRESULT CMainWnd::DefaultProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  const bool opensOrCloses = msg == WM_GOHOME || msg == WM_OPEN_NAVIPATH || msg == WM_OPEN_SETTING ||
                             msg == WM_OPEN_MAPUPDATE || msg == WM_MAPUPDATE_UNFINISHED;
  if (opensOrCloses && g_MapUpdateRunning.load()) {
    // A map update is emptying and refilling the card: no screen may open
    // over its progress, and none may close under it. What was asked for
    // meanwhile (a language change's Home) is done when it has ended.
    app::DebugTrace("message %u held back while the maps are updated", msg);
    m_held.push_back({msg, wParam, lParam});
  } else if (msg == WM_MAPUPDATE_ENDED) {
    for (const HeldMessage& m : std::exchange(m_held, {}))
      platform::PostMessage(GetSafeHwnd(), m.msg, m.wParam, m.lParam);
  } else if (msg == WM_GOHOME) {
    CloseDirectDlgs(GetLayerCtrl());
  } else if (msg == WM_OPEN_NAVIPATH) {
    if (g_CurScreen.load() != kScreenHome) {
      ReleaseLauncherGps();
      OpenScreen(u"CNaviPathDlg");
    }
  } else if (msg == WM_OPEN_SETTING) {
    ReleaseLauncherGps();
    OpenScreen(u"CSettingDlg");
  } else if (msg == WM_OPEN_MAPUPDATE) {
    ReleaseLauncherGps();
    OpenScreen(u"CMapUpdateDlg");
  } else if (msg == WM_MAPUPDATE_UNFINISHED) {
    if (OfferUnfinishedMapUpdate(GetLayerCtrl())) {
      ReleaseLauncherGps();
      OpenScreen(u"CMapUpdateDlg");
    }
  }
  return CKeloRealWnd::DefaultProc(msg, wParam, lParam);
}
