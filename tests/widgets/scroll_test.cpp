// Scroll bars: thumb geometry and positions on a 200-pixel track, the bar that
// hides when everything fits, thumb drags with their notification rate, track
// taps, arrow buttons with their repeat, and the thumb's stretched middle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeloBitmap.h"
#include "KeloScroll.h"
#include "platform/os/clock.h"
#include "tests/widgets/widget_fixture.h"

using widget_test::CWidgetRecDlg;
KELO_DYNCREATE_BEGIN(CWidgetRecDlg, CKeloDlg)
KELO_DYNCREATE_END(CWidgetRecDlg)

namespace {

using kelo_test::k565;
using widget_test::Heard;
using widget_test::Strings;

// "hbar": a horizontal bar with a 200-pixel track at x 100..300.
// "vbar": a vertical bar, track y 40..240 at x 400, arrows above and below.
// "jump": a vertical bar whose track places the thumb where it is tapped.
// "fit": a horizontal bar that hides while everything fits.
constexpr const char* kBars = R"(
  <layer type="CKeloScroll" name="hbar" scroll-type="h">
    <layer type="CKeloScrPage" name="page" style="hpage"/>
    <layer type="CKeloScrThumb" name="thumb" style="hthumb"/>
  </layer>
  <layer type="CKeloScroll" name="vbar" scroll-type="V">
    <layer type="CKeloScrPage" name="page" style="vpage"/>
    <layer type="CKeloScrThumb" name="thumb" style="vthumb" drag.style="vthumbdrag"/>
    <layer type="CKeloScrBtn" name="up" style="up"/>
    <layer type="CKeloScrBtn" name="down" style="down" down.style="downpressed"/>
  </layer>
  <layer type="CKeloScroll" name="jump" scroll-type="v">
    <layer type="CKeloScrPage" name="page" style="jpage" click="POS"/>
    <layer type="CKeloScrThumb" name="thumb" style="jthumb"/>
    <layer type="CKeloScrBtn" name="down" style="jdown" step="page"/>
  </layer>
  <layer type="CKeloScroll" name="fit" scroll-type="H" auto-hide="true">
    <layer type="CKeloScrPage" name="page" style="fpage"/>
    <layer type="CKeloScrThumb" name="thumb" style="fthumb"/>
  </layer>)";
constexpr const char* kBarStyles = R"(
  <hpage><position rect="100 200 200 20"/></hpage>
  <hthumb><position rect="100 200 20 20"/></hthumb>
  <vpage><position rect="400 40 20 200"/></vpage>
  <vthumb><position rect="400 40 20 20"/><text res-id="1"/></vthumb>
  <vthumbdrag><position rect="0 0 5 5"/><text res-id="2"/></vthumbdrag>
  <up><position rect="400 20 20 20"/></up>
  <down><position rect="400 240 20 20"/><text res-id="1"/></down>
  <downpressed><position rect="400 240 20 20"/><text res-id="2"/></downpressed>
  <jpage><position rect="440 40 20 200"/></jpage>
  <jthumb><position rect="440 40 20 20"/></jthumb>
  <jdown><position rect="440 240 20 20"/></jdown>
  <fpage><position rect="100 240 200 20"/></fpage>
  <fthumb><position rect="100 240 20 20"/></fthumb>)";

KeloScrollInfo Info(int32_t nMin, int32_t nMax, uint32_t nPage, int32_t nPos) {
  KeloScrollInfo si;
  si.nMin = nMin;
  si.nMax = nMax;
  si.nPage = nPage;
  si.nPos = nPos;
  return si;
}

class Scrolls : public widget_test::WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    ASSERT_NE(Open(kBars, kBarStyles), nullptr) << m_log.All();
  }
  CKeloScroll* Bar(const char16_t* name) { return Layer<CKeloScroll>(name); }
  CKeloScrThumb* Thumb(const char16_t* bar) { return Bar(bar)->GetThumb(); }

  // Dispatches the window's messages (timers included) for ms of real time, or
  // until done() holds.
  template <class F>
  static void PumpUntil(uint32_t ms, F done) {
    const uint32_t end = platform::GetTickCount() + ms;
    platform::MSG m;
    while (!done() && static_cast<int32_t>(end - platform::GetTickCount()) > 0) {
      while (platform::PeekMessage(&m, nullptr, platform::PM_REMOVE)) platform::DispatchMessage(&m);
      platform::Sleep(1);
    }
  }
};

