// The launcher program: start-up, then the host window with the home screen
// for the life of the device. It ends only with a device reset (exit code 75,
// the start script boots it again), or when a script says quit.

#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "DayNight.h"
#include "KeloInit.h"
#include "KeloScript.h"
#include "core/LauncherThreads.h"
#include "app/MainWnd.h"
#include "core/controls.h"
#include "core/display_settings.h"
#include "core/settings_store.h"
#include "core/startup.h"
#include "platform/controls/device_controls.h"
#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/os/pack_codec.h"
#include "platform/window/script.h"
#include "platform/os/text.h"

namespace {

constexpr const char* kUsage =
    "usage: launcher [--device-root DIR] [--display sdl|headless|fbdev] [--script FILE] [--help]\n"
    "  --device-root DIR  host folder holding the device (default $KELO_DEVICE_ROOT, else ./device)\n"
    "  --display NAME     sdl (a window), headless or fbdev; default from device.ini, else sdl\n"
    "                     when a display is reachable\n"
    "  --script FILE      scripted input (tap, key, wait, shot, quit, tap-layer, dump,\n"
    "                     expect-screen, expect-text); \"-\" reads standard input\n"
    "  exit status: 0 a script said quit, 2 bad arguments, 3 a script line failed,\n"
    "  75 the device was reset\n";

const auto g_processStart = std::chrono::steady_clock::now();

// KELO_STARTUP_REPORT=1: one line with the time from process start to the
// first painted home screen (the start-up benchmark reads it).
void ReportFirstFrame() {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - g_processStart);
  // The processor time too: on a busy machine the wall time mostly measures the others.
  const double cpuMs = 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  std::fprintf(stderr, "launcher: first home frame after %.1f ms (%.1f ms of processor time)\n",
               static_cast<double>(us.count()) / 1000.0, cpuMs);
}

void PrintStartup(const app::StartupResult& r) {
  uint8_t volume = app::Volume_Set.load();
  uint8_t zone = app::Zone_Set.load();
  std::printf("device root: %s\n", platform::DeviceRoot().c_str());
  std::printf("device controls: %s\n", platform::Device().Name());
  std::printf("settings: %s\n", r.settingsRead ? "read" : "defaults (no settings file could be read)");
  std::printf("volume %u, brightness %u, language %u, time zone %u\n", volume, app::Bright_set.load(),
              app::Lang_Set.load(), zone);
  std::printf("auto-run navigation %u, touch calibrated %u\n", app::AutoRunNavi.load(), app::AutoRunCal.load());
  std::printf("applied volume 0x%08X\n", app::kVolumeTable[volume <= app::kMaxLevel ? volume : app::kMaxLevel]);
  if (zone < app::kTimeZoneCount)
    std::printf("applied time zone %u, bias %d minutes\n", zone, app::kTimeZoneBias[zone]);
  else
    std::printf("time zone %u is outside the table, bias kept\n", zone);
  std::printf("language file: %s\n", platform::Utf16ToUtf8(r.languageFile).c_str());
  if (app::GetNaviPath())
    std::printf("navigation program: %s (name length %u)\n", platform::Utf16ToUtf8(app::g_NaviPath.Get()).c_str(),
                app::NaviWndNameLen.load());
  else
    std::printf("navigation program: none\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  platform::fs::path root = platform::TakeDeviceRootArg(args, &error);
  std::string display, script;
  if (error.empty()) platform::TakeDisplayArgs(args, &display, &script, &error);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (error.empty()) error = "unknown argument " + a;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "launcher: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (!platform::SetDeviceRoot(root)) {
    std::fprintf(stderr, "launcher: device root %s is not a folder\n", root.c_str());
    return 1;
  }

  app::StartupResult r = app::RunStartup();
  PrintStartup(r);

  // The engine reads its screens from Wnd.pack and its pictures, fonts and
  // colours from res.pack in the program folder, or by night from night.pack;
  // the password is a device setting.
  const char16_t* skinPack = StartDayNight();
  static constexpr const char* kModes[] = {"auto", "day", "night"};
  std::printf("day and night: mode %s, night level %u; %s now, look %s\n", kModes[app::DayNight_Set.load() % 3],
              app::NightBright_set.load(), IsNightInForce() ? "night" : "day", platform::Utf16ToUtf8(skinPack).c_str());
  std::fflush(stdout);
  KeloInit(platform::ProgramInstance(), u"Wnd.pack", skinPack, r.languageFile.c_str(), false);
  std::u16string password = platform::PackPasswordSetting();
  KeloSetPackPassword(password.c_str());

  platform::InitDisplay(display);
  if (platform::DisplayName() == "headless" && script.empty()) {
    const platform::fs::path frame = platform::StateDir() / "latest-frame.png";
    platform::KeepLatestFramePng(frame.string());
    std::printf("launcher: running headless (no window); the latest frame is kept in %s"
                " (to touch it, start with --script - and type tap X Y)\n",
                frame.c_str());
    std::fflush(stdout);
  }
  if (const char* v = std::getenv("KELO_STARTUP_REPORT"); v && *v == '1') app::SetFirstFrameHook(&ReportFirstFrame);
  KeloRegisterScriptCommands();
  if (!script.empty() && !platform::StartScript(script, &error)) {
    std::fprintf(stderr, "launcher: %s\n", error.c_str());
    return 2;
  }

  {
    CMainWnd wnd;
    const KeloRect full{0, 0, KeloGetScreenWidth(), KeloGetScreenHeight()};
    wnd.DoModal(platform::WS_POPUP | platform::WS_VISIBLE, full, nullptr);
  }
  // The home screen's run ended (a script's quit): the threads stop before
  // what they use goes away.
  StopLauncherThreads();
  return platform::ScriptExitCode(0);
}
