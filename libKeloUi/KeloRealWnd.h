#pragma once
// Host windows: the engine's wrappers of a platform window.
//   CRealGenericWnd  the window handle and thin wrappers of the window calls
//   CRealWnd         creation and destruction (window class "KeloWnd")
//   CRealDlg         a window run as a modal dialog with its own loop, or modeless
//   CKeloRealWnd     the host of a layer controller: paints the layer tree,
//                    routes touches and keys to layers, keeps the capture, the
//                    layers' timers and registered messages, and plays window
//                    animations between two screen images.
// Everything runs on the thread that created the window; other threads only
// post messages to it.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "KeloLayer.h"
#include "KeloObject.h"
#include "KeloTypes.h"
#include "platform/window/window.h"

class CKeloGenericBitmap;
class CKeloLayer;
class CKeloLayerCtrl;
class CKeloWndAnimate;

using platform::HWND;

class CRealGenericWnd : public CKeloObject {
 public:
  CRealGenericWnd();
  ~CRealGenericWnd() override;
  CRealGenericWnd(const CRealGenericWnd&) = delete;
  CRealGenericWnd& operator=(const CRealGenericWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }

  // ---- Hooks, in slot order ------------------------------------------------------------
  virtual platform::HDC GetDC();
  virtual int ReleaseDC(platform::HDC hdc);
  // The message switch; what it does not handle goes to DefaultProc.
  virtual platform::LRESULT WindowProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam);
  virtual void OnLButtonDown(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnLButtonUp(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnMouseMove(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnLButtonDblClk(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnKeyDown(uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
  virtual void OnKeyUp(uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
  virtual void OnChar(uint32_t /*ch*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
  virtual void OnCaptureChanged(HWND /*hwnd*/) {}
  virtual bool OnEraseBkgnd(platform::HDC /*hdc*/) { return true; }
  virtual void OnPaint(platform::HDC /*hdc*/, const platform::RECT& /*rect*/) {}
  virtual void OnTimer(uintptr_t /*id*/) {}
  virtual void OnClose();
  virtual void OnDestroy() {}
  virtual platform::LRESULT OnCreate(platform::CREATESTRUCT* /*pCreate*/) { return 0; }
  virtual platform::LRESULT DefaultProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam);

  // ---- Wrappers of the window calls --------------------------------------------------------
  bool UpdateWindow();
  uint32_t GetStyle() const;
  uint32_t GetExStyle() const;
  bool SetForegroundWindow();
  platform::LRESULT SendMessage(uint32_t msg, platform::WPARAM wParam = 0, platform::LPARAM lParam = 0);
  bool PostMessage(uint32_t msg, platform::WPARAM wParam = 0, platform::LPARAM lParam = 0);
  bool MoveWindow(const KeloRect& rc, bool bRepaint = true);
  bool MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool bRepaint = true);
  bool SetWindowPos(HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
  // Client coordinates; null: the whole client area.
  bool InvalidateRect(const KeloRect* pRect, bool bErase = false);
  uintptr_t SetTimer(uintptr_t id, uint32_t elapse);
  bool KillTimer(uintptr_t id);
  KeloRect GetWindowRect() const;
  // (0, 0, width, height); empty without a window.
  KeloRect GetClientRect() const;
  bool ScreenToClient(platform::POINT& pt) const;
  bool ClientToScreen(platform::POINT& pt) const;
  bool ShowWindow(int cmd);
  bool EnableWindow(bool enable);
  HWND GetParent() const;
  void SetRedraw(bool redraw);
  platform::HDC GetWindowDC();
  bool CenterWindow();
  bool SetWindowText(std::u16string_view text);

 protected:
  friend class CXiWndHelper;
  HWND m_hWnd = nullptr;
};

class CRealWnd : public CRealGenericWnd {
 public:
  CRealWnd();
  // A window that still exists is destroyed (with a warning).
  ~CRealWnd() override;
  // rect: left, top, right, bottom in screen pixels. FALSE, logged, on failure.
  bool Create(uint32_t style, const KeloRect& rect, HWND parent);
  bool DestroyWindow();
};

class CRealDlg : public CRealWnd {
 public:
  CRealDlg();

  // Creates the window, calls OnInitWnd and runs the loop until EndDialog;
  // hides and destroys the window and returns the end code.
  virtual int32_t DoModal(uint32_t style, const KeloRect& rect, HWND parent);
  // Only while running modally with a live window.
  virtual bool EndDialog(int32_t nCode);
  // Called once the window exists, before the loop. Ending the dialog here
  // skips the loop.
  virtual void OnInitWnd() {}

  bool CreateModeless(uint32_t style, const KeloRect& rect, HWND parent);
  bool EndModeless();
  int32_t GetRunState() const { return m_nRunState; }
  int32_t GetEndCode() const { return m_nEndCode; }

 protected:
  int32_t m_nEndCode = -1;
  bool m_bEnd = false;
  int32_t m_nRunState = 3;
};

class CKeloRealWnd : public CRealDlg {
 public:
  CKeloRealWnd();
  ~CKeloRealWnd() override;

  CKeloLayerCtrl* GetLayerCtrl() const { return m_pLayerCtrl.get(); }

  // ---- Hooks it overrides ----------------------------------------------------------------
  platform::LRESULT WindowProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) override;
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonDblClk(uint32_t flags, int32_t x, int32_t y) override;
  void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
  void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
  void OnChar(uint32_t ch, uint32_t repeat, uint32_t flags) override;
  void OnCaptureChanged(HWND hwnd) override;
  void OnPaint(platform::HDC hdc, const platform::RECT& rect) override;
  void OnTimer(uintptr_t id) override;
  void OnDestroy() override;
  // Registered layer messages, else the platform default.
  platform::LRESULT DefaultProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) override;

  // ---- Hooks it adds, in slot order ---------------------------------------------------------------
  virtual void OnBeforePaint(CKeloGenericBitmap* /*pWndBitmap*/, const KeloRect& /*rect*/) {}
  virtual void OnAfterPaint(CKeloGenericBitmap* /*pWndBitmap*/) {}
  // Shows a whole prepared bitmap of the client size.
  virtual bool PaintWnd(CKeloGenericBitmap* pBitmap);

  // ---- Capture, messages, input filter -------------------------------------------------------------
  // Returns the previous capture layer (which got OnCancelMode).
  CKeloLayer* SetCapture(CKeloLayer* pLayer);
  void ReleaseCapture(CKeloLayer* pLayer);
  CKeloLayer* GetCapture() const { return m_capture.Get(); }
  bool RegisterMsg(uint32_t msg, CKeloLayer* pLayer);
  bool UnRegisterMsg(uint32_t msg, CKeloLayer* pLayer);
  // Touches of this window stamped up to time (0: now) are dropped; the
  // capture is cancelled.
  void IgnoreMsgBeforeTime(uint32_t time);

  // ---- Pictures and animations ----------------------------------------------------------------------
  // Captures the "from" picture (null: the current screen drawn afresh).
  bool Apply(CKeloGenericBitmap* pFromBitmap);
  // Plays the enabled animations from the applied picture to the current
  // screen, paced to their frame lengths. Needs a successful Apply first.
  bool Play(CKeloWndAnimate** ppAnimations, int nCount, bool bIgnoreAfter);
  // The whole layer tree drawn into a new bitmap of the client size.
  std::unique_ptr<CKeloGenericBitmap> GetCurWndBmp();
  // A copy of the window bitmap as last painted.
  std::unique_ptr<CKeloGenericBitmap> GetLastWndBmp();
  // A new bitmap of the screen's depth and the client size.
  std::unique_ptr<CKeloGenericBitmap> CreateMixedBitmap();
  CKeloGenericBitmap* GetWndBitmap() const { return m_pWndBitmap.get(); }

  // Hue offset (-180..180 degrees) applied to every picture the host windows
  // show; 0 shows them as drawn.
  static void SetHueOffset(int32_t offset);
  static int32_t GetHueOffset();

 private:
  CKeloLayer* TargetLayer(int32_t x, int32_t y);
  // The capture layer left the screen or went away: the window lets go too.
  static void OnCaptureLayerGone(void* self);
  bool ShowBitmap(CKeloGenericBitmap* pBitmap, const KeloRect& rc, platform::HDC hdc);

  CKeloLayerWatch m_capture;  // within the root layer: on screen
  std::unique_ptr<CKeloGenericBitmap> m_pWndBitmap;
  std::unique_ptr<CKeloLayerCtrl> m_pLayerCtrl;
  bool m_bCapture = false;
  bool m_bApplied = false;
  std::unique_ptr<CKeloGenericBitmap> m_pFromBitmap;
  std::map<uint32_t, std::vector<CKeloLayer*>> m_MsgLayerMap;
};

// Every host window known to the process repaints (with erase).
void KeloInvalidateAllWindows();
// Adds or removes a message number of the stale-input filter.
bool KeloAddIgnoreMsg(uint32_t msg);
bool KeloRemoveIgnoreMsg(uint32_t msg);
