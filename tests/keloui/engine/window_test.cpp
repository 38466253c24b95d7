// Host windows on the headless display: modal loops, input routing, capture,
// layer timers and messages, painting of dirty rectangles, language changes,
// window animations and the stale-input filter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KeloWndAnimate.h"
#include "inner/TqGVar.h"
#include "inner/TqIgnoreMsg.h"
#include "platform/os/clock.h"
#include "platform/display/display.h"
#include "tests/keloui/engine/layer_fixture.h"

using kelo_test::CRecDlg;
using kelo_test::CRecLayer;

// These registrations let the type names CRecLayer and CRecDlg in the screen files create the
// recording classes.
KELO_DYNCREATE_BEGIN(CRecLayer, CKeloLayer)
KELO_DYNCREATE_END(CRecLayer)
KELO_DYNCREATE_BEGIN(CRecDlg, CKeloDlg)
KELO_DYNCREATE_END(CRecDlg)

namespace {

using kelo_test::Draws;
using kelo_test::Events;
using kelo_test::U8;
using Strings = std::vector<std::string>;

// Records what the host window painted.
class CPaintLog : public CKeloRealWnd {
 public:
  // Records each rectangle about to be painted, while PaintWnd counts whole pictures and then
  // paints as the base class does.
  void OnBeforePaint(CKeloGenericBitmap*, const KeloRect& rect) override { paints.push_back(rect); }
  bool PaintWnd(CKeloGenericBitmap* pBitmap) override {
    ++frames;
    return CKeloRealWnd::PaintWnd(pBitmap);
  }
  std::vector<KeloRect> paints;
  int frames = 0;  // whole pictures shown (animation frames)
};

// Screen "Two": a full-screen dialog with layers L (left) and R (right), and
// screen "Over": a dialog with one small layer "o" and no rectangle of its own.
constexpr const char* kTwoDlg = R"(<d><body type="CRecDlg" name="two" windowrect="0 0 480 272" style="full">
  <l type="CRecLayer" name="L" style="left" taborder="1"/>
  <l type="CRecLayer" name="R" style="right"/></body></d>)";
// "left" shows white text id 1. The animate section gives 3 frames of blend when shown and 2
// frames of "go down" when ended, which is where the animation test's 3 + 2 comes from.
constexpr const char* kTwoStyle = R"(<s><style>
  <full><position rect="0 0 480 272"/><background color="0x000000"/></full>
  <left><position rect="10 10 100 100"/><background color="0xFF0000"/><text res-id="1" color="0xFFFFFF"/></left>
  <right><position rect="200 10 100 100"/><background color="0x0000FF"/></right>
</style><animate><in type="CKeloBlendAni" frame-count="3" frame-length="1"/>
  <out type="CKeloGoAni" frame-count="2" frame-length="1" direction="down"/></animate></s>)";
constexpr const char* kOverDlg = R"(<d><body type="CRecDlg" name="over">
  <l type="CRecLayer" name="o" style="o"/></body></d>)";
// "o" spans 400 to 420 and 200 to 220, so a touch at 405,205 hits it.
constexpr const char* kOverStyle = R"(<s><style><o><position rect="400 200 20 20"/></o></style></s>)";

