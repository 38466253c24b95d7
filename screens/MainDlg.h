#pragma once
// The home screen: two entries, navigation and settings, with per-language
// captions. Navigation starts the program named by NaviPath.txt, or brings it
// to the front when it runs; settings opens the settings menu.
//
// Its top bar shows the local time and the GPS receiver's state (LauncherGps.h),
// from one timer of the screen that ticks once a second while the screen is in
// front; it redraws only what changed, and stops while the navigation program
// runs (the program's end starts it again).
//
// The screen's first opening in a process starts the launcher's home threads:
// the optional auto-start of the navigation program (RunNaviThread), the start
// and calibration requests of other processes (QuickKeyThread), the watch of
// the navigation program's end (IsProgressRunning), the SD-card watchdog
// (CheckSDIsInsert), the language events of another process
// (LanguageEventThread) and the watch of the USB stick's maps (MapStick.h).
// They run until the process ends (StopLauncherThreads).
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "KeloDlg.h"
#include "platform/os/process.h"
#include "KeloLoadString.h"
#include "platform/window/window.h"

class CKeloBgItem;

class CMainDlg : public CKeloDlg {
 public:
  CMainDlg();
  ~CMainDlg() override;

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  void OnTimer(uint32_t nID) override;
  KeloLResult OnWndMsg(uint32_t msg, KeloWParam wParam, KeloLParam lParam) override;
  // Shows the two captions of Lang_Set and redraws the screen. UI thread.
  virtual void RefreshLangBitmaps();
  // Brings the top bar up to date: holds or lets go of the GPS receiver, and
  // redraws the clock and the GPS state where they changed (all with force).
  // UI thread.
  void UpdateTopBar(bool force);

  static constexpr uint32_t kClockTimer = 2;  // kTimerWatchStart is 1
  static constexpr uint32_t kClockTickMs = 1000;

  // What a start did, for the one who pressed Navi: why nothing started, the
  // program it tried, the tracked program it started, or that it found that
  // program running and brought it to the front.
  struct NaviStart {
    enum Failure { kNone, kNotConfigured, kNotFound, kCannotStart };
    Failure failure = kNone;
    std::u16string path;
    std::optional<platform::Process> process;
    bool raised = false;
  };
  // While the program a start tracked still runs, brings it to the front
  // (raised) and starts nothing: one copy runs at most, whoever asks (the
  // Navi button, another process's start request, the auto-start). Otherwise
  // re-reads NaviPath.txt and starts the program it names (tracked: running
  // flag, process, id), else the factory program on the card (not tracked).
  // False when nothing runs. Any thread; starts one at a time, and waits
  // 300 ms after a tracked start.
  static bool RunNavi(NaviStart* pResult = nullptr);
  // Raises the tracked program's window, when it shows one.
  static void BringNaviToFront();
  // True when a file search for the path finds something within 20 tries.
  static bool FileExists(std::u16string_view path);
  // The first top-level window, topmost first, of that process; null if none.
  static platform::HWND FindProcessWindow(uint32_t processId);

  // A stick with maps arrived (or went): while this screen or the settings
  // menu is in front, a box asks whether to update the maps, and "Update"
  // asks the host window to open the map update (WM_OPEN_MAPUPDATE). A stick
  // that goes takes an open offer with it. UI thread.
  void OfferMapUpdate(bool bArrived);

 private:
  // Navi: starts the program with the loading box; says why when it could
  // not start, or when it ended while the box was up.
  void StartNavi();
  // The box with the reason: text by ID, the program's path, then more.
  void ShowNaviFailure(std::u16string_view id, const std::u16string& path, const std::u16string& more = {});
  // RunNavi's start, once no tracked program runs.
  static bool StartNaviProgram(NaviStart& result);

  CKeloBgItem* m_pNaviCaption = nullptr;
  CKeloBgItem* m_pSettingCaption = nullptr;
  // While the loading box is up: the program started, and the box to close
  // when it ends (timer kTimerWatchStart looks).
  std::optional<platform::Process> m_started;
  CKeloDlg* m_pLoadingBox = nullptr;

  void ShowGlance(int glance);
  CKeloLayer* m_pClock = nullptr;
  CKeloLayer* m_pGpsIconLayer = nullptr;
  CKeloLayer* m_pGpsStateLayer = nullptr;
  std::unique_ptr<CKeloLoadString> m_clockFormat, m_clockAm, m_clockPm;
  std::u16string m_shownClock;
  int m_shownGlance = -1;     // a GpsGlance, -1 before the first
  int m_pendingGlance = -1;   // "no receiver" is shown once two ticks agree
  bool m_bClockRunning = false;
};

// The language number that a language code of "NotifyArmEvent" selects
// (codes of 24 and above select language 0).
uint8_t LanguageFromCode(uint32_t code);

// Device paths the home screen watches.
inline constexpr std::u16string_view kSdProbePath = u"\\StorageCard\\qmv.map";
inline constexpr std::u16string_view kFactoryProgramPath = u"\\StorageCard\\qmv_factory_gps.exe";
