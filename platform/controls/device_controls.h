#pragma once
// Device controls: sound volume, backlight driver, time zone, system clock,
// power, touch calibration, registry flush and sound playback. Every call goes
// to one device backend, picked once per process:
//   simulator  keeps the device's state under <root>/.kelo/ as small text files
//   recording  keeps every call with its exact arguments (tests install it)
//   board      a real board: sysfs backlight, ALSA volume and sound, the
//              system's time zone, a reset command (device_board_backend.cpp)
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;  // 0 = Sunday
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// Bias: minutes added to local time to get UTC (UTC+8 is -480).
struct TimeZoneInformation {
  int32_t Bias = 0;
  char16_t StandardName[32] = {};
  SystemTime StandardDate;
  int32_t StandardBias = 0;
  char16_t DaylightName[32] = {};
  SystemTime DaylightDate;
  int32_t DaylightBias = 0;
  friend bool operator==(const TimeZoneInformation&, const TimeZoneInformation&) = default;
};

constexpr uint32_t kPowerStateReset = 0x00800000;
constexpr uint32_t kPowerForce = 0x1000;
constexpr uint32_t kIoctlBacklightSet = 1;
// Exit code of a process that asked the simulator for a power reset: the
// start script runs the launcher again when it sees it.
constexpr int kExitCodePowerReset = 75;

// Milliseconds since 1970-01-01 UTC <-> calendar time. ToSystemTime fills the
// day of the week; FromSystemTime fails for a date or time out of range.
SystemTime ToSystemTime(int64_t unixMs);
bool FromSystemTime(const SystemTime& t, int64_t* unixMs);

// An open device driver ("LPA2:"). Closing is dropping it.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;
  // Sends a control request; *returned gets the bytes written to out.
  virtual bool IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                         uint32_t* returned) = 0;
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  virtual const char* Name() const = 0;

  // Volume of the default wave output: low 16 bits left, high 16 bits right.
  virtual bool WaveOutSetVolume(uint32_t volume) = 0;
  virtual bool WaveOutGetVolume(uint32_t* volume) = 0;

  // Opens a driver by its device name; null with the last error set when the
  // device has no such driver.
  virtual std::unique_ptr<DeviceFile> OpenDevice(std::u16string_view name, uint32_t access) = 0;

  virtual bool GetTimeZoneInformation(TimeZoneInformation* info) = 0;
  virtual bool SetTimeZoneInformation(const TimeZoneInformation& info) = 0;
  // The clock in UTC.
  virtual bool GetSystemTime(SystemTime* utc) = 0;
  virtual bool SetSystemTime(const SystemTime& utc) = 0;

  // Returns 0 on success, else an error code. A reset request may not return.
  virtual uint32_t SetSystemPowerState(const char16_t* stateName, uint32_t state, uint32_t options) = 0;
  virtual bool TouchCalibrate() = 0;
  virtual bool RegFlushKey(uint32_t key) = 0;
  // Plays a sound file given by device path. flags as the device's sound call.
  virtual bool PlaySound(std::u16string_view devicePath, uint32_t flags) = 0;
  // The key click of a touch on the panel (a short tone, at the set volume),
  // without waiting for it. False when nothing can sound.
  virtual bool PlayKeyClick() = 0;
};

// Local time from the backend's UTC clock and time-zone bias.
bool GetLocalTime(DeviceBackend& device, SystemTime* local);

// Makes a backend by name ("simulator", "recording", "board"); null for an unknown name.
std::unique_ptr<DeviceBackend> CreateDeviceBackend(std::string_view name);

// The process's backend: the one installed, else the one named by the
// "controls" key of device.ini (default "simulator"), made on first use.
DeviceBackend& Device();
// Installs a backend (tests install a recording one); returns the previous.
std::unique_ptr<DeviceBackend> SetDevice(std::unique_ptr<DeviceBackend> backend);

// The unit's key tone: while on, every touch the panel delivers clicks
// (Device().PlayKeyClick()), as the device's system does for screen taps;
// touches a script injects do not. Off at start.
void SetKeyClick(bool on);

}  // namespace platform