TEST_F(Scrolls, ThumbLengthPlaceAndPositionOnA200PixelTrack) {
  struct Case {
    int32_t nMin, nMax;
    uint32_t nPage;
    int32_t nPos;
    int32_t width, offset;  // thumb, from the track's left edge
    bool proportional;
    int32_t clampedPos, thumbPos;
  } cases[] = {
      {0, 99, 10, 45, 20, 90, true, 45, 45},
      {0, 99, 10, 0, 20, 0, true, 0, 0},
      {0, 99, 10, 90, 20, 180, true, 90, 90},
      {0, 99, 10, 200, 20, 180, true, 90, 90},  // clamped to the last page
      {0, 99, 10, -5, 20, 0, true, 0, 0},
      // A proportional length of 2 is below 20: the thumb keeps 20 and the fixed rule places it.
      {0, 99, 1, 45, 20, 81, false, 45, 45},  // read back rounded, as placed
      {0, 99, 1, 99, 20, 180, false, 99, 99},
      {0, 9, 5, 3, 100, 60, true, 3, 3},
      {0, 2, 1, 1, 67, 67, true, 1, 1},  // 66.7 rounds up
  };
  CKeloScroll* bar = Bar(u"hbar");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nMax) + "/" + std::to_string(c.nPage) + " at " + std::to_string(c.nPos));
    bar->SetScrollInfo(Info(c.nMin, c.nMax, c.nPage, c.nPos), true);
    const KeloRect t = Thumb(u"hbar")->GetWindowRect();
    EXPECT_EQ(t.Width(), c.width);
    EXPECT_EQ(t.Height(), 20);
    EXPECT_EQ(t.left - 100, c.offset);
    EXPECT_EQ(bar->IsProportional(), c.proportional);
    EXPECT_EQ(bar->GetScrollInfo().nPos, c.clampedPos);
    EXPECT_EQ(bar->GetThumbPos(), c.thumbPos);
    EXPECT_TRUE(bar->IsLayerShow());
    EXPECT_TRUE(bar->IsLayerEnabled());
  }
}

TEST_F(Scrolls, ABarWhoseContentFitsHidesAndTakesNoInput) {
  CKeloScroll* bar = Bar(u"fit");
  bar->SetScrollInfo(Info(0, 9, 10, 0), true);
  EXPECT_FALSE(bar->IsLayerShow());
  EXPECT_FALSE(bar->IsLayerEnabled());
  EXPECT_EQ(Thumb(u"fit")->GetWindowRect().Width(), 0);
  Down(200, 250);
  Up(200, 250);
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(m_host->GetLayerCtrl()->HitTest(200, 250), nullptr);

  // More content than a page: shown and touchable again.
  bar->SetScrollInfo(Info(0, 19, 10, 0), true);
  EXPECT_TRUE(bar->IsLayerShow());
  EXPECT_EQ(Thumb(u"fit")->GetWindowRect().Width(), 100);
  Down(250, 250);
  EXPECT_EQ(Heard(), Strings{"hpageright:fit"});

  // Without auto-hide the bar stays on screen, disabled.
  Bar(u"hbar")->SetScrollInfo(Info(0, 0, 100, 0), true);
  EXPECT_TRUE(Bar(u"hbar")->IsLayerShow());
  EXPECT_FALSE(Bar(u"hbar")->IsLayerEnabled());
}

