// The window side of the window manager: classes, windows and their surfaces,
// z order, composition of the screen, painting, capture, activation and
// placement. The message side is window_queue.cpp.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/os/clock.h"
#include "platform/os/error.h"
#include "platform/os/text.h"
#include "platform/window/window_internal.h"

namespace platform {

namespace wm {

// Created on first use and never deleted, so windows, queues and the screen buffer stay reachable
// from any thread for the whole life of the process.
WindowManager& Wm() {
  static WindowManager* m = new WindowManager;
  return *m;
}

// Looks the pointer up in the shared handle set before anything dereferences it, so callers hold
// Wm().mutex.
bool IsKnown(Wnd* w) { return w && Wm().handles.count(w) != 0; }
// Remote windows are known handles owned by another process, and DestroyWindow only marks a window
// destroyed; both cases are excluded here.
bool IsLiveLocal(Wnd* w) { return IsKnown(w) && !w->remote && !w->destroyed; }

namespace {

// Largest width or height, in pixels, that CreateWindowEx and Place accept; it bounds the size of
// a surface.
constexpr int32_t kMaxWindowSize = 16384;
// wParam values of WM_ACTIVATE: the window losing activation gets kWaInactive, and the one gaining
// it gets kWaActive.
constexpr WPARAM kWaInactive = 0;
constexpr WPARAM kWaActive = 1;

enum class Kind { kNone, kLocal, kRemote };

// Takes the lock itself, so it must not be called with Wm().mutex held. A remote entry counts as
// remote whatever its destroyed flag says.
Kind KindOf(HWND h) {
  std::lock_guard lock(Wm().mutex);
  if (!IsKnown(h)) return Kind::kNone;
  if (h->remote) return Kind::kRemote;
  return h->destroyed ? Kind::kNone : Kind::kLocal;
}

// Sets the last error for a handle that is no live window of this process.
bool CheckLocal(HWND h) {
  // Guards calls that only work on this process's windows: a remote window gives access denied,
  // and anything else gives invalid handle.
  switch (KindOf(h)) {
    case Kind::kLocal:
      return true;
    case Kind::kRemote:
      SetLastError(kErrorAccessDenied);
      return false;
    case Kind::kNone:
      break;
  }
  SetLastError(kErrorInvalidHandle);
  return false;
}

// Windows have no frame here, so the client area is the whole window with its origin at 0,0.
RECT ClientOf(const Wnd* w) { return RECT{0, 0, w->Width(), w->Height()}; }

// Calls the procedure on its own thread, else posts the message there.
LRESULT Notify(Wnd* w, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // On the window's own thread the procedure runs at once and its result is returned. On another
  // thread the message is posted, stamped with the last touch point, and 0 is returned. The lock
  // is dropped before the procedure runs, so the procedure may call back into the manager.
  std::shared_ptr<ThreadQueue> q;
  POINT pt;
  {
    std::lock_guard lock(Wm().mutex);
    if (!IsLiveLocal(w)) return 0;
    q = w->queue;
    pt = Wm().lastTouch;
  }
  if (q == CurrentQueue()) return w->proc(w, msg, wParam, lParam);
  q->Post(MSG{w, msg, wParam, lParam, GetTickCount(), pt});
  return 0;
}

// ---- Surfaces ---------------------------------------------------------------------

void Fill565(uint16_t* p, size_t n, uint16_t v) { std::fill(p, p + n, v); }

// (Re)makes the window's surface and front at its current size, keeping what
// fits of the old pictures at the top left. Caller holds the mutex.
bool SizeSurfaceLocked(Wnd* w) {
  // Both pictures are at least 1x1 and start filled with the class background. The negative height
  // asks for a top-down bitmap, so row y starts at y * stride.
  const int32_t cw = std::max(w->Width(), 1), ch = std::max(w->Height(), 1);
  void* bits = nullptr;
  HBITMAP bmp = CreateDib(cw, -ch, 16, &bits);
  if (!bmp) return false;
  const int32_t stride = DibStride(cw, 16);
  const uint16_t bg = ColorTo565(w->background);
  auto* b8 = static_cast<uint8_t*>(bits);
  for (int32_t y = 0; y < ch; ++y) Fill565(reinterpret_cast<uint16_t*>(b8 + static_cast<size_t>(y) * stride), cw, bg);
  std::vector<uint16_t> front(static_cast<size_t>(cw) * ch, bg);

  // Old rows are copied before the old bitmap is released, because its bits go with it. For
  // example, resizing 100x50 to 120x40 keeps the top-left 100x40 of both the surface and the
  // front, and the rest stays background.
  if (w->surface) {
    BITMAP old;
    GetObject(w->surface, &old);
    // An empty front means there is no old picture to read, so keepW is 0 and nothing is copied.
    const int32_t oldW = w->front.empty() ? 0 : old.bmWidth;
    const int32_t keepW = std::min(cw, oldW), keepH = std::min(ch, old.bmHeight);
    for (int32_t y = 0; y < keepH; ++y) {
      std::memcpy(b8 + static_cast<size_t>(y) * stride, w->bits + static_cast<size_t>(y) * w->surfaceStride,
                  static_cast<size_t>(keepW) * 2);
      std::memcpy(&front[static_cast<size_t>(y) * cw], &w->front[static_cast<size_t>(y) * oldW],
                  static_cast<size_t>(keepW) * 2);
    }
  }
  // The window keeps one memory DC for its whole life. Selecting the new bitmap hands back the one
  // it replaces, which on a resize is the old surface, and that is deleted here.
  if (!w->dc) w->dc = CreateCompatibleDC(nullptr);
  HBITMAP previous = SelectObject(w->dc, bmp);
  if (previous) DeleteObject(previous);
  w->surface = bmp;
  w->bits = b8;
  w->surfaceStride = stride;
  w->front = std::move(front);
  return true;
}

// Releases the DC, the bitmap and the front. ComposeLocked skips a window whose front is empty, so
// this window no longer reaches the screen.
void FreeSurfaceLocked(Wnd* w) {
  if (w->dc) DeleteDC(w->dc);
  if (w->surface) DeleteObject(w->surface);
  w->dc = nullptr;
  w->surface = nullptr;
  w->bits = nullptr;
  w->front.clear();
  w->front.shrink_to_fit();
}

// What was drawn in a client rectangle becomes what the screen shows.
void CopyToFrontLocked(Wnd* w, const RECT& client) {
  // The application draws into the surface through the window's DC, and only this copy into front
  // makes the drawing visible, so a half-finished paint is never shown. Front rows are max(width,
  // 1) pixels long, as SizeSurfaceLocked made them.
  const RECT r = Intersect(client, ClientOf(w));
  if (Empty(r) || !w->bits) return;
  const int32_t fw = std::max(w->Width(), 1);
  for (int32_t y = r.top; y < r.bottom; ++y)
    std::memcpy(&w->front[static_cast<size_t>(y) * fw + r.left],
                w->bits + static_cast<size_t>(y) * w->surfaceStride + static_cast<size_t>(r.left) * 2,
                static_cast<size_t>(r.right - r.left) * 2);
}

// ---- Z order ------------------------------------------------------------------------

bool OwnedBy(const Wnd* w, const Wnd* owner) {
  // Follows the whole owner chain, so a window owned by an owned window also counts. A window is
  // not owned by itself.
  for (const Wnd* o = w->owner; o; o = o->owner)
    if (o == owner) return true;
  return false;
}

// The window and every window it owns, in z order (bottom first).
std::vector<Wnd*> GroupLocked(Wnd* w) {
  // Keeps zorder's order, so moving the group preserves the stacking inside it.
  std::vector<Wnd*> g;
  for (Wnd* z : Wm().zorder)
    if (z == w || OwnedBy(z, w)) g.push_back(z);
  return g;
}

// Index just past the last window of the band (topmost windows stay above the others).
size_t BandEnd(bool topmost) {
  // zorder runs bottom first, and the scan stops at the first topmost window, which is taken as
  // the start of the topmost band. For example, for [A, B, T] with only T topmost, BandEnd(false)
  // is 2 and BandEnd(true) is 3.
  const auto& z = Wm().zorder;
  if (topmost) return z.size();
  size_t i = 0;
  while (i < z.size() && !z[i]->topmost) ++i;
  return i;
}

// The topmost band begins where the other band ends; the other band begins at index 0.
size_t BandBegin(bool topmost) { return topmost ? BandEnd(false) : 0; }

// The group is taken out first, so every index below refers to the list without it. With below,
// the group goes directly beneath that window; a below not found in the list gives z.size(), the
// top. Otherwise where 1 means the top of w's band, and any other value means its bottom.
void MoveGroupLocked(Wnd* w, int where /* 1 top, -1 bottom */, Wnd* below = nullptr) {
  auto& z = Wm().zorder;
  std::vector<Wnd*> g = GroupLocked(w);
  for (Wnd* x : g) std::erase(z, x);
  size_t at;
  if (below) {
    at = static_cast<size_t>(std::find(z.begin(), z.end(), below) - z.begin());
  } else {
    at = where > 0 ? BandEnd(w->topmost) : BandBegin(w->topmost);
  }
  // An owned window never goes below its owner.
  if (w->owner) {
    auto ownerAt = std::find(z.begin(), z.end(), w->owner);
    if (ownerAt != z.end()) at = std::max(at, static_cast<size_t>(ownerAt - z.begin()) + 1);
  }
  at = std::min(at, z.size());
  z.insert(z.begin() + static_cast<std::ptrdiff_t>(at), g.begin(), g.end());
}

// The owner takes activation if it is live and shown. Otherwise the highest visible other window
// in z order does, or nobody.
Wnd* NextActiveLocked(Wnd* leaving) {
  if (leaving->owner && IsLiveLocal(leaving->owner) && leaving->owner->Visible()) return leaving->owner;
  auto& z = Wm().zorder;
  for (auto it = z.rbegin(); it != z.rend(); ++it)
    if (*it != leaving && (*it)->Visible()) return *it;
  return nullptr;
}

// A null w only deactivates. The new active window is stored under the lock, and the two
// WM_ACTIVATE notices are sent after the lock is released, each naming the other window in lParam.
// Nothing is sent when w is already active.
void SetActiveInternal(Wnd* w) {
  Wnd* old;
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    if (w && !IsLiveLocal(w)) return;
    old = m.active;
    if (old == w) return;
    m.active = w;
  }
  if (old) Notify(old, WM_ACTIVATE, kWaInactive, reinterpret_cast<LPARAM>(w));
  if (w) Notify(w, WM_ACTIVATE, kWaActive, reinterpret_cast<LPARAM>(old));
}

// ---- Placement --------------------------------------------------------------------

constexpr int kShowKeep = -1;

// Fields left at their defaults keep that aspect of the window as it is. insertAfter is read only
// when zorder is set; it is HWND_TOP, HWND_TOPMOST, HWND_BOTTOM or a window to go beneath.
struct Placement {
  const RECT* rect = nullptr;  // new screen rectangle, or keep
  bool zorder = false;
  HWND insertAfter = HWND_TOP;
  int show = kShowKeep;  // 0 hide, 1 show
  bool activate = false;
  bool repaint = true;
};

// Applies a Placement in stages. WM_SHOWWINDOW is sent before the change. Size, z order and
// visibility then change under one lock, with the affected screen area recomposed there. WM_MOVE,
// WM_SIZE and activation follow once the lock is released.
bool Place(Wnd* w, const Placement& p) {
  RECT before, after;
  bool wasVisible, visible, sized = false, moved = false, becameHidden = false;
  Wnd* nextActive = nullptr;
  if (p.show != kShowKeep) {
    bool now;
    {
      std::lock_guard lock(Wm().mutex);
      if (!IsLiveLocal(w)) return false;
      now = w->Visible();
    }
    // The procedure hears of a show change before it happens and may destroy the window, which is
    // why liveness is checked again below.
    if (now != (p.show == 1)) Notify(w, WM_SHOWWINDOW, p.show == 1, 0);
  }
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    if (!IsLiveLocal(w)) {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
    before = w->rect;
    wasVisible = w->Visible();
    if (p.rect) {
      RECT r = *p.rect;
      // For example, a rectangle 20000 pixels wide fails with invalid parameter, and nothing
      // changes.
      if (r.right - r.left > kMaxWindowSize || r.bottom - r.top > kMaxWindowSize) {
        SetLastError(kErrorInvalidParameter);
        return false;
      }
      // Inverted edges give an empty rectangle: left 10 and right 5 become a zero-width window at
      // x 10.
      if (r.right < r.left) r.right = r.left;
      if (r.bottom < r.top) r.bottom = r.top;
      sized = r.right - r.left != w->Width() || r.bottom - r.top != w->Height();
      moved = r.left != w->rect.left || r.top != w->rect.top;
      w->rect = r;
      // When the new surface cannot be made, the old rectangle is restored; the old surface is
      // still in place.
      if (sized && !SizeSurfaceLocked(w)) {
        w->rect = before;
        return false;
      }
    }
    if (p.zorder) {
      if (p.insertAfter == HWND_TOPMOST) {
        w->topmost = true;
        MoveGroupLocked(w, 1);
      } else if (p.insertAfter == HWND_TOP) {
        MoveGroupLocked(w, 1);
      } else if (p.insertAfter == HWND_BOTTOM) {
        MoveGroupLocked(w, -1);
      } else if (IsLiveLocal(p.insertAfter) && p.insertAfter != w && !OwnedBy(p.insertAfter, w)) {
        MoveGroupLocked(w, 0, p.insertAfter);
      }
    }
    if (p.show == 1) w->style |= WS_VISIBLE;
    if (p.show == 0) w->style &= ~WS_VISIBLE;
    visible = w->Visible();
    becameHidden = wasVisible && !visible;
    // A new size always invalidates the whole client. A move invalidates only with repaint;
    // without it, the front picture simply moves with the window.
    if (sized || (p.repaint && moved)) {
      w->invalid = ClientOf(w);
      w->eraseNeeded = true;
    }
    RECT dirty{};
    // The old area is recomposed when the window left it or changed size there. The new area is
    // recomposed when the window appeared, moved, resized or changed stacking.
    if (wasVisible && (moved || sized || !visible)) dirty = Union(dirty, before);
    if (visible && (moved || sized || p.zorder || !wasVisible)) dirty = Union(dirty, w->rect);
    ComposeLocked(dirty);
    // The successor is chosen under the lock but activated only after the lock is released,
    // because activation sends notifications.
    if (becameHidden && m.active == w) nextActive = NextActiveLocked(w);
    after = w->rect;
  }
  if (moved) Notify(w, WM_MOVE, 0, MakeLParam(after.left, after.top));
  if (sized) Notify(w, WM_SIZE, 0, MakeLParam(after.right - after.left, after.bottom - after.top));
  if (becameHidden && nextActive) SetActiveInternal(nextActive);
  if (p.activate && visible) SetActiveInternal(w);
  // Anything another process could see has changed, so the window table is republished.
  if (moved || sized || p.zorder || wasVisible != visible) PublishWindows();
  return true;
}

}  // namespace

// ---- Composition ------------------------------------------------------------------

void ComposeLocked(const RECT& screenRect) {
  // Rebuilds one screen rectangle of 16-bit pixels, whose rows are m.width pixels long, from the
  // windows' fronts. It does nothing before the display has been opened.
  auto& m = Wm();
  if (m.screen.empty()) return;
  const RECT r = Intersect(screenRect, RECT{0, 0, m.width, m.height});
  if (Empty(r)) return;
  const auto& z = m.zorder;
  // Start from the topmost shown window that covers the whole rectangle.
  size_t start = 0;
  bool covered = false;
  // Everything below the topmost visible window that covers the whole rectangle is hidden, so
  // copying starts there. When no window covers it, the area is cleared to 0 first.
  for (size_t i = z.size(); i-- > 0;) {
    if (z[i]->Visible() && Contains(z[i]->rect, r)) {
      start = i;
      covered = true;
      break;
    }
  }
  const size_t rowBytes = static_cast<size_t>(r.right - r.left) * 2;
  if (!covered)
    for (int32_t y = r.top; y < r.bottom; ++y) std::memset(&m.screen[static_cast<size_t>(y) * m.width + r.left], 0, rowBytes);
  // Windows are copied bottom to top, so higher ones overwrite lower ones.
  for (size_t i = start; i < z.size(); ++i) {
    const Wnd* w = z[i];
    if (!w->Visible() || w->front.empty()) continue;
    const RECT s = Intersect(r, w->rect);
    if (Empty(s)) continue;
    const int32_t fw = std::max(w->Width(), 1);
    // The front is indexed relative to the window: screen row y is front row y - rect.top. For
    // example, for a window at x 40, screen column 50 comes from front column 10.
    for (int32_t y = s.top; y < s.bottom; ++y)
      std::memcpy(&m.screen[static_cast<size_t>(y) * m.width + s.left],
                  &w->front[static_cast<size_t>(y - w->rect.top) * fw + (s.left - w->rect.left)],
                  static_cast<size_t>(s.right - s.left) * 2);
  }
  if (DisplayBackend* backend = display::Active()) {
    backend->Present(m.screen.data(), m.width, r);
    display::AfterPresent();
  }
}

// Sizes the screen buffer and composes all of it, black where no window lies. It then marks the
// calling thread's queue as the display queue that StartScript requires.
void OnDisplayOpened(int width, int height) {
  auto& m = Wm();
  {
    std::lock_guard lock(m.mutex);
    m.width = width;
    m.height = height;
    m.screen.assign(static_cast<size_t>(width) * height, 0);
    ComposeLocked(RECT{0, 0, width, height});
  }
  CurrentQueue()->isDisplay = true;
}

// Paints this thread's visible invalid windows, topmost first, by dispatching WM_PAINT
// synchronously. A window still invalid after the fourth round stays invalid until a later call.
void FlushPaints() {
  const auto& q = CurrentQueue();
  // A paint may invalidate again; a few rounds settle what one frame needs.
  for (int round = 0; round < 4; ++round) {
    std::vector<Wnd*> todo;
    {
      std::lock_guard lock(Wm().mutex);
      for (auto it = Wm().zorder.rbegin(); it != Wm().zorder.rend(); ++it)
        if ((*it)->queue == q && (*it)->Visible() && !Empty((*it)->invalid)) todo.push_back(*it);
    }
    if (todo.empty()) return;
    // UpdateWindow runs outside the lock because it calls the window procedure.
    for (Wnd* w : todo) UpdateWindow(w);
  }
}

// Destroys this thread's windows, topmost first. KindOf is checked again for each one, because
// destroying an owner has already destroyed the windows it owns.
void DestroyThreadWindows() {
  const auto& q = CurrentQueue();
  std::vector<Wnd*> mine;
  {
    std::lock_guard lock(Wm().mutex);
    for (auto it = Wm().zorder.rbegin(); it != Wm().zorder.rend(); ++it)
      if ((*it)->queue == q) mine.push_back(*it);
  }
  for (Wnd* w : mine)
    if (KindOf(w) == Kind::kLocal) DestroyWindow(w);
}

}  // namespace wm

