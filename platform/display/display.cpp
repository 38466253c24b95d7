// The display factory and what every backend shares: choosing and opening
// the display, shots of the screen, the backlight level, and the latest-frame
// PNG of runs without a screen.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/os/thread_name.h"
#include "platform/os/device_root.h"
#include "platform/display/display_backends.h"
#include "platform/os/error.h"
#include "platform/draw/png.h"
#include "platform/window/window_internal.h"

namespace platform {

namespace {

// mutex guards backend, name and backlight; active mirrors backend.get() atomically, so Active()
// can be read from any thread without the lock.
struct DisplayState {
  std::mutex mutex;
  std::unique_ptr<DisplayBackend> backend;
  std::atomic<DisplayBackend*> active{nullptr};
  std::string name;
  int backlight = -1;  // set before the display opened, else -1
};

DisplayState& State() {
  // It is never deleted, so the state is still there after static destructors have run.
  static auto* s = new DisplayState;  // threads may still present while the program exits
  return *s;
}

bool DisplayReachable() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// The simulated device's last backlight level, full brightness when unknown.
int SavedBacklight() {
  std::ifstream in(StateDir() / "backlight");
  int level = 10;
  // A missing or unreadable file means 10; a stored 15 is clamped to 10 and -3 to 0.
  if (!(in >> level)) return 10;
  return std::clamp(level, 0, 10);
}

// ---- Latest frame as PNG ----------------------------------------------------------

struct FrameWriter {
  // mutex guards path, dirty, started and lastWrite; writeMutex only serialises the PNG writes.
  std::mutex mutex;
  std::condition_variable cv;
  std::string path;
  bool dirty = false;
  bool started = false;
  uint64_t lastWrite = 0;
  std::mutex writeMutex;  // one write at a time: the thread's and the one at exit
};

FrameWriter& Writer() {
  static auto* w = new FrameWriter;
  return *w;
}

// 250 ms between writes, which is the header's four frames a second at most.
constexpr uint64_t kFrameWriteIntervalMs = 250;

// Uses only what the backend kept, unlike CaptureScreen, so a backend without ReadFrame produces
// no PNG.
bool FrameToPng(const std::string& path) {
  std::lock_guard lock(Writer().writeMutex);
  DisplayBackend* backend = display::Active();
  std::vector<uint16_t> pixels;
  int width = 0, height = 0;
  if (!backend || !backend->ReadFrame(&pixels, &width, &height) || width <= 0) return false;
  RgbaImage image = RgbaFrom565(pixels.data(), width, height, width * 2, false);
  // Written aside and renamed, so a viewer never reads half a picture.
  const std::string tmp = path + ".tmp";
  if (!WritePng(tmp, image)) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

void FrameWriterLoop() {
  NameThisThread("FrameWriter");
  auto& f = Writer();
  std::unique_lock lock(f.mutex);
  for (;;) {
    f.cv.wait(lock, [&] { return f.dirty && !f.path.empty(); });
    const uint64_t now = wm::NowMs();
    // Throttled: if the last write ended at 1000 and now is 1100, it waits 150 ms and then
    // rechecks, because the path may have changed meanwhile.
    if (now < f.lastWrite + kFrameWriteIntervalMs) {
      f.cv.wait_for(lock, std::chrono::milliseconds(f.lastWrite + kFrameWriteIntervalMs - now));
      continue;
    }
    // dirty is cleared before writing, so a paint during the write sets it again and earns one
    // more write.
    f.dirty = false;
    const std::string path = f.path;
    // The lock is dropped while encoding, so AfterPresent on the painting thread never waits for a
    // PNG.
    lock.unlock();
    FrameToPng(path);
    lock.lock();
    // The interval is counted from the end of a write.
    f.lastWrite = wm::NowMs();
  }
}

// Writes the last frame at exit without waiting out the interval, but only if one is pending.
void FlushFrameAtExit() {
  auto& f = Writer();
  std::string path;
  {
    std::lock_guard lock(f.mutex);
    if (!f.dirty || f.path.empty()) return;
    f.dirty = false;
    path = f.path;
  }
  FrameToPng(path);
}

}  // namespace

namespace {
std::atomic<void (*)()> g_touchDownFeedback{nullptr};
}  // namespace

namespace display {

DisplayBackend* Active() { return State().active.load(); }

void TouchDownFeedback() {
  if (auto feedback = g_touchDownFeedback.load()) feedback();
}

// Does nothing until a path is set, so runs without a PNG pay only one lock per present.
void AfterPresent() {
  auto& f = Writer();
  {
    std::lock_guard lock(f.mutex);
    if (f.path.empty()) return;
    f.dirty = true;
  }
  f.cv.notify_all();
}

}  // namespace display

std::unique_ptr<DisplayBackend> CreateDisplayBackend(std::string_view name) {
  if (name == "headless") return MakeHeadlessDisplay();
  if (name == "sdl") return MakeSdlDisplay();
  if (name == "fbdev") return MakeFbdevDisplay();
  return nullptr;
}

// The panel size: device.ini "screen" (WIDTHxHEIGHT, e.g. a taller touch
// panel of a board), else the reference device's.
static void PanelSize(int* width, int* height) {
  *width = display::kDefaultWidth;
  *height = display::kDefaultHeight;
  const std::string text = DeviceConfigValue("screen");
  if (text.empty()) return;
  int w = 0, h = 0;
  char x = 0, rest = 0;
  // The trailing %c rejects extra text: "480x800" scans 3 fields and is accepted, while
  // "480x800px" scans 4 and is refused.
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) == 3 && (x == 'x' || x == 'X') && w >= 16 &&
      h >= 16 && w <= 4096 && h <= 4096) {
    *width = w;
    *height = h;
    return;
  }
  std::fprintf(stderr, "device.ini screen=%s: expected WIDTHxHEIGHT (16..4096); using %dx%d\n", text.c_str(),
               *width, *height);
}

