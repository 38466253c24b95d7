// The message side of the window manager: per-thread queues, the message loop,
// timers, calls run on a UI thread, and the routing of touches and keys.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "platform/os/clock.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/display/touch_calibration.h"
#include "platform/window/window_internal.h"

namespace platform {

namespace wm {

namespace {

// Held while the key is down, read by GetKeyState and TranslateMessage.
std::array<std::atomic<bool>, 256> g_keyDown{};

void DropThreadWindows(ThreadQueue* q);

struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  QueueHolder() {
    queue->tid = static_cast<pid_t>(::syscall(SYS_gettid));
    queue->owner = std::this_thread::get_id();
  }
  ~QueueHolder() {
    queue->alive = false;
    DropThreadWindows(queue.get());
  }
};
thread_local QueueHolder t_queue;

// A thread that ends takes its windows off the screen without calling their
// procedures (its objects may be gone already).
void DropThreadWindows(ThreadQueue* q) {
  bool dropped = false;
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    for (Wnd* w : std::vector<Wnd*>(m.zorder)) {
      if (w->queue.get() != q) continue;
      w->destroyed = true;
      std::erase(m.zorder, w);
      if (m.capture == w) m.capture = nullptr;
      if (m.active == w) m.active = nullptr;
      if (w->dc) DeleteDC(w->dc);
      if (w->surface) DeleteObject(w->surface);
      w->dc = nullptr;
      w->surface = nullptr;
      w->bits = nullptr;
      w->front.clear();
      w->front.shrink_to_fit();
      dropped = true;
    }
  }
  if (dropped) PublishWindows();
}

bool Matches(const MSG& m, HWND filter) { return !filter || m.hwnd == filter; }

}  // namespace

void ServeCalls(ThreadQueue& q) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mutex);
      if (q.calls.empty()) return;
      fn = std::move(q.calls.front());
      q.calls.pop_front();
    }
    fn();
  }
}

namespace {

bool TakePosted(ThreadQueue& q, HWND filter, bool remove, MSG* out) {
  std::lock_guard lock(q.mutex);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, filter)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  return false;
}

// ---- Timers (owner thread only) -----------------------------------------------

bool Later(const TimerEntry& a, const TimerEntry& b) { return a.due > b.due; }

void PushTimer(ThreadQueue& q, const TimerEntry& e) {
  q.timerHeap.push_back(e);
  std::push_heap(q.timerHeap.begin(), q.timerHeap.end(), Later);
}

bool Current(ThreadQueue& q, const TimerEntry& e) {
  auto it = q.timers.find({e.hwnd, e.id});
  return it != q.timers.end() && it->second.seq == e.seq;
}

// Drops heap entries of killed or re-set timers from the top.
void DropStaleTimers(ThreadQueue& q) {
  while (!q.timerHeap.empty() && !Current(q, q.timerHeap.front())) {
    std::pop_heap(q.timerHeap.begin(), q.timerHeap.end(), Later);
    q.timerHeap.pop_back();
  }
}

void Reschedule(ThreadQueue& q, Wnd* hwnd, uintptr_t id, uint64_t now) {
  TimerState& st = q.timers[{hwnd, id}];
  st.due = now + st.elapse;
  st.seq = ++q.timerSeq;
  PushTimer(q, TimerEntry{st.due, st.seq, hwnd, id});
}

bool TakeTimer(ThreadQueue& q, HWND filter, bool remove, MSG* out) {
  const uint64_t now = NowMs();
  Wnd* hwnd = nullptr;
  uintptr_t id = 0;
  if (!filter) {
    DropStaleTimers(q);
    if (q.timerHeap.empty() || q.timerHeap.front().due > now) return false;
    hwnd = q.timerHeap.front().hwnd;
    id = q.timerHeap.front().id;
  } else {
    uint64_t best = UINT64_MAX;
    for (const auto& [key, st] : q.timers) {
      if (key.first == filter && st.due <= now && st.due < best) {
        best = st.due;
        hwnd = key.first;
        id = key.second;
      }
    }
    if (!hwnd) return false;
  }
  POINT pt;
  {
    std::lock_guard lock(Wm().mutex);
    pt = Wm().lastTouch;
  }
  *out = MSG{hwnd, WM_TIMER, id, 0, GetTickCount(), pt};
  // The next one comes a full period after this one is taken, so a late loop
  // gets one message rather than a burst.
  if (remove) Reschedule(q, hwnd, id, now);
  return true;
}

