/*
 * Implements the test backend. Each call first appends one formatted line to a mutex-guarded list,
 * then reads or writes the public state fields. Hex, Bytes and Time format the arguments. The
 * backlight driver is handed out as a RecordingDeviceFile, which records its IoControl calls and
 * its own closing through its owner, and stores the level it is given in the owner's
 * backlightLevel. hasBacklightDriver and the refuse switches make calls fail after they are
 * recorded, with the last error set.
 */
#include "platform/controls/device_recording_backend.h"

#include <cstdio>

#include "platform/controls/device_backends.h"
#include "platform/os/error.h"
#include "platform/os/text.h"

namespace platform {

namespace {

std::string Hex(uint32_t v, int width = 8) {
  char buf[16];
  // Zero-pads to width hex digits after the prefix: 0x800000 prints as 0x00800000.
  std::snprintf(buf, sizeof buf, "0x%0*X", width, v);
  return buf;
}

std::string Bytes(std::span<const uint8_t> bytes) {
  std::string s = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char buf[4];
    // Four bytes hold the separator space, two hex digits and the terminator; {7, 1} becomes "[07
    // 01]".
    std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", bytes[i]);
    s += buf;
  }
  return s + "]";
}

std::string Time(const SystemTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return buf;
}

class RecordingDeviceFile : public DeviceFile {
 public:
  RecordingDeviceFile(RecordingDevice& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}
  // Records its own closing when dropped. It holds a reference to its owner, so it must not
  // outlive the RecordingDevice.
  ~RecordingDeviceFile() override { m_owner.Record("CloseDevice(" + m_name + ")"); }
  bool IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned) override {
    m_owner.Record("DeviceIoControl(" + m_name + ", " + std::to_string(code) + ", in=" + Bytes(in) +
                   ", out=" + std::to_string(out.size()) + ")");
    // Zeroed before any check: out is never written, even on success.
    if (returned) *returned = 0;
    // Accepts only the backlight code with at least two input bytes; only the first byte, the
    // level, is kept.
    if (m_owner.refuseIoControl || code != kIoctlBacklightSet || in.size() < 2) {
      SetLastError(kErrorNotSupported);
      return false;
    }
    m_owner.backlightLevel = in[0];
    return true;
  }

 private:
  RecordingDevice& m_owner;
  std::string m_name;
};

}  // namespace

// Returns a copy taken under the lock, so the caller can read it while other threads go on
// recording.
std::vector<std::string> RecordingDevice::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void RecordingDevice::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

void RecordingDevice::Record(std::string call) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back(std::move(call));
}

bool RecordingDevice::WaveOutSetVolume(uint32_t v) {
  // Every method records before it acts, so refused or invalid calls still appear in Calls().
  Record("WaveOutSetVolume(" + Hex(v) + ")");
  volume = v;
  return true;
}

bool RecordingDevice::WaveOutGetVolume(uint32_t* v) {
  Record("WaveOutGetVolume()");
  *v = volume;
  return true;
}

std::unique_ptr<DeviceFile> RecordingDevice::OpenDevice(std::u16string_view name, uint32_t access) {
  std::string n = Utf16ToUtf8(name);
  Record("OpenDevice(" + n + ", " + std::to_string(access) + ")");
  // The driver name is matched without regard to case; the recorded name keeps the caller's
  // spelling.
  if (!hasBacklightDriver || !EqualNoCase(name, u"LPA2:")) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  return std::make_unique<RecordingDeviceFile>(*this, n);
}

bool RecordingDevice::GetTimeZoneInformation(TimeZoneInformation* info) {
  Record("GetTimeZoneInformation()");
  *info = timeZone;
  return true;
}

bool RecordingDevice::SetTimeZoneInformation(const TimeZoneInformation& info) {
  // Only the Bias field shows in the recorded line.
  Record("SetTimeZoneInformation(Bias=" + std::to_string(info.Bias) + ")");
  if (refuseSetTimeZone) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  timeZone = info;
  return true;
}

bool RecordingDevice::GetSystemTime(SystemTime* utc) {
  Record("GetSystemTime()");
  *utc = clock;
  return true;
}

bool RecordingDevice::SetSystemTime(const SystemTime& utc) {
  Record("SetSystemTime(" + Time(utc) + ")");
  int64_t ms;
  // The conversion only validates the time; ms is dropped and clock holds the value as given,
  // without running.
  if (!FromSystemTime(utc, &ms)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  clock = utc;
  return true;
}

uint32_t RecordingDevice::SetSystemPowerState(const char16_t* stateName, uint32_t state, uint32_t options) {
  Record("SetSystemPowerState(" + (stateName ? Utf16ToUtf8(stateName) : std::string("null")) + ", " +
         Hex(state) + ", " + Hex(options) + ")");
  // Unlike the simulator, a reset request returns 0 here and the process goes on.
  return 0;
}

bool RecordingDevice::TouchCalibrate() {
  Record("TouchCalibrate()");
  return true;
}

bool RecordingDevice::RegFlushKey(uint32_t key) {
  Record("RegFlushKey(" + Hex(key) + ")");
  return true;
}

bool RecordingDevice::PlaySound(std::u16string_view devicePath, uint32_t flags) {
  Record("PlaySound(" + Utf16ToUtf8(devicePath) + ", " + Hex(flags) + ")");
  return true;
}

std::unique_ptr<DeviceBackend> MakeRecordingDevice() { return std::make_unique<RecordingDevice>(); }

bool RecordingDevice::PlayKeyClick() {
  Record("PlayKeyClick()");
  return true;
}

}  // namespace platform
