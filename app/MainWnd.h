#pragma once
// The launcher's one host window. Its start-up hook opens the events the
// launcher shares with other processes, starts its two watch threads, runs the
// touch calibration on the first boot and then shows the home screen for the
// life of the process. Its message hook serves the launcher-wide messages:
// WM_GOHOME (close every settings screen), WM_OPEN_NAVIPATH,
// WM_OPEN_SETTING and WM_OPEN_MAPUPDATE, which other processes may post too.
// While a map update runs it holds them back, in order, and handles them once
// the update has ended. At start-up it offers an update left unfinished.
// Once a minute it checks whether day or night is in force (DayNight.h).
#include <atomic>
#include <cstdint>
#include <vector>

#include "KeloRealWnd.h"

class CMainWnd : public CKeloRealWnd {
 public:
  CMainWnd();
  ~CMainWnd() override;

  platform::LRESULT DefaultProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) override;
  void OnInitWnd() override;
  void OnTimer(uintptr_t id) override;

  // A window timer, not a layer's (its low 16 bits are 0): the day and night check.
  static constexpr uintptr_t kDayNightTimer = 0x10000;
  static constexpr uint32_t kDayNightCheckMs = 60000;
  // Once, after the first frame of the home screen has been painted (the
  // launcher reports its start-up time from here).
  void OnAfterPaint(CKeloGenericBitmap* pWndBitmap) override;

 private:
  struct HeldMessage {
    uint32_t msg;
    platform::WPARAM wParam;
    platform::LPARAM lParam;
  };
  void OpenScreen(const char16_t* className);

  std::vector<HeldMessage> m_held;  // UI thread only
};

namespace app {

// The data word of the last "CALI_OFF_ACC" signal; 2: the accessory power
// went off during the calibration, so it must run again at the next start.
constexpr uint32_t kCaliOffAccPowerOff = 2;
extern std::atomic<uint32_t> g_CaliOffAccData;

// Called with the first painted frame of the home screen (null: nothing).
void SetFirstFrameHook(void (*hook)());

}  // namespace app
