#pragma once
// Inside the window manager: the window object, the per-thread message queue,
// and the hooks that the display, the script harness and the windows of other
// processes use. Only platform/window*.cpp, display*.cpp and script.cpp include it.
//
// Locking. One process-wide mutex (Wm().mutex) guards the window table, the
// z order, capture, activation, invalid regions, the composed screen and the
// input stream. Each queue has its own mutex for its posted messages and
// calls; it may be taken while holding the window-manager mutex, never the
// other way round. Window procedures are always called with no lock held.
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/display/display.h"
#include "platform/window/window.h"

namespace platform {

namespace wm {

struct ThreadQueue;

// A timer of a window, kept by the window's thread.
struct TimerEntry {
  uint64_t due = 0;  // steady milliseconds
  uint64_t seq = 0;  // matches TimerState::seq while the entry is current
  Wnd* hwnd = nullptr;
  uintptr_t id = 0;
};

struct TimerState {
  uint32_t elapse = 1;
  uint64_t due = 0;
  uint64_t seq = 0;
};

// One message queue per UI thread. Posted messages and calls are shared with
// other threads under `mutex`; quit and timers belong to the owning thread.
struct ThreadQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::function<void()>> calls;  // sent messages and other calls run inside GetMessage
  uint64_t wakes = 0;                       // bumped by every Wake
  std::atomic<bool> isDisplay{false};       // this thread pumps the display
  std::atomic<bool> alive{true};
  pid_t tid = 0;
  std::thread::id owner;

  // Owner thread only.
  bool quit = false;
  int quitCode = 0;
  std::vector<TimerEntry> timerHeap;  // min-heap on due
  std::map<std::pair<Wnd*, uintptr_t>, TimerState> timers;
  uint64_t timerSeq = 0;

  void Post(const MSG& msg, bool front = false);
  void Call(std::function<void()> fn);
  // Makes a waiting GetMessage of the owner look again.
  void Wake();
};

// Waits without a time limit (DisplayBackend::Pump and the queue waits).
constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

// Rectangles: right and bottom are exclusive.
inline bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return Empty(r) ? RECT{} : r;
}
inline RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
inline RECT Offset(const RECT& r, int32_t dx, int32_t dy) {
  return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
inline bool Contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// The queue of the calling thread, made on first use.
const std::shared_ptr<ThreadQueue>& CurrentQueue();

// Steady milliseconds (not wrapping), for timers and waits.
uint64_t NowMs();

}  // namespace wm

// A window handle points at one of these. Shells are never freed, so a stale
// handle stays safe to look at (it reads as destroyed) and is never reused.
struct Wnd {
  uint64_t id = 0;  // unique in its process
  bool remote = false;

  // ---- Windows of this process (fields guarded by Wm().mutex unless noted) ----
  std::shared_ptr<wm::ThreadQueue> queue;  // set at creation, never changed
  WNDPROC proc = nullptr;                  // set at creation
  std::u16string className;
  COLORREF background = 0;
  std::u16string title;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  RECT rect;  // screen coordinates
  Wnd* owner = nullptr;
  bool topmost = false;
  bool destroying = false;
  bool destroyed = false;
  RECT invalid;  // client coordinates; empty = valid
  bool eraseNeeded = false;
  RECT paintRect;           // of the running BeginPaint
  bool paintBegun = false;  // set by BeginPaint, read by DispatchMessage (owner thread)
  // The surface the window draws into (top-down RGB565, owner thread draws)
  // and what the screen shows of it (written under the mutex).
  HBITMAP surface = nullptr;
  uint8_t* bits = nullptr;
  int32_t surfaceStride = 0;  // bytes
  HDC dc = nullptr;
  std::vector<uint16_t> front;  // width x height, rows packed

  // ---- Windows of other processes ----
  uint32_t pid = 0;
  uint64_t startTime = 0;  // of that process, tells a reused process id apart
  uint64_t remoteId = 0;   // the window's id in its process

