#include "LauncherGps.h"

#include <memory>
#include <mutex>

#include "MonitorDlg.h"
#include "core/trace.h"
#include "gps/GpsDevice.h"
#include "platform/os/clock.h"
#include "platform/os/serial.h"

namespace {

struct Receiver {
  std::mutex mutex;
  std::unique_ptr<CGpsDevice> device;
  bool triedOnce = false;
  uint32_t lastFailedOpen = 0;  // tick count
};

Receiver& TheReceiver() {
  static Receiver r;
  return r;
}

}  // namespace

void HoldLauncherGps() {
  Receiver& r = TheReceiver();
  std::lock_guard lock(r.mutex);
  if (r.device) return;
  const uint32_t now = platform::GetTickCount();
  if (r.triedOnce && now - r.lastFailedOpen < kLauncherGpsRetryMs) return;
  auto device = std::make_unique<CGpsDevice>();
  if (device->Open(kGpsPort, kGpsBaud, platform::NOPARITY, 8, platform::ONESTOPBIT)) {
    r.device = std::move(device);
    app::DebugTrace("the home screen reads the GPS receiver");
    return;
  }
  if (!r.triedOnce) app::DebugTrace("no GPS receiver on COM%d; tried again every %u s", kGpsPort,
                                    kLauncherGpsRetryMs / 1000);
  r.triedOnce = true;
  r.lastFailedOpen = now;
}

void ReleaseLauncherGps() {
  Receiver& r = TheReceiver();
  std::lock_guard lock(r.mutex);
  // The next hold opens at once: the port was ours a moment ago, or a
  // receiver may have been plugged in while another screen was in front.
  r.triedOnce = false;
  if (!r.device) return;
  r.device->Close();
  r.device.reset();
}

uint32_t LauncherGpsState() {
  Receiver& r = TheReceiver();
  std::lock_guard lock(r.mutex);
  return r.device ? r.device->State() : GPS_DEV_NOTOPENED;
}

GpsGlance GlanceOf(uint32_t gpsState) {
  switch (gpsState) {
    case GPS_VALID_DATA: return GpsGlance::kFix;
    case GPS_INVALID_DATA:
    case GPS_DEV_OPENED: return GpsGlance::kSearching;
    default: return GpsGlance::kNoReceiver;  // not opened, no data
  }
}