using wm::Kind;
using wm::KindOf;
using wm::Wm;

// ---- Classes ------------------------------------------------------------------------

bool RegisterClass(const WNDCLASS& wc) {
  // Class names compare case-blind, so a second class that differs only in case fails with already
  // exists.
  if (!wc.lpszClassName || !*wc.lpszClassName || !wc.lpfnWndProc) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::u16string name(wc.lpszClassName);
  std::lock_guard lock(Wm().mutex);
  for (const auto& c : Wm().classes) {
    if (EqualNoCase(c.name, name)) {
      SetLastError(kErrorAlreadyExists);
      return false;
    }
  }
  wm::WndClassInfo info{name, wc};
  info.wc.lpszClassName = nullptr;  // the caller's string need not outlive the call
  Wm().classes.push_back(std::move(info));
  return true;
}

// ---- Windows ------------------------------------------------------------------------

HWND CreateWindowEx(uint32_t exStyle, const char16_t* className, const char16_t* title, uint32_t style, int x,
                    int y, int width, int height, HWND parent, void* param) {
  InitDisplay();
  // A width or height above the limit fails; a negative one gives an empty window.
  if (!className || width > wm::kMaxWindowSize || height > wm::kMaxWindowSize) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  auto owned = std::make_unique<Wnd>();
  Wnd* w = owned.get();
  void* instance = nullptr;
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    const wm::WndClassInfo* cls = nullptr;
    // Classes are matched case-blind, and RegisterClass keeps their names unique in that sense.
    for (const auto& c : m.classes)
      if (EqualNoCase(c.name, className)) cls = &c;
    if (!cls) {
      SetLastError(kErrorInvalidParameter);
      return nullptr;
    }
    // A parent must be a live window of this process; it becomes the owner.
    if (parent && !wm::IsLiveLocal(parent)) {
      SetLastError(kErrorInvalidHandle);
      return nullptr;
    }
    w->id = m.nextId++;
    // The window belongs to the creating thread's queue: its messages go there, and only that
    // thread may destroy it.
    w->queue = wm::CurrentQueue();
    w->proc = cls->wc.lpfnWndProc;
    w->className = cls->name;
    w->background = cls->wc.background;
    instance = cls->wc.hInstance;
    w->title = title ? std::u16string(title) : std::u16string();
    w->style = style & ~WS_VISIBLE;  // shown once WM_CREATE has succeeded
    w->exStyle = exStyle;
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->owner = parent;
    // The surface exists before WM_CREATE, so the procedure can already draw. The whole client
    // starts invalid, with an erase pending.
    if (!wm::SizeSurfaceLocked(w)) {
      SetLastError(kErrorNotEnoughMemory);
      return nullptr;
    }
    w->invalid = wm::ClientOf(w);
    w->eraseNeeded = true;
    m.handles.insert(w);
    m.shells.push_back(std::move(owned));
    // A new window goes to the top of the non-topmost band.
    m.zorder.insert(m.zorder.begin() + static_cast<std::ptrdiff_t>(wm::BandEnd(false)), w);
  }
  CREATESTRUCT cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hwndParent = parent;
  cs.cx = w->Width();
  cs.cy = w->Height();
  cs.x = x;
  cs.y = y;
  cs.style = style;
  cs.lpszName = w->title.c_str();
  cs.lpszClass = w->className.c_str();
  cs.dwExStyle = exStyle;
  // Returning -1 from WM_CREATE cancels creation: the half-built window is destroyed and null is
  // returned.
  if (w->proc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(w);
    SetLastError(kErrorGenFailure);
    return nullptr;
  }
  if (wm::KindOf(w) != Kind::kLocal) {  // it destroyed itself while being created
    SetLastError(kErrorGenFailure);
    return nullptr;
  }
  // Both notices reach the procedure directly, because the window's queue is the current one.
  wm::Notify(w, WM_SIZE, 0, MakeLParam(w->Width(), w->Height()));
  wm::Notify(w, WM_MOVE, 0, MakeLParam(x, y));
  bool first;
  {
    std::lock_guard lock(Wm().mutex);
    // The first window in z order marks the process as being in front.
    first = Wm().zorder.size() == 1;
  }
  if (first) wm::MarkProcessInFront();
  // A window created visible is shown and activated through Place, which also publishes it;
  // otherwise it is only published.
  if (style & WS_VISIBLE) {
    wm::Placement p;
    p.show = 1;
    p.activate = true;
    wm::Place(w, p);
  } else {
    wm::PublishWindows();
  }
  return w;
}