uint32_t NextTimerWait(ThreadQueue& q) {
  DropStaleTimers(q);
  if (q.timerHeap.empty()) return kInfiniteWait;
  const uint64_t now = NowMs();
  const uint64_t due = q.timerHeap.front().due;
  return due <= now ? 0 : static_cast<uint32_t>(std::min<uint64_t>(due - now, kInfiniteWait - 1));
}

bool TakePaint(ThreadQueue& q, HWND filter, MSG* out) {
  auto& m = Wm();
  std::lock_guard lock(m.mutex);
  for (auto it = m.zorder.rbegin(); it != m.zorder.rend(); ++it) {
    Wnd* w = *it;
    if (w->queue.get() != &q || !w->Visible() || Empty(w->invalid)) continue;
    if (filter && filter != w) continue;
    *out = MSG{w, WM_PAINT, 0, 0, GetTickCount(), m.lastTouch};
    return true;
  }
  return false;
}

// ---- Input routing (display thread) -------------------------------------------

// The topmost shown window under the point, or null when there is none or it
// is disabled: a disabled window swallows the touch rather than passing it to
// the window beneath.
Wnd* WindowAtLocked(POINT pt) {
  auto& m = Wm();
  for (auto it = m.zorder.rbegin(); it != m.zorder.rend(); ++it) {
    Wnd* w = *it;
    if (!w->Visible()) continue;
    if (pt.x >= w->rect.left && pt.x < w->rect.right && pt.y >= w->rect.top && pt.y < w->rect.bottom)
      return w->Enabled() ? w : nullptr;
  }
  return nullptr;
}

Wnd* KeyTargetLocked() {
  auto& m = Wm();
  if (m.active && IsLiveLocal(m.active)) return m.active;
  return nullptr;
}

// Turns one input event into a posted message for its window.
void RouteLocked(const InputEvent& e) {
  auto& m = Wm();
  const uint32_t time = e.time ? e.time : GetTickCount();
  switch (e.kind) {
    case InputEvent::Kind::kTouchDown:
    case InputEvent::Kind::kTouchMove:
    case InputEvent::Kind::kTouchUp: {
      // Raw panel values go through the touch calibration, except while the
      // calibration screen measures them.
      POINT pt{e.x, e.y};
      if (e.raw && !TouchCalibrationBypassed()) pt = ApplyTouchCalibration(CurrentTouchCalibration(), pt);
      m.lastTouch = pt;
      uint32_t id = WM_MOUSEMOVE;
      if (e.kind == InputEvent::Kind::kTouchDown) {
        id = WM_LBUTTONDOWN;
        m.touchDown = true;
      } else if (e.kind == InputEvent::Kind::kTouchUp) {
        id = WM_LBUTTONUP;
        m.touchDown = false;
      }
      Wnd* target = m.capture && IsLiveLocal(m.capture) ? m.capture : WindowAtLocked(pt);
      if (!target) return;
      const WPARAM flags = m.touchDown ? MK_LBUTTON : 0;
      target->queue->Post(
          MSG{target, id, flags, MakeLParam(pt.x - target->rect.left, pt.y - target->rect.top), time, pt});
      return;
    }
    case InputEvent::Kind::kKeyDown:
    case InputEvent::Kind::kKeyUp: {
      const bool down = e.kind == InputEvent::Kind::kKeyDown;
      const uint32_t vk = e.vk & 0xFF;
      const bool wasDown = g_keyDown[vk].exchange(down);
      Wnd* target = KeyTargetLocked();
      if (!target) return;
      // lParam: repeat count 1, bit 30 the previous state, bit 31 set on release.
      uint32_t bits = 1;
      if (wasDown) bits |= 1u << 30;
      if (!down) bits |= 1u << 31;
      target->queue->Post(MSG{target, down ? WM_KEYDOWN : WM_KEYUP, vk, static_cast<LPARAM>(bits), time, m.lastTouch});
      return;
    }
    case InputEvent::Kind::kChar: {
      Wnd* target = KeyTargetLocked();
      if (!target) return;
      target->queue->Post(MSG{target, WM_CHAR, e.ch, 1, time, m.lastTouch});
      return;
    }
    case InputEvent::Kind::kQuit:
      return;  // handled by the caller, on the display thread
  }
}

