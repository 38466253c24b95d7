/*
 * Converts between Unix milliseconds and calendar SystemTime, derives local time from a backend's
 * UTC clock and its time-zone bias, and holds the one DeviceBackend of the process. Device()
 * builds the backend named in config on first use, under a mutex; SetDevice swaps in another
 * backend and hands back the old one. SetKeyClick routes touch-down feedback through Device(), so
 * each click reaches whichever backend is installed at that moment.
 */
#include "platform/controls/device_controls.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/controls/device_backends.h"
#include "platform/display/display.h"
#include "platform/os/device_root.h"

namespace platform {

namespace {
std::mutex g_deviceMutex;
std::unique_ptr<DeviceBackend> g_device;
}  // namespace

SystemTime ToSystemTime(int64_t unixMs) {
  using namespace std::chrono;
  // Floor division, so times before 1970 land on the earlier day: -1 ms gives days = -1 and
  // msOfDay = 86399999, which is 1969-12-31 23:59:59.999.
  int64_t days = unixMs >= 0 ? unixMs / 86400000 : -((-unixMs + 86399999) / 86400000);
  int64_t msOfDay = unixMs - days * 86400000;
  sys_days d{std::chrono::days{days}};
  year_month_day ymd{d};
  weekday wd{d};
  SystemTime t;
  t.wYear = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  t.wMonth = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
  t.wDay = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
  t.wDayOfWeek = static_cast<uint16_t>(wd.c_encoding());
  t.wHour = static_cast<uint16_t>(msOfDay / 3600000);
  t.wMinute = static_cast<uint16_t>(msOfDay / 60000 % 60);
  t.wSecond = static_cast<uint16_t>(msOfDay / 1000 % 60);
  t.wMilliseconds = static_cast<uint16_t>(msOfDay % 1000);
  return t;
}

bool FromSystemTime(const SystemTime& t, int64_t* unixMs) {
  using namespace std::chrono;
  year_month_day ymd{year{t.wYear}, month{t.wMonth}, day{t.wDay}};
  // wDayOfWeek is not checked, and ymd.ok() rejects impossible dates such as February 30.
  if (t.wYear < 1601 || t.wYear > 30827 || !ymd.ok() || t.wHour > 23 || t.wMinute > 59 ||
      t.wSecond > 59 || t.wMilliseconds > 999)
    return false;
  int64_t days = sys_days{ymd}.time_since_epoch().count();
  *unixMs = days * 86400000 + t.wHour * 3600000LL + t.wMinute * 60000LL + t.wSecond * 1000LL + t.wMilliseconds;
  return true;
}

bool GetLocalTime(DeviceBackend& device, SystemTime* local) {
  SystemTime utc;
  TimeZoneInformation tz;
  int64_t ms;
  if (!device.GetSystemTime(&utc) || !device.GetTimeZoneInformation(&tz) || !FromSystemTime(utc, &ms))
    return false;
  // Standard time throughout: the launcher's zones carry no daylight rule.
  *local = ToSystemTime(ms - (int64_t{tz.Bias} + tz.StandardBias) * 60000);
  return true;
}

std::unique_ptr<DeviceBackend> CreateDeviceBackend(std::string_view name) {
  if (name == "simulator") return MakeSimulatorDevice();
  if (name == "recording") return MakeRecordingDevice();
  if (name == "board") return MakeBoardDevice();
  return nullptr;
}

DeviceBackend& Device() {
  std::lock_guard lock(g_deviceMutex);
  if (!g_device) {
    g_device = CreateDeviceBackend(DeviceConfigValue("controls", "simulator"));
    // An unknown config name falls back to the simulator, so this never returns without a backend.
    if (!g_device) g_device = MakeSimulatorDevice();
  }
  // After SetDevice, this reference points at the backend SetDevice returned, and it stays valid
  // only while the caller keeps that object.
  return *g_device;
}

std::unique_ptr<DeviceBackend> SetDevice(std::unique_ptr<DeviceBackend> backend) {
  std::lock_guard lock(g_deviceMutex);
  std::swap(g_device, backend);
  return backend;
}

void SetKeyClick(bool on) {
  // A lambda with no captures converts to a plain function pointer; it looks up Device() on each
  // touch.
  void (*click)() = [] { Device().PlayKeyClick(); };
  SetTouchDownFeedback(on ? click : nullptr);
}

}  // namespace platform