// Tears down in this order: owned windows, capture, removal from z order with the uncovered area
// recomposed, WM_DESTROY, then the surface, timers and posted messages, and finally activation
// handed on. Only the owning thread may destroy a window.
bool DestroyWindow(HWND hwnd) {
  {
    std::lock_guard lock(Wm().mutex);
    if (!wm::IsLiveLocal(hwnd)) {
      SetLastError(wm::IsKnown(hwnd) && hwnd->remote ? kErrorAccessDenied : kErrorInvalidHandle);
      return false;
    }
    // A repeated call while the window is already being destroyed, for example from WM_DESTROY or
    // an owned window's handler, returns true without repeating the work.
    if (hwnd->destroying) return true;
  }
  if (hwnd->queue != wm::CurrentQueue()) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  std::vector<Wnd*> owned;
  {
    std::lock_guard lock(Wm().mutex);
    hwnd->destroying = true;
    for (Wnd* z : Wm().zorder)
      if (z->owner == hwnd) owned.push_back(z);
  }
  // owned is in bottom-first order, so walking it in reverse destroys the highest window first.
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) DestroyWindow(*it);
  if (GetCapture() == hwnd) ReleaseCapture();

  Wnd* next = nullptr;
  bool wasActive;
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    std::erase(m.zorder, hwnd);
    // The window is already out of z order, so composing its rectangle shows what lies beneath.
    if (hwnd->Visible()) wm::ComposeLocked(hwnd->rect);
    wasActive = m.active == hwnd;
    if (wasActive) {
      m.active = nullptr;
      next = wm::NextActiveLocked(hwnd);
    }
  }
  // WM_DESTROY runs while the handle is still live, so the procedure can still use it; the window
  // is marked destroyed only afterwards.
  hwnd->proc(hwnd, WM_DESTROY, 0, 0);
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    hwnd->destroyed = true;
    hwnd->style &= ~WS_VISIBLE;
    hwnd->invalid = {};
    // Capture or activation taken again during WM_DESTROY is dropped here.
    if (m.capture == hwnd) m.capture = nullptr;
    if (m.active == hwnd) m.active = nullptr;
    wm::FreeSurfaceLocked(hwnd);
  }
  wm::DropTimersOf(hwnd);
  wm::PurgePosted(hwnd);
  if (wasActive && next) wm::SetActiveInternal(next);
  wm::PublishWindows();
  return true;
}

