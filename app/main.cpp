// The launcher program. For now it runs the start-up up to the engine's start
// and reports what it loaded and applied; the host window and its screens join
// it later.
#include <cstdio>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/settings_store.h"
#include "app/startup.h"
#include "KeloInit.h"
#include "platform/device_controls.h"
#include "platform/pack_codec.h"
#include "platform/device_root.h"
#include "platform/text.h"

namespace {

constexpr const char* kUsage =
    "usage: launcher [--device-root DIR] [--help]\n"
    "  --device-root DIR  host folder holding the device (default $KELO_DEVICE_ROOT, else ./device)\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  platform::fs::path root = platform::TakeDeviceRootArg(args, &error);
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

  // The engine reads its screens from Wnd.pack and its pictures, fonts and
  // colours from res.pack in the program folder; the password is a device setting.
  KeloInit(platform::ProgramInstance(), u"Wnd.pack", u"res.pack", r.languageFile.c_str(), false);
  std::u16string password = platform::PackPasswordSetting();
  KeloSetPackPassword(password.c_str());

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
  std::printf("engine %s: screens %s, resources %s, screen %dx%d at %d bits\n",
              platform::Utf16ToUtf8(KeloGetVerString()).c_str(),
              platform::Utf16ToUtf8(KeloGetWndDir()).c_str(), platform::Utf16ToUtf8(KeloGetResDir()).c_str(),
              KeloGetScreenWidth(), KeloGetScreenHeight(), KeloGetBitsPixel());
  return 0;
}
