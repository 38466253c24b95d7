// The desktop simulator's display: an SDL2 window of the screen's size times
// the device's "scale" (nearest neighbour), the left mouse button as the
// touch, the keyboard as keys, dimmed with the backlight level.
//
// SDL draws on the thread that opened it (the UI thread). Present from another
// thread only copies the pixels; the UI thread shows them when it pumps.
//
// An X server that goes away (it ended, the connection broke) ends the
// program the way closing its window does: the UI thread leaves its loops and
// the program's threads stop, rather than Xlib calling exit from inside an
// SDL call while those threads still run.
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/clock.h"
#include "platform/os/device_root.h"
#include "platform/display/display_backends.h"
#include "platform/display/sdl_library.h"
#include "platform/os/text.h"
#include "platform/window/window.h"

namespace platform {

namespace {

// SDL is loaded when the simulator's window is asked for, not when the program
// starts: it links the window systems, sound servers and codecs of the desktop,
// some sixty libraries that a headless or framebuffer program would map and
// relocate for nothing.
#define KELO_SDL_CALLS(X) \
  X(SDL_CreateRenderer) \
  X(SDL_CreateTexture) \
  X(SDL_CreateWindow) \
  X(SDL_DestroyRenderer) \
  X(SDL_DestroyTexture) \
  X(SDL_DestroyWindow) \
  X(SDL_GetError) \
  X(SDL_GetTicks) \
  X(SDL_GetVersion) \
  X(SDL_GetWindowWMInfo) \
  X(SDL_GetWindowSize) \
  X(SDL_InitSubSystem) \
  X(SDL_PollEvent) \
  X(SDL_PushEvent) \
  X(SDL_Quit) \
  X(SDL_RaiseWindow) \
  X(SDL_RegisterEvents) \
  X(SDL_RenderClear) \
  X(SDL_RenderCopy) \
  X(SDL_RenderPresent) \
  X(SDL_SetHint) \
  X(SDL_SetTextureColorMod) \
  X(SDL_SetTextureScaleMode) \
  X(SDL_StartTextInput) \
  X(SDL_UnionRect) \
  X(SDL_UpdateTexture) \
  X(SDL_WaitEvent) \
  X(SDL_WaitEventTimeout)

struct SdlCalls {
#define KELO_SDL_MEMBER(name) decltype(&::name) name = nullptr;
  KELO_SDL_CALLS(KELO_SDL_MEMBER)
#undef KELO_SDL_MEMBER
};

SdlCalls g_sdl;

// True once every call above is resolved; else *why says what is missing. The
// library stays loaded for the life of the process.
bool LoadSdl(std::string* why) {
  static std::once_flag once;
  static std::string error;
  std::call_once(once, [] {
    void* lib = OpenSdlLibrary(&error);
    if (!lib) return;
    SdlCalls calls;
#define KELO_SDL_LOAD(name) \
  if (!ResolveSdlCall(lib, #name, &calls.name, &error)) return;
    KELO_SDL_CALLS(KELO_SDL_LOAD)
#undef KELO_SDL_LOAD
    g_sdl = calls;
  });
  if (!error.empty()) *why = error;
  return error.empty();
}

#define SDL_CreateRenderer g_sdl.SDL_CreateRenderer
#define SDL_CreateTexture g_sdl.SDL_CreateTexture
#define SDL_CreateWindow g_sdl.SDL_CreateWindow
#define SDL_DestroyRenderer g_sdl.SDL_DestroyRenderer
#define SDL_DestroyTexture g_sdl.SDL_DestroyTexture
#define SDL_DestroyWindow g_sdl.SDL_DestroyWindow
#define SDL_GetError g_sdl.SDL_GetError
#define SDL_GetTicks g_sdl.SDL_GetTicks
#define SDL_GetVersion g_sdl.SDL_GetVersion
#define SDL_GetWindowWMInfo g_sdl.SDL_GetWindowWMInfo
#define SDL_GetWindowSize g_sdl.SDL_GetWindowSize
#define SDL_InitSubSystem g_sdl.SDL_InitSubSystem
#define SDL_PollEvent g_sdl.SDL_PollEvent
#define SDL_PushEvent g_sdl.SDL_PushEvent
#define SDL_Quit g_sdl.SDL_Quit
#define SDL_RaiseWindow g_sdl.SDL_RaiseWindow
#define SDL_RegisterEvents g_sdl.SDL_RegisterEvents
#define SDL_RenderClear g_sdl.SDL_RenderClear
#define SDL_RenderCopy g_sdl.SDL_RenderCopy
#define SDL_RenderPresent g_sdl.SDL_RenderPresent
#define SDL_SetHint g_sdl.SDL_SetHint
#define SDL_SetTextureColorMod g_sdl.SDL_SetTextureColorMod
#define SDL_SetTextureScaleMode g_sdl.SDL_SetTextureScaleMode
#define SDL_StartTextInput g_sdl.SDL_StartTextInput
#define SDL_UnionRect g_sdl.SDL_UnionRect
#define SDL_UpdateTexture g_sdl.SDL_UpdateTexture
#define SDL_WaitEvent g_sdl.SDL_WaitEvent
#define SDL_WaitEventTimeout g_sdl.SDL_WaitEventTimeout

constexpr int kDefaultScale = 2;
constexpr int kMaxScale = 8;
// Colour modulation at backlight level 0: a panel at its lowest step still
// shows a faint picture.
constexpr int kDimmest = 38;

int ScaleSetting() {
  const std::string text = DeviceConfigValue("scale");
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 1 || v > kMaxScale) return kDefaultScale;
  return static_cast<int>(v);
}

uint32_t VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint32_t>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint32_t>('0' + (key - SDLK_0));
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_END:
      return VK_END;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_DELETE:
      return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return VK_SHIFT;
    default:
      return 0;
  }
}

// Characters that TranslateMessage makes from the key itself; SDL's text for
// them would come twice.
bool MadeFromKey(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ';
}

class SdlDisplay;
std::atomic<SdlDisplay*> g_open{nullptr};
void CloseAtExit();

// ---- The X server going away ----------------------------------------------------------

std::atomic<bool> g_displayLost{false};

// Called by Xlib, on the thread whose call found the connection broken: first
// the I/O error handler (Xlib's own prints a line and calls exit from inside
// that call, with the program's threads still running), then the exit
// handler. Both return: Xlib marks the connection dead, and the display's
// next pump turns that into the end.
int OnDisplayIoError(Display* /*display*/) {
  g_displayLost = true;
  return 0;
}
void OnDisplayLost(Display* /*display*/, void* /*data*/) { g_displayLost = true; }

// Hooks the window's X connection (none under Wayland, or with a libX11
// older than 1.7, which has no exit handler: Xlib's own exit stays).
void WatchX11Connection(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_GetVersion(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return;
  using SetExitHandler = void (*)(Display*, void (*)(Display*, void*), void*);
  using SetIoErrorHandler = int (*(*)(int (*)(Display*)))(Display*);
  auto setExit = reinterpret_cast<SetExitHandler>(::dlsym(x11, "XSetIOErrorExitHandler"));
  auto setIoError = reinterpret_cast<SetIoErrorHandler>(::dlsym(x11, "XSetIOErrorHandler"));
  if (setExit && setIoError) {
    setIoError(&OnDisplayIoError);
    setExit(info.info.x11.display, &OnDisplayLost, nullptr);
  }
  ::dlclose(x11);
}

class SdlDisplay : public DisplayBackend {
 public:
  ~SdlDisplay() override { Close(); }

  // Takes the window down and lets SDL free what it holds (its D-Bus
  // connection included). The owning thread only; afterwards nothing is drawn.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // A connection that is gone has nothing left to take down.
    if (g_displayLost) return;
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    if (initialised_) SDL_Quit();
    initialised_ = false;
  }

  bool OwnsThisThread() const { return std::this_thread::get_id() == thread_; }

  const char* Name() const override { return "sdl"; }

  bool Open(int width, int height, std::string* why) override {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(wayland && *wayland)) {
      *why = "no display reachable (DISPLAY and WAYLAND_DISPLAY are unset)";
      return false;
    }
    if (!LoadSdl(why)) return false;
    // Ctrl+C and kill keep their usual meaning rather than becoming a close request.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only the window systems the environment names: SDL would otherwise end
    // up drawing off screen, where nobody sees the simulator.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (!chosen || !*chosen) {
      std::string drivers;
      if (x && *x) drivers = "x11";
      if (wayland && *wayland) drivers += drivers.empty() ? "wayland" : ",wayland";
      SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    initialised_ = true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      const std::string where = x && *x ? std::string(" ") + x : std::string();
      *why = "cannot open the display" + where + ": " + SDL_GetError();
      Close();
      return false;
    }
    wakeEvent_ = SDL_RegisterEvents(1);
    width_ = width;
    height_ = height;
    scale_ = ScaleSetting();
    const std::string title = Utf16ToUtf8(ProgramFileName());
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale_,
                               height * scale_, SDL_WINDOW_SHOWN);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (window_ && !renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_)
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture_) {
      *why = std::string("cannot open a window: ") + SDL_GetError();
      Close();
      return false;
    }
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    SDL_StartTextInput();
    staging_.assign(static_cast<size_t>(width) * height, 0);
    dirty_ = SDL_Rect{0, 0, width, height};
    thread_ = std::this_thread::get_id();
    WatchX11Connection(window_);
    if (!g_open.exchange(this)) std::atexit(CloseAtExit);
    Show();
    return true;
  }

  void Present(const uint16_t* screen, int stride, const RECT& rect) override {
    {
      std::lock_guard lock(mutex_);
      const int32_t left = std::max(rect.left, 0), right = std::min(rect.right, width_);
      const int32_t top = std::max(rect.top, 0), bottom = std::min(rect.bottom, height_);
      if (right <= left || bottom <= top) return;
      for (int32_t y = top; y < bottom; ++y)
        std::memcpy(&staging_[static_cast<size_t>(y) * width_ + left], screen + static_cast<size_t>(y) * stride + left,
                    static_cast<size_t>(right - left) * 2);
      const SDL_Rect r{left, top, right - left, bottom - top};
      if (dirty_.w == 0)
        dirty_ = r;
      else
        SDL_UnionRect(&dirty_, &r, &dirty_);
    }
    if (OnOwnThread())
      Show();
    else
      Wake();
  }

  void Pump(uint32_t timeoutMs, std::vector<InputEvent>* out) override {
    if (g_displayLost) {
      Lost(out);
      return;
    }
    Show();
    SDL_Event ev;
    int got;
    if (timeoutMs == 0) {
      got = SDL_PollEvent(&ev);
    } else {
      // Waited in slices: on a dead X connection SDL's wait finds no event
      // and keeps polling, so a lost display is looked for between them.
      constexpr uint32_t kSliceMs = 200;
      const bool forever = timeoutMs == 0xFFFFFFFF;
      const uint32_t start = SDL_GetTicks();
      for (;;) {
        const uint32_t spent = SDL_GetTicks() - start;
        const uint32_t left = forever ? kSliceMs : (spent >= timeoutMs ? 0 : timeoutMs - spent);
        got = left ? SDL_WaitEventTimeout(&ev, static_cast<int>(std::min(left, kSliceMs))) : 0;
        if (got || g_displayLost || (!forever && left <= kSliceMs)) break;
      }
    }
    while (got && !g_displayLost) {
      Handle(ev, out);
      got = SDL_PollEvent(&ev);
    }
    if (g_displayLost)
      Lost(out);
    else
      Show();
  }

  void Wake() override {
    // One wake-up event in the queue is enough.
    if (wakePending_.exchange(true)) return;
    SDL_Event e{};
    e.type = wakeEvent_;
    SDL_PushEvent(&e);
  }

  void SetBacklight(int level) override {
    backlight_ = std::clamp(level, 0, 10);
    redrawAll_ = true;
    if (OnOwnThread())
      Show();
    else
      Wake();
  }

  void Raise() override {
    raise_ = true;
    if (OnOwnThread())
      Show();
    else
      Wake();
  }

  bool ReadFrame(std::vector<uint16_t>* pixels, int* width, int* height) override {
    std::lock_guard lock(mutex_);
    *pixels = staging_;
    *width = width_;
    *height = height_;
    return true;
  }

 private:
  bool OnOwnThread() const { return !closed_ && !g_displayLost && std::this_thread::get_id() == thread_; }

  // The connection is gone: one line, once, and the end of the program as
  // when its window is closed. SDL is not called again.
  void Lost(std::vector<InputEvent>* out) {
    if (!lostReported_) {
      lostReported_ = true;
      const char* x = std::getenv("DISPLAY");
      std::fprintf(stderr, "display sdl: the connection to %s was lost; ending\n", x && *x ? x : "the display");
    }
    out->push_back(InputEvent{InputEvent::Kind::kQuit});
  }

  // Brings the window up to date: the changed rectangle into the texture, the
  // backlight's dimming, a raise request. The owning thread only.
  void Show() {
    if (!OnOwnThread()) return;
    if (raise_.exchange(false)) SDL_RaiseWindow(window_);
    const bool all = redrawAll_.exchange(false);
    {
      std::lock_guard lock(mutex_);
      if (dirty_.w > 0) {
        SDL_UpdateTexture(texture_, &dirty_, &staging_[static_cast<size_t>(dirty_.y) * width_ + dirty_.x],
                          width_ * 2);
      } else if (!all) {
        return;
      }
      dirty_ = SDL_Rect{};
    }
    const int level = backlight_;
    const auto mod = static_cast<Uint8>(kDimmest + (255 - kDimmest) * level / 10);
    SDL_SetTextureColorMod(texture_, mod, mod, mod);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }

  void Touch(InputEvent::Kind kind, int32_t wx, int32_t wy, uint32_t time, std::vector<InputEvent>* out) {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    if (ww <= 0 || wh <= 0) return;
    InputEvent e;
    e.kind = kind;
    e.x = std::clamp(static_cast<int32_t>(static_cast<int64_t>(wx) * width_ / ww), 0, width_ - 1);
    e.y = std::clamp(static_cast<int32_t>(static_cast<int64_t>(wy) * height_ / wh), 0, height_ - 1);
    e.time = time;
    out->push_back(e);
  }

  void Handle(const SDL_Event& ev, std::vector<InputEvent>* out) {
    // SDL stamps events with its own clock; the input keeps the moment it happened.
    const uint32_t age = SDL_GetTicks() - ev.common.timestamp;
    const uint32_t time = GetTickCount() - std::min<uint32_t>(age, 10000);
    if (ev.type == wakeEvent_) {
      wakePending_ = false;
      return;
    }
    switch (ev.type) {
      case SDL_QUIT:
        out->push_back(InputEvent{InputEvent::Kind::kQuit});
        break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED || ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          redrawAll_ = true;
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (ev.button.button == SDL_BUTTON_LEFT) Touch(InputEvent::Kind::kTouchDown, ev.button.x, ev.button.y, time, out);
        break;
      case SDL_MOUSEMOTION:
        if (ev.motion.state & SDL_BUTTON_LMASK) Touch(InputEvent::Kind::kTouchMove, ev.motion.x, ev.motion.y, time, out);
        break;
      case SDL_MOUSEBUTTONUP:
        if (ev.button.button == SDL_BUTTON_LEFT) Touch(InputEvent::Kind::kTouchUp, ev.button.x, ev.button.y, time, out);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (uint32_t vk = VirtualKey(ev.key.keysym.sym)) {
          InputEvent e;
          e.kind = ev.type == SDL_KEYDOWN ? InputEvent::Kind::kKeyDown : InputEvent::Kind::kKeyUp;
          e.vk = vk;
          e.time = time;
          out->push_back(e);
        }
        break;
      case SDL_TEXTINPUT:
        for (char16_t c : Utf8ToUtf16(ev.text.text)) {
          if (MadeFromKey(c)) continue;
          InputEvent e;
          e.kind = InputEvent::Kind::kChar;
          e.ch = c;
          e.time = time;
          out->push_back(e);
        }
        break;
      default:
        break;
    }
  }

  std::mutex mutex_;  // staging_ and dirty_
  std::vector<uint16_t> staging_;
  SDL_Rect dirty_{};
  int width_ = 0, height_ = 0, scale_ = kDefaultScale;
  bool initialised_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  uint32_t wakeEvent_ = 0;
  std::thread::id thread_;
  std::atomic<bool> wakePending_{false};
  std::atomic<bool> redrawAll_{false};
  std::atomic<bool> raise_{false};
  std::atomic<int> backlight_{10};
  std::atomic<bool> closed_{false};
  bool lostReported_ = false;
};

// The program ends: the window goes with SDL's own clean-up, when the exit
// happens on the display's thread (SDL may not be touched from another).
void CloseAtExit() {
  SdlDisplay* d = g_open.load();
  if (d && d->OwnsThisThread()) d->Close();
}

}  // namespace

std::unique_ptr<DisplayBackend> MakeSdlDisplay() { return std::make_unique<SdlDisplay>(); }

}  // namespace platform
