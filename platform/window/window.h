#pragma once
// Window manager of the device: top-level windows, one message queue per UI
// thread, timers, mouse capture, invalidation and painting, shaped like the
// device's window calls so that the engine's host window reads as on the device.
//
// Threads. A window belongs to the thread that created it; its messages are
// dispatched by that thread's GetMessage/DispatchMessage. PostMessage may be
// called from any thread (and, for windows of other processes of the same
// device root, reaches them through their inbox); so may InvalidateRect,
// ValidateRect and GetUpdateRect (threads that change what a window shows
// invalidate it). Every other call here must be made on the window's own
// thread. The first window (or InitDisplay) opens the display on the calling
// thread, which becomes the UI thread that pumps the display's input.
//
// The screen. All windows of a process are composed, bottom to top, onto one
// RGB565 screen of the display's size (480 x 272 on the reference device). A
// window paints into its own surface (BeginPaint / GetDC give a context with
// that surface selected, in client coordinates); EndPaint and ReleaseDC hand
// what was drawn to the display, which presents only the changed rectangle.
//
// Input. The display backend (or the script harness, through the same path)
// delivers touches and keys in screen coordinates; the window manager posts
// WM_LBUTTONDOWN / WM_MOUSEMOVE / WM_LBUTTONUP to the capture window, else to
// the topmost shown and enabled window under the point, in client coordinates
// (lParam: signed 16-bit x in the low word, y in the high word; wParam MK_LBUTTON
// while the touch is down), and keys to the foreground window. Every message
// carries the tick count (platform::GetTickCount) at which it happened.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/draw/gdi.h"

namespace platform {

struct Wnd;
using HWND = Wnd*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND, uint32_t, WPARAM, LPARAM);

// ---- Messages -------------------------------------------------------------------

constexpr uint32_t WM_NULL = 0x0000;  // wakes a loop; DispatchMessage ignores it
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_SETREDRAW = 0x000B;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr uint32_t WM_USER = 0x0400;

constexpr WPARAM MK_LBUTTON = 0x0001;

constexpr LPARAM MakeLParam(int x, int y) {
  return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                             (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}
constexpr int GetXLParam(LPARAM l) { return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF); }
constexpr int GetYLParam(LPARAM l) { return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF); }

// Virtual keys (the device's numbering). Letters and digits are their ASCII
// upper-case / digit codes ('A'..'Z', '0'..'9').
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_PRIOR = 0x21;
constexpr uint32_t VK_NEXT = 0x22;
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_DELETE = 0x2E;

// State of a key now (on the UI thread): bit 15 set while it is held down.
int16_t GetKeyState(uint32_t vk);

struct MSG {
  HWND hwnd = nullptr;
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uint32_t time = 0;  // tick count when it happened (posted, or input time)
  POINT pt;           // touch position in screen coordinates at that time
};

// ---- Window classes and windows ----------------------------------------------------

constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;

struct WNDCLASS {
  uint32_t style = 0;
  WNDPROC lpfnWndProc = nullptr;
  void* hInstance = nullptr;
  COLORREF background = RGB(255, 255, 255);  // what the surface starts as
  const char16_t* lpszClassName = nullptr;
};
// Registers a class for this process. False (kErrorAlreadyExists) when a
// class of that name exists, kErrorInvalidParameter for a missing name or proc.
bool RegisterClass(const WNDCLASS& wc);

constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_STYLE = -16;

struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  void* hInstance = nullptr;
  HWND hwndParent = nullptr;
  int32_t cy = 0, cx = 0, y = 0, x = 0;
  uint32_t style = 0;
  const char16_t* lpszName = nullptr;
  const char16_t* lpszClass = nullptr;
  uint32_t dwExStyle = 0;
};

// Creates a top-level window (a parent makes it owned: kept above the parent).
// WM_CREATE is sent (lParam: CREATESTRUCT*) before this returns; a WM_CREATE
// result of -1 destroys the window and fails the call. The whole client area
// starts invalid. Coordinates are screen pixels; the client area is the whole
// window (no frame). Null with the last error set on failure.
HWND CreateWindowEx(uint32_t exStyle, const char16_t* className, const char16_t* title, uint32_t style,
                    int x, int y, int width, int height, HWND parent, void* param);
// Sends WM_DESTROY, drops the window's timers, capture and queued messages,
// and removes it from the screen (what lay below is shown again).
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
LRESULT DefWindowProc(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);  // the class's proc

// ---- Message loop ---------------------------------------------------------------------

