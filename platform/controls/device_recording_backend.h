#pragma once
// A device that remembers every call with its exact arguments, for tests.
// Its state (clock, time zone, volume) is plain data the test may set, and a
// few switches make the device refuse a call.
#include <mutex>
#include <string>
#include <vector>

#include "platform/controls/device_controls.h"

namespace platform {

class RecordingDevice : public DeviceBackend {
 public:
  const char* Name() const override { return "recording"; }

  // One line per call, e.g. "WaveOutSetVolume(0xBBBBBBBB)",
  // "DeviceIoControl(LPA2:, 1, in=[07 01], out=2)",
  // "SetSystemPowerState(null, 0x00800000, 0x00001000)".
  std::vector<std::string> Calls() const;
  void ClearCalls();

  // Device state, read and written by the calls.
  uint32_t volume = 0;
  TimeZoneInformation timeZone;
  SystemTime clock{2007, 6, 5, 15, 12, 30, 45, 500};  // fixed: the clock does not run
  int backlightLevel = -1;

  // Refusals.
  bool hasBacklightDriver = true;
  bool refuseIoControl = false;
  bool refuseSetTimeZone = false;

  bool WaveOutSetVolume(uint32_t volume) override;
  bool WaveOutGetVolume(uint32_t* volume) override;
  std::unique_ptr<DeviceFile> OpenDevice(std::u16string_view name, uint32_t access) override;
  bool GetTimeZoneInformation(TimeZoneInformation* info) override;
  bool SetTimeZoneInformation(const TimeZoneInformation& info) override;
  bool GetSystemTime(SystemTime* utc) override;
  bool SetSystemTime(const SystemTime& utc) override;
  uint32_t SetSystemPowerState(const char16_t* stateName, uint32_t state, uint32_t options) override;
  bool TouchCalibrate() override;
  bool RegFlushKey(uint32_t key) override;
  bool PlaySound(std::u16string_view devicePath, uint32_t flags) override;
  bool PlayKeyClick() override;

  void Record(std::string call);

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

}  // namespace platform
