// The unit's key click: with the key tone on, a touch the panel delivers
// clicks through the device controls; a touch a script injects does not, and
// with the key tone off nothing clicks. The panel is the framebuffer display
// on a file with its touches from a pipe; the device is a recording one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/controls/device_controls.h"
#include "platform/controls/device_recording_backend.h"
#include "platform/os/clock.h"
#include "platform/display/display.h"
#include "platform/display/input_evdev.h"
#include "platform/window/window.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

LRESULT Proc(HWND h, uint32_t msg, WPARAM wp, LPARAM lp) { return DefWindowProc(h, msg, wp, lp); }

input_event Ev(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

TEST(KeyClick, PanelTouchesClickWhileTheKeyToneIsOn) {
  testing_support::TempRoot root;
  const fs::path pipe = root.root() / "touch";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  root.Write("device.ini", "display=fbdev\nfb=" + (root.root() / "fb.raw").string() +
                               "\nfb_geometry=480x272x16\ntouch=" + pipe.string() + "\n");
  // A writer from the start (a pipe without one reads as a panel gone).
  const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto* device = new RecordingDevice;
  SetDevice(std::unique_ptr<DeviceBackend>(device));
  InitDisplay();
  ASSERT_EQ(DisplayName(), "fbdev");
  WNDCLASS wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"ClickWnd";
  RegisterClass(wc);
  HWND w = CreateWindowEx(0, u"ClickWnd", u"click", WS_POPUP | WS_VISIBLE, 0, 0, 480, 272, nullptr, nullptr);
  ASSERT_NE(w, nullptr);

  auto clicks = [&] {
    const auto calls = device->Calls();
    return std::count(calls.begin(), calls.end(), "PlayKeyClick()");
  };
  // Taps the panel and waits for its touch-up to reach the window.
  auto panelTap = [&] {
    const input_event r[] = {Ev(EV_ABS, ABS_X, 100), Ev(EV_ABS, ABS_Y, 100), Ev(EV_KEY, BTN_TOUCH, 1),
                             Ev(EV_SYN, SYN_REPORT, 0), Ev(EV_KEY, BTN_TOUCH, 0), Ev(EV_SYN, SYN_REPORT, 0)};
    ASSERT_EQ(::write(fd, r, sizeof r), static_cast<ssize_t>(sizeof r));
    MSG m;
    const uint32_t end = GetTickCount() + 10000;
    do {
      if (!PeekMessage(&m, nullptr, PM_REMOVE)) {
        Sleep(5);
        continue;
      }
      DispatchMessage(&m);
      if (m.message == WM_LBUTTONUP) return;
    } while (static_cast<int32_t>(end - GetTickCount()) > 0);
    FAIL() << "the panel's tap did not arrive";
  };

  SetKeyClick(true);
  panelTap();
  EXPECT_EQ(clicks(), 1);
  // Injected touches (a script's tap) are no touches of the panel.
  InjectInput(InputEvent{InputEvent::Kind::kTouchDown, 10, 10});
  InjectInput(InputEvent{InputEvent::Kind::kTouchUp, 10, 10});
  MSG m;
  for (int i = 0; i < 50; ++i) {
    while (PeekMessage(&m, nullptr, PM_REMOVE)) DispatchMessage(&m);
    Sleep(2);
  }
  EXPECT_EQ(clicks(), 1);
  SetKeyClick(false);
  panelTap();
  EXPECT_EQ(clicks(), 1);
  ::close(fd);
  DestroyWindow(w);
}

}  // namespace