bool IsWindow(HWND hwnd) {
  switch (KindOf(hwnd)) {
    case Kind::kLocal:
      return true;
    case Kind::kRemote: {
      wm::RemoteInfo info;
      return wm::RemoteLookup(hwnd, &info);
    }
    case Kind::kNone:
      break;
  }
  return false;
}

// WM_CLOSE destroys the window. WM_ERASEBKGND fills the area being painted, or the whole client
// outside a paint, with the class background and returns 1, so BeginPaint reports fErase false.
// WM_PAINT validates through an empty BeginPaint/EndPaint pair, which also copies the surface to
// the screen.
LRESULT DefWindowProc(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      COLORREF bg;
      {
        std::lock_guard lock(Wm().mutex);
        if (!wm::IsLiveLocal(hwnd)) return 0;
        r = wm::Empty(hwnd->paintRect) ? wm::ClientOf(hwnd) : hwnd->paintRect;
        bg = hwnd->background;
      }
      FillRect(reinterpret_cast<HDC>(wParam), r, bg);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProc(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // Calls the procedure directly on the current thread, whichever thread owns the window.
  if (!wm::CheckLocal(hwnd)) return 0;
  return hwnd->proc(hwnd, msg, wParam, lParam);
}

// ---- Messages -----------------------------------------------------------------------

LRESULT DispatchMessage(const MSG* msg) {
  // Messages for windows that are gone, or for no window, are dropped with result 0.
  if (!msg || !msg->hwnd || msg->message == WM_NULL) return 0;
  Wnd* w = msg->hwnd;
  if (KindOf(w) != Kind::kLocal) return 0;
  if (msg->message != WM_PAINT) return w->proc(w, msg->message, msg->wParam, msg->lParam);
  w->paintBegun = false;
  LRESULT r = w->proc(w, WM_PAINT, msg->wParam, msg->lParam);
  // A procedure that handled WM_PAINT without calling BeginPaint would leave the region invalid
  // and be painted on every flush, so the region is validated here. The front is not updated in
  // that case.
  if (!w->paintBegun) ValidateRect(w, nullptr);
  return r;
}

// A null hwnd posts to the calling thread's own queue, and a remote window goes through
// RemotePost. Any other message goes to the window's thread with the current tick count and the
// last touch point.
bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<wm::ThreadQueue> q;
  POINT pt;
  {
    std::lock_guard lock(Wm().mutex);
    pt = Wm().lastTouch;
    if (hwnd) {
      if (!wm::IsKnown(hwnd) || (!hwnd->remote && hwnd->destroyed)) {
        SetLastError(kErrorInvalidHandle);
        return false;
      }
      if (!hwnd->remote) q = hwnd->queue;
    }
  }
  if (hwnd && !q) return wm::RemotePost(hwnd, msg, wParam, lParam);
  if (!q) q = wm::CurrentQueue();
  q->Post(MSG{hwnd, msg, wParam, lParam, GetTickCount(), pt});
  return true;
}

