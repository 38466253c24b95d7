// The simulated head unit. Its state lives under <root>/.kelo/ as small text
// files, one per value, so a person or a test can read and set it:
//   backlight     level 0..10 as last set through "LPA2:"
//   volume        the wave-out volume word, e.g. 0xBBBBBBBB
//   timezone      the time-zone information, key=value lines
//   clock-offset  milliseconds added to the host's UTC clock (the device clock)
//   calibration   written when the touch screen was calibrated
//   pointercal    the calibration itself (touch_calibration.h)
//   sound         device path of the last sound played
//   power-reset   one line per reset request
// A power reset ends the process with kExitCodePowerReset so that the start
// script runs the launcher again. A backlight change dims the display at once
// (the SDL window; the other displays keep the level). Sounds play through the
// sound output (sound.h) at the stored volume, and follow a volume change.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/controls/device_backends.h"
#include "platform/os/atomic_file.h"
#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/controls/sound.h"
#include "platform/os/text.h"
#include "platform/display/touch_calibration.h"

namespace platform {

namespace {

std::mutex g_stateMutex;

fs::path StateFile(const char* name) { return StateDir() / name; }

std::optional<std::string> ReadState(const char* name) {
  std::ifstream in(StateFile(name), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaced whole (atomic_file.h): another process never sees half a value,
// and a power cut leaves the old value or the new one.
bool WriteState(const char* name, const std::string& text) {
  std::error_code ec;
  fs::create_directories(StateDir(), ec);
  return WriteHostFileAtomic(StateFile(name), text);
}

std::map<std::string, std::string> ParseLines(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

int64_t ParseInt(const std::string& s, int64_t fallback) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (end == s.c_str() || errno) return fallback;
  return v;
}

std::string DateText(const SystemTime& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%u %u %u %u %u %u %u %u", t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return buf;
}

SystemTime ParseDate(const std::string& s) {
  SystemTime t;
  unsigned v[8] = {};
  if (std::sscanf(s.c_str(), "%u %u %u %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                  &v[7]) == 8) {
    t = SystemTime{static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                   static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5]),
                   static_cast<uint16_t>(v[6]), static_cast<uint16_t>(v[7])};
  }
  return t;
}

void CopyName(char16_t (&dst)[32], std::u16string_view src) {
  size_t n = std::min<size_t>(src.size(), 31);
  std::fill(std::begin(dst), std::end(dst), u'\0');
  std::copy_n(src.begin(), n, dst);
}

std::u16string NameOf(const char16_t (&src)[32]) {
  size_t n = 0;
  while (n < 32 && src[n]) ++n;
  return std::u16string(src, n);
}

int64_t HostUnixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The backlight: the simulated level, and a sysfs backlight when device.ini
// names one ("backlight=/sys/class/backlight/<name>"), levels 0..10 spread
// over 0..max_brightness.
class SimulatorBacklight : public DeviceFile {
 public:
  bool IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned) override {
    if (returned) *returned = 0;
    if (code != kIoctlBacklightSet || in.size() < 2) {
      SetLastError(kErrorNotSupported);
      return false;
    }
    unsigned level = in[0];
    std::string sysfs = DeviceConfigValue("backlight");
    if (!sysfs.empty()) {
      std::ifstream maxIn(fs::path(sysfs) / "max_brightness");
      long max = 0;
      if (!(maxIn >> max) || max <= 0) {
        SetLastError(kErrorGenFailure);
        return false;
      }
      long value = static_cast<long>(std::min(level, 10u)) * max / 10;
      std::ofstream b(fs::path(sysfs) / "brightness");
      if (!(b << value << '\n') || !b.flush()) {
        SetLastError(kErrorAccessDenied);
        return false;
      }
    }
    {
      std::lock_guard lock(g_stateMutex);
      if (!WriteState("backlight", std::to_string(level) + "\n")) {
        SetLastError(kErrorGenFailure);
        return false;
      }
    }
    // The simulator's window dims at once.
    DisplaySetBacklight(static_cast<int>(std::min(level, 10u)));
    if (!out.empty()) std::fill(out.begin(), out.end(), uint8_t{0});
    return true;
  }
};

class SimulatorDevice : public DeviceBackend {
 public:
  const char* Name() const override { return "simulator"; }

  bool WaveOutSetVolume(uint32_t volume) override {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X\n", volume);
    SetSoundVolume(volume);
    std::lock_guard lock(g_stateMutex);
    return WriteState("volume", buf);
  }

  bool WaveOutGetVolume(uint32_t* volume) override {
    std::lock_guard lock(g_stateMutex);
    auto text = ReadState("volume");
    *volume = static_cast<uint32_t>(text ? ParseInt(*text, 0xFFFFFFFF) : 0xFFFFFFFF);
    return true;
  }