class HostWindow : public kelo_test::ScreenFixture {
 protected:
  // The headless display is set up once, before any test creates a window.
  static void SetUpTestSuite() { platform::InitDisplay("headless"); }
  void SetUp() override {
    ScreenFixture::SetUp();
    // The stale-input filter is global, so this drops entries left by an earlier test that could
    // otherwise swallow this test's touches.
    TqGVar().GetCTqIgnoreMsg().Clear();
    m_engine.Screen("Two", kTwoDlg, kTwoStyle);
    m_engine.Screen("Over", kOverDlg, kOverStyle);
    m_host = std::make_unique<CPaintLog>();
    // A full-screen popup that every posted message is aimed at through m_hwnd.
    ASSERT_TRUE(m_host->Create(platform::WS_POPUP | platform::WS_VISIBLE, {0, 0, 480, 272}, nullptr));
    m_hwnd = m_host->GetSafeHwnd();
  }
  void TearDown() override {
    ScreenFixture::TearDown();
    // Messages still queued are dispatched while the host window exists.
    Pump();
    m_host->DestroyWindow();
  }
  CPaintLog* Host() { return static_cast<CPaintLog*>(m_host.get()); }
  // Dispatches whatever comes within ms, through the stale-input filter.
  static void Pump(uint32_t ms = 0) {
    // The loop runs at least once, so ms = 0 drains the queue a single time. The signed difference
    // keeps working when the tick count wraps: end = 5 and now = 0xFFFFFFFE give 7 and the loop
    // goes on.
    const uint32_t end = platform::GetTickCount() + ms;
    platform::MSG m;
    do {
      while (platform::PeekMessage(&m, nullptr, platform::PM_REMOVE)) {
        // Messages the filter rejects are neither translated nor dispatched.
        if (TqIgnoreMsgFilter(m)) continue;
        platform::TranslateMessage(&m);
        platform::DispatchMessage(&m);
      }
      // Sleeps only when asked to wait, so Pump() returns as soon as the queue is empty.
      if (ms) platform::Sleep(1);
    } while (static_cast<int32_t>(end - platform::GetTickCount()) > 0);
  }
  void Post(uint32_t msg, int x, int y) {
    // wParam marks the left button as down, and lParam carries x and y.
    platform::PostMessage(m_hwnd, msg, platform::MK_LBUTTON, platform::MakeLParam(x, y));
  }
  CRecDlg* OpenRec(const char* name) { return static_cast<CRecDlg*>(Open(name)); }
  // A modal run of a created screen that ends itself after a while at the latest.
  static void Guard(CRecDlg* dlg) { dlg->SetTimer(99, 3000); }

  HWND m_hwnd = nullptr;
};

TEST_F(HostWindow, NestedModalLoopsEndFromTimersInOrder) {
  // The hooks are set after CreateDlg, so the init hook runs only when DoModal starts the dialog.
  CRecDlg* outer = static_cast<CRecDlg*>(Ctrl()->CreateDlg(u"Two"));
  ASSERT_NE(outer, nullptr);
  int32_t innerCode = 0;
  bool outerDisabledMeanwhile = false;
  outer->initHook = [](CRecDlg* d) {
    Guard(d);
    d->SetTimer(1, 5);
  };
  outer->timerHook = [&](CRecDlg* d, uint32_t id) {
    if (id == 99) d->EndDialog(-99);
    if (id != 1) return;
    // Killing timer 1 first keeps it from firing again while the inner loop runs and opening a
    // second inner dialog.
    d->KillTimer(1);
    auto* inner = static_cast<CRecDlg*>(Ctrl()->CreateDlg(u"Over"));
    inner->initHook = [&](CRecDlg* in) {
      Guard(in);
      in->SetTimer(2, 5);
      // This is evaluated inside the inner init hook, while the inner dialog is on top.
      outerDisabledMeanwhile = !d->IsLayerEnabled() && Ctrl()->GetTopDlg() == in;
    };
    inner->timerHook = [](CRecDlg* in, uint32_t id2) { in->EndDialog(id2 == 2 ? 7 : -99); };
    innerCode = inner->DoModal();
    Ctrl()->DeleteLayer(inner);
    // The outer loop ends once this message has been handled.
    EXPECT_TRUE(d->EndDialog(5));
    EXPECT_FALSE(d->EndDialog(6));  // not running any more
    d->Note("after");
  };
  EXPECT_EQ(outer->DoModal(), 5);
  EXPECT_EQ(innerCode, 7);
  EXPECT_TRUE(outerDisabledMeanwhile);
  EXPECT_TRUE(outer->IsLayerEnabled());
  EXPECT_EQ(outer->GetParent(), nullptr);
  // After its loop ends, the outer dialog is out of the tree but still exists until it is deleted
  // below.
  EXPECT_EQ(Ctrl()->RootLayer()->GetChildCount(), 0);
  Strings timers;
  for (const std::string& e : Events())
    if (e.find("timer") != std::string::npos || e == "two:after") timers.push_back(e);
  // The order proves the inner loop ran inside the outer timer handler and returned before "after"
  // was noted.
  EXPECT_EQ(timers, (Strings{"two:timer1", "over:timer2", "two:after"}));
  Ctrl()->DeleteLayer(outer);
}

