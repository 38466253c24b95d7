/*
 * Fits, stores and applies the affine map from raw panel values to screen pixels. A calibration
 * run collects one raw touch per target, either through a skin's callback or through a plain
 * full-screen window whose procedure records left-button releases. FitTouchCalibration then solves
 * least squares in doubles and keeps the result as 16.16 fixed point with a6 = 65536. Saving
 * writes the pointercal file whole and only then updates a mutex-guarded cache, which
 * CurrentTouchCalibration reloads whenever the device root changes. While a run lasts, an atomic
 * flag tells the input path to pass touches raw.
 */
#include "platform/display/touch_calibration.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "platform/os/atomic_file.h"
#include "platform/os/device_root.h"
#include "platform/os/text.h"
#include "platform/window/window.h"

namespace platform {

namespace {

std::mutex g_mutex;
// Filled by the first CurrentTouchCalibration or by a save; read and written only under g_mutex,
// together with g_currentRoot.
std::optional<TouchCalibration> g_current;  // loaded on first use
fs::path g_currentRoot;                      // the root it was loaded for
// Set and cleared by RunTouchCalibrationScreen, read through TouchCalibrationBypassed without
// taking g_mutex.
std::atomic<bool> g_bypass{false};
TouchCalibrationScreen g_skinnedScreen;  // UI thread only

fs::path PointercalPath() { return StateDir() / "pointercal"; }

// Solves the 3x3 system m * x = v by Cramer's rule; false when m is singular.
bool Solve3(const double m[3][3], const double v[3], double x[3]) {
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  // The normal-equation matrix is singular when all points lie on one line or coincide, so no
  // affine map follows; the cut also keeps the division below away from a near-zero divisor.
  if (std::fabs(d) < 1e-9) return false;
  // Each unknown is the determinant of m with column c replaced by v, divided by det(m).
  for (int c = 0; c < 3; ++c) {
    double t[3][3];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) t[r][k] = k == c ? v[r] : m[r][k];
    x[c] = det(t) / d;
  }
  return true;
}

}  // namespace

POINT ApplyTouchCalibration(const TouchCalibration& cal, POINT raw) {
  const auto& a = cal.a;
  // An a6 of 0 would divide by zero, so the point passes as it came.
  if (a[6] == 0) return raw;
  // Exact in 64 bits whenever the sum fits (every real panel); a file's
  // values that overflow it give a sum so large that only its sign matters,
  // and the result is kept to what a touch message can carry. (No 128-bit
  // integers: 32-bit boards have none.)
  auto map = [&](int32_t c, int32_t cx, int32_t cy) {
    // A product of two 32-bit values always fits in 64 bits; only the two additions can overflow.
    const int64_t px = int64_t{cx} * raw.x, py = int64_t{cy} * raw.y;
    int64_t sum;
    if (!__builtin_add_overflow(px, py, &sum) && !__builtin_add_overflow(sum, int64_t{c}, &sum))
      return static_cast<int32_t>(std::clamp<int64_t>(sum / a[6], INT16_MIN, INT16_MAX));
    // The double sum loses precision but keeps its sign and size, which the clamp turns into the
    // int16 limit on that side.
    const double v = (static_cast<double>(c) + static_cast<double>(px) + static_cast<double>(py)) / a[6];
    return static_cast<int32_t>(std::clamp<double>(v, INT16_MIN, INT16_MAX));
  };
  // x takes a2 as constant and a0, a1 as the rx, ry factors; y takes a5, a3, a4, the pointercal
  // order.
  return POINT{map(a[2], a[0], a[1]), map(a[5], a[3], a[4])};
}