// On the owning thread the procedure is called directly. For another thread the call is queued
// there, and this thread waits while serving calls sent to it. 0 comes back if the target queue
// dies or the window is gone first. A remote window only gets the message posted, and 0 is
// returned.
LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  switch (KindOf(hwnd)) {
    case Kind::kNone:
      SetLastError(kErrorInvalidHandle);
      return 0;
    case Kind::kRemote:
      wm::RemotePost(hwnd, msg, wParam, lParam);
      return 0;
    case Kind::kLocal:
      break;
  }
  const auto& self = wm::CurrentQueue();
  const std::shared_ptr<wm::ThreadQueue> target = hwnd->queue;
  if (target == self) return hwnd->proc(hwnd, msg, wParam, lParam);

  struct Sent {
    std::atomic<bool> done{false};
    LRESULT result = 0;
  };
  // sent is shared so the queued call can still store its result after this thread stops waiting.
  // The weak pointer keeps the call from holding the sender's queue alive.
  auto sent = std::make_shared<Sent>();
  std::weak_ptr<wm::ThreadQueue> waiter = self;
  target->Call([=] {
    bool live;
    {
      std::lock_guard lock(Wm().mutex);
      live = wm::IsLiveLocal(hwnd);
    }
    if (live) sent->result = hwnd->proc(hwnd, msg, wParam, lParam);
    sent->done = true;
    if (auto q = waiter.lock()) q->Wake();
  });
  // Calls sent to this thread meanwhile are served, so two threads sending to
  // each other do not wait for ever.
  for (;;) {
    {
      std::unique_lock lock(self->mutex);
      // Wakes when the result is in, when a call arrives, or after 50 ms, so a target queue that
      // died is noticed.
      self->cv.wait_for(lock, std::chrono::milliseconds(50),
                        [&] { return sent->done.load() || !self->calls.empty(); });
    }
    if (sent->done) return sent->result;
    wm::ServeCalls(*self);
    if (!target->alive) return 0;
  }
}

