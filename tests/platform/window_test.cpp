// The window manager on the headless display: queue order, timers, capture,
// quit, calls across threads, input routing, composition and painting.
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/os/clock.h"
#include "platform/display/display.h"
#include "platform/os/error.h"
#include "platform/draw/png.h"

using namespace platform;

namespace {

// The colours windows paint and ScreenAt compares against; black is also what shows where no
// window is.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// time is left 0 by Log, and paint is set only for WM_PAINT; thread tells which thread ran the
// procedure.
struct Record {
  HWND hwnd;
  uint32_t msg;
  WPARAM wParam;
  LPARAM lParam;
  uint32_t time;
  RECT paint;
  std::thread::id thread;
};

// What the test windows saw, and how they behave. Shared with other threads.
struct Recorder {
  std::mutex mutex;
  std::vector<Record> log;
  // Filled from the creation parameter in WM_CREATE.
  std::map<HWND, COLORREF> colour;  // what a window paints
  // Runs before the procedure's own handling; returning true consumes the message and its result
  // is the value written to the LRESULT.
  std::function<bool(HWND, uint32_t, WPARAM, LPARAM, LRESULT*)> hook;

  // Copies the matching records under the lock, so callers get a snapshot they can read while
  // other threads keep logging.
  std::vector<Record> Of(uint32_t msg) {
    std::lock_guard lock(mutex);
    std::vector<Record> r;
    for (const auto& e : log)
      if (e.msg == msg) r.push_back(e);
    return r;
  }
  void Clear() {
    std::lock_guard lock(mutex);
    log.clear();
  }
};

// A function-local static, so every thread and test shares one recorder.
Recorder& Rec() {
  static Recorder r;
  return r;
}

void Log(HWND h, uint32_t msg, WPARAM wp, LPARAM lp, RECT paint = {}) {
  std::lock_guard lock(Rec().mutex);
  Rec().log.push_back(Record{h, msg, wp, lp, 0, paint, std::this_thread::get_id()});
}

// The hook is copied under the lock and called without it, so a hook may call Log or SendMessage
// without locking the non-recursive mutex twice.
LRESULT TestProc(HWND h, uint32_t msg, WPARAM wp, LPARAM lp) {
  std::function<bool(HWND, uint32_t, WPARAM, LPARAM, LRESULT*)> hook;
  {
    std::lock_guard lock(Rec().mutex);
    hook = Rec().hook;
  }
  LRESULT result = 0;
  if (hook && hook(h, msg, wp, lp, &result)) return result;
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
      std::lock_guard lock(Rec().mutex);
      // Make passes the colour through lpCreateParams as an integer; a null parameter gives colour
      // 0.
      Rec().colour[h] = static_cast<COLORREF>(reinterpret_cast<uintptr_t>(cs->lpCreateParams));
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      COLORREF c;
      {
        std::lock_guard lock(Rec().mutex);
        c = Rec().colour[h];
      }
      // Only ps.rcPaint is filled, and it is logged so tests can check the merged invalid area.
      FillRect(dc, ps.rcPaint, c);
      EndPaint(h, &ps);
      Log(h, msg, wp, lp, ps.rcPaint);
      return 0;
    }
    // Erasing is reported as done and is not logged, so a window's look comes from WM_PAINT alone.
    case WM_ERASEBKGND:
      return 1;
    default:
      // Every other message is logged before the default handling.
      Log(h, msg, wp, lp);
      return DefWindowProc(h, msg, wp, lp);
  }
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitDisplay("headless");
    WNDCLASS wc;
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = u"TestWnd";
    wc.background = kBlack;
    RegisterClass(wc);
  }

  void SetUp() override {
    // Clear takes the lock itself, so the hook is reset under a second lock afterwards.
    Rec().Clear();
    std::lock_guard lock(Rec().mutex);
    Rec().hook = nullptr;
  }

  // Surviving windows, capture and queued messages are cleared so none of them leaks into the next
  // test.
  void TearDown() override {
    for (HWND w : made_)
      if (IsWindow(w)) DestroyWindow(w);
    if (GetCapture()) ReleaseCapture();
    MSG m;
    while (PeekMessage(&m, nullptr, PM_REMOVE)) DispatchMessage(&m);
    std::lock_guard lock(Rec().mutex);
    Rec().hook = nullptr;
  }

  HWND Make(RECT r, COLORREF colour, uint32_t style = WS_VISIBLE, HWND owner = nullptr) {
    HWND w = CreateWindowEx(0, u"TestWnd", u"test", WS_POPUP | style, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, owner, reinterpret_cast<void*>(static_cast<uintptr_t>(colour)));
    // A failed creation is not recorded for cleanup.
    if (w) made_.push_back(w);
    return w;
  }

  // Dispatches whatever comes within ms (timers included).
  static void Pump(uint32_t ms = 0) {
    // The deadline wraps like the tick count; the signed difference keeps the comparison right
    // across wraparound, and with ms 0 the loop drains the queue once.
    const uint32_t end = GetTickCount() + ms;
    MSG m;
    do {
      while (PeekMessage(&m, nullptr, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
      // Sleeping only while waiting lets timers come due between drains.
      if (ms) Sleep(1);
    } while (static_cast<int32_t>(end - GetTickCount()) > 0);
  }

  static COLORREF ScreenAt(int x, int y) {
    std::vector<uint16_t> px;
    int w = 0, h = 0;
    // A failed capture or a point off the screen gives kClrInvalid, so the comparison fails
    // instead of reading past the pixels.
    if (!CaptureScreen(&px, &w, &h) || x < 0 || y < 0 || x >= w || y >= h) return kClrInvalid;
    // Pixels are row-major: index y * w + x.
    return ColorFrom565(px[static_cast<size_t>(y) * w + x]);
  }

  std::vector<HWND> made_;
};

// ---- Queue order ----------------------------------------------------------------

TEST_F(WindowTest, PostedComeBeforeTimersAndTimersBeforeOnePaintOfAllInvalidRectangles) {
  HWND w = Make({0, 0, 100, 100}, kRed);
  ASSERT_NE(w, nullptr);
  // The creation paint is dispatched first so the later paint covers only the invalidated
  // rectangles.
  Pump();  // the first paint
  ASSERT_TRUE(SetTimer(w, 1, 20));
  // Longer than the 20 ms period, so the timer is due before anything is posted.
  Sleep(30);
  RECT a{10, 10, 20, 20}, b{30, 5, 40, 15};
  InvalidateRect(w, &a, false);
  InvalidateRect(w, &b, false);
  PostMessage(w, WM_USER + 1, 0, 0);
  PostMessage(w, WM_USER + 2, 0, 0);

  const uint32_t expected[] = {WM_USER + 1, WM_USER + 2, WM_TIMER, WM_PAINT};
  for (uint32_t e : expected) {
    MSG m;
    ASSERT_TRUE(GetMessage(&m));
    EXPECT_EQ(m.message, e);
    EXPECT_EQ(m.hwnd, w);
    // Killed before dispatching, so no second tick can be queued behind the paint.
    if (m.message == WM_TIMER) KillTimer(w, 1);  // however slow this thread is, no second tick
    DispatchMessage(&m);
  }
  auto paints = Rec().Of(WM_PAINT);
  ASSERT_EQ(paints.size(), 2u);
  // One paint of the bounding box: {10, 10, 20, 20} and {30, 5, 40, 15} merge to {10, 5, 40, 20};
  // paints[0] is the creation paint.
  EXPECT_EQ(paints[1].paint, (RECT{10, 5, 40, 20}));
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, PM_REMOVE)) << "message " << m.message;
}