bool FitTouchCalibration(std::span<const POINT> raw, std::span<const POINT> screen, TouchCalibration* out) {
  // Fewer than three pairs cannot fix the three unknowns of each axis.
  if (raw.size() != screen.size() || raw.size() < 3) return false;
  // Normal equations of [1 rx ry] * c = s, once for x and once for y.
  double m[3][3] = {}, vx[3] = {}, vy[3] = {};
  // Accumulates AᵀA in m and Aᵀs in vx and vy, where each row of A is [1 rx ry]; the same m serves
  // both axes.
  for (size_t i = 0; i < raw.size(); ++i) {
    const double row[3] = {1.0, static_cast<double>(raw[i].x), static_cast<double>(raw[i].y)};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += row[r] * row[c];
      vx[r] += row[r] * screen[i].x;
      vy[r] += row[r] * screen[i].y;
    }
  }
  double cx[3], cy[3];
  if (!Solve3(m, vx, cx) || !Solve3(m, vy, cy)) return false;
  // 16.16 fixed point: a6 = 65536 is the divisor, so a gain of 1.5 is stored as 98304.
  constexpr double kScale = 65536.0;
  auto fixed = [](double v) { return static_cast<int32_t>(std::lround(v * kScale)); };
  // Reordered from the solver's [constant, rx, ry] into pointercal order.
  out->a = {fixed(cx[1]), fixed(cx[2]), fixed(cx[0]), fixed(cy[1]), fixed(cy[2]), fixed(cy[0]),
            static_cast<int32_t>(kScale)};
  return true;
}

bool ParseTouchCalibration(std::string_view text, TouchCalibration* out) {
  TouchCalibration cal;
  size_t at = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Only white space may separate the values: with "1,2" the second from_chars starts at the comma
  // and the parse fails.
  for (int32_t& v : cal.a) {
    while (at < text.size() && isSpace(text[at])) ++at;
    const char* first = text.data() + at;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), v);
    // A value beyond int32 fails with result_out_of_range; a leading '+' is not accepted by
    // from_chars.
    if (ec != std::errc() || end == first) return false;
    at = static_cast<size_t>(end - text.data());
  }
  // A parse failure returns before this point, so *out changes only on success.
  if (cal.a[6] == 0) return false;
  *out = cal;
  return true;
}

bool LoadTouchCalibration(TouchCalibration* out) {
  std::ifstream in(PointercalPath(), std::ios::binary);
  if (!in) return false;
  // A longer file is parsed from its first 256 bytes alone.
  std::string text(256, '\0');  // seven integers fit many times over
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount trims the buffer to what was actually read, so a short file leaves no trailing zero
  // bytes to parse.
  text.resize(static_cast<size_t>(in.gcount()));
  return ParseTouchCalibration(text, out);
}

bool SaveTouchCalibration(const TouchCalibration& cal) {
  std::error_code ec;
  // Its error is ignored; a directory that cannot be made shows up as a failed write below.
  fs::create_directories(StateDir(), ec);
  std::string text;
  for (size_t i = 0; i < cal.a.size(); ++i) text += std::to_string(cal.a[i]) + (i + 1 < cal.a.size() ? " " : "\n");
  // Replaced whole: a reader never sees half a file, nor a cut an empty one.
  if (!WriteHostFileAtomic(PointercalPath(), text)) return false;
  // The cache changes only after the file was written, so the input path never applies a map that
  // a failed save left off disk.
  std::lock_guard lock(g_mutex);
  g_current = cal;
  // Tagged with the current root so the next CurrentTouchCalibration keeps it instead of
  // reloading.
  g_currentRoot = DeviceRoot();
  return true;
}

TouchCalibration CurrentTouchCalibration() {
  std::lock_guard lock(g_mutex);
  // Reloads when nothing is cached or the device root has changed since the cache was filled.
  if (!g_current || g_currentRoot != DeviceRoot()) {
    TouchCalibration cal;
    // A missing or bad file leaves identity in cal, and that is cached too, so the file is not
    // read again until the root changes or a save.
    LoadTouchCalibration(&cal);
    g_current = cal;
    g_currentRoot = DeviceRoot();
  }
  return *g_current;
}

std::array<POINT, 5> TouchCalibrationTargets(int width, int height) {
  // On 320 x 240 the targets are (50,50), (269,50), (269,189), (50,189) and (160,120).
  constexpr int kInset = 50;
  return {POINT{kInset, kInset}, POINT{width - 1 - kInset, kInset}, POINT{width - 1 - kInset, height - 1 - kInset},
          POINT{kInset, height - 1 - kInset}, POINT{width / 2, height / 2}};
}

bool TouchCalibrationBypassed() { return g_bypass.load(); }

// ---- The calibration screen --------------------------------------------------------------