// ---- Capture ------------------------------------------------------------------------

HWND SetCapture(HWND hwnd) {
  // Returns the previous capture window. That window gets WM_CAPTURECHANGED with the new window in
  // lParam, unless it is the same window.
  Wnd* previous;
  {
    std::lock_guard lock(Wm().mutex);
    if (!wm::IsLiveLocal(hwnd)) {
      SetLastError(kErrorInvalidHandle);
      return nullptr;
    }
    previous = Wm().capture;
    Wm().capture = hwnd;
  }
  if (previous && previous != hwnd) wm::Notify(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return previous;
}

// Always succeeds; the previous holder, if any, gets WM_CAPTURECHANGED with lParam 0.
bool ReleaseCapture() {
  Wnd* previous;
  {
    std::lock_guard lock(Wm().mutex);
    previous = Wm().capture;
    Wm().capture = nullptr;
  }
  if (previous) wm::Notify(previous, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND GetCapture() {
  std::lock_guard lock(Wm().mutex);
  return Wm().capture;
}

// ---- Painting -------------------------------------------------------------------------

bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
  // Grows each target's invalid rectangle to the union with the new area. For example, {0,0,10,10}
  // and {20,20,30,30} become {0,0,30,30}. A null hwnd invalidates the whole client of every window
  // in z order and ignores rect.
  std::vector<std::shared_ptr<wm::ThreadQueue>> wake;
  {
    auto& m = Wm();
    std::lock_guard lock(m.mutex);
    std::vector<Wnd*> targets;
    if (!hwnd) {
      targets = m.zorder;
    } else if (wm::IsLiveLocal(hwnd)) {
      targets.push_back(hwnd);
    } else {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
    for (Wnd* w : targets) {
      const RECT client = wm::ClientOf(w);
      const RECT r = rect && hwnd ? wm::Intersect(*rect, client) : client;
      if (wm::Empty(r)) continue;
      w->invalid = wm::Union(w->invalid, r);
      if (erase) w->eraseNeeded = true;
      // Threads that own a changed window are woken after the lock is dropped, so they get to
      // paint.
      if (w->queue != wm::CurrentQueue()) wake.push_back(w->queue);
    }
  }
  for (const auto& q : wake) q->Wake();
  return true;
}

bool ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard lock(Wm().mutex);
  if (!wm::IsLiveLocal(hwnd)) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  RECT& inv = hwnd->invalid;
  // A null rect, or one covering the whole region, clears both the region and the pending erase.
  if (!rect || wm::Contains(*rect, inv)) {
    inv = {};
    hwnd->eraseNeeded = false;
    return true;
  }
  // The region is kept as one rectangle: only a cut across its whole width or
  // height can shrink it.
  const RECT& v = *rect;
  // For example, with inv at {0,0,100,100}, validating {0,0,100,30} leaves {0,30,100,100}, while
  // validating {20,20,40,40} leaves inv unchanged.
  if (v.left <= inv.left && v.right >= inv.right) {
    if (v.top <= inv.top && v.bottom > inv.top) inv.top = std::min(v.bottom, inv.bottom);
    else if (v.bottom >= inv.bottom && v.top < inv.bottom) inv.bottom = std::max(v.top, inv.top);
  } else if (v.top <= inv.top && v.bottom >= inv.bottom) {
    if (v.left <= inv.left && v.right > inv.left) inv.left = std::min(v.right, inv.right);
    else if (v.right >= inv.right && v.left < inv.right) inv.right = std::max(v.left, inv.left);
  }
  if (wm::Empty(inv)) inv = {};
  return true;
}

// Gives the invalid rectangle in client coordinates and returns true when there is something to
// paint. The erase flag is not acted on.
bool GetUpdateRect(HWND hwnd, RECT* rect, bool /*erase*/) {
  std::lock_guard lock(Wm().mutex);
  if (!wm::IsLiveLocal(hwnd)) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (rect) *rect = hwnd->invalid;
  return !wm::Empty(hwnd->invalid);
}

// Paints at once by dispatching WM_PAINT on the calling thread, bypassing the queue. A window with
// nothing invalid gets no message.
bool UpdateWindow(HWND hwnd) {
  {
    std::lock_guard lock(Wm().mutex);
    if (!wm::IsLiveLocal(hwnd)) {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
    if (wm::Empty(hwnd->invalid)) return true;
  }
  MSG msg{hwnd, WM_PAINT, 0, 0, GetTickCount(), {}};
  DispatchMessage(&msg);
  return true;
}

// Takes the invalid region and clears it at once, so anything invalidated during the paint is kept
// for the next one. paintRect tells WM_ERASEBKGND what to fill. fErase is true when an erase was
// due and the procedure's WM_ERASEBKGND returned 0.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (!ps) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  bool erase;
  RECT r;
  HDC dc;
  {
    std::lock_guard lock(Wm().mutex);
    if (!wm::IsLiveLocal(hwnd)) {
      SetLastError(kErrorInvalidHandle);
      return nullptr;
    }
    r = hwnd->invalid;
    erase = hwnd->eraseNeeded;
    hwnd->invalid = {};
    hwnd->eraseNeeded = false;
    hwnd->paintRect = r;
    dc = hwnd->dc;
  }
  // Tells DispatchMessage that painting began, so it does not validate the region itself.
  hwnd->paintBegun = true;
  ps->hdc = dc;
  ps->rcPaint = r;
  ps->fErase = false;
  if (erase && !wm::Empty(r)) ps->fErase = hwnd->proc(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  return dc;
}

// Copies the painted part of the surface to the front and, when the window is shown, recomposes
// that part of the screen after shifting it from client to screen coordinates.
bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  std::lock_guard lock(Wm().mutex);
  if (!wm::IsLiveLocal(hwnd) || !ps) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const RECT r = wm::Intersect(ps->rcPaint, wm::ClientOf(hwnd));
  hwnd->paintRect = {};
  if (wm::Empty(r)) return true;
  wm::CopyToFrontLocked(hwnd, r);
  if (hwnd->Visible()) wm::ComposeLocked(wm::Offset(r, hwnd->rect.left, hwnd->rect.top));
  return true;
}

// Every call returns the same DC, the window's single memory DC. What is drawn through it reaches
// the screen only at ReleaseDC.
HDC GetDC(HWND hwnd) {
  std::lock_guard lock(Wm().mutex);
  if (!wm::IsLiveLocal(hwnd)) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  return hwnd->dc;
}

// With no frame, the window DC is the client DC.
HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

// Only the window's own DC is accepted. The whole client is copied to the front and the window's
// screen area recomposed; the result is 1 on success and 0 otherwise.
int ReleaseDC(HWND hwnd, HDC hdc) {
  std::lock_guard lock(Wm().mutex);
  if (!wm::IsLiveLocal(hwnd) || !hdc || hdc != hwnd->dc) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  const RECT client = wm::ClientOf(hwnd);
  wm::CopyToFrontLocked(hwnd, client);
  if (hwnd->Visible()) wm::ComposeLocked(hwnd->rect);
  return 1;
}

// ---- Placement, visibility, activation ------------------------------------------------

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
  // A negative width or height collapses to zero in Place.
  if (!wm::CheckLocal(hwnd)) return false;
  const RECT r{x, y, x + width, y + height};
  wm::Placement p;
  p.rect = &r;
  p.repaint = repaint;
  return wm::Place(hwnd, p);
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags) {
  // A remote window may only change its z order or visibility, so it needs both SWP_NOMOVE and
  // SWP_NOSIZE. Locally the new rectangle starts from the current one: for example, {10,10,110,60}
  // with SWP_NOSIZE and x 30, y 10 becomes {30,10,130,60}.
  const Kind kind = KindOf(hwnd);
  if (kind == Kind::kNone) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (kind == Kind::kRemote) {
    if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
    return wm::RemoteSetWindowPos(hwnd, insertAfter, flags);
  }
  RECT r;
  {
    std::lock_guard lock(Wm().mutex);
    r = hwnd->rect;
  }
  if (!(flags & SWP_NOMOVE)) r = wm::Offset(r, x - r.left, y - r.top);
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + cx;
    r.bottom = r.top + cy;
  }
  wm::Placement p;
  // With both SWP_NOMOVE and SWP_NOSIZE, no rectangle is passed, so Place leaves size and position
  // alone.
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) p.rect = &r;
  p.repaint = false;  // a move keeps the picture; a new size repaints anyway
  p.zorder = !(flags & SWP_NOZORDER);
  p.insertAfter = insertAfter;
  if (flags & SWP_SHOWWINDOW) p.show = 1;
  if (flags & SWP_HIDEWINDOW) p.show = 0;
  p.activate = !(flags & SWP_NOACTIVATE) && !(flags & SWP_HIDEWINDOW);
  return wm::Place(hwnd, p);
}