TEST_F(Scrolls, ADraggedThumbTracksAtMostEvery100MsAndReportsItsPlaceOnRelease) {
  CKeloScroll* bar = Bar(u"vbar");
  bar->SetScrollInfo(Info(0, 99, 10, 0), true);
  CKeloScrThumb* thumb = Thumb(u"vbar");
  ASSERT_EQ(thumb->GetWindowRect(), (KeloRect{400, 40, 420, 60}));
  Down(410, 50);
  EXPECT_TRUE(thumb->IsDragging());
  // The drag look is on, the thumb stays where it was.
  EXPECT_EQ(widget_test::U8(thumb->GetStyle().GetTextID()), "2");
  EXPECT_EQ(thumb->GetWindowRect(), (KeloRect{400, 40, 420, 60}));
  struct Step {
    uint32_t after;  // ms since the step before
    int32_t y;       // pointer
    int32_t top;     // thumb top afterwards
    bool tracked;
  } steps[] = {
      {10, 60, 50, true},    // the first move reports at once
      {50, 70, 60, false},   // 50 ms later: too soon
      {50, 80, 70, true},    // 100 ms after the last report
      {100, 80, 70, false},  // no movement, nothing to report
      {10, 79, 69, true},    // one pixel back, 110 ms after the last report
      {100, 79, 69, false},  // the same place again
      {0, 500, 220, true},   // clamped at the far end of the track
      {150, 600, 220, false},
      {0, -300, 40, true},   // clamped at the near end
      {50, -290, 50, false},
  };
  int tracks = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.y);
    Advance(s.after);
    Move(405, s.y);
    EXPECT_EQ(thumb->GetWindowRect().top, s.top);
    if (s.tracked) ++tracks;
    EXPECT_EQ(static_cast<int>(Heard().size()), tracks);
  }
  Heard().clear();
  Up(405, 145);  // 435 pixels on from -290: clamped at the far end
  EXPECT_EQ(Heard(), Strings{"vthumbpos:vbar"});
  EXPECT_FALSE(thumb->IsDragging());
  EXPECT_EQ(thumb->GetWindowRect(), (KeloRect{400, 220, 420, 240}));
  EXPECT_EQ(widget_test::U8(thumb->GetStyle().GetTextID()), "1");
  EXPECT_EQ(bar->GetThumbPos(), 90);
}

TEST_F(Scrolls, ACancelledDragEndsQuietlyWhereItWas) {
  Bar(u"vbar")->SetScrollInfo(Info(0, 99, 10, 0), true);
  CKeloScrThumb* thumb = Thumb(u"vbar");
  Down(410, 50);
  Move(410, 100);
  Heard().clear();
  Layer(u"up")->SetCapture();  // takes the capture away from the thumb
  Layer(u"up")->ReleaseCapture();
  EXPECT_FALSE(thumb->IsDragging());
  EXPECT_EQ(thumb->GetWindowRect().top, 90);
  EXPECT_EQ(widget_test::U8(thumb->GetStyle().GetTextID()), "1");
  EXPECT_TRUE(Heard().empty());
}

TEST_F(Scrolls, TrackTapsPageTowardsTheTapOrPlaceTheThumb) {
  Bar(u"vbar")->SetScrollInfo(Info(0, 99, 10, 45), true);  // thumb at 130..150
  Bar(u"jump")->SetScrollInfo(Info(0, 99, 10, 0), true);
  struct Case {
    int32_t x, y;
    const char* heard;
  } cases[] = {
      {410, 200, "vpagedown:vbar"},
      {410, 60, "vpageup:vbar"},
      {410, 140, "vthumbpos:vbar"},  // on the thumb: a drag without movement
      {450, 150, "vthumbpos:jump"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heard);
    Heard().clear();
    Down(c.x, c.y);
    Up(c.x, c.y);
    EXPECT_EQ(Heard(), Strings{c.heard});
  }
  // The tapped place became the thumb's top, and it stands for its position.
  EXPECT_EQ(Thumb(u"jump")->GetWindowRect().top, 150);
  EXPECT_EQ(Bar(u"jump")->GetThumbPos(), 55);
  // A tap below the last place is clamped to the end of the track.
  Down(450, 235);
  EXPECT_EQ(Thumb(u"jump")->GetWindowRect().top, 220);
}

TEST_F(Scrolls, ArrowsStepAtOnceThenAfter500MsThenEvery60Ms) {
  Bar(u"vbar")->SetScrollInfo(Info(0, 99, 10, 0), true);
  Bar(u"jump")->SetScrollInfo(Info(0, 99, 10, 0), true);
  auto* down = Layer<CKeloScrBtn>(u"down");
  Down(410, 250);
  EXPECT_EQ(Heard(), Strings{"vlinedown:vbar"});
  EXPECT_EQ(widget_test::U8(down->GetStyle().GetTextID()), "2");
  // The real timers: nothing more before 500 ms, then steps 60 ms apart.
  const uint32_t start = platform::GetTickCount();
  PumpUntil(3000, [] { return Heard().size() >= 2; });
  EXPECT_GE(platform::GetTickCount() - start, 490u);
  PumpUntil(3000, [] { return Heard().size() >= 5; });
  EXPECT_GE(platform::GetTickCount() - start, 490u + 3 * 58u);
  ASSERT_EQ(Heard(), Strings(5, "vlinedown:vbar"));
  EXPECT_TRUE(down->IsRepeating());
  Up(410, 250);
  EXPECT_FALSE(down->IsPressed());
  EXPECT_FALSE(down->IsRepeating());
  EXPECT_EQ(widget_test::U8(down->GetStyle().GetTextID()), "1");
  PumpUntil(200, [] { return false; });
  EXPECT_EQ(Heard().size(), 5u);

  // A page arrow of another bar; "up" by its name.
  Heard().clear();
  Down(450, 250);
  Up(450, 250);
  Down(410, 30);
  Layer(u"down")->SetCapture();  // cancels the held arrow
  Layer(u"down")->ReleaseCapture();
  EXPECT_FALSE(Layer<CKeloScrBtn>(u"up")->IsPressed());
  EXPECT_EQ(Heard(), (Strings{"vpagedown:jump", "vlineup:vbar"}));
}