namespace {

constexpr const char16_t* kClassName = u"KeloTouchCalibration";

struct ScreenState {
  std::array<POINT, 5> targets;
  std::array<POINT, 5> raw;
  // Index of the target awaiting a touch; 5 once all are taken.
  size_t next = 0;
};
// Saved and restored around each plain run, so a run started inside another hands its state back
// when it ends.
ScreenState* g_screen = nullptr;  // the UI thread's running calibration

void DrawCross(HDC dc, POINT c, COLORREF colour) {
  constexpr int kArm = 12;
  FillRect(dc, RECT{c.x - kArm, c.y - 1, c.x + kArm + 1, c.y + 2}, colour);
  FillRect(dc, RECT{c.x - 1, c.y - kArm, c.x + 2, c.y + kArm + 1}, colour);
  FillRect(dc, RECT{c.x - 4, c.y - 4, c.x + 5, c.y + 5}, colour);
  FillRect(dc, RECT{c.x - 2, c.y - 2, c.x + 3, c.y + 3}, RGB(0, 0, 0));
}

LRESULT CalibrationProc(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // Null when no plain run is active: the window then paints black and ignores button releases.
  ScreenState* s = g_screen;
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(dc, client, RGB(0, 0, 0));
      if (s && s->next < s->targets.size()) {
        DrawCross(dc, s->targets[s->next], RGB(255, 255, 255));
        SetTextColor(dc, RGB(220, 220, 220));
        SetBkMode(dc, TRANSPARENT);
        const std::u16string text =
            Utf8ToUtf16("Touch the crosshair (" + std::to_string(s->next + 1) + " of 5)");
        RECT r{0, client.bottom / 2 + 24, client.right, client.bottom / 2 + 56};
        DrawText(dc, text, &r, DT_CENTER | DT_SINGLELINE);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    // The release records the raw message coordinates for the current target, advances to the next
    // one and repaints to show it.
    case WM_LBUTTONUP:
      if (s && s->next < s->targets.size()) {
        s->raw[s->next++] = POINT{GetXLParam(lParam), GetYLParam(lParam)};
        InvalidateRect(hwnd, nullptr, true);
      }
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// The plain screen: crosshairs on black in a window of its own. False when
// the program is quitting.
bool RunPlainScreen(ScreenState& state) {
  WNDCLASS wc;
  wc.lpfnWndProc = &CalibrationProc;
  wc.background = RGB(0, 0, 0);
  wc.lpszClassName = kClassName;
  RegisterClass(wc);  // already there from an earlier calibration: fine
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  ScreenState* outer = g_screen;
  g_screen = &state;
  HWND hwnd = CreateWindowEx(0, kClassName, u"Touch calibration", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                             nullptr, nullptr);
  bool quit = false;
  if (hwnd) {
    SetForegroundWindow(hwnd);
    // Capture sends every button message to this window while it collects; the earlier capture is
    // restored only if its window still exists.
    HWND previousCapture = SetCapture(hwnd);
    MSG msg;
    // Pumps messages until the fifth touch is stored; GetMessage returning false means the program
    // is quitting.
    while (state.next < state.targets.size()) {
      if (!GetMessage(&msg)) {
        quit = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    ReleaseCapture();
    if (previousCapture && IsWindow(previousCapture)) SetCapture(previousCapture);
    DestroyWindow(hwnd);
  }
  g_screen = outer;
  // False both when the window could not be created and when a quit arrived.
  return hwnd && !quit;
}

}  // namespace

// An empty function selects the plain screen again.
void SetTouchCalibrationScreen(TouchCalibrationScreen screen) { g_skinnedScreen = std::move(screen); }

bool RunTouchCalibrationScreen(TouchCalibration* out) {
  ScreenState state;
  state.targets = TouchCalibrationTargets(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  // Set before either screen appears and cleared before the fit, so the touches collected reach
  // the screen uncalibrated.
  g_bypass = true;
  // Either path fills state.raw in target order: a skin through its callback, the plain screen
  // through CalibrationProc.
  const bool touched = g_skinnedScreen ? g_skinnedScreen(state.targets, state.raw) : RunPlainScreen(state);
  g_bypass = false;
  if (!touched) return false;
  TouchCalibration cal;
  // Collinear or repeated touches fail here, and the saved calibration stays as it was.
  if (!FitTouchCalibration(state.raw, state.targets, &cal)) return false;
  if (!SaveTouchCalibration(cal)) return false;
  if (out) *out = cal;
  return true;
}

}  // namespace platform