TEST_F(HostWindow, LayerTimersCarryTheLayerIdInTheLowWord) {
  CRecDlg* dlg = OpenRec("Two");
  ASSERT_NE(dlg, nullptr);
  CKeloLayer* l = Find(dlg, u"L");
  ASSERT_TRUE(l->SetTimer(5, 1));
  // The host timer exists under exactly that number.
  const uintptr_t hostId = (uintptr_t{5} << 16) | l->GetID();
  Pump(20);
  EXPECT_NE(std::find(Events().begin(), Events().end(), "L:timer5"), Events().end());
  // Killing the host timer directly succeeds; a layer timer id that was never set cannot be
  // killed.
  EXPECT_TRUE(platform::KillTimer(m_hwnd, hostId));
  EXPECT_FALSE(l->KillTimer(6));
  // A host timer whose low word is 0 reaches nobody.
  Events().clear();
  // wParam 0x00050000 has timer 5 in the high word but no layer id in the low word.
  platform::SendMessage(m_hwnd, platform::WM_TIMER, 0x00050000, 0);
  EXPECT_TRUE(Events().empty());
  // Deleting a layer stops its timers.
  ASSERT_TRUE(l->SetTimer(3, 1));
  const uintptr_t third = (uintptr_t{3} << 16) | l->GetID();
  Ctrl()->DeleteLayer(l);
  // The host timer is already gone once the layer is deleted.
  EXPECT_FALSE(platform::KillTimer(m_hwnd, third));
}

