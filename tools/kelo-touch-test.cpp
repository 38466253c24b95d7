// kelo-touch-test: checks a touch panel after calibration. A full-screen
// window with a grid every 40 pixels; each touch draws a crosshair where it
// landed (white while down, green where it went down, red where it came up)
// and prints one line: "down X Y", "move X Y" or "up X Y" in screen pixels.
//
//   kelo-touch-test [--device-root DIR] [--display NAME] [--script FILE]
//
// Runs until SIGINT/SIGTERM or the script's quit.
#include <csignal>
#include <cstdio>
#include <deque>

#include "platform/display/display.h"
#include "platform/window/script.h"
#include "platform/window/window.h"
#include "tools/tool_support.h"

using namespace platform;

namespace {

constexpr const char* kUsage =
    "usage: kelo-touch-test [--device-root DIR] [--display NAME] [--script FILE]\n"
    "  draws a crosshair where each calibrated touch lands and prints it\n";

struct Mark {
  POINT at;
  COLORREF colour;
};
std::deque<Mark> g_marks;  // the latest ones; older ones fade out of the list
constexpr size_t kMaxMarks = 64;

RECT CrossRect(POINT p) { return RECT{p.x - 8, p.y - 8, p.x + 9, p.y + 9}; }

void AddMark(HWND hwnd, POINT p, COLORREF colour) {
  if (g_marks.size() == kMaxMarks) {
    RECT old = CrossRect(g_marks.front().at);
    g_marks.pop_front();
    InvalidateRect(hwnd, &old, false);
  }
  g_marks.push_back({p, colour});
  RECT r = CrossRect(p);
  InvalidateRect(hwnd, &r, false);
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT c;
  GetClientRect(hwnd, &c);
  FillRect(dc, c, RGB(0, 0, 0));
  for (int x = 0; x < c.right; x += 40) FillRect(dc, RECT{x, 0, x + 1, c.bottom}, RGB(60, 60, 60));
  for (int y = 0; y < c.bottom; y += 40) FillRect(dc, RECT{0, y, c.right, y + 1}, RGB(60, 60, 60));
  for (const auto& m : g_marks) {
    FillRect(dc, RECT{m.at.x - 8, m.at.y, m.at.x + 9, m.at.y + 1}, m.colour);
    FillRect(dc, RECT{m.at.x, m.at.y - 8, m.at.x + 1, m.at.y + 9}, m.colour);
  }
  EndPaint(hwnd, &ps);
}

LRESULT Proc(HWND hwnd, uint32_t msg, WPARAM wp, LPARAM lp) {
  const POINT p{GetXLParam(lp), GetYLParam(lp)};
  switch (msg) {
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
      std::printf("down %d %d\n", p.x, p.y);
      SetCapture(hwnd);
      AddMark(hwnd, p, RGB(0, 255, 0));
      return 0;
    case WM_MOUSEMOVE:
      if (!(wp & MK_LBUTTON)) return 0;
      std::printf("move %d %d\n", p.x, p.y);
      AddMark(hwnd, p, RGB(255, 255, 255));
      return 0;
    case WM_LBUTTONUP:
      std::printf("up %d %d\n", p.x, p.y);
      ReleaseCapture();
      AddMark(hwnd, p, RGB(255, 0, 0));
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* tool = "kelo-touch-test";
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path root;
  if (auto rc = tool_support::TakeHelpAndRoot(tool, kUsage, args, &root)) return *rc;
  std::string error, display, script;
  TakeDisplayArgs(args, &display, &script, &error);
  if (error.empty() && !args.empty()) error = "unknown argument " + args[0];
  if (!error.empty()) return tool_support::BadArguments(tool, error);
  if (auto rc = tool_support::EnterDeviceRoot(tool, root)) return *rc;

  InitDisplay(display);
  WNDCLASS wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"KeloTouchTest";
  wc.background = RGB(0, 0, 0);
  RegisterClass(wc);
  int width = 480, height = 272;
  std::vector<uint16_t> frame;
  CaptureScreen(&frame, &width, &height);
  HWND hwnd = CreateWindowEx(0, wc.lpszClassName, u"Touch test", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                             nullptr, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "%s: cannot create the window\n", tool);
    return 1;
  }
  if (!script.empty()) {
    std::string why;
    if (!StartScript(script, &why)) return tool_support::BadArguments(tool, why);
  }
  tool_support::StopOnSignals();
  SetTimer(hwnd, 1, 200);  // looks at the stop flag
  MSG m;
  while (!tool_support::g_stop && GetMessage(&m)) {
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  DestroyWindow(hwnd);
  return ScriptExitCode(GetQuitCode());
}
