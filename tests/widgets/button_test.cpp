// Push buttons and statics driven through a headless host window: press
// styles along a gesture, click only on a release inside, cancelled presses,
// touch-key zones, a click handler that deletes the button, double-tap timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeloButton.h"
#include "KeloStatic.h"
#include "platform/os/events.h"
#include "tests/widgets/widget_fixture.h"

using widget_test::CWidgetRecDlg;
KELO_DYNCREATE_BEGIN(CWidgetRecDlg, CKeloDlg)
KELO_DYNCREATE_END(CWidgetRecDlg)

namespace {

using widget_test::Heard;
using widget_test::Strings;

// Each look carries its own text ID so the test can tell which one is on.
constexpr const char* kStyles = R"(
  <up><position rect="100 100 80 40"/><text res-id="1"/></up>
  <down><position rect="100 100 80 40"/><text res-id="2"/></down>
  <out><position rect="100 100 80 40"/><text res-id="12"/></out>
  <other><position rect="300 100 80 40"/></other>
  <st><position rect="100 200 80 40"/></st>)";

class Buttons : public widget_test::WidgetFixture {
 protected:
  CKeloButton* OpenButton(const std::string& attrs = R"(style="up" down.style="down" focus.style="out")") {
    if (!Open(R"(<layer type="CKeloButton" name="ok" )" + attrs + R"(/>
                 <layer type="CKeloButton" name="other" style="other"/>
                 <layer type="CKeloStatic" name="st" style="st"/>)",
              kStyles))
      return nullptr;
    return Layer<CKeloButton>(u"ok");
  }
  static std::string Look(CKeloLayer* l) { return widget_test::U8(l->GetStyle().GetTextID()); }
};

TEST_F(Buttons, GesturesClickOnlyWhenReleasedInsideAndShowTheStyleOfEachState) {
  struct Step {
    char kind;  // d(own), m(ove), u(p)
    int32_t x, y;
    CKeloButton::PressState state;
    const char* look;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int clicks;
  } cases[] = {
      {"tap", {{'d', 110, 110, CKeloButton::KELO_BTN_DOWN, "2"}, {'u', 110, 110, CKeloButton::KELO_BTN_NORMAL, "1"}}, 1},
      {"slide out and back in, release inside",
       {{'d', 110, 110, CKeloButton::KELO_BTN_DOWN, "2"},
        {'m', 250, 110, CKeloButton::KELO_BTN_OUT, "12"},
        {'m', 120, 120, CKeloButton::KELO_BTN_DOWN, "2"},
        {'u', 120, 120, CKeloButton::KELO_BTN_NORMAL, "1"}},
       1},
      {"slide out and release outside (over another button)",
       {{'d', 110, 110, CKeloButton::KELO_BTN_DOWN, "2"},
        {'m', 310, 110, CKeloButton::KELO_BTN_OUT, "12"},
        {'u', 310, 110, CKeloButton::KELO_BTN_NORMAL, "1"}},
       0},
      {"the right and bottom edges are outside",
       {{'d', 179, 139, CKeloButton::KELO_BTN_DOWN, "2"}, {'u', 180, 139, CKeloButton::KELO_BTN_NORMAL, "1"}}, 0},
  };
  CKeloButton* ok = OpenButton();
  ASSERT_NE(ok, nullptr) << m_log.All();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Heard().clear();
    for (const Step& s : c.steps) {
      if (s.kind == 'd') Down(s.x, s.y);
      if (s.kind == 'm') Move(s.x, s.y);
      if (s.kind == 'u') Up(s.x, s.y);
      EXPECT_EQ(ok->GetPressState(), s.state) << s.kind << " " << s.x;
      EXPECT_EQ(Look(ok), s.look) << s.kind << " " << s.x;
    }
    EXPECT_EQ(Heard(), Strings(c.clicks, "click:ok"));
    EXPECT_EQ(m_host->GetCapture(), nullptr);
  }
}

TEST_F(Buttons, APressTakenAwayEndsWithoutAClick) {
  CKeloButton* ok = OpenButton();
  ASSERT_NE(ok, nullptr);
  Down(110, 110);
  ASSERT_EQ(m_host->GetCapture(), ok);
  // Another layer takes the capture: the button hears OnCancelMode.
  Layer(u"other")->SetCapture();
  EXPECT_EQ(ok->GetPressState(), CKeloButton::KELO_BTN_NORMAL);
  EXPECT_EQ(Look(ok), "1");
  Layer(u"other")->ReleaseCapture();
  Up(110, 110);  // lands on the button, which no longer holds a press
  EXPECT_TRUE(Heard().empty()) << Heard()[0];
}

TEST_F(Buttons, MissingLooksLeaveTheStyleAsItWas) {
  // Only "style": pressing and sliding change nothing of the look, a click still comes.
  CKeloButton* ok = OpenButton(R"(style="up")");
  ASSERT_NE(ok, nullptr);
  m_log.Clear();
  Down(110, 110);
  Move(250, 110);
  Move(110, 110);
  EXPECT_EQ(Look(ok), "1");
  Up(110, 110);
  EXPECT_EQ(Heard(), Strings{"click:ok"});
  EXPECT_FALSE(m_log.Has("Can not load style")) << m_log.All();

  // Back inside without a down style: the normal look returns from the focus look.
  ok->SetFocusStyleName(u"out");
  Down(110, 110);
  Move(250, 110);
  EXPECT_EQ(Look(ok), "12");
  Move(110, 110);
  EXPECT_EQ(Look(ok), "1");
  Up(110, 110);
}