TEST_F(WindowTest, PaintWaitsUntilNothingElseIsQueued) {
  HWND w = Make({0, 0, 50, 50}, kRed);
  Pump();
  InvalidateRect(w, nullptr, false);
  PostMessage(w, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(GetMessage(&m));
  EXPECT_EQ(m.message, WM_USER);
  // A message posted by the handler still goes first.
  PostMessage(w, WM_USER + 1, 0, 0);
  ASSERT_TRUE(GetMessage(&m));
  EXPECT_EQ(m.message, WM_USER + 1);
  ASSERT_TRUE(GetMessage(&m));
  EXPECT_EQ(m.message, WM_PAINT);
  // A procedure that ignores WM_PAINT does not get it for ever.
  MSG paint = m;
  {
    std::lock_guard lock(Rec().mutex);
    // The hook consumes WM_PAINT without BeginPaint, leaving the window invalid, yet no further
    // paint may be queued.
    Rec().hook = [](HWND, uint32_t msg, WPARAM, LPARAM, LRESULT* r) {
      *r = 0;
      return msg == WM_PAINT;
    };
  }
  DispatchMessage(&paint);
  EXPECT_FALSE(PeekMessage(&m, nullptr, PM_REMOVE));
}

TEST_F(WindowTest, APostFromAnotherThreadWakesABlockedGetMessage) {
  // On the display's thread the wait is the backend's; on another UI thread
  // it is the queue's own.
  for (bool onDisplayThread : {true, false}) {
    SCOPED_TRACE(onDisplayThread ? "display thread" : "other UI thread");
    std::atomic<HWND> target{nullptr};
    MSG got{};
    auto receive = [&] {
      // The window is made on the receiving thread so that thread's queue gets the post.
      HWND w = CreateWindowEx(0, u"TestWnd", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
      target = w;
      GetMessage(&got);
      DestroyWindow(w);
    };
    if (onDisplayThread) {
      std::thread poster([&] {
        while (!target) std::this_thread::yield();
        // The pause lets the receiver block in GetMessage before the post arrives.
        Sleep(50);
        PostMessage(target, WM_USER + 5, 7, 8);
      });
      receive();
      poster.join();
    } else {
      std::thread receiver(receive);
      while (!target) std::this_thread::yield();
      Sleep(50);
      PostMessage(target, WM_USER + 5, 7, 8);
      receiver.join();
    }
    EXPECT_EQ(got.message, WM_USER + 5u);
    EXPECT_EQ(got.wParam, 7u);
    EXPECT_EQ(got.lParam, 8);
  }
}

TEST_F(WindowTest, InvalidatingFromAnotherThreadWakesTheOwnerForAPaint) {
  HWND w = Make({0, 0, 40, 40}, kGreen);
  Pump();
  // This thread is blocked in GetMessage while the other thread invalidates.
  std::thread other([w] {
    Sleep(30);
    RECT r{1, 2, 3, 4};
    InvalidateRect(w, &r, false);
  });
  MSG m;
  ASSERT_TRUE(GetMessage(&m));
  other.join();
  EXPECT_EQ(m.message, WM_PAINT);
  DispatchMessage(&m);
  EXPECT_EQ(Rec().Of(WM_PAINT).back().paint, (RECT{1, 2, 3, 4}));
}

// ---- Timers --------------------------------------------------------------------

TEST_F(WindowTest, TimersRepeatUntilKilledAndASecondSetRestartsThem) {
  // Style 0 makes a hidden window, so no paint messages mix with the ticks.
  HWND w = Make({0, 0, 10, 10}, kRed, 0);
  ASSERT_EQ(SetTimer(w, 7, 10), 7u);
  ASSERT_EQ(SetTimer(w, 8, 5000), 8u);
  // Up to 300 rounds of 10 ms until three ticks have come.
  for (int i = 0; i < 300 && Rec().Of(WM_TIMER).size() < 3; ++i) Pump(10);
  auto ticks = Rec().Of(WM_TIMER);
  EXPECT_GE(ticks.size(), 3u);
  for (const auto& t : ticks) EXPECT_EQ(t.wParam, 7u) << "only timer 7 is due";

  EXPECT_TRUE(KillTimer(w, 7));
  // A second kill fails because the timer is already gone.
  EXPECT_FALSE(KillTimer(w, 7));
  Rec().Clear();
  Pump(60);
  EXPECT_TRUE(Rec().Of(WM_TIMER).empty());

  // Re-set with a long period: the short one is gone.
  SetTimer(w, 7, 10);
  // The second call replaces the 10 ms period, so nothing fires within 60 ms.
  SetTimer(w, 7, 5000);
  Pump(60);
  EXPECT_TRUE(Rec().Of(WM_TIMER).empty());

  // A timer belongs to its window's thread; a zero id is refused.
  uintptr_t fromOther = 1;
  // Set from a thread that does not own the window: refused with 0.
  std::thread([&] { fromOther = SetTimer(w, 9, 10); }).join();
  EXPECT_EQ(fromOther, 0u);
  EXPECT_EQ(SetTimer(w, 0, 10), 0u);
}

// ---- Capture -------------------------------------------------------------------

TEST_F(WindowTest, CaptureTakesEveryTouchAndTellsTheWindowThatLosesIt) {
  HWND a = Make({10, 10, 110, 110}, kRed);
  HWND b = Make({200, 0, 300, 100}, kBlue);
  Pump();
  // Returns the previous holder, which is none yet.
  EXPECT_EQ(SetCapture(a), nullptr);
  InjectInput({InputEvent::Kind::kTouchDown, 250, 50});
  Pump();
  auto downs = Rec().Of(WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].hwnd, a);
  // The touch at (250, 50) lies over b but goes to a in a's client coordinates: 250 - 10 = 240, 50
  // - 10 = 40.
  EXPECT_EQ(GetXLParam(downs[0].lParam), 240);
  EXPECT_EQ(GetYLParam(downs[0].lParam), 40);
  EXPECT_EQ(downs[0].wParam, MK_LBUTTON);

  // The change is told to a at once, with the new holder in lParam; it is checked without pumping.
  EXPECT_EQ(SetCapture(b), a);
  auto changed = Rec().Of(WM_CAPTURECHANGED);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].hwnd, a);
  EXPECT_EQ(changed[0].lParam, reinterpret_cast<LPARAM>(b));

  // Far outside b, still b's, in b's client coordinates.
  InjectInput({InputEvent::Kind::kTouchUp, 20, 20});
  Pump();
  auto ups = Rec().Of(WM_LBUTTONUP);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].hwnd, b);
  // 20 - 200 = -180.
  EXPECT_EQ(GetXLParam(ups[0].lParam), -180);
  // No button is held once the touch is up.
  EXPECT_EQ(ups[0].wParam, 0u);

  Rec().Clear();
  EXPECT_TRUE(ReleaseCapture());
  changed = Rec().Of(WM_CAPTURECHANGED);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].hwnd, b);
  EXPECT_EQ(changed[0].lParam, 0);
  EXPECT_EQ(GetCapture(), nullptr);

  // A destroyed holder leaves no capture behind.
  SetCapture(a);
  DestroyWindow(a);
  // Destroying the holder clears the capture.
  EXPECT_EQ(GetCapture(), nullptr);
}

