// kelo-navi-demo: the demo device's navigation program. A window of its own
// with a map of the simulated receiver's route and a marker driving along it,
// and a "Launcher" button that brings the launcher back to the front. It runs
// until it is asked to end (SIGTERM / SIGINT), as the real program would.
//
//   kelo-navi-demo [--device-root D] [--display sdl|headless] [--script FILE] [--route DEVICE_PATH]
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/os/files.h"
#include "platform/draw/gdi.h"
#include "platform/window/script.h"
#include "platform/os/text.h"
#include "platform/window/window.h"
#include "tool_support.h"

namespace {

using namespace platform;

constexpr const char* kTool = "kelo-navi-demo";
constexpr const char* kUsage =
    "usage: kelo-navi-demo [--device-root DIR] [--display sdl|headless] [--script FILE] [--route PATH]\n"
    "  the demo navigation program: a map of the route with a marker driving along it, and a\n"
    "  Launcher button that brings the launcher to the front; runs until SIGTERM or SIGINT\n"
    "  --route PATH   device path of the route, lines \"seconds,latitude,longitude,speed,course\"\n"
    "                 (default \\StorageCard\\Navi\\route.csv; without one the marker circles)\n";

// The timer id given to SetTimer. Its WM_TIMER messages advance the marker.
constexpr uintptr_t kDriveTimer = 1;
// At 250 ms a point, the route plays four times faster than real time, and the 120-point circle
// takes 30 s a lap.
constexpr uint32_t kDriveMs = 250;  // one route point (one second of driving) a tick
// Paint, DemoProc's hit test and the button's invalidation all use this rectangle, so changing it
// here moves all three.
constexpr RECT kLauncherButton{8, 8, 128, 48};

// One route point. knots is the line's speed field, shown converted to km/h.
struct Fix {
  double lat, lon, knots;
};

// All of the program's state. main fills it before the window exists, and after that only DemoProc
// changes it. Once Project has run, path has one entry for each route point, and at indexes both.
struct Demo {
  std::vector<Fix> route;
  std::vector<POINT> path;  // the route on the screen
  size_t at = 0;
  bool pressed = false;
} g_demo;

// Reads the whole file at once, then parses it line by line. A file that cannot be opened yields
// an empty route, which Project replaces with a circle.
std::vector<Fix> LoadRoute(std::u16string_view path) {
  std::vector<Fix> out;
  File f = File::Open(path, kRead, Disposition::kOpenExisting);
  if (!f.IsOpen()) return out;
  // A negative Size is clamped to zero, and the text is trimmed to the bytes actually read.
  std::string text(static_cast<size_t>(std::max<int64_t>(f.Size(), 0)), '\0');
  uint32_t got = 0;
  f.Read(text.data(), static_cast<uint32_t>(text.size()), &got);
  text.resize(got);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    double s, lat, lon, knots;
    // Blank lines and lines starting with '#' are skipped. Only the first four numbers are parsed,
    // so the course field is ignored, and a line with fewer than four numbers is dropped.
    if (line.empty() || line[0] == '#') continue;
    if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &s, &lat, &lon, &knots) == 4) out.push_back({lat, lon, knots});
  }
  return out;
}

// Fits the route into the map area below the title bar, keeping its shape.
void Project(int width, int height) {
  std::vector<Fix>& r = g_demo.route;
  // Makes 120 points 3 degrees apart on a circle of radius 0.01 around 0,0, all at 20 knots.
  if (r.empty()) {  // no route: a circle stands in
    for (int i = 0; i < 120; ++i)
      r.push_back({0.01 * std::sin(i * M_PI / 60), 0.01 * std::cos(i * M_PI / 60), 20});
  }
  double minLat = r[0].lat, maxLat = r[0].lat, minLon = r[0].lon, maxLon = r[0].lon;
  for (const Fix& f : r) {
    minLat = std::min(minLat, f.lat), maxLat = std::max(maxLat, f.lat);
    minLon = std::min(minLon, f.lon), maxLon = std::max(maxLon, f.lon);
  }
  const int top = 60, margin = 16;
  const double w = width - 2 * margin, h = height - top - margin;
  // Both axes share one scale that fits the larger extent into the smaller of w and h, which keeps
  // the shape. The 1e-9 floor stops a single-point route from dividing by zero.
  const double span = std::max({maxLat - minLat, maxLon - minLon, 1e-9});
  const double scale = std::min(w, h) / span;
  // Example, an 800x480 screen with the circle: w is 768, h is 404, span 0.02 and scale 20200.
  // Then offX = 16 + (768 - 404) / 2 = 198 and offY = 60, which centres a 404-pixel square map.
  const double offX = margin + (w - (maxLon - minLon) * scale) / 2;
  const double offY = top + (h - (maxLat - minLat) * scale) / 2;
  for (const Fix& f : r)
    g_demo.path.push_back(POINT{static_cast<int32_t>(offX + (f.lon - minLon) * scale),
                                static_cast<int32_t>(offY + (maxLat - f.lat) * scale)});
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, client, RGB(226, 232, 220));  // land
  // The 56-pixel title bar is drawn over the land. Project starts the map at 60, just below it.
  FillRect(dc, RECT{0, 0, client.right, 56}, RGB(24, 32, 44));
  // Each route point is drawn as a 5x5 blue square. The marker is drawn afterwards, so it lies on
  // top.
  for (const POINT& p : g_demo.path) FillRect(dc, RECT{p.x - 2, p.y - 2, p.x + 3, p.y + 3}, RGB(70, 120, 200));
  if (!g_demo.path.empty()) {
    const POINT& c = g_demo.path[g_demo.at];
    // A 15x15 white square, then an 11x11 red one, leaves a 2-pixel white rim around the marker.
    FillRect(dc, RECT{c.x - 7, c.y - 7, c.x + 8, c.y + 8}, RGB(255, 255, 255));
    FillRect(dc, RECT{c.x - 5, c.y - 5, c.x + 6, c.y + 6}, RGB(220, 60, 40));
  }
  FillRect(dc, kLauncherButton, g_demo.pressed ? RGB(40, 110, 200) : RGB(60, 140, 240));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT label = kLauncherButton;
  DrawText(dc, u"Launcher", &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  char info[64];
  // route is never empty here, because Project fills it before the window exists. Knots times
  // 1.852 gives km/h, so 20 knots shows as 37.
  const Fix& f = g_demo.route[g_demo.at];
  std::snprintf(info, sizeof info, "Demo navigation  %.0f km/h", f.knots * 1.852);
  RECT title{140, 8, client.right - 8, 48};
  DrawText(dc, Utf8ToUtf16(info), &title, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  EndPaint(hwnd, &ps);
}

// The launcher's host window: the first "KeloWnd" window of another process.
HWND FindLauncher() {
  // Returning false from the callback stops the enumeration at the first match. Windows of this
  // process are skipped, so the demo's own window never counts.
  HWND found = nullptr;
  EnumWindows([&](HWND w) {
    uint32_t pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == static_cast<uint32_t>(::getpid()) || GetClassName(w) != u"KeloWnd") return true;
    found = w;
    return false;
  });
  return found;
}

