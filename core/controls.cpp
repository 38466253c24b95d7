/*
 * Applies stored settings to the device through the backend returned by platform::Device(),
 * tracing each failure instead of stopping on it. Volume and time-zone index are looked up in the
 * two tables here before being handed to the backend.
 */
#include "core/controls.h"

#include "core/settings_store.h"
#include "core/trace.h"
#include "platform/controls/device_controls.h"
#include "platform/os/error.h"
#include "platform/os/files.h"

namespace app {

// Indexed by level; ApplyVolume clamps the level before reading, so the index never passes 10.
const uint32_t kVolumeTable[11] = {
    0x00000000, 0x22222222, 0x44444444, 0x66666666, 0x88888888, 0xAAAAAAAA,
    0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD, 0xEEEEEEEE, 0xFFFFFFFF,
};

// Index 14 holds bias 0, which is why kTimeZoneUtc is 14; index 4, for example, holds 480.
const int32_t kTimeZoneBias[kTimeZoneCount] = {
    720,  660,  600,  540,  480,  420,  360,  300,  270,  240,  210,  180,  120,  60,   0,    -60,  -120,
    -180, -210, -240, -270, -300, -330, -345, -360, -390, -420, -480, -540, -570, -600, -660, -720, -780,
};

bool ApplyVolume(uint8_t level) {
  if (level > kMaxLevel) {
    DebugTrace("volume level %u out of range, using %u", level, kMaxLevel);
    level = kMaxLevel;
  }
  // A failed volume call is only traced, and the function still returns true.
  if (!platform::Device().WaveOutSetVolume(kVolumeTable[level]))
    DebugTrace("waveOutSetVolume failed, error %u", platform::GetLastError());
  return true;
}

bool ApplyBacklight(uint8_t level) {
  auto driver = platform::Device().OpenDevice(u"LPA2:", platform::kReadWrite);
  // A failed open is traced here, and ok below is then false because the driver is checked before
  // IoControl is called.
  if (!driver) DebugTrace("open LPA2: failed, error %u", platform::GetLastError());
  uint8_t in[2] = {level, 1};
  uint8_t out[2] = {0, 0};
  uint32_t returned = 0;
  bool ok = driver && driver->IoControl(platform::kIoctlBacklightSet, in, out, &returned);
  if (!ok) DebugTrace("backlight request for level %u failed, error %u", level, platform::GetLastError());
  return ok;
}

void ApplyTimeZone() {
  platform::DeviceBackend& device = platform::Device();
  platform::SystemTime utc;
  // UTC is read before the zone changes so that it can be written back afterwards; if this read
  // fails, the clock is left untouched.
  bool haveTime = device.GetSystemTime(&utc);
  platform::TimeZoneInformation tz;
  if (!device.GetTimeZoneInformation(&tz)) DebugTrace("GetTimeZoneInformation failed");
  uint8_t zone = Zone_Set.load();
  // An index of 34 or more keeps the bias the device already reported.
  if (zone < kTimeZoneCount) tz.Bias = kTimeZoneBias[zone];
  if (!device.SetTimeZoneInformation(tz)) DebugTrace("SetTimeZoneInformation failed");
  if (haveTime && !device.SetSystemTime(utc)) DebugTrace("SetSystemTime failed");
}

// A damaged index such as 40 with a device bias of 480 returns 4; with no matching bias, or a
// failed read, it returns 14.
uint8_t ValidTimeZone(uint8_t zone) {
  if (zone < kTimeZoneCount) return zone;
  platform::TimeZoneInformation tz;
  if (platform::Device().GetTimeZoneInformation(&tz))
    for (int i = 0; i < kTimeZoneCount; ++i)
      if (kTimeZoneBias[i] == tz.Bias) return static_cast<uint8_t>(i);
  return kTimeZoneUtc;
}

bool ResetDevice() {
  // A nonzero result is the backend's error code, traced and turned into false.
  uint32_t r = platform::Device().SetSystemPowerState(nullptr, platform::kPowerStateReset, platform::kPowerForce);
  if (r != 0) DebugTrace("reset refused, error %u", r);
  return r == 0;
}

}  // namespace app