// Blocks until a message for this thread's windows is available. Order: posted
// messages first (FIFO), then due timers (WM_TIMER), then WM_PAINT for a window
// with an invalid region (only when nothing else is queued). Returns false once
// PostQuitMessage was called on this thread: from then on every GetMessage of
// the thread returns false at once, so nested modal loops all unwind.
// While waiting it pumps the display's input and the process's inbox.
bool GetMessage(MSG* msg, HWND filter = nullptr);
// Like GetMessage without blocking; false when nothing is available.
constexpr uint32_t PM_NOREMOVE = 0x0000;
constexpr uint32_t PM_REMOVE = 0x0001;
bool PeekMessage(MSG* msg, HWND filter, uint32_t removeFlags);
// Posts WM_CHAR for a WM_KEYDOWN that stands for a character. Returns true then.
bool TranslateMessage(const MSG* msg);
// Calls the window procedure of msg->hwnd; WM_PAINT without a paint made by
// BeginPaint validates the window afterwards, so a lazy procedure does not loop.
LRESULT DispatchMessage(const MSG* msg);
// Any thread. A window of another process of this device root (a handle from
// FindWindow / EnumWindows) gets it through that process's inbox. False for a
// destroyed window. A null hwnd posts a WM_NULL-like wake-up to this thread.
bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Same thread: calls the procedure now. Another thread of this process: posts
// and waits for the result. Another process: posts and returns 0.
LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// The exit code given to PostQuitMessage on this thread, 0 if none.
int GetQuitCode();

// ---- Timers -------------------------------------------------------------------------------

// (Re)starts timer id of the window: WM_TIMER (wParam = id) every elapseMs
// (0 is taken as 1), first after elapseMs. Returns id, 0 on failure (id 0 is
// refused, as it could not be told from a failure; kErrorAccessDenied from
// another thread than the window's).
uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs);
bool KillTimer(HWND hwnd, uintptr_t id);

// ---- Capture --------------------------------------------------------------------------------

// All touch messages go to the capture window while it holds the capture. The
// window losing the capture gets WM_CAPTURECHANGED (lParam: the new holder or 0).
HWND SetCapture(HWND hwnd);  // returns the previous holder
bool ReleaseCapture();
HWND GetCapture();

// ---- Painting -----------------------------------------------------------------------------

// Adds a client rectangle (null: the whole client area) to the invalid region.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
bool ValidateRect(HWND hwnd, const RECT* rect);
// Bounding rectangle of the invalid region; false when it is empty.
bool GetUpdateRect(HWND hwnd, RECT* rect, bool erase);
// Sends WM_PAINT now when the window has an invalid region.
bool UpdateWindow(HWND hwnd);

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  bool fErase = false;
  RECT rcPaint;  // bounding rectangle of what was invalid, client coordinates
};
// The context draws into the window's surface in client coordinates. The region
// becomes valid. EndPaint presents rcPaint.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// A context on the window's surface outside WM_PAINT; ReleaseDC presents the
// whole client area (window animations draw whole frames this way).
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

// ---- Placement, visibility, activation -------------------------------------------------

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
// insertAfter: HWND_TOP / HWND_TOPMOST raise the window, HWND_BOTTOM lowers it,
// another window places it just below that one (all ignored with SWP_NOZORDER).
// Works on windows of other processes for the z-order and show flags (the
// owner applies them); moving and sizing them is refused.
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags);
bool ShowWindow(HWND hwnd, int cmd);  // returns whether it was visible before
bool IsWindowVisible(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);  // returns whether it was disabled before
bool IsWindowEnabled(HWND hwnd);
// Raises the window above the others of the screen and makes it the key
// window. A window of another process is raised by its owner (the simulator
// raises that process's host window; a board hands it the screen).
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
bool GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
bool GetClientRect(HWND hwnd, RECT* rect);  // (0, 0, width, height)
bool ScreenToClient(HWND hwnd, POINT* pt);
bool ClientToScreen(HWND hwnd, POINT* pt);
HWND GetParent(HWND hwnd);
bool SetWindowText(HWND hwnd, std::u16string_view text);
std::u16string GetWindowText(HWND hwnd);
std::u16string GetClassName(HWND hwnd);
uint32_t GetWindowLong(HWND hwnd, int index);  // GWL_STYLE / GWL_EXSTYLE

// ---- Windows of all processes of the device root ----------------------------------------

// Owning process id of a window (this process's or another's); 0 if unknown.
uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* processId);
// Top-level windows of every live process of this device root, topmost first
// (the system's window order). The callback returns false to stop. Handles of
// other processes' windows stay valid for the life of this process; calls on a
// window whose process has gone fail (kErrorInvalidHandle).
void EnumWindows(const std::function<bool(HWND)>& callback);
// First window of that class and title (either may be null = any), topmost first.
HWND FindWindow(const char16_t* className, const char16_t* title);

// ---- The screen ---------------------------------------------------------------------------

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
int GetSystemMetrics(int index);
// Colour depth of the screen (16 here: RGB565).
int GetScreenBitsPerPixel();

}  // namespace platform