LRESULT DemoProc(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  auto inButton = [&] {
    // Client coordinates come from lParam. The right and bottom edges are excluded, as with any
    // RECT.
    const int x = GetXLParam(lParam), y = GetYLParam(lParam);
    return x >= kLauncherButton.left && x < kLauncherButton.right && y >= kLauncherButton.top &&
           y < kLauncherButton.bottom;
  };
  switch (msg) {
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_TIMER:
      // Wraps to the first point after the last one, so the drive loops.
      if (!g_demo.path.empty()) g_demo.at = (g_demo.at + 1) % g_demo.path.size();
      InvalidateRect(hwnd, nullptr, false);
      return 0;
    case WM_LBUTTONDOWN:
      // Records whether the press began on the button. A release acts only when both the press and
      // the release are inside it, so dragging off the button cancels.
      g_demo.pressed = inButton();
      // Only the button is repainted, to show its pressed colour.
      InvalidateRect(hwnd, &kLauncherButton, false);
      return 0;
    case WM_LBUTTONUP:
      if (g_demo.pressed && inButton()) {
        if (HWND launcher = FindLauncher()) {
          SetForegroundWindow(launcher);
          std::printf("Navi: the launcher is in front\n");
        } else {
          std::printf("Navi: no launcher window found\n");
        }
        // Flushed so a process reading stdout sees the line at once.
        std::fflush(stdout);
      }
      g_demo.pressed = false;
      InvalidateRect(hwnd, &kLauncherButton, false);
      return 0;
    case WM_DESTROY:
      // Its only window: closing it (kelo-wnd post Navi 16) ends the program.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// Ends at once with status 0, without running destructors or atexit handlers. _Exit may be called
// from a signal handler.
void OnEndSignal(int) { std::_Exit(0); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path root;
  // The loop below treats whatever is still in args after these two calls, so only --route and its
  // value may remain.
  if (auto done = tool_support::TakeHelpAndRoot(kTool, kUsage, args, &root)) return *done;
  std::string display, script, error, route = "\\StorageCard\\Navi\\route.csv";
  if (!TakeDisplayArgs(args, &display, &script, &error)) return tool_support::BadArguments(kTool, error);
  for (size_t i = 0; i < args.size(); ++i) {
    // A --route with no path after it falls to the else branch and is reported as an unknown
    // argument.
    if (args[i] == "--route" && i + 1 < args.size()) route = args[++i];
    else return tool_support::BadArguments(kTool, "unknown argument " + args[i]);
  }
  if (auto done = tool_support::EnterDeviceRoot(kTool, root)) return *done;
  std::signal(SIGTERM, OnEndSignal);
  std::signal(SIGINT, OnEndSignal);

  // The display must be up before the script starts and before GetSystemMetrics gives the screen
  // size used for the map and the window.
  InitDisplay(display);
  if (!script.empty() && !StartScript(script, &error)) {
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return 2;
  }
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  g_demo.route = LoadRoute(Utf8ToUtf16(route));
  // The route is loaded and projected before the window is created, so the first WM_PAINT already
  // has a path.
  Project(width, height);

  WNDCLASS wc;
  wc.lpfnWndProc = &DemoProc;
  wc.lpszClassName = u"KeloNaviDemo";
  RegisterClass(wc);
  // A full-screen popup at 0,0, the same size the map was projected for.
  HWND hwnd = CreateWindowEx(0, u"KeloNaviDemo", u"Navi", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                             nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "%s: cannot open a window\n", kTool);
    return 1;
  }
  SetForegroundWindow(hwnd);
  // The marker starts moving only once the window is in front.
  SetTimer(hwnd, kDriveTimer, kDriveMs);
  std::printf("Navi: demo navigation running (pid %d) on device %s\n", static_cast<int>(::getpid()),
              DeviceRoot().c_str());
  std::fflush(stdout);
  MSG msg;
  // GetMessage returns false after WM_DESTROY posts the quit message, which ends the loop.
  while (GetMessage(&msg)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return ScriptExitCode(0);
}