TEST_F(HostWindow, TouchesGoToTheCaptureHolderElseToTheTopmostLayer) {
  CRecDlg* dlg = OpenRec("Two");
  ASSERT_NE(dlg, nullptr);
  CKeloLayer* l = Find(dlg, u"L");
  CKeloLayer* r = Find(dlg, u"R");
  Events().clear();
  // 210,20 lies inside R (x 200 to 300, y 10 to 110), the topmost layer there.
  Post(platform::WM_LBUTTONDOWN, 210, 20);
  Post(platform::WM_LBUTTONUP, 211, 21);
  Pump();
  EXPECT_EQ(Events(), (Strings{"R:down(210,20)", "R:up(211,21)"}));

  Events().clear();
  // While L holds the capture, touches go to L even outside its rectangle.
  ASSERT_TRUE(l->SetCapture());
  Post(platform::WM_MOUSEMOVE, 250, 50);  // over R
  Post(platform::WM_LBUTTONUP, 470, 260);  // over no layer but the dialog
  Pump();
  EXPECT_EQ(Events(), (Strings{"L:move(250,50)", "L:up(470,260)"}));

  // A new holder takes it; the old one is told.
  Events().clear();
  ASSERT_TRUE(r->SetCapture());
  EXPECT_EQ(Events(), (Strings{"L:cancel"}));
  // The host window reports the layer that holds the capture.
  EXPECT_EQ(m_host->GetCapture(), r);
  // The window losing the platform capture takes it from the layer.
  Events().clear();
  // A second platform window takes the platform capture away from the host window.
  HWND other = platform::CreateWindowEx(0, u"KeloWnd", u"", platform::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
  platform::SetCapture(other);
  Pump();
  EXPECT_EQ(Events(), (Strings{"R:cancel"}));
  EXPECT_EQ(m_host->GetCapture(), nullptr);
  platform::ReleaseCapture();
  platform::DestroyWindow(other);

  // Disabling the holder releases the capture.
  ASSERT_TRUE(l->SetCapture());
  // Disabling the holder clears both the layer capture and the platform capture.
  l->EnableLayer(false);
  EXPECT_EQ(m_host->GetCapture(), nullptr);
  EXPECT_NE(platform::GetCapture(), m_hwnd);
}

TEST_F(HostWindow, TouchDownFocusesLayersWithATabOrder) {
  CRecDlg* dlg = OpenRec("Two");
  ASSERT_NE(dlg, nullptr);
  dlg->SetFocus(nullptr);
  Events().clear();
  // A touch down on R is delivered but does not move the focus.
  Post(platform::WM_LBUTTONDOWN, 250, 50);  // R has no tab order
  Pump();
  EXPECT_EQ(dlg->GetFocus(), nullptr);
  Post(platform::WM_LBUTTONDOWN, 50, 50);
  Pump();
  EXPECT_EQ(dlg->GetFocus(), Find(dlg, u"L"));
  // L takes the focus before its touch down is delivered.
  EXPECT_EQ(Events(), (Strings{"R:down(250,50)", "L:focus", "L:down(50,50)"}));
  // Keys go to the top dialog's focus layer.
  Events().clear();
  // 'A' is key 65, delivered to the focused layer L.
  platform::PostMessage(m_hwnd, platform::WM_KEYDOWN, 'A', 1);
  Pump();
  EXPECT_EQ(Events(), (Strings{"L:key65"}));
}

TEST_F(HostWindow, TabKeysWalkTheTabOrderBothWays) {
  // The layers are declared as c, a, b but ordered by taborder 1, 2, 3. The walk starts at a,
  // wraps from c back to a, and Shift+Tab steps back to c.
  m_engine.Screen("Tabs", R"(<d><body type="CRecDlg" name="tabs" windowrect="0 0 480 272">
      <l type="CRecLayer" name="c" taborder="3"/><l type="CRecLayer" name="a" taborder="1"/>
      <l type="CRecLayer" name="b" taborder="2"/></body></d>)", "<s/>");
  CRecDlg* dlg = OpenRec("Tabs");
  ASSERT_NE(dlg, nullptr);
  platform::SetForegroundWindow(m_hwnd);
  using K = platform::InputEvent::Kind;
  // The keys enter through platform input instead of being posted, so Shift's state is seen
  // together with Tab.
  auto key = [](K kind, uint32_t vk) { platform::InjectInput(platform::InputEvent{kind, 0, 0, false, vk}); };
  auto focus = [&] { return U8(dlg->GetFocus()->GetName()); };
  Strings seen{focus()};
  for (int i = 0; i < 3; ++i) {
    key(K::kKeyDown, platform::VK_TAB);
    key(K::kKeyUp, platform::VK_TAB);
    Pump(5);
    seen.push_back(focus());
  }
  key(K::kKeyDown, platform::VK_SHIFT);
  key(K::kKeyDown, platform::VK_TAB);
  key(K::kKeyUp, platform::VK_TAB);
  key(K::kKeyUp, platform::VK_SHIFT);
  Pump(5);
  seen.push_back(focus());
  EXPECT_EQ(seen, (Strings{"a", "b", "c", "a", "c"}));
}

TEST_F(HostWindow, AScreenOverAnotherTakesEveryTouch) {
  CRecDlg* below = static_cast<CRecDlg*>(Ctrl()->CreateDlg(u"Two"));
  ASSERT_NE(below, nullptr);
  below->initHook = [&](CRecDlg* d) {
    Guard(d);
    auto* over = static_cast<CRecDlg*>(Ctrl()->CreateDlg(u"Over"));
    over->initHook = [&](CRecDlg* o) {
      Guard(o);
      platform::Sleep(2);  // later than the end of the screen's "in" animation
      // This touch lands outside "Over"'s own layer but over L below, and it must go to the top
      // dialog's outside hook, not to L.
      Post(platform::WM_LBUTTONDOWN, 50, 50);  // over L of the screen below
      Post(platform::WM_LBUTTONDOWN, 405, 205);
    };
    over->outsideHook = [](CRecDlg* o) { o->Note("ending"); };
    over->timerHook = [](CRecDlg* o, uint32_t) { o->EndDialog(0); };
    // Ends once both touches were handled.
    over->SetTimer(1, 30);
    d->SetTimer(1, 20);
    d->timerHook = [this, over](CRecDlg* dd, uint32_t id) {
      if (id == 1) {
        dd->KillTimer(1);
        over->DoModal();
        Ctrl()->DeleteLayer(over);
        dd->EndDialog(0);
      } else {
        dd->EndDialog(-1);
      }
    };
  };
  below->DoModal();
  Strings touches;
  for (const std::string& e : Events())
    if (e.find("down") != std::string::npos || e.find("outside") != std::string::npos) touches.push_back(e);
  // L never receives the first touch; only the top screen's outside hook does.
  EXPECT_EQ(touches, (Strings{"over:outside(50,50)", "o:down(405,205)"}));
  Ctrl()->DeleteLayer(below);
}

TEST_F(HostWindow, RegisteredMessagesReachEveryRegisteredLayer) {
  CRecDlg* dlg = OpenRec("Two");
  ASSERT_NE(dlg, nullptr);
  CKeloLayer* l = Find(dlg, u"L");
  CKeloLayer* r = Find(dlg, u"R");
  const uint32_t msg = platform::WM_USER + 5;
  Events().clear();
  // The second registration succeeds, but L still receives the message only once.
  ASSERT_TRUE(l->RegisterMsg(msg));
  ASSERT_TRUE(l->RegisterMsg(msg));  // no duplicates
  ASSERT_TRUE(r->RegisterMsg(msg));
  // 1029 in the events is WM_USER + 5.
  EXPECT_EQ(platform::SendMessage(m_hwnd, msg, 7, 0), 8);  // the last layer's result
  EXPECT_EQ(Events(), (Strings{"L:msg1029,7", "R:msg1029,7"}));
  Events().clear();
  ASSERT_TRUE(l->UnRegisterMsg(msg));
  Ctrl()->DeleteLayer(r);  // unregisters itself
  // With no layer registered, the message reaches nobody and the result is 0.
  EXPECT_EQ(platform::SendMessage(m_hwnd, msg, 7, 0), 0);
  EXPECT_TRUE(Events().empty());
}

TEST_F(HostWindow, PaintingFollowsTheDirtyRectangle) {
  CRecDlg* dlg = OpenRec("Two");
  ASSERT_NE(dlg, nullptr);
  Pump();
  ASSERT_FALSE(Host()->paints.empty());
  // The first paint covers the whole window, as left, top, right, bottom.
  EXPECT_EQ(Host()->paints.back(), (KeloRect{0, 0, 480, 272}));
  Host()->paints.clear();
  Draws().clear();
  Find(dlg, u"R")->InvalidateRect(nullptr);
  Pump();
  ASSERT_EQ(Host()->paints.size(), 1u);
  // R at 200 10 100 100 gives the dirty rectangle 200,10 to 300,110.
  EXPECT_EQ(Host()->paints[0], (KeloRect{200, 10, 300, 110}));
  EXPECT_EQ(Draws(), (Strings{"R"}));  // opaque R covers the dirty part
  // A hidden layer asks for nothing; hiding it repaints its place.
  Host()->paints.clear();
  Find(dlg, u"R")->ShowLayer(false);
  Find(dlg, u"R")->InvalidateRect(nullptr);
  Pump();
  ASSERT_EQ(Host()->paints.size(), 1u);
  EXPECT_EQ(Host()->paints[0], (KeloRect{200, 10, 300, 110}));
  // The capture is 565 pixels, so 0 at (250, 50) means black.
  std::vector<uint16_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(platform::CaptureScreen(&px, &w, &h));
  EXPECT_EQ(px[static_cast<size_t>(50 * w + 250)], 0);  // the black dialog shows again
}

TEST_F(HostWindow, LayersCoveredByOpaqueOnesAskForNoRedraw) {
  CRecDlg* dlg = OpenRec("Two");
  ASSERT_NE(dlg, nullptr);
  Pump();
  CKeloLayer* r = Find(dlg, u"R");
  CKeloLayer* cover = Ctrl()->CreateLayer(dlg, u"CKeloLayer", u"cover");
  cover->GetStyle().GetBgColorCtrl().SetColor(0x00FFFFFF);
  // The cover spans x 190 to 390 and y 0 to 200, which encloses all of R (200 to 300, 10 to 110)
  // but none of L.
  cover->MoveLayer(190, 0, 200, 200, true);
  EXPECT_FALSE(Ctrl()->IsLayerDrawVisible(r));
  EXPECT_TRUE(Ctrl()->IsLayerDrawVisible(Find(dlg, u"L")));
  cover->GetStyle().GetBgColorCtrl().SetTransparent();
  EXPECT_TRUE(Ctrl()->IsLayerDrawVisible(r));
  // x 500 lies beyond the 480-pixel-wide window.
  r->MoveLayer(500, 10, 10, 10, true);  // outside the window
  EXPECT_FALSE(Ctrl()->IsLayerDrawVisible(r));
}

TEST_F(HostWindow, ALanguageChangeRetextsAndRepaintsEveryHostWindow) {
  CRecDlg* dlg = OpenRec("Two");
  ASSERT_NE(dlg, nullptr);
  Pump();
  // Counts white 565 pixels (0xFFFF) inside L's rectangle, where its white text is drawn.
  auto lit = [] {
    std::vector<uint16_t> px;
    int w = 0, h = 0;
    platform::CaptureScreen(&px, &w, &h);
    int n = 0;
    for (int y = 10; y < 110; ++y)
      for (int x = 10; x < 110; ++x) n += px[static_cast<size_t>(y * w + x)] == 0xFFFF;
    return n;
  };
  const int before = lit();
  EXPECT_GT(before, 0);
  m_engine.Language(1, "1=WWWWWW\n");
  Events().clear();
  ASSERT_TRUE(KeloChangeLanguage(u"language/lang1.ini", false));
  // Only L has a text id, so it is the only layer retexted.
  EXPECT_EQ(Events(), (Strings{"L:text=WWWWWW"}));
  Pump();
  EXPECT_GT(lit(), before);  // the longer text is on the screen
}

TEST_F(HostWindow, WindowAnimationsPlayEveryFrameAndDropTouchesMadeMeanwhile) {
  CRecDlg* dlg = static_cast<CRecDlg*>(Ctrl()->CreateDlg(u"Two"));
  ASSERT_NE(dlg, nullptr);
  // A touch queued before the animation is stale once it has played.
  Post(platform::WM_LBUTTONDOWN, 50, 50);
  dlg->initHook = [this](CRecDlg* d) {
    Guard(d);
    d->SetTimer(1, 20);
  };
  dlg->timerHook = [this](CRecDlg* d, uint32_t id) {
    if (id == 1) {
      d->KillTimer(1);
      // Runs once the animation is over (perhaps within its last millisecond):
      // a touch made a little later passes.
      platform::Sleep(2);
      Post(platform::WM_LBUTTONDOWN, 60, 60);
      d->SetTimer(2, 20);
    } else {
      d->EndDialog(0);
    }
  };
  Host()->frames = 0;
  dlg->DoModal();
  // Each frame is one PaintWnd call on the host.
  EXPECT_EQ(Host()->frames, 3 + 2);  // "in", then "out"
  Strings downs;
  for (const std::string& e : Events())
    if (e.find("down") != std::string::npos) downs.push_back(e);
  // Only the touch made after the animation reaches L at 60,60.
  EXPECT_EQ(downs, (Strings{"L:down(60,60)"}));
  Ctrl()->DeleteLayer(dlg);
}

TEST_F(HostWindow, PlayNeedsApplyAndSkipsDisabledAnimations) {
  CKeloBlendAni blend;
  CKeloWndAnimate* list[1] = {&blend};
  // Play is refused because Apply was not called first.
  EXPECT_FALSE(m_host->Play(list, 1, false));
  EXPECT_TRUE(m_log.Has("CKeloRealWnd::Play failed, please make sure the previous Apply return TRUE"));
  Host()->frames = 0;
  ASSERT_TRUE(m_host->Apply(nullptr));
  blend.Enable(false);
  // A disabled animation plays no frame, yet Play still succeeds.
  EXPECT_TRUE(m_host->Play(list, 1, false));
  EXPECT_EQ(Host()->frames, 0);
  EXPECT_FALSE(m_host->Play(list, 1, false));  // each Play needs its own Apply
  // A "from" picture must have the window's size.
  CKelo565Bitmap small;
  // 10 by 10 does not match the 480 by 272 window.
  ASSERT_TRUE(small.CreateDIB(10, 10));
  m_log.Clear();
  EXPECT_FALSE(m_host->Apply(&small));
  EXPECT_TRUE(m_log.Has("the size of pFromBitmap does not match the window rect size"));
}

TEST_F(HostWindow, HueOffsetTurnsWhatTheWindowShows) {
  CRecDlg* dlg = OpenRec("Two");
  ASSERT_NE(dlg, nullptr);
  // The hue offset is static, so it is reset right after the paint to keep other tests from
  // inheriting it.
  CKeloRealWnd::SetHueOffset(120);
  m_host->InvalidateRect(nullptr);
  Pump();
  CKeloRealWnd::SetHueOffset(0);
  std::vector<uint16_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(platform::CaptureScreen(&px, &w, &h));
  const uint16_t shown = px[static_cast<size_t>(100 * w + 100)];  // red L turned green
  // In the 565 word, red (top 5 bits) and blue (low 5 bits) are near 0 and green (6 bits) is near
  // its maximum of 63.
  EXPECT_LE(shown >> 11, 1);
  EXPECT_GE((shown >> 5) & 63, 60);
  EXPECT_LE(shown & 31, 1);
  // The window bitmap keeps the colours as drawn; the hue offset changes only what is shown.
  EXPECT_EQ(kelo_test::Pixel(*m_host->GetWndBitmap(), 100, 100), kelo_test::k565(255, 0, 0));  // as drawn
}

TEST_F(HostWindow, DestroyingTheWindowEndsAndDeletesAModelessDialog) {
  CRecDlg* dlg = OpenRec("Two");
  ASSERT_NE(dlg, nullptr);
  // The dialog and its two layers plus one more layer.
  EXPECT_EQ(Ctrl()->GetLayerCount(), 4);
  m_host->DestroyWindow();
  // Destroying the window deletes the modeless dialog and its layers, leaving the one layer that
  // was there before.
  EXPECT_EQ(Ctrl()->GetLayerCount(), 1);
  EXPECT_FALSE(m_log.Has("not closed normally")) << m_log.All();
}

TEST(StaleInput, TouchesUpToTheRecordedTimeAreDroppedOnce) {
  CTqIgnoreMsg filter;
  // The handles are never created; they serve only as keys for the filter.
  auto* a = reinterpret_cast<HWND>(0x10);
  auto* b = reinterpret_cast<HWND>(0x20);
  auto msg = [](HWND h, uint32_t m, uint32_t t) {
    platform::MSG x;
    x.hwnd = h;
    x.message = m;
    x.time = t;
    return x;
  };
  // For each window, touch messages stamped no later than the recorded time are dropped.
  ASSERT_TRUE(filter.AddHwndTime(a, 100));
  ASSERT_TRUE(filter.AddHwndTime(b, 300));
  struct Case {
    platform::MSG m;
    bool dropped;
  } cases[] = {
      {msg(a, platform::WM_LBUTTONDOWN, 90), true},
      {msg(a, platform::WM_LBUTTONUP, 100), true},      // not later than the time
      {msg(a, platform::WM_KEYDOWN, 50), false},        // not a touch
      {msg(b, platform::WM_LBUTTONDOWN, 200), true},
      {msg(a, platform::WM_MOUSEMOVE, 101), false},     // passes and clears a's entries
      {msg(a, platform::WM_LBUTTONDOWN, 10), false},    // ...so this one is not examined
      {msg(b, platform::WM_LBUTTONDOWN, 250), true},
  };
  // The cases run in order and share the filter's state, so the move at 101 clears a's entry
  // before the later touch for a is examined.
  for (const Case& c : cases) EXPECT_EQ(filter.Filter(c.m), c.dropped) << c.m.message << " at " << c.m.time;
  // Only b's entry is left; dropping b's touches did not remove it.
  EXPECT_EQ(filter.GetPairCount(), 1u);
}

TEST(StaleInput, TablesAreBoundedAndKeepWorkingWhenFull) {
  kelo_test::LogTap log;
  CTqIgnoreMsg filter;
  // The comment's arithmetic counts 3 entries already in the table, so 61 more make 64.
  for (uint32_t m = 0; m < 61; ++m) ASSERT_TRUE(filter.AddIgnoreMsg(0x9000 + m));  // 3 + 61 = 64
  EXPECT_FALSE(filter.AddIgnoreMsg(0x9100));
  EXPECT_TRUE(log.Has("In CTqIgnoreMsg::AddIgnoreMsg, Too many ignore messages"));
  for (uintptr_t i = 1; i <= 128; ++i) ASSERT_TRUE(filter.AddHwndTime(reinterpret_cast<HWND>(i), 1000));
  EXPECT_FALSE(filter.AddHwndTime(reinterpret_cast<HWND>(999), 1000));
  EXPECT_TRUE(log.Has("In CTqIgnoreMsg::AddHwndTime, Too many ignore HWNDs"));
  platform::MSG m;
  m.hwnd = reinterpret_cast<HWND>(5);
  m.message = 0x9005;
  m.time = 999;
  // When full, the filter still drops 0x9005, which is in its message table, for window 5 at time
  // 999, no later than 5's recorded 1000.
  EXPECT_TRUE(filter.Filter(m));
}

}  // namespace