// Routes the next input event, or runs the next call, of the input stream.
// One at a time, so that what a message's handler changes (the capture, the
// z order) applies to the next event.
bool RouteOneInput() {
  InputItem item;
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    if (m.input.empty()) return false;
    item = std::move(m.input.front());
    m.input.pop_front();
    if (!item.call && item.event.kind != InputEvent::Kind::kQuit) {
      RouteLocked(item.event);
      return true;
    }
  }
  if (item.call)
    item.call();
  else
    PostQuitMessage(0);  // the display's window was closed
  return true;
}

// After quit only the calls of the input stream still run (the script harness
// waits on them); input is dropped.
void DrainInputCalls() {
  for (;;) {
    std::function<void()> fn;
    {
      auto& m = Wm();
      std::lock_guard lock(m.mutex);
      while (!m.input.empty() && !m.input.front().call) m.input.pop_front();
      if (m.input.empty()) return;
      fn = std::move(m.input.front().call);
      m.input.pop_front();
    }
    fn();
  }
}

void PumpDisplay(uint32_t timeoutMs) {
  DisplayBackend* backend = display::Active();
  if (!backend) return;
  std::vector<InputEvent> events;
  backend->Pump(timeoutMs, &events);
  if (events.empty()) return;
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    for (const auto& e : events) m.input.push_back(InputItem{e, {}});
  }
  for (const auto& e : events)
    if (e.kind == InputEvent::Kind::kTouchDown) display::TouchDownFeedback();
}

// The loop shared by GetMessage (wait) and PeekMessage.
bool Retrieve(MSG* out, HWND filter, bool wait, bool remove) {
  ThreadQueue& q = *CurrentQueue();
  bool pumped = false;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lock(q.mutex);
      seen = q.wakes;
    }
    ServeCalls(q);
    const bool display = q.isDisplay.load();
    if (q.quit) {
      if (display) DrainInputCalls();
      ServeCalls(q);
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
      return !wait;
    }
    if (TakePosted(q, filter, remove, out)) return true;
    if (display && RouteOneInput()) continue;
    if (TakeTimer(q, filter, remove, out)) return true;
    if (TakePaint(q, filter, out)) return true;
    if (!wait) {
      if (display && !pumped) {
        pumped = true;
        PumpDisplay(0);
        continue;
      }
      return false;
    }
    const uint32_t timeout = NextTimerWait(q);
    if (display) {
      PumpDisplay(timeout);
    } else {
      std::unique_lock lock(q.mutex);
      auto woken = [&] { return q.wakes != seen; };
      if (timeout == kInfiniteWait)
        q.cv.wait(lock, woken);
      else
        q.cv.wait_for(lock, std::chrono::milliseconds(timeout), woken);
    }
  }
}

char16_t CharOfKey(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') {
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    return static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
  }
  if (vk >= '0' && vk <= '9') return static_cast<char16_t>(vk);
  switch (vk) {
    case VK_SPACE:
      return u' ';
    case VK_BACK:
      return 0x08;
    case VK_RETURN:
      return 0x0D;
    case VK_ESCAPE:
      return 0x1B;
    case VK_TAB:
      return 0x09;
    default:
      return 0;
  }
}

}  // namespace

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const std::shared_ptr<ThreadQueue>& CurrentQueue() { return t_queue.queue; }