TEST_F(Scrolls, TheThumbKeepsItsEndCapsAtAnyLength) {
  const auto solid = [](uint16_t c) { return [c](int, int) { return c; }; };
  m_engine.Bitmap("capa.conf", kelo_test::Bmp565(4, 20, solid(k565(255, 0, 0))));
  m_engine.Bitmap("capb.conf", kelo_test::Bmp565(4, 20, solid(k565(0, 0, 255))));
  m_engine.Bitmap("mid.conf", kelo_test::Bmp565(2, 20, solid(k565(0, 255, 0))));
  m_host->DestroyWindow();
  m_host = std::make_unique<CKeloRealWnd>();
  ASSERT_NE(Open(R"(<layer type="CKeloScroll" name="hbar" scroll-type="h">
                      <layer type="CKeloScrPage" name="page" style="hpage"/>
                      <layer type="CKeloScrThumb" name="thumb" style="capped"/>
                    </layer>)",
                 R"(<hpage><position rect="100 200 200 20"/><background color="0x000000"/></hpage>
                    <capped><position rect="100 200 20 20"/><background>
                      <a name="fix_1" id="capa.conf" align="left"/>
                      <b name="fix_2" id="capb.conf" align="right"/>
                      <c name="var" id="mid.conf"/>
                    </background></capped>)"),
            nullptr);
  Bar(u"hbar")->SetScrollInfo(Info(0, 9, 5, 0), true);  // a 100-pixel thumb at 100..200
  std::unique_ptr<CKeloGenericBitmap> shot = m_host->GetCurWndBmp();
  ASSERT_NE(shot, nullptr);
  struct Probe {
    int32_t x;
    uint16_t colour;
  } probes[] = {{100, k565(255, 0, 0)}, {103, k565(255, 0, 0)}, {104, k565(0, 255, 0)}, {150, k565(0, 255, 0)},
                {195, k565(0, 255, 0)}, {196, k565(0, 0, 255)}, {199, k565(0, 0, 255)}, {200, 0}};
  for (const Probe& p : probes) EXPECT_EQ(kelo_test::Pixel(*shot, p.x, 210), p.colour) << p.x;
}

}  // namespace

namespace {

// A bar keeps its page and thumb only while they are its children: one taken
// away or deleted is never used again, and one put in its place is found.
TEST_F(Scrolls, APartTakenAwayOrDeletedIsNeverUsedAgain) {
  CKeloScroll* bar = Bar(u"vbar");
  CKeloScrThumb* thumb = bar->GetThumb();
  ASSERT_NE(thumb, nullptr);
  ASSERT_NE(bar->GetPage(), nullptr);
  CKeloLayerCtrl* ctrl = m_host->GetLayerCtrl();
  ASSERT_TRUE(ctrl->DeleteLayer(thumb));
  EXPECT_EQ(bar->GetThumb(), nullptr);
  bar->SetScrollInfo(Info(0, 100, 10, 50), true);  // nothing to place
  CKeloLayer* page = bar->GetPage();
  ASSERT_TRUE(bar->RemoveChild(page));
  EXPECT_EQ(bar->GetPage(), nullptr);
  ASSERT_TRUE(ctrl->DeleteLayer(page));
  // A new thumb takes the old one's place.
  CKeloLayer* fresh = ctrl->CreateLayer(bar, u"CKeloScrThumb", u"thumb");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(bar->GetThumb(), fresh);
}

}  // namespace