// Every command except SW_HIDE shows and activates the window. Returns whether the window was
// visible before the call.
bool ShowWindow(HWND hwnd, int cmd) {
  const Kind kind = KindOf(hwnd);
  if (kind == Kind::kNone) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (kind == Kind::kRemote) {
    bool was = false;
    wm::RemoteShowWindow(hwnd, cmd, &was);
    return was;
  }
  const bool was = IsWindowVisible(hwnd);
  wm::Placement p;
  p.show = cmd == SW_HIDE ? 0 : 1;
  p.activate = cmd != SW_HIDE;
  wm::Place(hwnd, p);
  return was;
}

bool IsWindowVisible(HWND hwnd) {
  switch (KindOf(hwnd)) {
    case Kind::kLocal: {
      std::lock_guard lock(Wm().mutex);
      return hwnd->Visible();
    }
    case Kind::kRemote: {
      wm::RemoteInfo info;
      return wm::RemoteLookup(hwnd, &info) && info.visible;
    }
    case Kind::kNone:
      break;
  }
  return false;
}

// Returns whether the window was disabled before. Nothing is sent or published when the state does
// not change.
bool EnableWindow(HWND hwnd, bool enable) {
  if (!wm::CheckLocal(hwnd)) return false;
  bool wasDisabled;
  {
    std::lock_guard lock(Wm().mutex);
    wasDisabled = !hwnd->Enabled();
    if (enable)
      hwnd->style &= ~WS_DISABLED;
    else
      hwnd->style |= WS_DISABLED;
  }
  if (wasDisabled == !enable) return wasDisabled;
  // A disabled window takes no input, so it cannot keep the touch.
  if (!enable && GetCapture() == hwnd) ReleaseCapture();
  wm::Notify(hwnd, WM_ENABLE, enable, 0);
  wm::PublishWindows();
  return wasDisabled;
}

bool IsWindowEnabled(HWND hwnd) {
  switch (KindOf(hwnd)) {
    case Kind::kLocal: {
      std::lock_guard lock(Wm().mutex);
      return hwnd->Enabled();
    }
    case Kind::kRemote: {
      wm::RemoteInfo info;
      return wm::RemoteLookup(hwnd, &info) && info.enabled;
    }
    case Kind::kNone:
      break;
  }
  return false;
}