  std::unique_ptr<DeviceFile> OpenDevice(std::u16string_view name, uint32_t) override {
    if (EqualNoCase(name, u"LPA2:")) return std::make_unique<SimulatorBacklight>();
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }

  bool GetTimeZoneInformation(TimeZoneInformation* info) override {
    std::lock_guard lock(g_stateMutex);
    *info = TimeZoneInformation{};
    CopyName(info->StandardName, u"UTC");
    CopyName(info->DaylightName, u"UTC");
    auto text = ReadState("timezone");
    if (!text) return true;
    auto m = ParseLines(*text);
    info->Bias = static_cast<int32_t>(ParseInt(m["bias"], 0));
    CopyName(info->StandardName, Utf8ToUtf16(m["standard_name"]));
    info->StandardDate = ParseDate(m["standard_date"]);
    info->StandardBias = static_cast<int32_t>(ParseInt(m["standard_bias"], 0));
    CopyName(info->DaylightName, Utf8ToUtf16(m["daylight_name"]));
    info->DaylightDate = ParseDate(m["daylight_date"]);
    info->DaylightBias = static_cast<int32_t>(ParseInt(m["daylight_bias"], 0));
    return true;
  }

  bool SetTimeZoneInformation(const TimeZoneInformation& info) override {
    std::string text = "bias=" + std::to_string(info.Bias) + "\n" +
                       "standard_name=" + Utf16ToUtf8(NameOf(info.StandardName)) + "\n" +
                       "standard_date=" + DateText(info.StandardDate) + "\n" +
                       "standard_bias=" + std::to_string(info.StandardBias) + "\n" +
                       "daylight_name=" + Utf16ToUtf8(NameOf(info.DaylightName)) + "\n" +
                       "daylight_date=" + DateText(info.DaylightDate) + "\n" +
                       "daylight_bias=" + std::to_string(info.DaylightBias) + "\n";
    std::lock_guard lock(g_stateMutex);
    if (!WriteState("timezone", text)) {
      SetLastError(kErrorGenFailure);
      return false;
    }
    return true;
  }

  bool GetSystemTime(SystemTime* utc) override {
    std::lock_guard lock(g_stateMutex);
    *utc = ToSystemTime(HostUnixMs() + Offset());
    return true;
  }

  bool SetSystemTime(const SystemTime& utc) override {
    int64_t ms;
    if (!FromSystemTime(utc, &ms)) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    std::lock_guard lock(g_stateMutex);
    return WriteState("clock-offset", std::to_string(ms - HostUnixMs()) + "\n");
  }

  uint32_t SetSystemPowerState(const char16_t* stateName, uint32_t state, uint32_t options) override {
    char line[160];
    std::snprintf(line, sizeof line, "%s 0x%08X 0x%08X\n",
                  stateName ? Utf16ToUtf8(stateName).c_str() : "null", state, options);
    {
      std::lock_guard lock(g_stateMutex);
      std::error_code ec;
      fs::create_directories(StateDir(), ec);
      std::ofstream(StateFile("power-reset"), std::ios::app) << line;
    }
    if (state & kPowerStateReset) {
      std::fflush(nullptr);
      std::_Exit(kExitCodePowerReset);
    }
    return 0;
  }

  // Shows the calibration screen on the calling (UI) thread until the five
  // crosshairs were touched; the fit lands in .kelo/pointercal.
  bool TouchCalibrate() override {
    if (!RunTouchCalibrationScreen()) return false;
    std::lock_guard lock(g_stateMutex);
    return WriteState("calibration", "calibrated\n");
  }

  bool RegFlushKey(uint32_t) override { return true; }

  bool PlaySound(std::u16string_view devicePath, uint32_t flags) override {
    // Another process of the device may have set the volume since.
    uint32_t volume = 0;
    WaveOutGetVolume(&volume);
    SetSoundVolume(volume);
    if (!PlaySoundFile(devicePath, flags)) return false;
    std::lock_guard lock(g_stateMutex);
    WriteState("sound", Utf16ToUtf8(devicePath) + "\n");
    return true;
  }

  bool PlayKeyClick() override {
    uint32_t volume = 0;
    WaveOutGetVolume(&volume);
    SetSoundVolume(volume);
    return PlayWave(KeyClickWave(), "key click");
  }

 private:
  int64_t Offset() {
    auto text = ReadState("clock-offset");
    return text ? ParseInt(*text, 0) : 0;
  }
};

}  // namespace

std::unique_ptr<DeviceBackend> MakeSimulatorDevice() { return std::make_unique<SimulatorDevice>(); }

}  // namespace platform