// Screen "Edit": an edit with a tab order inside a container, and a layer beside it.
constexpr const char* kEditDlg = R"(<d><body type="CRecDlg" name="ed" windowrect="0 0 480 272" style="full">
  <box type="CKeloLayer" name="box" style="box">
    <e type="CKeloSText" name="edit" style="edit" taborder="1"/></box>
  <l type="CRecLayer" name="other" style="other"/></body></d>)";
// "box" is a container holding the edit that has a tab order, and "other" sits beside it at 300
// 10.
constexpr const char* kEditStyle = R"(<s><style>
  <full><position rect="0 0 480 272"/></full>
  <box><position rect="0 0 300 100"/><layout container="true"/></box>
  <edit><position rect="10 10 200 40"/></edit>
  <other><position rect="300 10 100 100"/></other>
</style></s>)";

// What refers to a layer (the focus, the capture) lets go of it when the
// layer leaves the screen's tree or is deleted, however it left.
TEST_F(HostWindow, NoFocusOrCaptureOutlivesItsLayersPlaceInTheTree) {
  // Each case opens a fresh "Edit" screen, gives the edit the focus and the capture, then changes
  // the tree.
  m_engine.Screen("Edit", kEditDlg, kEditStyle);
  struct Case {
    const char* what;
    std::function<void(CKeloLayer* dlg, CKeloLayer* box, CKeloLayer* edit)> change;
    bool kept;  // the edit stays in the dialog
  } cases[] = {
      {"removed from its parent", [](CKeloLayer*, CKeloLayer* box, CKeloLayer* e) { box->RemoveChild(e); }, false},
      {"its container removed", [](CKeloLayer* dlg, CKeloLayer* box, CKeloLayer*) { dlg->RemoveChild(box); }, false},
      {"moved within the dialog",
       [](CKeloLayer* dlg, CKeloLayer*, CKeloLayer* e) { e->ChangePosAfter(dlg->GetChildByName(u"other")->GetParent(), nullptr); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRecDlg* dlg = OpenRec("Edit");
    ASSERT_NE(dlg, nullptr);
    CKeloLayer* box = dlg->GetChildByName(u"box");
    CKeloLayer* edit = box->GetChildByName(u"edit");
    dlg->SetFocus(edit);
    ASSERT_EQ(dlg->GetFocus(), edit);
    ASSERT_TRUE(edit->SetCapture());
    c.change(dlg, box, edit);
    EXPECT_EQ(dlg->GetFocus(), c.kept ? edit : nullptr);
    EXPECT_EQ(m_host->GetCapture(), c.kept ? edit : nullptr);
    if (!c.kept) {
      EXPECT_NE(platform::GetCapture(), m_hwnd);
      // Deleted while out of the tree, then typed at and touched.
      CKeloLayer* gone = edit->GetParent() == box ? box : edit;
      ASSERT_TRUE(Ctrl()->DeleteLayer(gone));
      // These keys would go to a focus that outlived its layer; the test expects only other's
      // touch event.
      platform::PostMessage(m_hwnd, platform::WM_CHAR, 'x', 1);
      platform::PostMessage(m_hwnd, platform::WM_KEYDOWN, platform::VK_LEFT, 1);
      Events().clear();
      Post(platform::WM_LBUTTONDOWN, 350, 50);
      Pump();
      EXPECT_EQ(Events(), (Strings{"other:down(350,50)"}));
    }
    // Each case ends and deletes its own dialog, so the next case starts without it.
    ASSERT_TRUE(dlg->EndModeless());
    ASSERT_TRUE(Ctrl()->DeleteLayer(dlg));
  }
}