// Raises the window to the top of its band, activates it, marks the process as in front and asks
// the backend to raise its host window.
bool SetForegroundWindow(HWND hwnd) {
  const Kind kind = KindOf(hwnd);
  if (kind == Kind::kNone) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (kind == Kind::kRemote) return wm::RemoteSetForeground(hwnd);
  // In front of the device's other processes too (the table is written by Place).
  wm::MarkProcessInFront();
  wm::Placement p;
  p.zorder = true;
  p.insertAfter = HWND_TOP;
  p.activate = true;
  if (!wm::Place(hwnd, p)) return false;
  if (DisplayBackend* backend = display::Active()) backend->Raise();
  return true;
}

// One active window is kept for the process, so the foreground window is that window.
HWND GetForegroundWindow() { return GetActiveWindow(); }

// A null hwnd deactivates the current window. Returns the window that was active before.
HWND SetActiveWindow(HWND hwnd) {
  if (hwnd && !wm::CheckLocal(hwnd)) return nullptr;
  HWND previous = GetActiveWindow();
  wm::SetActiveInternal(hwnd);
  return previous;
}

HWND GetActiveWindow() {
  std::lock_guard lock(Wm().mutex);
  return Wm().active;
}

// Gives screen coordinates; a remote window reports the rectangle RemoteLookup returns.
bool GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  switch (KindOf(hwnd)) {
    case Kind::kLocal: {
      std::lock_guard lock(Wm().mutex);
      *rect = hwnd->rect;
      return true;
    }
    case Kind::kRemote: {
      wm::RemoteInfo info;
      if (!wm::RemoteLookup(hwnd, &info)) return false;
      *rect = info.rect;
      return true;
    }
    case Kind::kNone:
      break;
  }
  SetLastError(kErrorInvalidHandle);
  return false;
}

// The client origin is 0,0 and its size is the window's. rect must not be null.
bool GetClientRect(HWND hwnd, RECT* rect) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return false;
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return true;
}

// For example, a window at x 40 maps screen x 100 to client x 60.
bool ScreenToClient(HWND hwnd, POINT* pt) {
  RECT r;
  if (!pt || !GetWindowRect(hwnd, &r)) return false;
  pt->x -= r.left;
  pt->y -= r.top;
  return true;
}

bool ClientToScreen(HWND hwnd, POINT* pt) {
  RECT r;
  if (!pt || !GetWindowRect(hwnd, &r)) return false;
  pt->x += r.left;
  pt->y += r.top;
  return true;
}

// Returns the owner given at creation, or null for remote or dead handles.
HWND GetParent(HWND hwnd) {
  std::lock_guard lock(Wm().mutex);
  return wm::IsLiveLocal(hwnd) ? hwnd->owner : nullptr;
}

// The title is republished so other processes see the change.
bool SetWindowText(HWND hwnd, std::u16string_view text) {
  if (!wm::CheckLocal(hwnd)) return false;
  {
    std::lock_guard lock(Wm().mutex);
    hwnd->title = std::u16string(text);
  }
  wm::PublishWindows();
  return true;
}

std::u16string GetWindowText(HWND hwnd) {
  switch (KindOf(hwnd)) {
    case Kind::kLocal: {
      std::lock_guard lock(Wm().mutex);
      return hwnd->title;
    }
    case Kind::kRemote: {
      wm::RemoteInfo info;
      return wm::RemoteLookup(hwnd, &info) ? info.title : std::u16string();
    }
    case Kind::kNone:
      break;
  }
  return {};
}

std::u16string GetClassName(HWND hwnd) {
  switch (KindOf(hwnd)) {
    case Kind::kLocal:
      return hwnd->className;
    case Kind::kRemote: {
      wm::RemoteInfo info;
      return wm::RemoteLookup(hwnd, &info) ? info.className : std::u16string();
    }
    case Kind::kNone:
      break;
  }
  return {};
}

// Only GWL_STYLE and GWL_EXSTYLE are supported; any other index gives 0 with invalid parameter.
uint32_t GetWindowLong(HWND hwnd, int index) {
  std::lock_guard lock(Wm().mutex);
  if (!wm::IsLiveLocal(hwnd)) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  if (index == GWL_STYLE) return hwnd->style;
  if (index == GWL_EXSTYLE) return hwnd->exStyle;
  SetLastError(kErrorInvalidParameter);
  return 0;
}

// ---- Windows of all processes -----------------------------------------------------------

uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* processId) {
  // The process id is both returned and stored in *processId. It is 0 for unknown handles and for
  // remote ones that RemoteLookup no longer finds.
  uint32_t pid = 0;
  switch (KindOf(hwnd)) {
    case Kind::kLocal:
      pid = static_cast<uint32_t>(::getpid());
      break;
    case Kind::kRemote: {
      wm::RemoteInfo info;
      if (wm::RemoteLookup(hwnd, &info)) pid = hwnd->pid;
      break;
    }
    case Kind::kNone:
      SetLastError(kErrorInvalidHandle);
      break;
  }
  if (processId) *processId = pid;
  return pid;
}

// Visits the windows of every process, top first, and stops as soon as the callback returns false.
void EnumWindows(const std::function<bool(HWND)>& callback) {
  for (Wnd* w : wm::DeviceWindowsTopFirst())
    if (!callback(w)) return;
}

// A null className or title matches anything. Class names compare case-blind, titles exactly, and
// a failed search sets file not found.
HWND FindWindow(const char16_t* className, const char16_t* title) {
  HWND found = nullptr;
  EnumWindows([&](HWND w) {
    if (className && !EqualNoCase(GetClassName(w), className)) return true;
    if (title && GetWindowText(w) != title) return true;
    found = w;
    return false;
  });
  if (!found) SetLastError(kErrorFileNotFound);
  return found;
}

// ---- The screen -------------------------------------------------------------------------

int GetSystemMetrics(int index) {
  // Until the display opens, width stays 0 and the backend's default size is reported.
  std::lock_guard lock(Wm().mutex);
  const bool open = Wm().width > 0;
  switch (index) {
    case SM_CXSCREEN:
      return open ? Wm().width : display::kDefaultWidth;
    case SM_CYSCREEN:
      return open ? Wm().height : display::kDefaultHeight;
    default:
      return 0;
  }
}

// The screen and all window surfaces hold 16-bit pixels.
int GetScreenBitsPerPixel() { return 16; }

}  // namespace platform
