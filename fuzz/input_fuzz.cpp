// A board's touch path from arbitrary input: evdev records decoded into
// touches (straight, or read by the device reader from a file of records that
// may end inside a record), a calibration fitted from five raw points and
// saved, and the raw touches taken through it and the window queue to a
// window of the headless display that takes the capture while it is touched.
//
// Input: one byte of switches, twenty bytes of five raw points (x, y as
// signed 16-bit), then records of eight bytes (type and code 16-bit, value
// signed 32-bit). Switch bits: 1 read the records through the device reader,
// 2 fit and save a calibration (else the identity), 4 the device goes away
// at the end; bits 3-5 cut that many bytes off the record file; bit 6 the
// window covers only the screen's left half.
#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/display/display.h"
#include "platform/display/input_evdev.h"
#include "platform/display/touch_calibration.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace {

constexpr size_t kPointBytes = 20;
constexpr size_t kRecordBytes = 8;
constexpr size_t kMaxRecords = 256;

int32_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::vector<input_event> Records(const uint8_t* data, size_t size) {
  std::vector<input_event> records;
  for (size_t at = 0; at + kRecordBytes <= size && records.size() < kMaxRecords; at += kRecordBytes) {
    input_event e{};
    e.time.tv_sec = static_cast<time_t>(records.size() / 100);
    e.time.tv_usec = static_cast<suseconds_t>(records.size() % 100 * 10000);
    e.type = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    e.code = static_cast<uint16_t>(data[at + 2] | data[at + 3] << 8);
    e.value = Le32(data + at + 4);
    records.push_back(e);
  }
  return records;
}

void Calibrate(const uint8_t* points, bool fit) {
  platform::TouchCalibration cal;
  if (fit) {
    platform::POINT raw[5];
    for (int i = 0; i < 5; ++i) raw[i] = {Le16(points + 4 * i), Le16(points + 4 * i + 2)};
    const auto targets = platform::TouchCalibrationTargets(480, 272);
    if (platform::FitTouchCalibration(raw, targets, &cal)) {
      // A fit from five raw points maps each of them to a point a touch message can carry.
      for (const platform::POINT& p : raw) platform::ApplyTouchCalibration(cal, p);
    }
  }
  platform::SaveTouchCalibration(cal);
}

// The touch window: holds the capture from a touch down to its release, and
// checks that what reaches it is what a touch makes.
platform::LRESULT TouchProc(platform::HWND hwnd, uint32_t msg, platform::WPARAM w, platform::LPARAM l) {
  switch (msg) {
    case platform::WM_LBUTTONDOWN:
      platform::SetCapture(hwnd);
      return 0;
    case platform::WM_LBUTTONUP:
      if (w & platform::MK_LBUTTON) __builtin_trap();  // a release carries no button
      platform::ReleaseCapture();
      return 0;
    case platform::WM_MOUSEMOVE:
      return 0;
    default:
      return platform::DefWindowProc(hwnd, msg, w, l);
  }
}

// One window of each size, kept for the process; the other one is hidden.
platform::HWND TouchWindow(bool half) {
  static platform::HWND windows[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (!windows[i]) {
      if (i == 0) {
        platform::WNDCLASS wc;
        wc.lpfnWndProc = TouchProc;
        wc.lpszClassName = u"KeloFuzzTouch";
        platform::RegisterClass(wc);
      }
      windows[i] = platform::CreateWindowEx(0, u"KeloFuzzTouch", u"touch", platform::WS_POPUP, 0, 0,
                                            i ? 240 : 480, 272, nullptr, nullptr);
      if (!windows[i]) std::abort();
    }
    platform::ShowWindow(windows[i], i == half ? platform::SW_SHOW : platform::SW_HIDE);
  }
  return windows[half];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    kelofuzz::FuzzRoot();
    platform::InitDisplay("headless");
    return true;
  }();
  (void)once;
  if (size < 1 + kPointBytes) return 0;
  const uint8_t switches = data[0];
  Calibrate(data + 1, switches & 2);
  const uint8_t* body = data + 1 + kPointBytes;
  const size_t bodySize = size - 1 - kPointBytes;
  const std::vector<input_event> records = Records(body, bodySize);

  std::vector<platform::InputEvent> touches;
  if (switches & 1) {
    std::string bytes(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(input_event));
    bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), (switches >> 3) & 7));
    const auto path = kelofuzz::FuzzRoot() / "touch";
    kelofuzz::WriteFile(path, bytes);
    platform::EvdevTouch device(path.string());
    std::string why;
    if (device.Open(&why)) {
      device.Read(&touches);
      device.Read(&touches);
    }
  } else {
    platform::TouchDecoder decoder;
    for (const input_event& e : records) decoder.Feed(e, &touches);
    if (switches & 4) decoder.Lost(&touches);
  }
  for (const platform::InputEvent& e : touches)
    if (e.kind != platform::InputEvent::Kind::kTouchDown && e.kind != platform::InputEvent::Kind::kTouchMove &&
        e.kind != platform::InputEvent::Kind::kTouchUp)
      __builtin_trap();  // a touch device gives touches only

  TouchWindow(switches & 0x40);
  for (const platform::InputEvent& e : touches) platform::InjectInput(e);
  // Everything routed and dispatched, then the window is let go.
  bool routed = false;
  platform::wm::EnqueueDisplayCall([&routed] { routed = true; });
  platform::MSG msg;
  while (!routed)
    if (platform::PeekMessage(&msg, nullptr, platform::PM_REMOVE)) platform::DispatchMessage(&msg);
  while (platform::PeekMessage(&msg, nullptr, platform::PM_REMOVE)) platform::DispatchMessage(&msg);
  platform::ReleaseCapture();
  return 0;
}
