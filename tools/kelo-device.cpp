// kelo-device: lays out a demo head unit in a device root folder.
//
//   kelo-device init [--device-root DIR] [--force] [--skin SRC_DIR | --built-skin DIR]
//
// The device holds what a unit leaves the factory with: the shipped and factory
// settings and navigation-path files in internal flash, product information,
// an empty data partition (the launcher makes its working copies there at the
// first start) but for the map update's choice of folder, an SD card with a
// demo navigation program and a test sound, and a USB stick with a map folder
// for the map update. The program folder
// gets the skin, built from its sources with the device's pack password, or
// copied from a build's program folder (build/skin) that was packed with it.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inner/TqPackedFile.h"
#include "platform/os/atomic_file.h"
#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/os/pack_codec.h"
#include "tools/skin/skin.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: kelo-device init [--device-root DIR] [--force] [--skin SRC_DIR | --built-skin DIR]\n"
    "  lays out a demo device in DIR (default $KELO_DEVICE_ROOT, else ./device);\n"
    "  an existing device is left alone unless --force is given. The skin is\n"
    "  built from SRC_DIR (default: the sources this tool was built from), or\n"
    "  copied from DIR, a built skin (build/skin) packed with the device's password.\n";

constexpr const char* kDeviceIni =
    "# Board configuration of this device root: key=value, '#' starts a comment.\n"
    "# Every key is optional; the value shown is the default.\n"
    "\n"
    "# Device path of the program folder (packs, kelo.xml, language files, log).\n"
    "program_dir=\\NFlash\\APP\\\n"
    "\n"
    "# Display backend: sdl, headless or fbdev. Unset: sdl when a display is\n"
    "# reachable, else headless.\n"
    "#display=sdl\n"
    "\n"
    "# Window magnification of the desktop simulator.\n"
    "scale=2\n"
    "\n"
    "# Device controls backend: simulator keeps volume, backlight, time zone and\n"
    "# clock under .kelo/ in this folder.\n"
    "controls=simulator\n"
    "\n"
    "# sysfs backlight folder of a board (e.g. /sys/class/backlight/lcd); empty:\n"
    "# the backlight is simulated only.\n"
    "backlight=\n"
    "\n"
    "# Host serial device of each port, e.g. COM3=/dev/ttyUSB0 for the GPS\n"
    "# receiver; a relative value is inside this folder. Unset: opening the port\n"
    "# fails. The demo's COM3 is the pseudo-terminal of the simulated receiver\n"
    "# (kelo-gpssim links .kelo/com3 to it while it runs).\n"
    "COM3=.kelo/com3\n"
    "\n"
    "# Password of the pack archives.\n"
    "pack_password=52043817\n";

constexpr const char* kNaviPath = "\\StorageCard\\Navi\\Navi.exe";

// The demo navigation program: kelo-navi-demo, built beside this tool. The
// device holds a small program that runs it, so a rebuilt demo is the one the
// device starts.
std::string NaviProgram() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path demo = self.parent_path() / "kelo-navi-demo";
  return "#!/bin/sh\n"
         "# Demo navigation program of the simulated device.\n"
         "exec '" + demo.string() + "' \"$@\"\n";
}

std::string ReadHostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The settings record: flags, reserved 1-9, volume, brightness, language,
// time-zone index, reserved 14-19.
std::string SettingsRecord() {
  std::string r(20, '\0');
  r[0] = 0x00;  // no auto-start, touch screen not yet calibrated
  r[10] = 7;    // volume
  r[11] = 8;    // brightness
  r[12] = 0;    // language
  r[13] = 14;   // time zone: UTC
  return r;
}

// A short tone as 16-bit mono PCM, so the factory sound test has something to play.
std::string TestTone(double hz, double seconds) {
  const uint32_t rate = 8000;
  const uint32_t samples = static_cast<uint32_t>(rate * seconds);
  std::string d;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { d.push_back(static_cast<char>(v)); d.push_back(static_cast<char>(v >> 8)); };
  d += "RIFF";
  u32(36 + samples * 2);
  d += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  d += "data";
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    double fade = std::min(1.0, std::min(i, samples - i) / 400.0);
    u16(static_cast<uint16_t>(static_cast<int16_t>(12000 * fade * std::sin(2 * M_PI * hz * i / rate))));
  }
  return d;
}

// Each file lands whole (atomic_file.h): a laying-out cut short leaves files
// missing, never half written, and "init --force" finishes it. The volume is
// flushed once at the end, not after each of the stick's hundreds of files.
bool WriteFile(const fs::path& p, const std::string& bytes, bool executable = false) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (!platform::WriteHostFileAtomic(p, bytes, {.newFileMode = executable ? 0777u : 0666u, .durable = false})) {
    std::fprintf(stderr, "kelo-device: cannot write %s (error %u)\n", p.c_str(), platform::GetLastError());
    return false;
  }
  return true;
}

// The stick's map folder, as a map vendor ships it: the navigation program
// and its route, and a few hundred map tiles, points of interest and voices
// (about 8 MB) with made-up but fixed content, so every device gets the same.
bool WriteDemoMapFolder(const fs::path& folder) {
  bool ok = WriteFile(folder / "Navi.exe", NaviProgram(), /*executable=*/true) &&
            WriteFile(folder / "route.csv", ReadHostFile(KELO_ROUTE_FILE));
  const char* regions[] = {"Austria", "Benelux", "France", "Germany", "Italy", "Poland", "Spain", "Thailand ประเทศไทย"};
  uint32_t seed = 0x4B454C4F;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (const char* region : regions) {
    for (int tile = 0; tile < 36; ++tile) {
      std::string data(8 * 1024 + next() % (40 * 1024), '\0');
      for (char& c : data) c = static_cast<char>(next());
      char name[32];
      std::snprintf(name, sizeof name, "tile_%02d_%02d.map", tile / 6, tile % 6);
      ok = ok && WriteFile(folder / "Maps" / region / name, data);
    }
    ok = ok && WriteFile(folder / "Maps" / region / "region.poi", std::string("points of interest of ") + region + "\n");
  }
  for (const char* voice : {"English UK.voice", "Deutsch.voice", "Français.voice", "简体中文.voice"})
    ok = ok && WriteFile(folder / "Voices" / voice, std::string(20000, static_cast<char>(next())));
  return ok;
}

