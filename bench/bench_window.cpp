// The window manager on the headless display: a message through the queue,
// SendMessage to another thread, a touch from injection to the window, and a
// paint from the invalid rectangle to the presented frame (a full screen, a
// 96 x 64 button, a window animation's whole frame through GetDC/ReleaseDC).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/display/display.h"
#include "platform/draw/gdi.h"
#include "platform/window/window.h"

using namespace platform;

namespace {

constexpr int kW = 480, kH = 272;

// What the window shows: a prepared frame blitted into the paint rectangle,
// as the engine's host window copies its window bitmap.
struct Picture {
  void* bits = nullptr;
  UniqueBitmap bitmap{CreateDib(kW, kH, 16, &bits)};
  UniqueDC dc{CreateCompatibleDC()};
  Picture() {
    SelectObject(dc.get(), bitmap.get());
    for (int y = 0; y < kH; y += 8) FillRect(dc.get(), RECT{0, y, kW, y + 4}, RGB(static_cast<uint8_t>(y), 90, 200));
  }
};

Picture& Frame() {
  static Picture p;
  return p;
}

std::atomic<uint64_t> g_dispatched{0};

LRESULT Proc(HWND h, uint32_t msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      const RECT& r = ps.rcPaint;
      BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, Frame().dc.get(), r.left, r.top, SRCCOPY);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_USER + 1:
      PostQuitMessage(0);
      return 0;
    case WM_USER:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      ++g_dispatched;
      return static_cast<LRESULT>(wp);
    default:
      return DefWindowProc(h, msg, wp, lp);
  }
}

HWND Window() {
  static HWND w = [] {
    InitDisplay("headless");
    WNDCLASS wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"BenchWnd";
    RegisterClass(wc);
    HWND h = CreateWindowEx(0, u"BenchWnd", u"", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr);
    UpdateWindow(h);
    return h;
  }();
  return w;
}

void Drain() {
  MSG m;
  while (PeekMessage(&m, nullptr, PM_REMOVE)) DispatchMessage(&m);
}

void BM_PostGetDispatch(benchmark::State& state) {
  HWND w = Window();
  Drain();
  MSG m;
  for (auto _ : state) {
    PostMessage(w, WM_USER, 1, 0);
    GetMessage(&m);
    DispatchMessage(&m);
  }
}
BENCHMARK(BM_PostGetDispatch);

void BM_SendMessageToAnotherThread(benchmark::State& state) {
  Window();  // the display belongs to the main thread
  std::atomic<HWND> target{nullptr};
  std::thread ui([&] {
    HWND w = CreateWindowEx(0, u"BenchWnd", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    target = w;
    MSG m;
    while (GetMessage(&m)) DispatchMessage(&m);
    DestroyWindow(w);
  });
  while (!target) std::this_thread::yield();
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(target, WM_USER, 7, 0));
  PostMessage(target, WM_USER + 1, 0, 0);
  ui.join();
}
BENCHMARK(BM_SendMessageToAnotherThread);

void BM_InjectedTapToWindow(benchmark::State& state) {
  Window();
  Drain();
  for (auto _ : state) {
    InjectInput({InputEvent::Kind::kTouchDown, 100, 100});
    InjectInput({InputEvent::Kind::kTouchUp, 100, 100});
    Drain();
  }
}
BENCHMARK(BM_InjectedTapToWindow);

// Invalidate a rectangle, take the WM_PAINT, draw, compose, present.
void BM_PaintToScreen(benchmark::State& state) {
  HWND w = Window();
  Drain();
  const RECT r{100, 100, 100 + static_cast<int32_t>(state.range(0)), 100 + static_cast<int32_t>(state.range(1))};
  const RECT clipped{r.left, r.top, std::min<int32_t>(r.right, kW), std::min<int32_t>(r.bottom, kH)};
  const RECT paint = state.range(0) >= kW ? RECT{0, 0, kW, kH} : clipped;
  MSG m;
  for (auto _ : state) {
    InvalidateRect(w, &paint, false);
    GetMessage(&m);
    DispatchMessage(&m);
  }
  state.SetLabel(std::to_string(paint.right - paint.left) + "x" + std::to_string(paint.bottom - paint.top));
}
BENCHMARK(BM_PaintToScreen)->Args({96, 64})->Args({kW, kH});

// A window animation's frame: the whole client drawn through GetDC, shown by ReleaseDC.
void BM_AnimationFrame(benchmark::State& state) {
  HWND w = Window();
  Drain();
  for (auto _ : state) {
    HDC dc = GetDC(w);
    BitBlt(dc, 0, 0, kW, kH, Frame().dc.get(), 0, 0, SRCCOPY);
    ReleaseDC(w, dc);
  }
}
BENCHMARK(BM_AnimationFrame);

}  // namespace
