// The launcher's own input files, read by the launcher's own code on the
// built skin's device: the navigation path (read as the home screen reads it,
// looked up, saved back and read again: it must come back the same), the map
// update's source path and the product information (each shown by its real
// screen, painted), the touch calibration (applied to touches), a language
// file (loaded as the engine's language, its texts shown by the screens) and
// device.ini (every key the device layer reads).
//
// Input: one byte of switches, then the files' bytes separated by "#|#|":
//   0 \GPSdata\NaviPath.txt   1 \GPSdata\MapDir.qmv   2 \NFlash\APP\Info.txt
//   3 .kelo/pointercal        4 \NFlash\APP\language\lang21.ini   5 device.ini
// Switch bits: 1 open the information screen, 2 the map update screen, 4 load
// the language file (else language 0 stays), 8 the navigation path screen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "InformationDlg.h"
#include "KeloInit.h"
#include "KeloLoadString.h"
#include "MainDlg.h"
#include "MapUpdateDlg.h"
#include "core/settings_store.h"
#include "fuzz_support.h"
#include "platform/display/fbdev_pixels.h"
#include "platform/display/touch_calibration.h"
#include "platform/os/device_root.h"
#include "platform/os/files.h"
#include "platform/os/pack_codec.h"
#include "platform/os/serial.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeparator = "#|#|";
constexpr size_t kParts = 6;

// The navigation path as the launcher reads, checks and stores it.
void NaviPath() {
  if (!app::GetNaviPath()) return;
  const std::u16string path = app::g_NaviPath.Get();
  if (app::NaviWndNameLen.load() > path.size()) __builtin_trap();
  CMainDlg::FileExists(path);
  // What the screen saves is what the next start reads.
  if (app::SaveNaviPath(path)) {
    if (!app::GetNaviPath() || app::g_NaviPath.Get() != path) __builtin_trap();
  }
}

void Calibration() {
  platform::TouchCalibration cal;
  if (!platform::LoadTouchCalibration(&cal)) return;
  for (platform::POINT raw : {platform::POINT{0, 0}, platform::POINT{4095, 4095}, platform::POINT{-32768, 32767},
                              platform::POINT{INT32_MAX, INT32_MIN}})
    platform::ApplyTouchCalibration(cal, raw);
}

// Every key the device layer reads, through its own readers.
void DeviceSettings() {
  platform::ProgramDir();
  platform::PackPasswordSetting();
  for (int n = 0; n < 10; ++n)
    platform::CommPort::HostDevice(u"COM" + std::u16string(1, static_cast<char16_t>(u'0' + n)) + u":");
  platform::fbdev::FbGeometry g;
  if (platform::fbdev::ParseGeometry(platform::DeviceConfigValue("fb_geometry"), &g))
    platform::fbdev::CheckGeometry(g, 480, 272);
  platform::VolumeSpace space;
  platform::GetVolumeSpace(u"\\StorageCard", &space);
  for (const char* key : {"display", "scale", "screen", "controls", "backlight", "fb", "touch", "mixer",
                          "mixer_card", "sound_pcm", "zoneinfo", "reset_command", "audio"})
    platform::DeviceConfigValue(key);
}

// Texts by ID from the loaded language, as the screens fetch them.
void LanguageTexts() {
  for (const char16_t* id : {u"LanguageName", u"msginfo1", u"msginfo2", u"", u"0", u"65535"}) {
    if (!*id) continue;
    CKeloLoadString text(id);
    text.GetData();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kelofuzz::SkinDevice& skin = kelofuzz::UseSkinDevice();
  if (size < 1) return 0;
  const uint8_t switches = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view files[kParts];
  for (size_t i = 0; i < kParts; ++i) {
    const size_t cut = i + 1 < kParts ? rest.find(kSeparator) : std::string_view::npos;
    files[i] = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + kSeparator.size());
  }
  const fs::path& root = kelofuzz::FuzzRoot();
  kelofuzz::WriteFile(root / "GPSdata/NaviPath.txt", files[0]);
  kelofuzz::WriteFile(root / "GPSdata/MapDir.qmv", files[1]);
  kelofuzz::WriteFile(skin.programDir / "Info.txt", files[2]);
  kelofuzz::WriteFile(root / ".kelo/pointercal", files[3]);
  kelofuzz::WriteFile(skin.programDir / "language/lang21.ini", files[4]);
  // The display and the device were chosen at start; what else device.ini
  // says is read when it is asked for.
  kelofuzz::WriteFile(root / "device.ini", files[5]);

  kelofuzz::ResetLauncher(0);
  NaviPath();
  Calibration();
  DeviceSettings();
  if (switches & 4) {
    KeloChangeLanguage(u"language/lang21.ini", false);
    LanguageTexts();
  }
  kelofuzz::CFuzzHost& host = kelofuzz::HostWindow(0, 480, 272);
  if (switches & 1) kelofuzz::RunScreen(host, u"CInformationDlg");
  if (switches & 2) kelofuzz::RunScreen(host, u"CMapUpdateDlg");
  if (switches & 8) kelofuzz::RunScreen(host, u"CNaviPathDlg");
  if (switches & 4) KeloChangeLanguage(u"language/lang0.ini", false);
  kelofuzz::ResetLauncher(0);
  return 0;
}