// The skin goes into the program folder, packed with the device's password.
bool BuildSkin(const fs::path& root, const fs::path& skinSrc) {
  if (!platform::SetDeviceRoot(root)) return false;
  const std::u16string password = platform::PackPasswordSetting();
  platform::SetDeviceRoot("/");  // the skin tool works on host paths
  skin::Report report;
  skin::Build(skinSrc, root / "NFlash/APP", password, &report);
  for (const std::string& e : report.errors) std::fprintf(stderr, "kelo-device: skin: %s\n", e.c_str());
  return report.ok();
}

// A skin the build made: copied as it is, once its packs open with the
// device's password.
bool CopySkin(const fs::path& root, const fs::path& built) {
  std::error_code ec;
  fs::copy(built, root / "NFlash/APP", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "kelo-device: cannot copy the skin from %s: %s\n", built.c_str(), ec.message().c_str());
    return false;
  }
  if (!platform::SetDeviceRoot(root)) return false;
  CTqPackedFile pack(u"\\NFlash\\APP\\Wnd.pack");
  if (!pack.LoadDirectory(platform::PackPasswordSetting().c_str())) {
    std::fprintf(stderr, "kelo-device: the skin in %s does not open with this device's pack password\n",
                 built.c_str());
    return false;
  }
  return true;
}

int Init(const fs::path& root, bool force, const fs::path& skinSrc, const fs::path& builtSkin) {
  std::error_code ec;
  if (fs::exists(root / "device.ini", ec) && !force) {
    std::fprintf(stderr, "kelo-device: %s already holds a device; --force lays it out again\n", root.c_str());
    return 1;
  }
  fs::create_directories(root, ec);
  if (ec) {
    std::fprintf(stderr, "kelo-device: cannot create %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  // Laid out again: the data partition's working copies and the simulator's
  // state go too, so the device starts as it left the factory. Nothing else of
  // the folder is touched.
  fs::remove(root / "GPSdata/config.qmv", ec);
  fs::remove(root / "GPSdata/NaviPath.txt", ec);
  fs::remove(root / "GPSdata/MapDir.qmv", ec);
  fs::remove_all(root / ".kelo", ec);

  const std::string info =
      "Kelo NV-430 Navigation Unit, 4.3\" 480x272\n"
      "Launcher 1.0.0, desktop simulator";
  bool ok = WriteFile(root / "device.ini", kDeviceIni) &&
            WriteFile(root / "NFlash/APP/config.qmv", SettingsRecord()) &&
            WriteFile(root / "NFlash/APP/ORGconfig.qmv", SettingsRecord()) &&
            WriteFile(root / "NFlash/APP/NaviPath.txt", kNaviPath) &&
            WriteFile(root / "NFlash/APP/ORGNaviPath.txt", kNaviPath) &&
            WriteFile(root / "NFlash/APP/Info.txt", info) &&
            WriteFile(root / "StorageCard/Navi/Navi.exe", NaviProgram(), /*executable=*/true) &&
            WriteFile(root / "StorageCard/Navi/route.csv", ReadHostFile(KELO_ROUTE_FILE)) &&
            WriteFile(root / "StorageCard/qmv_factory_test.wav", TestTone(880, 0.5)) &&
            WriteFile(root / "USB/qmv_factory_test1.wav", TestTone(660, 0.5)) &&
            WriteDemoMapFolder(root / "USB/Navi") &&
            // The map update's source is the stick's map folder already.
            WriteFile(root / "GPSdata/MapDir.qmv", "\\USB\\Navi");
  for (const char* dir : {"GPSdata", "NFlash/APP/language"}) fs::create_directories(root / dir, ec);
  if (!ok || ec) return 1;
  if (!(builtSkin.empty() ? BuildSkin(root, skinSrc) : CopySkin(root, builtSkin))) return 1;
  if (!platform::SetDeviceRoot(root) || !platform::FlushVolume(u"\\")) {
    std::fprintf(stderr, "kelo-device: cannot flush %s (error %u)\n", root.c_str(), platform::GetLastError());
    return 1;
  }
  std::printf("kelo-device: demo device laid out in %s\n", root.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  fs::path root = platform::TakeDeviceRootArg(args, &error);
  bool force = false, init = false;
  fs::path skinSrc = KELO_SKIN_SOURCE_DIR, builtSkin;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--force") force = true;
    else if (a == "--skin" && i + 1 < args.size()) skinSrc = args[++i];
    else if (a == "--built-skin" && i + 1 < args.size()) builtSkin = args[++i];
    else if (a == "init" && !init) init = true;
    else if (error.empty()) error = "unknown argument " + a;
  }
  if (error.empty() && !init) error = "missing command";
  if (!error.empty()) {
    std::fprintf(stderr, "kelo-device: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  return Init(fs::absolute(root), force, fs::absolute(skinSrc), builtSkin.empty() ? fs::path() : fs::absolute(builtSkin));
}
