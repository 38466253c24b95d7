// Touch calibration: the fit, the pointercal file, the screen driven by
// touches, and raw touches mapped on their way to a window.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/touch_calibration.h"
#include "platform/window/window.h"
#include "tests/platform/temp_root.h"

namespace platform {
namespace {

// A panel whose raw values are the screen scaled, offset and a little skewed.
POINT PanelRaw(POINT s) { return POINT{200 + s.x * 7 + s.y / 10, 300 + s.y * 12 - s.x / 20}; }

TEST(TouchCalibration, FitMapsRawPointsBackOntoTheTargets) {
  const auto targets = TouchCalibrationTargets(480, 272);
  struct Case {
    const char* name;
    POINT (*raw)(POINT);
    int tolerance;
  };
  const Case cases[] = {
      {"identity", [](POINT s) { return s; }, 0},
      {"scaled panel", &PanelRaw, 1},
      {"noisy touches", [](POINT s) { return POINT{s.x + ((s.x + s.y) % 3) - 1, s.y + (s.x % 2)}; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<POINT> raw;
    for (POINT t : targets) raw.push_back(c.raw(t));
    TouchCalibration cal;
    ASSERT_TRUE(FitTouchCalibration(raw, targets, &cal));
    for (size_t i = 0; i < targets.size(); ++i) {
      POINT p = ApplyTouchCalibration(cal, raw[i]);
      EXPECT_NEAR(p.x, targets[i].x, c.tolerance) << i;
      EXPECT_NEAR(p.y, targets[i].y, c.tolerance) << i;
    }
  }
  // Identity touches give exactly the identity map, which leaves points alone.
  std::vector<POINT> same(targets.begin(), targets.end());
  TouchCalibration cal;
  ASSERT_TRUE(FitTouchCalibration(same, targets, &cal));
  EXPECT_EQ(cal, TouchCalibration{});
}

// Extreme values of a damaged file stay within what a touch message carries.
TEST(TouchCalibration, ExtremeValuesAreKeptOnTheScreensScale) {
  TouchCalibration cal;
  cal.a = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN, 1};
  const POINT p = ApplyTouchCalibration(cal, POINT{INT32_MAX, INT32_MAX});
  EXPECT_EQ(p.x, INT16_MAX);
  EXPECT_EQ(p.y, INT16_MIN);
}

TEST(TouchCalibration, PointsThatFixNoMapAreRefused) {
  const auto targets = TouchCalibrationTargets(480, 272);
  std::vector<POINT> onOneSpot(5, POINT{100, 100});
  std::vector<POINT> onALine{{0, 0}, {10, 10}, {20, 20}, {30, 30}, {40, 40}};
  TouchCalibration cal;
  cal.a[0] = 7;
  EXPECT_FALSE(FitTouchCalibration(onOneSpot, targets, &cal));
  EXPECT_FALSE(FitTouchCalibration(onALine, targets, &cal));
  EXPECT_FALSE(FitTouchCalibration(std::span<const POINT>(onALine).first(2), std::span(targets).first(2), &cal));
  EXPECT_EQ(cal.a[0], 7);  // untouched
}

TEST(TouchCalibration, FileHoldsSevenIntegersAndDamagedFilesAreIgnored) {
  testing_support::TempRoot root;
  TouchCalibration cal;
  cal.a = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(SaveTouchCalibration(cal));
  EXPECT_EQ(root.Read(".kelo/pointercal"), "1 2 3 4 5 6 7\n");
  TouchCalibration back;
  ASSERT_TRUE(LoadTouchCalibration(&back));
  EXPECT_EQ(back, cal);
  EXPECT_EQ(CurrentTouchCalibration(), cal);

  // A file with the panel's resolution after the seven values, as some write it.
  root.Write(".kelo/pointercal", "-4411 68 16942572 -6 5894 -1245112 65536 480 272\n");
  ASSERT_TRUE(LoadTouchCalibration(&back));
  EXPECT_EQ(back.a[6], 65536);
  EXPECT_EQ(back.a[2], 16942572);

  for (const char* bad : {"", "1 2 3", "1 2 3 4 5 6 0\n", "a b c d e f g", "1 2 3 4 5 6 99999999999"}) {
    root.Write(".kelo/pointercal", bad);
    TouchCalibration out;
    EXPECT_FALSE(LoadTouchCalibration(&out)) << bad;
    EXPECT_EQ(out, TouchCalibration{}) << bad;
  }
}

// The screen on a headless display: five touches where a scaled panel reports
// them as raw values; the fit lands in the file and is applied to the next raw
// touch, which reaches a window at its screen position.
TEST(TouchCalibration, ScreenMeasuresRawTouchesAndTheInputPathAppliesTheFit) {
  testing_support::TempRoot root;
  InitDisplay("headless");
  const auto targets = TouchCalibrationTargets(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  std::thread panel([&] {
    for (POINT t : targets) {
      const POINT r = PanelRaw(t);
      // Each touch once the screen shows its crosshair (the window is up).
      while (!FindWindow(u"KeloTouchCalibration", nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      InjectInput({InputEvent::Kind::kTouchDown, r.x, r.y, true});
      InjectInput({InputEvent::Kind::kTouchUp, r.x, r.y, true});
    }
  });
  TouchCalibration cal;
  const bool ok = RunTouchCalibrationScreen(&cal);
  panel.join();
  ASSERT_TRUE(ok);
  EXPECT_FALSE(FindWindow(u"KeloTouchCalibration", nullptr));
  TouchCalibration saved;
  ASSERT_TRUE(LoadTouchCalibration(&saved));
  EXPECT_EQ(saved, cal);

  // A raw touch after the calibration lands where the panel meant it.
  static POINT got{-1, -1};
  WNDCLASS wc;
  wc.lpszClassName = u"CaliProbe";
  wc.lpfnWndProc = [](HWND h, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_LBUTTONDOWN) got = POINT{GetXLParam(l), GetYLParam(l)};
    return DefWindowProc(h, m, w, l);
  };
  RegisterClass(wc);
  HWND probe = CreateWindowEx(0, u"CaliProbe", u"probe", WS_POPUP | WS_VISIBLE, 0, 0, 480, 272, nullptr, nullptr);
  ASSERT_TRUE(probe);
  const POINT r = PanelRaw(POINT{123, 77});
  InjectInput({InputEvent::Kind::kTouchDown, r.x, r.y, true});
  InjectInput({InputEvent::Kind::kTouchUp, r.x, r.y, true});
  MSG msg;
  while (got.x < 0 && GetMessage(&msg)) DispatchMessage(&msg);
  EXPECT_NEAR(got.x, 123, 1);
  EXPECT_NEAR(got.y, 77, 1);
  DestroyWindow(probe);
}

}  // namespace
}  // namespace platform
