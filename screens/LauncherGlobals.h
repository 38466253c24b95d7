#pragma once
// State the launcher's screens, its host window and its background threads
// share, and the host window's launcher-wide messages.
//
// Threads. Values that threads share are atomics of the width the screens
// read them at; the navigation program's process sits behind a lock because
// it is more than one word. Layers are touched only on the UI thread: a thread
// that wants a screen to change posts one of the messages below.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/events.h"
#include "platform/os/process.h"
#include "platform/window/window.h"

class CKeloLayer;
class CKeloBgItem;

// ---- Messages of the host window ----------------------------------------------------------

// Posted with both parameters 0, also by other processes of the device.
constexpr uint32_t WM_GOHOME = platform::WM_USER + 3000;         // 4024: close every CDirectDlg
constexpr uint32_t WM_OPEN_NAVIPATH = platform::WM_USER + 3003;  // 4027: open the navigation path screen
constexpr uint32_t WM_OPEN_SETTING = platform::WM_USER + 3004;   // 4028: open the settings menu
constexpr uint32_t WM_OPEN_MAPUPDATE = platform::WM_USER + 3005; // 4029: open the map update
// Ours, never posted from outside: a background thread asks the UI thread to
// redraw the home screens' captions and reload the texts by ID (language
// changed), to run the touch calibration, or to offer the map update (wParam
// 1: a stick with maps arrived; 0: it went, an open offer is withdrawn).
constexpr uint32_t WM_LAUNCHER_LANGUAGE = platform::WM_USER + 3010;
constexpr uint32_t WM_LAUNCHER_TOUCHCALI = platform::WM_USER + 3011;
constexpr uint32_t WM_LAUNCHER_MAPSTICK = platform::WM_USER + 3012;
// The calibration screen takes the touch capture back after something (its
// own fade-in) cancelled it.
constexpr uint32_t WM_LAUNCHER_CALI_CAPTURE = platform::WM_USER + 3013;
// A start request met the navigation program running: bring it to the front.
constexpr uint32_t WM_LAUNCHER_RAISENAVI = platform::WM_USER + 3014;
// The navigation program ended: the home screen's top bar runs again.
constexpr uint32_t WM_LAUNCHER_NAVIENDED = platform::WM_USER + 3015;
// The day or the night look changed: screens that chose pictures by it redraw.
constexpr uint32_t WM_LAUNCHER_DAYNIGHT = platform::WM_USER + 3016;

// ---- Which screen is in front ---------------------------------------------------------------

enum LauncherScreen : uint8_t {
  kScreenNaviPathLeft = 0,  // the navigation path screen was left by Home or Quit
  kScreenHome = 1,
  kScreenSetting = 2,
  kScreenNaviPath = 3,      // the navigation path screen while it sets up
  kScreenLanguage1 = 4,
  kScreenLanguage2 = 5,
  kScreenInformation = 6,
  kScreenMonitor = 7,
  kScreenTimeZone = 8,
};
extern std::atomic<uint8_t> g_CurScreen;

// ---- The navigation program ----------------------------------------------------------------

// 1 while the program RunNavi started is running. Set through SetNaviRunning,
// which the home threads wait on, so they sleep while no program runs.
extern std::atomic<uint32_t> g_NaviRunning;
void SetNaviRunning(bool running);
// Waits until a program runs (true at once when one does); false once the
// launcher's threads are asked to stop.
bool WaitNaviRunning();
// Manual reset, set while a program runs: made with the home threads, in the
// event table of the device root they run on.
extern platform::Event g_NaviRunningEvent;
extern std::atomic<uint32_t> g_NaviProcessId;
extern std::atomic<uint32_t> g_HomeThreadsStarted;

// The started program's process handle. Started and EndedIf keep the running
// flag and the process id in step with it, under its lock.
class NaviProcessSlot {
 public:
  std::optional<platform::Process> Get() const {
    std::lock_guard lock(m_mutex);
    return m_process;
  }
  void Set(std::optional<platform::Process> process) {
    std::lock_guard lock(m_mutex);
    m_process = std::move(process);
  }
  // Holds a program just started: its id, and the running flag up.
  void Started(platform::Process process);
  // The watcher saw `ended` end: clears the slot and the running flag only
  // while the slot still holds that process (nullopt: a bare flag), so a copy
  // started since keeps its flag. True when it cleared them.
  bool EndedIf(const std::optional<platform::Process>& ended);
  // True while the process in the slot has not ended.
  bool Runs() const;

 private:
  mutable std::mutex m_mutex;
  std::optional<platform::Process> m_process;
};
extern NaviProcessSlot g_hNaviProcess;

// ---- Named events shared with other processes --------------------------------------------------

// Opened by the host window before any screen or thread uses them, and kept
// open until the process ends; invalid when the other process did not make them.
extern platform::Event g_NotifyDvdEvent;     // "NotifyDvdEvent"
extern platform::Event g_TouchKeyEvent;      // "QMV_TOUCHKEY_EVENT"
extern platform::Event g_NotifyArmEvent;     // "NotifyArmEvent", made by the home screen

// Data words of "NotifyDvdEvent".
constexpr uint32_t kDvdHomePressed = 0;
constexpr uint32_t kDvdClockValid = 1;
constexpr uint32_t kDvdLauncherStarted = 3;
// Writes the data word and signals "NotifyDvdEvent" when it is open.
void NotifyDvd(uint32_t data);

// ---- The host window ---------------------------------------------------------------------------

// The launcher's host window, for threads that post to it; null before it
// exists. Set by the host window on the UI thread.
extern std::atomic<platform::HWND> g_hMainWnd;
// Posts to the host window (nothing when there is none). Any thread.
bool PostToMainWnd(uint32_t msg, platform::WPARAM wParam = 0, platform::LPARAM lParam = 0);

// ---- Helpers the screens share -----------------------------------------------------------------

// A per-language resource path: the format holds one "%02d" for Lang_Set
// ("lang/Navi%02d.565a.conf" with language 5 gives lang/Navi05.565a.conf).
std::u16string LangResPath(const char* format);
std::u16string LangResPath(const char* format, unsigned language);
// The background item itemName of pParent's direct child layerName; null
// when either is missing.
CKeloBgItem* FindBgItem(CKeloLayer* pParent, std::u16string_view layerName, std::u16string_view itemName);
// The picture the code switches on a button (a flag, a switch): the skin keeps
// it in the button's common style so that it stays under the pressed look;
// else the first item of its own style. Null when it has none.
CKeloBgItem* ButtonPicture(CKeloLayer* pButton);
// Runs the device's touch calibration and saves the result to the
// persistent registry.
void RunTouchCalibration();

// Registry key the calibration is flushed to.
constexpr uint32_t kHKeyLocalMachine = 0x80000002;

// Creates a screen by class name through the layer controller. A screen whose
// class this program does not have yet is not faked: it is traced and null
// comes back, as for a screen whose files cannot be built.
class CKeloDlg;
class CKeloLayerCtrl;
CKeloDlg* CreateScreen(CKeloLayerCtrl* pCtrl, const char16_t* className);