void InitDisplay(std::string_view requested) {
  auto& s = State();
  int width = 0, height = 0;
  PanelSize(&width, &height);
  {
    std::lock_guard lock(s.mutex);
    // Only the first call chooses a backend; later calls return here.
    if (s.backend) return;
    std::string name(requested);
    if (name.empty()) name = DeviceConfigValue("display");
    if (name.empty()) name = DisplayReachable() ? "sdl" : "headless";
    std::string why;
    std::unique_ptr<DisplayBackend> backend;
    backend = CreateDisplayBackend(name);
    if (!backend) why = "unknown display (sdl, headless or fbdev)";
    if (backend && !backend->Open(width, height, &why)) backend.reset();
    if (!backend) {
      std::fprintf(stderr, "display %s: %s; using headless\n", name.c_str(), why.c_str());
      // The headless fallback's Open result is not checked.
      backend = MakeHeadlessDisplay();
      backend->Open(width, height, &why);
    }
    // A level set before the display opened wins over the saved one.
    backend->SetBacklight(s.backlight >= 0 ? s.backlight : SavedBacklight());
    s.name = backend->Name();
    // The pointer stays valid after the move, because the unique_ptr moves ownership, not the
    // object.
    s.active = backend.get();
    s.backend = std::move(backend);
  }
  // This is called outside the display lock.
  wm::OnDisplayOpened(width, height);
}

std::string DisplayName() {
  std::lock_guard lock(State().mutex);
  return State().name;
}

bool CaptureScreen(std::vector<uint16_t>* pixels, int* width, int* height) {
  DisplayBackend* backend = display::Active();
  if (!backend || !pixels || !width || !height) {
    // No backend reports not supported, and null outputs with a backend report an invalid
    // parameter.
    SetLastError(backend ? kErrorInvalidParameter : kErrorNotSupported);
    return false;
  }
  wm::FlushPaints();
  if (backend->ReadFrame(pixels, width, height)) return true;
  // The backend keeps no frame, so the window manager's own screen is copied under its lock.
  auto& m = wm::Wm();
  std::lock_guard lock(m.mutex);
  *pixels = m.screen;
  *width = m.width;
  *height = m.height;
  return true;
}

bool SaveScreenPng(const std::string& hostPath) {
  std::vector<uint16_t> pixels;
  int width = 0, height = 0;
  if (!CaptureScreen(&pixels, &width, &height)) return false;
  return WritePng(hostPath, RgbaFrom565(pixels.data(), width, height, width * 2, false));
}

void DisplaySetBacklight(int level) {
  level = std::clamp(level, 0, 10);
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.backlight = level;
  if (s.backend) s.backend->SetBacklight(level);
}

void SetTouchDownFeedback(void (*feedback)()) { g_touchDownFeedback = feedback; }

void KeepLatestFramePng(const std::string& hostPath) {
  auto& f = Writer();
  bool start = false;
  {
    std::lock_guard lock(f.mutex);
    f.path = hostPath;
    // Marking dirty at once gets the current frame written without waiting for the next paint.
    f.dirty = !hostPath.empty() && display::Active();
    // started ensures the thread and the atexit handler are set up once; an empty path later just
    // leaves the thread waiting.
    if (!f.started && !hostPath.empty()) {
      f.started = true;
      start = true;
    }
  }
  if (start) {
    std::atexit(FlushFrameAtExit);
    std::thread(FrameWriterLoop).detach();
  }
  // Wakes the thread so that it sees the new path.
  f.cv.notify_all();
}

}  // namespace platform
