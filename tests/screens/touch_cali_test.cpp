// The touch calibration drawn with the skin (CTouchCaliDlg), run the way the
// device runs it: the platform's calibration with the screen the launcher's
// host window installs. Raw panel touches, far off the screen, reach it; the
// target stands on each point in turn; the fit of the five touches is saved.
#include <filesystem>

#include "TouchCaliDlg.h"
#include "platform/display/touch_calibration.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

class TouchCaliTest : public ScreenTest {
 protected:
  TouchCaliTest() {
    platform::SetTouchCalibrationScreen(
        [this](std::span<const platform::POINT> targets, std::span<platform::POINT> raw) {
          return CTouchCaliDlg::Collect(Ctrl(), targets, raw);
        });
  }
  ~TouchCaliTest() override { platform::SetTouchCalibrationScreen({}); }

  // A panel mounted mirrored and scaled: what it reports for a screen point.
  static platform::POINT PanelOf(platform::POINT p) { return {4000 - 7 * p.x, 300 + 5 * p.y}; }
  static void RawTap(platform::POINT raw) {
    platform::InputEvent e;
    e.raw = true;
    e.x = raw.x;
    e.y = raw.y;
    e.kind = platform::InputEvent::Kind::kTouchDown;
    platform::InjectInput(e);
    e.kind = platform::InputEvent::Kind::kTouchUp;
    platform::InjectInput(e);
  }
};

TEST_F(TouchCaliTest, FiveRawTouchesOnTheSkinsScreenFitThePanel) {
  const auto targets = platform::TouchCalibrationTargets(480, 272);
  bool done = false;
  platform::TouchCalibration cal;
  std::vector<Step> steps{
      Do("calibrate", [&] { done = platform::RunTouchCalibrationScreen(&cal); }),
  };
  for (size_t i = 0; i < targets.size(); ++i) {
    steps.push_back(Until("target " + std::to_string(i + 1), [&, i] {
      CKeloLayer* target = Layer(u"Target");
      CKeloLayer* step = Layer(u"Step");
      if (TopScreen() != "CTouchCaliDlg" || !target || !step) return false;
      const KeloRect r = target->GetWindowRect();
      return (r.left + r.right) / 2 == targets[i].x && (r.top + r.bottom) / 2 == targets[i].y &&
             U8(step->GetText()) == std::to_string(i + 1) + " / 5";
    }));
    if (i == 0) {
      steps.push_back(Do("the instruction", [&] { EXPECT_EQ(U8(Layer(u"Hint")->GetText()), "Tap the centre of the cross"); }));
      steps.push_back(Pause(200));  // the screen fades in first
    }
    steps.push_back(Do("touch it", [&, i] { RawTap(PanelOf(targets[i])); }));
  }
  steps.push_back(Until("closed", [&] { return TopScreen() == "CMainDlg"; }));
  steps.push_back(Do("end", [&] { TopDlg()->EndDialog(0); }));
  Run(u"CMainDlg", std::move(steps));

  ASSERT_TRUE(done);
  for (platform::POINT p : targets) {
    const platform::POINT back = platform::ApplyTouchCalibration(cal, PanelOf(p));
    EXPECT_NEAR(back.x, p.x, 1);
    EXPECT_NEAR(back.y, p.y, 1);
  }
  EXPECT_EQ(platform::CurrentTouchCalibration(), cal);
  EXPECT_TRUE(std::filesystem::exists(root.root() / ".kelo/pointercal"));
}

// A calibration the program ends before the fifth touch saves nothing.
TEST_F(TouchCaliTest, EndedBeforeTheLastTouchSavesNothing) {
  bool done = true;
  Run(u"CMainDlg", {
      Do("calibrate", [&] { done = platform::RunTouchCalibrationScreen(); }),
      Until("shown", [&] { return TopScreen() == "CTouchCaliDlg"; }),
      Pause(200),
      Do("two touches", [&] {
        RawTap({10, 10});
        RawTap({20, 20});
      }),
      Pause(100),
      Do("the program ends it", [&] { TopDlg()->EndDialog(-1); }),
      Until("closed", [&] { return TopScreen() == "CMainDlg"; }),
      Do("end", [&] { TopDlg()->EndDialog(0); }),
  });
  EXPECT_FALSE(done);
  EXPECT_FALSE(std::filesystem::exists(root.root() / ".kelo/pointercal"));
}

}  // namespace
}  // namespace screen_test