// ---- Quit ------------------------------------------------------------------------

TEST_F(WindowTest, QuitIsStickySoNestedLoopsAllUnwind) {
  // Quit stays with its thread, so this runs on a thread of its own.
  std::vector<std::string> trace;
  int code = -1;
  MSG last{};
  std::thread ui([&] {
    {
      std::lock_guard lock(Rec().mutex);
      Rec().hook = [&](HWND, uint32_t msg, WPARAM, LPARAM, LRESULT*) {
        // The inner loop meets the quit posted by the next message; the outer loop then also ends
        // and WM_USER + 3 is never dispatched.
        if (msg == WM_USER + 1) {  // a modal loop inside a handler
          trace.push_back("inner starts");
          MSG m;
          while (GetMessage(&m)) DispatchMessage(&m);
          trace.push_back("inner ends");
          return true;
        }
        if (msg == WM_USER + 2) {
          trace.push_back("quit");
          PostQuitMessage(4);
          return true;
        }
        if (msg == WM_USER + 3) trace.push_back("dispatched after quit");
        return false;
      };
    }
    HWND w = CreateWindowEx(0, u"TestWnd", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    PostMessage(w, WM_USER + 1, 0, 0);
    PostMessage(w, WM_USER + 2, 0, 0);
    PostMessage(w, WM_USER + 3, 0, 0);
    MSG m;
    while (GetMessage(&m)) DispatchMessage(&m);
    trace.push_back("outer ends");
    // A third GetMessage still returns WM_QUIT with code 4.
    EXPECT_FALSE(GetMessage(&last)) << "quit stays";
    code = GetQuitCode();
    DestroyWindow(w);
  });
  ui.join();
  EXPECT_EQ(trace, (std::vector<std::string>{"inner starts", "quit", "inner ends", "outer ends"}));
  EXPECT_EQ(code, 4);
  EXPECT_EQ(last.message, WM_QUIT);
  EXPECT_EQ(last.wParam, 4u);
}

// ---- Calls across threads -------------------------------------------------------

TEST_F(WindowTest, SendMessageToAnotherThreadRunsThereAndReturnsTheResult) {
  {
    std::lock_guard lock(Rec().mutex);
    Rec().hook = [](HWND h, uint32_t msg, WPARAM wp, LPARAM lp, LRESULT* r) {
      if (msg != WM_USER + 9) return false;
      Log(h, msg, wp, lp);
      *r = static_cast<LRESULT>(wp) + lp;
      return true;
    };
  }
  std::atomic<HWND> target{nullptr};
  std::thread::id uiThread;
  std::thread ui([&] {
    uiThread = std::this_thread::get_id();
    HWND w = CreateWindowEx(0, u"TestWnd", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    target = w;
    MSG m;
    while (GetMessage(&m)) DispatchMessage(&m);
    DestroyWindow(w);
  });
  while (!target) std::this_thread::yield();
  EXPECT_EQ(SendMessage(target, WM_USER + 9, 2, 3), 5);
  EXPECT_EQ(SendMessage(target, WM_USER + 9, 40, 2), 42);
  auto seen = Rec().Of(WM_USER + 9);
  ASSERT_EQ(seen.size(), 2u);
  // The handler ran on the window's thread, not the calling one.
  EXPECT_EQ(seen[0].thread, uiThread);
  {
    std::lock_guard lock(Rec().mutex);
    Rec().hook = [](HWND, uint32_t msg, WPARAM, LPARAM, LRESULT*) {
      // The hook is replaced so the next post ends the UI thread's loop.
      if (msg == WM_USER + 10) PostQuitMessage(0);
      return false;
    };
  }
  PostMessage(target, WM_USER + 10, 0, 0);  // ends the loop
  ui.join();
  // Same thread: a plain call.
  HWND local = Make({0, 0, 5, 5}, kRed, 0);
  {
    std::lock_guard lock(Rec().mutex);
    Rec().hook = [](HWND, uint32_t msg, WPARAM wp, LPARAM, LRESULT* r) {
      *r = static_cast<LRESULT>(wp) * 2;
      return msg == WM_USER + 11;
    };
  }
  // On the owning thread the call runs directly: 21 * 2 = 42.
  EXPECT_EQ(SendMessage(local, WM_USER + 11, 21, 0), 42);
  DestroyWindow(local);
  // A destroyed window gives 0.
  EXPECT_EQ(SendMessage(local, WM_USER + 11, 21, 0), 0);
}

// ---- Input routing ---------------------------------------------------------------

// A disabled window takes no touch and passes none on: what lies beneath it
// gets nothing, as on the device.
TEST_F(WindowTest, TouchesGoToTheTopmostShownWindowUnderThePointUnlessItIsDisabled) {
  HWND bottom = Make({0, 0, 200, 200}, kRed);
  HWND top = Make({100, 100, 300, 300}, kBlue);
  struct Case {
    const char* name;
    bool topVisible, topEnabled;
    POINT at;
    HWND* expected;
    POINT client;
  } cases[] = {
      {"overlap, top takes it", true, true, {150, 150}, &top, {50, 50}},
      {"top disabled, over the bottom", true, false, {150, 150}, nullptr, {}},
      {"top hidden", false, true, {150, 150}, &bottom, {150, 150}},
      {"only the top, disabled", true, false, {250, 250}, nullptr, {}},
      {"only the bottom", true, true, {20, 30}, &bottom, {20, 30}},
      {"no window", true, true, {400, 20}, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowWindow(top, c.topVisible ? SW_SHOW : SW_HIDE);
    EnableWindow(top, c.topEnabled);
    // Showing and enabling are settled before the log is cleared, so their messages do not count.
    Pump();
    Rec().Clear();
    InjectInput({InputEvent::Kind::kTouchDown, c.at.x, c.at.y});
    InjectInput({InputEvent::Kind::kTouchUp, c.at.x, c.at.y});
    Pump();
    auto downs = Rec().Of(WM_LBUTTONDOWN);
    auto ups = Rec().Of(WM_LBUTTONUP);
    if (!c.expected) {
      EXPECT_TRUE(downs.empty());
      EXPECT_TRUE(ups.empty());
      continue;
    }
    ASSERT_EQ(downs.size(), 1u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(downs[0].hwnd, *c.expected);
    EXPECT_EQ(ups[0].hwnd, *c.expected);
    EXPECT_EQ(GetXLParam(downs[0].lParam), c.client.x);
    EXPECT_EQ(GetYLParam(downs[0].lParam), c.client.y);
  }
}

TEST_F(WindowTest, InputCarriesTheTickCountAtWhichItHappened) {
  HWND w = Make({0, 0, 100, 100}, kRed);
  // Made active so the key down is routed to it.
  SetActiveWindow(w);
  Pump();
  const uint32_t before = GetTickCount();
  InjectInput({InputEvent::Kind::kTouchDown, 5, 5});  // stamped now
  const uint32_t injected = GetTickCount();
  // A nonzero time given by the source is kept as is.
  InjectInput({InputEvent::Kind::kTouchUp, 5, 5, false, 0, 0, 123456u});  // stamped by the source
  InjectInput({InputEvent::Kind::kKeyDown, 0, 0, false, VK_RETURN, 0, 777u});
  // Routing after this pause must not restamp the input.
  Sleep(20);  // routing later keeps the input's time
  MSG m;
  std::vector<MSG> got;
  while (PeekMessage(&m, nullptr, PM_REMOVE))
    if (m.message != WM_PAINT && m.message != WM_ACTIVATE) got.push_back(m);
    else DispatchMessage(&m);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_GE(got[0].time, before);
  EXPECT_LE(got[0].time, injected) << "stamped when injected, not when routed";
  EXPECT_EQ(got[0].pt, (POINT{5, 5}));
  EXPECT_EQ(got[1].time, 123456u);
  EXPECT_EQ(got[2].message, WM_KEYDOWN);
  EXPECT_EQ(got[2].time, 777u);
}

TEST_F(WindowTest, KeysGoToTheActiveWindowAndTranslateMakesTheirCharacters) {
  HWND first = Make({0, 0, 50, 50}, kRed);
  HWND second = Make({60, 0, 110, 50}, kBlue);
  SetActiveWindow(first);
  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_EQ(GetForegroundWindow(), first);
  (void)second;
  struct Case {
    std::vector<uint32_t> downs;  // held in order, released in reverse
    char16_t ch;                  // 0: no WM_CHAR
  } cases[] = {
      {{'A'}, u'a'},           {{VK_SHIFT, 'A'}, u'A'}, {{'7'}, u'7'},         {{VK_SPACE}, u' '},
      {{VK_RETURN}, u'\r'},    {{VK_ESCAPE}, 0x1B},     {{VK_BACK}, 0x08},     {{VK_TAB}, u'\t'},
      {{VK_LEFT}, 0},          {{VK_DOWN}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.downs.back());
    Pump();
    Rec().Clear();
    // Keys are pressed in order and released in reverse, so shift is held across the letter.
    for (uint32_t vk : c.downs) InjectInput({InputEvent::Kind::kKeyDown, 0, 0, false, vk});
    for (auto it = c.downs.rbegin(); it != c.downs.rend(); ++it)
      InjectInput({InputEvent::Kind::kKeyUp, 0, 0, false, *it});
    Pump();
    auto downs = Rec().Of(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), c.downs.size());
    EXPECT_EQ(downs.back().hwnd, first);
    EXPECT_EQ(downs.back().wParam, c.downs.back());
    auto chars = Rec().Of(WM_CHAR);
    if (c.ch) {
      ASSERT_EQ(chars.size(), 1u);
      EXPECT_EQ(chars[0].wParam, c.ch);
    } else {
      EXPECT_TRUE(chars.empty());
    }
    EXPECT_EQ(Rec().Of(WM_KEYUP).size(), c.downs.size());
  }
  // After every release the shift state is clear again.
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
}

// ---- Windows, composition and painting ---------------------------------------------

TEST_F(WindowTest, TheScreenShowsWindowsBottomToTopAndWhatLayBelowComesBack) {
  HWND bottom = Make({0, 0, 200, 100}, kRed);
  HWND top = Make({100, 50, 300, 150}, kBlue);
  Pump();
  EXPECT_EQ(ScreenAt(50, 25), kRed);
  EXPECT_EQ(ScreenAt(150, 75), kBlue);
  EXPECT_EQ(ScreenAt(299, 149), kBlue);
  // Right and bottom edges are exclusive: (299, 149) is still blue, (300, 150) is not.
  EXPECT_EQ(ScreenAt(300, 150), kBlack);
  EXPECT_EQ(ScreenAt(400, 200), kBlack);

  Rec().Clear();
  ASSERT_TRUE(DestroyWindow(top));
  // From what the bottom window last drew, without painting it again.
  EXPECT_EQ(ScreenAt(150, 75), kRed);
  EXPECT_EQ(ScreenAt(250, 125), kBlack);
  EXPECT_TRUE(Rec().Of(WM_PAINT).empty());

  // Hidden and shown again: the same.
  ShowWindow(bottom, SW_HIDE);
  EXPECT_EQ(ScreenAt(50, 25), kBlack);
  ShowWindow(bottom, SW_SHOW);
  EXPECT_EQ(ScreenAt(50, 25), kRed);
  // Moved: the old place is uncovered.
  MoveWindow(bottom, 250, 150, 200, 100, false);
  EXPECT_EQ(ScreenAt(50, 25), kBlack);
  EXPECT_EQ(ScreenAt(260, 160), kRed);
}

TEST_F(WindowTest, OnlyThePaintRectangleReachesTheScreenButReleaseDCShowsTheWholeWindow) {
  HWND w = Make({0, 0, 100, 100}, kRed);
  Pump();
  // This procedure draws everywhere; only the invalid part may show.
  {
    std::lock_guard lock(Rec().mutex);
    // Default paints would now draw blue too, matching what the hook draws.
    Rec().colour[w] = kBlue;
  }
  {
    std::lock_guard lock(Rec().mutex);
    // The hook fills the whole window blue, but only the invalid rectangle may reach the screen.
    Rec().hook = [](HWND h, uint32_t msg, WPARAM, LPARAM, LRESULT*) {
      if (msg != WM_PAINT) return false;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      FillRect(dc, RECT{0, 0, 100, 100}, kBlue);
      EndPaint(h, &ps);
      return true;
    };
  }
  RECT r{10, 10, 20, 20};
  InvalidateRect(w, &r, false);
  Pump();
  EXPECT_EQ(ScreenAt(15, 15), kBlue);
  EXPECT_EQ(ScreenAt(25, 15), kRed);
  EXPECT_EQ(ScreenAt(5, 5), kRed);

  HDC dc = GetDC(w);
  ASSERT_NE(dc, nullptr);
  FillRect(dc, RECT{90, 90, 100, 100}, kGreen);
  // ReleaseDC returns 1 and shows the whole surface, including the blue drawn outside the earlier
  // paint rectangle.
  EXPECT_EQ(ReleaseDC(w, dc), 1);
  EXPECT_EQ(ScreenAt(95, 95), kGreen);
  EXPECT_EQ(ScreenAt(25, 15), kBlue) << "the whole surface as drawn";
}

TEST_F(WindowTest, OwnedWindowsStayAboveTheirOwner) {
  HWND owner = Make({0, 0, 100, 100}, kRed);
  HWND owned = Make({10, 10, 50, 50}, kGreen, WS_VISIBLE, owner);
  HWND other = Make({0, 0, 100, 100}, kBlue);
  auto order = [] {
    std::vector<HWND> v;
    EnumWindows([&](HWND h) {
      v.push_back(h);
      return true;
    });
    return v;
  };
  // other was made last and is on top; owned stays above its owner.
  EXPECT_EQ(order(), (std::vector<HWND>{other, owned, owner}));
  SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Raising the owner brings its owned window along, still above it.
  EXPECT_EQ(order(), (std::vector<HWND>{owned, owner, other}));
  SetWindowPos(owned, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // The owned window cannot drop below its owner.
  EXPECT_EQ(order(), (std::vector<HWND>{owned, owner, other}));
  SetWindowPos(owner, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<HWND>{other, owned, owner}));
  Pump();
  EXPECT_EQ(ScreenAt(20, 20), kBlue);
  SetForegroundWindow(owner);
  Pump();
  // (20, 20) lies inside the owned window, (70, 70) only inside the owner.
  EXPECT_EQ(ScreenAt(20, 20), kGreen);
  EXPECT_EQ(ScreenAt(70, 70), kRed);
  // Destroying the owner takes its owned windows along.
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(owned));
}

TEST_F(WindowTest, ADestroyedWindowLosesItsMessagesTimersAndHandle) {
  HWND w = Make({0, 0, 10, 10}, kRed);
  // A 1 ms timer that would be due within the Sleep(5) below had the window lived.
  SetTimer(w, 3, 1);
  PostMessage(w, WM_USER, 0, 0);
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_EQ(Rec().Of(WM_DESTROY).size(), 1u);
  EXPECT_FALSE(IsWindow(w));
  Sleep(5);
  MSG m;
  // Neither the posted message nor a timer tick may survive the destruction.
  EXPECT_FALSE(PeekMessage(&m, nullptr, PM_REMOVE)) << "message " << m.message;
  SetLastError(0);
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(DestroyWindow(w));
}

TEST_F(WindowTest, CreationFailsForAnUnknownClassAndWhenWmCreateRefuses) {
  EXPECT_EQ(CreateWindowEx(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr), nullptr);
  WNDCLASS again;
  again.lpfnWndProc = TestProc;
  // Class names are compared without regard to case, so this name is taken.
  again.lpszClassName = u"testwnd";
  SetLastError(0);
  EXPECT_FALSE(RegisterClass(again));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);

  void* seenParam = nullptr;
  {
    std::lock_guard lock(Rec().mutex);
    Rec().hook = [&](HWND, uint32_t msg, WPARAM, LPARAM lp, LRESULT* r) {
      if (msg != WM_CREATE) return false;
      seenParam = reinterpret_cast<CREATESTRUCT*>(lp)->lpCreateParams;
      *r = -1;
      return true;
    };
  }
  int token = 0;
  EXPECT_EQ(CreateWindowEx(0, u"TestWnd", u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, &token), nullptr);
  EXPECT_EQ(seenParam, &token);
  EXPECT_EQ(Rec().Of(WM_DESTROY).size(), 1u);
  EXPECT_EQ(ScreenAt(5, 5), kBlack);
}

TEST_F(WindowTest, TheLatestFrameIsKeptAsAPngWhilePaintsGoOn) {
  // The process id in the name keeps parallel runs from sharing one file.
  const auto path = std::filesystem::temp_directory_path() / ("kelo-frame-" + std::to_string(::getpid()) + ".png");
  auto pngAt = [&](int x, int y) -> COLORREF {
    RgbaImage img;
    // A missing or unreadable file, or a point outside the image, gives kClrInvalid.
    if (!ReadPng(path, &img) || x >= img.width || y >= img.height) return kClrInvalid;
    const uint8_t* p = img.At(x, y);
    return RGB(p[0], p[1], p[2]);
  };
  // Waits (painting meanwhile) until the file shows the colour.
  auto shows = [&](COLORREF c) {
    // Up to 150 rounds of 20 ms, about 3 s.
    for (int i = 0; i < 150; ++i) {
      if (pngAt(20, 20) == c) return true;
      Pump(20);
    }
    return false;
  };
  KeepLatestFramePng(path.string());
  HWND w = Make({0, 0, 100, 100}, kRed);
  Pump();
  EXPECT_TRUE(shows(kRed));
  // A burst of frames ends with the last one written.
  for (COLORREF c : {kBlue, kGreen, kBlue, kGreen, kRed, kBlue}) {
    {
      std::lock_guard lock(Rec().mutex);
      Rec().colour[w] = c;
    }
    InvalidateRect(w, nullptr, false);
    Pump();
  }
  EXPECT_TRUE(shows(kBlue));
  // An empty path stops the writing, so the green frame never reaches the file.
  KeepLatestFramePng("");
  {
    std::lock_guard lock(Rec().mutex);
    Rec().colour[w] = kGreen;
  }
  InvalidateRect(w, nullptr, false);
  Pump(400);
  EXPECT_EQ(pngAt(20, 20), kBlue) << "no longer written";
  std::filesystem::remove(path);
}

}  // namespace
