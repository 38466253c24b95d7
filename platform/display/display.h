#pragma once
// The display under the window manager: one screen of W x H RGB565 pixels that a
// backend shows, and the touch and key input it delivers. Backends, one file
// each, chosen in one factory (display.cpp):
//   sdl       desktop simulator: an SDL2 window of W*scale x H*scale, left mouse
//             button = touch, keyboard keys, dimmed with the backlight level
//   headless  no window: the presented frame is kept for shots; input comes from
//             the script harness
//   fbdev     a board's framebuffer plus evdev touch
// The window manager (window.cpp) owns the screen pixels and composes the
// windows into them; a backend only presents rectangles of it and pumps input.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/draw/gdi.h"

namespace platform {

// One input event in screen coordinates (or raw panel units before the
// calibration for touches from a raw device; see InputEvent::raw).
struct InputEvent {
  enum class Kind { kTouchDown, kTouchMove, kTouchUp, kKeyDown, kKeyUp, kChar, kQuit };
  Kind kind = Kind::kTouchMove;
  int32_t x = 0, y = 0;
  bool raw = false;     // x, y are raw panel values: apply the touch calibration
  uint32_t vk = 0;      // kKeyDown / kKeyUp
  char16_t ch = 0;      // kChar
  uint32_t time = 0;    // tick count; 0 = now
};

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  virtual const char* Name() const = 0;
  // Opens a surface of the given size. False with a one-line reason in *why.
  virtual bool Open(int width, int height, std::string* why) = 0;
  // Shows rect of the screen (row stride in pixels). Called with the window
  // manager's lock held, by the thread that painted (normally the UI thread):
  // a backend that can only draw on its own thread keeps the pixels and
  // shows them from Pump.
  virtual void Present(const uint16_t* screen, int stride, const RECT& rect) = 0;
  // Waits up to timeoutMs (0xFFFFFFFF: no limit) for input or Wake(), and
  // appends what arrived. Called on the UI thread only.
  virtual void Pump(uint32_t timeoutMs, std::vector<InputEvent>* out) = 0;
  // Any thread: makes a waiting Pump return.
  virtual void Wake() = 0;
  // Backlight level 0..10 (the device's 11 steps); the simulator dims with it.
  virtual void SetBacklight(int /*level*/) {}
  // Brings this process's window in front of other processes' windows. Any thread.
  virtual void Raise() {}
  // The picture as presented (width x height RGB565, rows packed), so that a
  // shot shows what reached the panel rather than what was meant to. Any
  // thread. False when the backend keeps none.
  virtual bool ReadFrame(std::vector<uint16_t>* /*pixels*/, int* /*width*/, int* /*height*/) { return false; }
};

// Backend by name ("sdl", "headless", "fbdev"); null for an unknown name.
std::unique_ptr<DisplayBackend> CreateDisplayBackend(std::string_view name);

// Chooses this process's display before its first window: the name given (the
// --display option), else device.ini "display", else "sdl" when a display is
// reachable and "headless" otherwise. A backend that cannot open falls back to
// headless with one line on standard error. Later calls do nothing.
void InitDisplay(std::string_view requested = {});
// Name of the backend in use ("" before InitDisplay / the first window).
std::string DisplayName();

// The screen as presented now, after pending paints of this thread's windows
// (UI thread). Width x height RGB565, rows packed.
bool CaptureScreen(std::vector<uint16_t>* pixels, int* width, int* height);
bool SaveScreenPng(const std::string& hostPath);

// Feeds input through the same path as the backend's (the script harness and
// tests use it). Any thread.
void InjectInput(const InputEvent& event);

// The simulated backlight level changed (device controls call this). Any
// thread; before InitDisplay the level is kept for the display to start with.
void DisplaySetBacklight(int level);

// Called on the UI thread for every touch-down the display's own input
// delivers (the panel, the simulator's mouse), not for touches a script or a
// test injects: the device's key click. Any thread; null for none.
void SetTouchDownFeedback(void (*feedback)());

// Keeps a PNG of the latest presented frame at hostPath, rewritten after
// paints at most 4 times a second (the last frame is always written, at the
// latest when the program exits), so that a run without a screen can still be
// watched. Meant for the headless display; works with any. Any thread; an
// empty path stops it.
void KeepLatestFramePng(const std::string& hostPath);

}  // namespace platform
