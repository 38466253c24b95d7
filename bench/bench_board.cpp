// The board's display path: copying repainted rectangles into a 480 x 272
// framebuffer (RGB565 and XRGB8888; a full frame and one 96 x 64 button)
// against memcpy of the same bytes, and touch-to-pixel latency: from an
// input_event record written into the touch pipe to the changed pixel in the
// (file-backed) framebuffer, through evdev, the calibration, the window's
// message and its paint.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/display/fbdev_pixels.h"
#include "platform/window/window.h"

using namespace platform;

namespace {

constexpr int kW = 480, kH = 272;

// Each pixel is bits 16 to 31 of its index times a fixed odd multiplier, so neighbouring source
// pixels differ.
std::vector<uint16_t> Screen() {
  std::vector<uint16_t> s(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  return s;
}

// Copies the rectangle from the 565 screen (kW pixels a row) into a page laid out by the parsed
// geometry, lineBytes a row; bytes are counted at 2 per source pixel at both depths, so the rates
// match the memcpy rows of the same area.
void CopyBench(benchmark::State& state, int bits, RECT r) {
  fbdev::FbGeometry g;
  fbdev::ParseGeometry("480x272x" + std::to_string(bits), &g);
  std::vector<uint8_t> page(static_cast<size_t>(g.lineBytes) * kH);
  const auto screen = Screen();
  for (auto _ : state) {
    fbdev::CopyRect(g, page.data(), screen.data(), kW, r);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * (r.right - r.left) * (r.bottom - r.top) * 2);
}

constexpr RECT kFull{0, 0, kW, kH};
// A 96 x 64 rectangle in the middle of the screen: (480 - 96) / 2 = 192 and (272 - 64) / 2 = 104.
constexpr RECT kButton{192, 104, 288, 168};

void BM_Fb565Full(benchmark::State& s) { CopyBench(s, 16, kFull); }
void BM_Fb565Button(benchmark::State& s) { CopyBench(s, 16, kButton); }
void BM_Fb8888Full(benchmark::State& s) { CopyBench(s, 32, kFull); }
void BM_Fb8888Button(benchmark::State& s) { CopyBench(s, 32, kButton); }

// The same number of bytes in one memcpy.
void MemcpyBench(benchmark::State& state, size_t bytes) {
  std::vector<uint8_t> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
void BM_MemcpyFull(benchmark::State& s) { MemcpyBench(s, size_t{kW} * kH * 2); }
void BM_MemcpyButton(benchmark::State& s) { MemcpyBench(s, size_t{96} * 64 * 2); }

BENCHMARK(BM_Fb565Full);
BENCHMARK(BM_MemcpyFull);
BENCHMARK(BM_Fb565Button);
BENCHMARK(BM_MemcpyButton);
BENCHMARK(BM_Fb8888Full);
BENCHMARK(BM_Fb8888Button);

// ---- Touch to pixel ----------------------------------------------------------------

COLORREF g_colour = RGB(255, 0, 0);
POINT g_at{};

LRESULT Proc(HWND h, uint32_t msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      FillRect(dc, ps.rcPaint, g_colour);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // A touch arrives as WM_LBUTTONDOWN; the 8 x 8 square round it is invalidated without
      // erasing, and WM_PAINT fills it with g_colour.
      g_at = POINT{GetXLParam(lp), GetYLParam(lp)};
      RECT r{g_at.x - 4, g_at.y - 4, g_at.x + 4, g_at.y + 4};
      InvalidateRect(h, &r, false);
      return 0;
    }
    default:
      return DefWindowProc(h, msg, wp, lp);
  }
}

// One display per process: made at the first run, kept for the others.
struct Board {
  // writer is the write end of the touch FIFO, panel is the framebuffer file mapped read-only, and
  // hwnd is the window that paints the touches.
  std::filesystem::path dir;
  int writer = -1;
  const uint16_t* panel = nullptr;
  HWND hwnd = nullptr;
};

std::filesystem::path g_dir;
void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

const Board& TheBoard() {
  static const Board board = [] {
    namespace fs = std::filesystem;
    Board b;
    std::string tmpl = (fs::temp_directory_path() / "kelo-bench-board-XXXXXX").string();
    b.dir = g_dir = ::mkdtemp(tmpl.data());
    std::atexit(RemoveDir);
    const fs::path fb = b.dir / "fb.raw", pipe = b.dir / "touch";
    ::mkfifo(pipe.c_str(), 0600);
    // device.ini points the fbdev display at the file as its framebuffer and at the FIFO as its
    // touch input; it is written before InitDisplay.
    std::ofstream(b.dir / "device.ini") << "display=fbdev\nfb=" << fb.string()
                                        << "\nfb_geometry=480x272x16\ntouch=" << pipe.string() << "\n";
    SetDeviceRoot(b.dir);
    InitDisplay("fbdev");
    WNDCLASS wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"BenchTouch";
    RegisterClass(wc);
    b.hwnd = CreateWindowEx(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr);
    // Opening a FIFO write-only blocks until a reader has it open, so this returns only once the
    // touch side holds the pipe.
    b.writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    const int fd = ::open(fb.c_str(), O_RDONLY | O_CLOEXEC);
    b.panel = static_cast<const uint16_t*>(::mmap(nullptr, size_t{kW} * kH * 2, PROT_READ, MAP_SHARED, fd, 0));
    return b;
  }();
  return board;
}

void BM_TouchToPixel(benchmark::State& state) {
  const Board& b = TheBoard();
  // Messages queued while the board was set up are dispatched first, outside the timing.
  MSG m;
  while (PeekMessage(&m, nullptr, PM_REMOVE)) DispatchMessage(&m);
  // Static, so the positions and the red and blue alternation carry on across repeated runs
  // instead of starting over.
  static int i = 0;
  for (auto _ : state) {
    // i = 0 gives (20, 20) and i = 1 gives (57, 73); x stays within 20..459 and y within 20..251,
    // so the 8 x 8 square stays on the screen.
    const int x = 20 + (i * 37) % 440, y = 20 + (i * 53) % 232;
    const bool red = ++i % 2;
    g_colour = red ? RGB(255, 0, 0) : RGB(0, 0, 255);
    const uint16_t want = red ? 0xF800 : 0x001F;
    input_event ev[4] = {};
    ev[0].type = EV_ABS, ev[0].code = ABS_X, ev[0].value = x;
    ev[1].type = EV_ABS, ev[1].code = ABS_Y, ev[1].value = y;
    ev[2].type = EV_KEY, ev[2].code = BTN_TOUCH, ev[2].value = 1;
    ev[3].type = EV_SYN;
    // Timed from the write of the press (X, Y, BTN_TOUCH 1, SYN) until the mapped panel shows want
    // at (x, y), with messages dispatched as they come; a failed write ends the run.
    const auto start = std::chrono::steady_clock::now();
    if (::write(b.writer, ev, sizeof ev) < 0) break;
    while (b.panel[static_cast<size_t>(y) * kW + x] != want && GetMessage(&m)) DispatchMessage(&m);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // The release, untimed: the array is reused as BTN_TOUCH 0 followed by the SYN record, and
    // only those two records are written.
    ev[0] = ev[2];
    ev[0].value = 0;
    ev[1] = ev[3];
    if (::write(b.writer, ev, sizeof(input_event) * 2) < 0) break;
  }
}
// UseManualTime makes the reported time the SetIterationTime values, which leave out the release
// and the loop's own work.
BENCHMARK(BM_TouchToPixel)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