  bool Visible() const { return (style & WS_VISIBLE) != 0; }
  bool Enabled() const { return (style & WS_DISABLED) == 0; }
  int32_t Width() const { return rect.right - rect.left; }
  int32_t Height() const { return rect.bottom - rect.top; }
};

namespace wm {

struct WndClassInfo {
  std::u16string name;
  WNDCLASS wc;
};

// An item of the display thread's input stream: an input event to route, or a
// call to run there in order with the input (the script harness's steps).
struct InputItem {
  InputEvent event;
  std::function<void()> call;
};

struct WindowManager {
  std::mutex mutex;
  std::unordered_set<Wnd*> handles;          // every handle ever made
  std::vector<std::unique_ptr<Wnd>> shells;  // owns them for the life of the process
  std::vector<Wnd*> zorder;                  // live windows of this process, bottom first
  std::vector<WndClassInfo> classes;
  Wnd* capture = nullptr;
  Wnd* active = nullptr;
  uint64_t nextId = 1;

  int width = 0, height = 0;     // the screen, once the display is open
  std::vector<uint16_t> screen;  // composed windows, rows packed

  std::deque<InputItem> input;  // routed by the display thread one at a time
  POINT lastTouch;
  bool touchDown = false;
};

// The process's window manager (never destroyed: threads may outlive main).
WindowManager& Wm();

// A live window of this process (not a proxy, not destroyed); caller holds the mutex.
bool IsLiveLocal(Wnd* w);
// A handle this process has made (local or proxy); caller holds the mutex.
bool IsKnown(Wnd* w);

// Runs the calls waiting in the queue (the owner thread).
void ServeCalls(ThreadQueue& q);

// Owner thread of w: forgets its timers / its posted messages (DestroyWindow).
void DropTimersOf(Wnd* w);
void PurgePosted(Wnd* w);

// Input of any thread, routed by the display thread when it gets messages.
void EnqueueInput(const InputEvent& event);
// Runs fn on the display thread inside its GetMessage/PeekMessage, after the
// input queued before it has been routed and dispatched.
void EnqueueDisplayCall(std::function<void()> fn);
// Sends WM_PAINT to every shown window of this thread with an invalid region.
void FlushPaints();
// Destroys every window of the calling thread, topmost first.
void DestroyThreadWindows();
// Recomposes a screen rectangle from the windows and presents it; caller holds the mutex.
void ComposeLocked(const RECT& screenRect);
// The display was opened: size the screen, bind the calling thread's queue.
void OnDisplayOpened(int width, int height);

// ---- Windows of other processes (window_remote.cpp) ------------------------------

// Rewrites this process's entry of the device's window table (after creation,
// destruction, moves, show and hide, raises and titles). Any thread, no lock held.
void PublishWindows();
// This process came to the front of the device's windows.
void MarkProcessInFront();
// Every window of the device's live processes, topmost first: this process's
// live windows and proxies of the others', ordered by their processes' raises.
std::vector<Wnd*> DeviceWindowsTopFirst();
// Requests to other processes' windows; false with the last error set.
bool RemotePost(Wnd* w, uint32_t msg, WPARAM wParam, LPARAM lParam);
bool RemoteSetWindowPos(Wnd* w, HWND insertAfter, uint32_t flags);
bool RemoteShowWindow(Wnd* w, int cmd, bool* wasVisible);
bool RemoteSetForeground(Wnd* w);
// What the table says of a proxy now; false when the window or its process is gone.
struct RemoteInfo {
  std::u16string className, title;
  RECT rect;
  bool visible = false;
  bool enabled = true;
};
bool RemoteLookup(Wnd* w, RemoteInfo* info);

}  // namespace wm

namespace display {

// The backend once InitDisplay has run (null before); any thread.
DisplayBackend* Active();
// Called after every Present with the mutex of the window manager held.
void AfterPresent();
// The feedback of a touch-down from the display's input (SetTouchDownFeedback).
void TouchDownFeedback();
// The screen's size when no display is open yet (the reference panel).
constexpr int kDefaultWidth = 480;
constexpr int kDefaultHeight = 272;

}  // namespace display

}  // namespace platform