TEST_F(Buttons, AClickHandlerMayDeleteTheButton) {
  CKeloButton* ok = OpenButton();
  ASSERT_NE(ok, nullptr);
  m_dlg->onClick = [&](CKeloLayer* p) { m_host->GetLayerCtrl()->DeleteLayer(p); };
  Down(110, 110);
  Up(110, 110);  // under the sanitizers, any use of the deleted button fails here
  EXPECT_EQ(Heard(), Strings{"click:ok"});
  EXPECT_EQ(Layer(u"ok"), nullptr);
  EXPECT_EQ(m_host->GetCapture(), nullptr);
}

// The touch keys lie below the 480 x 272 picture: a screen of a taller panel.
TEST_F(Buttons, PressesOnTouchKeyZonesSignalTheirCodeInTestModeOnly) {
  platform::Event event = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
  ASSERT_TRUE(event);
  ASSERT_NE(Open(R"(<layer type="CKeloButton" name="panel" style="panel"/>)",
                 R"(<panel><position rect="0 0 800 480"/></panel>)", {0, 0, 800, 480}),
            nullptr);
  struct Case {
    uint8_t mode;
    int32_t x, y;
    uint32_t code;  // 0: nothing signalled
  } cases[] = {
      {1, 286, 431, 1}, {1, 494, 469, 1}, {2, 390, 450, 1}, {1, 285, 450, 0}, {1, 495, 450, 0},
      {1, 513, 431, 2}, {2, 721, 469, 2}, {1, 722, 450, 0}, {1, 600, 430, 0}, {1, 600, 470, 0},
      {1, 51, 421, 3},  {2, 277, 469, 3}, {1, 50, 450, 0},  {1, 278, 450, 0}, {1, 100, 420, 0},
      {0, 300, 450, 0}, {3, 300, 450, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
    event.Reset();
    event.SetData(99);
    KeloSetTouchKeyMode(c.mode);
    Down(c.x, c.y);
    Up(c.x, c.y);
    if (c.code == 0) {
      EXPECT_FALSE(event.IsSet());
      EXPECT_EQ(event.GetData(), 99u);
    } else {
      EXPECT_TRUE(event.IsSet());
      EXPECT_EQ(event.GetData(), c.code);
    }
  }
}

TEST_F(Buttons, TouchKeyWithoutTheEventIsLoggedAndThePressGoesOn) {
  ASSERT_NE(Open(R"(<layer type="CKeloButton" name="panel" style="panel"/>)",
                 R"(<panel><position rect="0 0 800 480"/></panel>)", {0, 0, 800, 480}),
            nullptr);
  KeloSetTouchKeyMode(1);
  Down(300, 450);
  Up(300, 450);
  EXPECT_TRUE(m_log.Has("QMV_TOUCHKEY_EVENT is not open")) << m_log.All();
  EXPECT_EQ(Heard(), Strings{"click:panel"});
}

// ---- Statics ----------------------------------------------------------------------

TEST_F(Buttons, TwoTapsOnAStaticMakeADoubleTapOnlyWithinTheTimeAndDistance) {
  struct Case {
    uint32_t gap;  // ms from the first press to the second
    int32_t dx, dy;
    Strings heard;
  } cases[] = {
      {250, 5, 0, {"sdown:st", "sup:st", "sdbl:st", "sup:st"}},
      {299, 7, 7, {"sdown:st", "sup:st", "sdbl:st", "sup:st"}},
      {300, 0, 0, {"sdown:st", "sup:st", "sdown:st", "sup:st"}},
      {350, 5, 0, {"sdown:st", "sup:st", "sdown:st", "sup:st"}},
      {100, 8, 0, {"sdown:st", "sup:st", "sdown:st", "sup:st"}},
      {100, 0, -8, {"sdown:st", "sup:st", "sdown:st", "sup:st"}},
  };
  ASSERT_NE(OpenButton(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gap) + " ms, " + std::to_string(c.dx) + "," + std::to_string(c.dy));
    Advance(1000);  // apart from the case before
    Heard().clear();
    Down(120, 220);
    Advance(40);
    Up(120, 220);
    Advance(c.gap - 40);
    Down(120 + c.dx, 220 + c.dy);
    Up(120 + c.dx, 220 + c.dy);
    EXPECT_EQ(Heard(), c.heard);
  }
  // A third quick tap after a double tap starts over.
  Advance(1000);
  Heard().clear();
  for (int i = 0; i < 3; ++i) {
    Down(120, 220);
    Up(120, 220);
    Advance(50);
  }
  EXPECT_EQ(Heard(), (Strings{"sdown:st", "sup:st", "sdbl:st", "sup:st", "sdown:st", "sup:st"}));
}

TEST_F(Buttons, APressHeldTooLongIsNotTheFirstHalfOfADoubleTap) {
  ASSERT_NE(OpenButton(), nullptr);
  CKeloStatic* st = Layer<CKeloStatic>(u"st");
  Down(120, 220);
  EXPECT_TRUE(st->IsPressed());
  Move(125, 222);
  Advance(250);
  Up(120, 220);
  EXPECT_FALSE(st->IsPressed());
  Advance(100);  // 350 ms after the first press
  Down(120, 220);
  Up(120, 220);
  EXPECT_EQ(Heard(), (Strings{"sdown:st", "smove:st", "sup:st", "sdown:st", "sup:st"}));
}

}  // namespace
