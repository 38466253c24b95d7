// paintbox: a window with a known picture for the tests of the display, the
// script harness and other processes' windows. It reports on standard output
// what reaches it, one line each:
//   display NAME            once, the display in use
//   down X Y | up X Y | move X Y      touches, client coordinates
//   keydown VK | char CODE  keys
//   tick                    the first WM_TIMER (it then paints a mark)
//   message MSG WPARAM LPARAM         anything from WM_USER on
// Picture: quadrants red, green (top), blue, white (bottom); a 10 x 10 yellow
// square where a touch went down; a 16 x 16 magenta square at the top left
// once the timer has fired.
// Script commands of its own: "expect-ticked" (retried for 2 s), "backlight
// LEVEL" (through the device controls, as a settings screen would) and
// "wait-file PATH" (until the file exists, up to 20 s; lets a test hold the
// program at a known picture).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/controls/device_controls.h"
#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/window/script.h"
#include "platform/os/text.h"
#include "platform/window/window.h"

using namespace platform;

namespace {

constexpr const char* kUsage =
    "usage: paintbox [--device-root DIR] [--display NAME] [--script FILE] [--title T] [--class C]\n"
    "                [--rect X,Y,W,H] [--tick-ms N] [--ignore-quit]\n";

bool g_ticked = false;
std::vector<POINT> g_marks;

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT c;
  GetClientRect(hwnd, &c);
  const int w = c.right, h = c.bottom;
  FillRect(dc, RECT{0, 0, w / 2, h / 2}, RGB(255, 0, 0));
  FillRect(dc, RECT{w / 2, 0, w, h / 2}, RGB(0, 255, 0));
  FillRect(dc, RECT{0, h / 2, w / 2, h}, RGB(0, 0, 255));
  FillRect(dc, RECT{w / 2, h / 2, w, h}, RGB(255, 255, 255));
  for (POINT p : g_marks) FillRect(dc, RECT{p.x - 5, p.y - 5, p.x + 5, p.y + 5}, RGB(255, 255, 0));
  if (g_ticked) FillRect(dc, RECT{0, 0, 16, 16}, RGB(255, 0, 255));
  EndPaint(hwnd, &ps);
}

LRESULT Proc(HWND hwnd, uint32_t msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_LBUTTONDOWN: {
      const POINT p{GetXLParam(lp), GetYLParam(lp)};
      std::printf("down %d %d\n", p.x, p.y);
      g_marks.push_back(p);
      RECT r{p.x - 5, p.y - 5, p.x + 5, p.y + 5};
      InvalidateRect(hwnd, &r, false);
      return 0;
    }
    case WM_LBUTTONUP:
      std::printf("up %d %d\n", GetXLParam(lp), GetYLParam(lp));
      return 0;
    case WM_MOUSEMOVE:
      std::printf("move %d %d\n", GetXLParam(lp), GetYLParam(lp));
      return 0;
    case WM_KEYDOWN:
      std::printf("keydown %u\n", static_cast<unsigned>(wp));
      return 0;
    case WM_CHAR:
      std::printf("char %u\n", static_cast<unsigned>(wp));
      return 0;
    case WM_TIMER:
      KillTimer(hwnd, wp);
      std::printf("tick\n");
      g_ticked = true;
      InvalidateRect(hwnd, nullptr, false);
      return 0;
    default:
      if (msg >= WM_USER) {
        std::printf("message %u %llu %lld\n", msg, static_cast<unsigned long long>(wp), static_cast<long long>(lp));
        return 0;
      }
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args)
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  std::string error, display, script;
  bool rootGiven = false;
  for (const auto& a : args) rootGiven |= a.rfind("--device-root", 0) == 0;
  fs::path root = TakeDeviceRootArg(args, &error);
  if (error.empty()) TakeDisplayArgs(args, &display, &script, &error);
  std::u16string title = u"Paintbox", cls = u"PaintBox";
  int x = 0, y = 0, w = 480, h = 272, tickMs = 0;
  bool ignoreQuit = false;
  for (size_t i = 0; i < args.size() && error.empty(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--title" && more) {
      title = Utf8ToUtf16(args[++i]);
    } else if (args[i] == "--class" && more) {
      cls = Utf8ToUtf16(args[++i]);
    } else if (args[i] == "--rect" && more) {
      if (std::sscanf(args[++i].c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4) error = "bad --rect";
    } else if (args[i] == "--tick-ms" && more) {
      tickMs = std::atoi(args[++i].c_str());
    } else if (args[i] == "--ignore-quit") {
      ignoreQuit = true;
    } else {
      error = "unknown argument " + args[i];
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "paintbox: %s\n", error.c_str());
    return 2;
  }
  if (!SetDeviceRoot(root) && rootGiven) {
    std::fprintf(stderr, "paintbox: device root is not a folder: %s\n", root.c_str());
    return 2;
  }

  InitDisplay(display);
  std::printf("display %s\n", DisplayName().c_str());
  RegisterScriptCommand("expect-ticked", [](std::string_view) { return g_ticked ? "" : "no tick yet"; }, 2000);
  RegisterScriptCommand("backlight", [](std::string_view level) -> std::string {
    auto lamp = Device().OpenDevice(u"LPA2:", 0);
    const uint8_t request[2] = {static_cast<uint8_t>(std::atoi(std::string(level).c_str())), 0};
    uint32_t returned = 0;
    return lamp && lamp->IoControl(kIoctlBacklightSet, request, {}, &returned) ? "" : "backlight failed";
  });
  RegisterScriptCommand(
      "wait-file",
      [](std::string_view path) -> std::string {
        return fs::exists(fs::path(std::string(path))) ? "" : "no file " + std::string(path);
      },
      20000);

  WNDCLASS wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = cls.c_str();
  wc.background = RGB(0, 0, 0);
  RegisterClass(wc);
  HWND hwnd = CreateWindowEx(0, cls.c_str(), title.c_str(), WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "paintbox: cannot create the window\n");
    return 1;
  }
  if (tickMs > 0) SetTimer(hwnd, 1, static_cast<uint32_t>(tickMs));
  if (!script.empty()) {
    std::string why;
    if (!StartScript(script, &why)) {
      std::fprintf(stderr, "paintbox: %s\n", why.c_str());
      return 2;
    }
  }
  MSG m;
  for (;;) {
    if (!GetMessage(&m)) {
      if (!ignoreQuit) break;
      Sleep(10);  // a program that does not end when asked to
      continue;
    }
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  return ScriptExitCode(GetQuitCode());
}