void ThreadQueue::Post(const MSG& msg, bool atFront) {
  {
    std::lock_guard lock(mutex);
    if (atFront)
      posted.push_front(msg);
    else
      posted.push_back(msg);
  }
  Wake();
}

void ThreadQueue::Call(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(fn));
  }
  Wake();
}

void ThreadQueue::Wake() {
  {
    std::lock_guard lock(mutex);
    ++wakes;
  }
  cv.notify_all();
  // The owner looks at its queue again before it waits; only others need to
  // interrupt the display's wait.
  if (isDisplay.load() && std::this_thread::get_id() != owner)
    if (DisplayBackend* backend = display::Active()) backend->Wake();
}

void EnqueueInput(const InputEvent& event) {
  InputEvent e = event;
  if (!e.time) e.time = GetTickCount();
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    m.input.push_back(InputItem{e, {}});
  }
  if (DisplayBackend* backend = display::Active()) backend->Wake();
}

void EnqueueDisplayCall(std::function<void()> fn) {
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    m.input.push_back(InputItem{InputEvent{}, std::move(fn)});
  }
  if (DisplayBackend* backend = display::Active()) backend->Wake();
}

void DropTimersOf(Wnd* w) {
  ThreadQueue& q = *w->queue;
  for (auto it = q.timers.begin(); it != q.timers.end();)
    it = it->first.first == w ? q.timers.erase(it) : std::next(it);
}

void PurgePosted(Wnd* w) {
  ThreadQueue& q = *w->queue;
  std::lock_guard lock(q.mutex);
  std::erase_if(q.posted, [w](const MSG& m) { return m.hwnd == w; });
}

}  // namespace wm

// ---- Public calls ------------------------------------------------------------------

int16_t GetKeyState(uint32_t vk) {
  return wm::g_keyDown[vk & 0xFF].load() ? static_cast<int16_t>(-32768) : 0;
}

bool GetMessage(MSG* msg, HWND filter) {
  MSG local;
  NextFileLookupTurn();
  return wm::Retrieve(msg ? msg : &local, filter, true, true);
}

bool PeekMessage(MSG* msg, HWND filter, uint32_t removeFlags) {
  MSG local;
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  if (remove) NextFileLookupTurn();
  return wm::Retrieve(msg ? msg : &local, filter, false, remove);
}

bool TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return false;
  const char16_t ch = wm::CharOfKey(static_cast<uint32_t>(msg->wParam));
  if (!ch) return false;
  // Next in line, before anything posted meanwhile, as the key's own character.
  wm::CurrentQueue()->Post(MSG{msg->hwnd, WM_CHAR, ch, msg->lParam, msg->time, msg->pt}, /*atFront=*/true);
  return true;
}

void PostQuitMessage(int exitCode) {
  wm::ThreadQueue& q = *wm::CurrentQueue();
  q.quit = true;
  q.quitCode = exitCode;
}

int GetQuitCode() { return wm::CurrentQueue()->quitCode; }

uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs) {
  {
    std::lock_guard lock(wm::Wm().mutex);
    if (!wm::IsLiveLocal(hwnd)) {
      SetLastError(kErrorInvalidHandle);
      return 0;
    }
  }
  if (hwnd->queue != wm::CurrentQueue()) {
    SetLastError(kErrorAccessDenied);
    return 0;
  }
  if (id == 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  wm::ThreadQueue& q = *hwnd->queue;
  q.timers[{hwnd, id}].elapse = elapseMs ? elapseMs : 1;
  wm::Reschedule(q, hwnd, id, wm::NowMs());
  return id;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  {
    std::lock_guard lock(wm::Wm().mutex);
    if (!wm::IsLiveLocal(hwnd)) {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
  }
  if (hwnd->queue != wm::CurrentQueue()) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (hwnd->queue->timers.erase({hwnd, id}) == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return true;
}

void InjectInput(const InputEvent& event) { wm::EnqueueInput(event); }

}  // namespace platform
