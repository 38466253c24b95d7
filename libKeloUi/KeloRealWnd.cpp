/*
 * Wraps a native window in four registered classes. CRealGenericWnd turns window messages into
 * virtual handlers and makes thin calls on its handle. CRealWnd creates and destroys the window
 * through the shared window helper. CRealDlg adds a modal loop and a modeless mode, tracked by
 * m_nRunState (1 modeless, 2 modal, 3 ended). CKeloRealWnd sends mouse input to a capturing or
 * hit-tested layer and keys to the top dialog, and passes registered messages to layers. It also
 * paints through a cached off-screen bitmap with a process-wide hue offset, and plays animations
 * between a picture taken by Apply and the current drawing in Play.
 */
#include "KeloRealWnd.h"

#include <algorithm>
#include <atomic>

#include "KeloBitmap.h"
#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayer.h"
#include "KeloLayerCtrl.h"
#include "KeloWndAnimate.h"
#include "inner/TqGVar.h"
#include "inner/TqGlobalData.h"
#include "inner/TqIgnoreMsg.h"
#include "inner/TqLog.h"
#include "inner/XiWndHelper.h"
#include "platform/os/clock.h"
#include "platform/os/error.h"

// Each class names its base, which forms the chain CKeloRealWnd, CRealDlg, CRealWnd,
// CRealGenericWnd, CKeloObject for IsKindOf; CRealGenericWnd itself cannot be created by name.
KELO_DYNAMIC_BEGIN(CRealGenericWnd, CKeloObject)
KELO_DYNAMIC_END(CRealGenericWnd)
KELO_DYNCREATE_BEGIN(CRealWnd, CRealGenericWnd)
KELO_DYNCREATE_END(CRealWnd)
KELO_DYNCREATE_BEGIN(CRealDlg, CRealWnd)
KELO_DYNCREATE_END(CRealDlg)
KELO_DYNCREATE_BEGIN(CKeloRealWnd, CRealDlg)
KELO_DYNCREATE_END(CKeloRealWnd)

namespace {

CXiWndHelper& Helper() { return TqGVar().GetCXiWndHelper(); }
// One hue offset serves every window in the process and is read on each ShowBitmap.
std::atomic<int32_t> g_hueOffset{0};

platform::RECT ToRect(const KeloRect& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

// ---- CRealGenericWnd -----------------------------------------------------------------------

CRealGenericWnd::CRealGenericWnd() { SetClassName(KELO_CLASS_NAME(CRealGenericWnd)); }

// Only removes the helper's entry; this level never destroys the native window, which CRealWnd's
// destructor does.
CRealGenericWnd::~CRealGenericWnd() {
  if (m_hWnd) Helper().Remove(m_hWnd);
}

platform::HDC CRealGenericWnd::GetDC() { return platform::GetDC(m_hWnd); }
int CRealGenericWnd::ReleaseDC(platform::HDC hdc) { return platform::ReleaseDC(m_hWnd, hdc); }

platform::LRESULT CRealGenericWnd::WindowProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  using namespace platform;
  // Key and mouse handlers get wParam as 32 bits.
  const auto flags = static_cast<uint32_t>(wParam);
  switch (msg) {
    case WM_CREATE:
      // The default procedure runs first; OnCreate's return value becomes the message result.
      DefWindowProc(m_hWnd, msg, wParam, lParam);
      return OnCreate(reinterpret_cast<CREATESTRUCT*>(lParam));
    case WM_DESTROY: {
      // The helper entry goes first, then OnDestroy runs with m_hWnd still set, and only then is
      // the handle cleared.
      DefWindowProc(m_hWnd, msg, wParam, lParam);
      Helper().Remove(m_hWnd);
      OnDestroy();
      m_hWnd = nullptr;
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // OnPaint receives only the update rectangle; BeginPaint and EndPaint are paired.
      HDC hdc = BeginPaint(m_hWnd, &ps);
      OnPaint(hdc, ps.rcPaint);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_ERASEBKGND:
      // A true result reports the background as erased.
      return OnEraseBkgnd(reinterpret_cast<HDC>(wParam)) ? 1 : 0;
    case WM_KEYDOWN:
      // lParam's low word is passed as the repeat count and its high word as the key flags; key up
      // and characters use the same split.
      OnKeyDown(flags, static_cast<uint32_t>(lParam) & 0xFFFF, (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF);
      return 0;
    case WM_KEYUP:
      OnKeyUp(flags, static_cast<uint32_t>(lParam) & 0xFFFF, (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF);
      return 0;
    case WM_CHAR:
      OnChar(flags, static_cast<uint32_t>(lParam) & 0xFFFF, (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF);
      return 0;
    case WM_TIMER:
      // wParam is the timer ID given to SetTimer; CKeloRealWnd decodes a layer from it.
      OnTimer(wParam);
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(flags, GetXLParam(lParam), GetYLParam(lParam));
      return 0;
    case WM_LBUTTONDOWN:
      OnLButtonDown(flags, GetXLParam(lParam), GetYLParam(lParam));
      return 0;
    case WM_LBUTTONUP:
      OnLButtonUp(flags, GetXLParam(lParam), GetYLParam(lParam));
      return 0;
    case WM_LBUTTONDBLCLK:
      OnLButtonDblClk(flags, GetXLParam(lParam), GetYLParam(lParam));
      return 0;
    case WM_CAPTURECHANGED:
      OnCaptureChanged(reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_KELO_CANCEL_CAPTURE:
      // This window's own cancel message, posted by IgnoreMsgBeforeTime, is handled as if the
      // capture had gone to no window.
      OnCaptureChanged(nullptr);
      return 0;
    default:
      // All other messages go to the virtual DefaultProc, where CKeloRealWnd delivers the ones
      // that layers registered.
      return DefaultProc(msg, wParam, lParam);
  }
}

// The default close passes WM_CLOSE to the default procedure; an override of OnClose replaces
// that.
void CRealGenericWnd::OnClose() { platform::DefWindowProc(m_hWnd, platform::WM_CLOSE, 0, 0); }

platform::LRESULT CRealGenericWnd::DefaultProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  return platform::DefWindowProc(m_hWnd, msg, wParam, lParam);
}

bool CRealGenericWnd::UpdateWindow() { return platform::UpdateWindow(m_hWnd); }
uint32_t CRealGenericWnd::GetStyle() const { return platform::GetWindowLong(m_hWnd, platform::GWL_STYLE); }
uint32_t CRealGenericWnd::GetExStyle() const { return platform::GetWindowLong(m_hWnd, platform::GWL_EXSTYLE); }
bool CRealGenericWnd::SetForegroundWindow() { return platform::SetForegroundWindow(m_hWnd); }
platform::LRESULT CRealGenericWnd::SendMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  return platform::SendMessage(m_hWnd, msg, wParam, lParam);
}
bool CRealGenericWnd::PostMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  // The calls that test m_hWnd return false or zero when there is no window, and never pass a null
  // handle on.
  return m_hWnd && platform::PostMessage(m_hWnd, msg, wParam, lParam);
}
bool CRealGenericWnd::MoveWindow(const KeloRect& rc, bool bRepaint) {
  return MoveWindow(rc.left, rc.top, rc.Width(), rc.Height(), bRepaint);
}
bool CRealGenericWnd::MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool bRepaint) {
  return m_hWnd && platform::MoveWindow(m_hWnd, x, y, width, height, bRepaint);
}
bool CRealGenericWnd::SetWindowPos(HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  return m_hWnd && platform::SetWindowPos(m_hWnd, insertAfter, x, y, cx, cy, flags);
}
bool CRealGenericWnd::InvalidateRect(const KeloRect* pRect, bool bErase) {
  if (!m_hWnd) return false;
  if (!pRect) return platform::InvalidateRect(m_hWnd, nullptr, bErase);
  const platform::RECT r = ToRect(*pRect);
  return platform::InvalidateRect(m_hWnd, &r, bErase);
}
uintptr_t CRealGenericWnd::SetTimer(uintptr_t id, uint32_t elapse) {
  // Zero means no timer was set, including when there is no window.
  return m_hWnd ? platform::SetTimer(m_hWnd, id, elapse) : 0;
}
bool CRealGenericWnd::KillTimer(uintptr_t id) { return m_hWnd && platform::KillTimer(m_hWnd, id); }
KeloRect CRealGenericWnd::GetWindowRect() const {
  platform::RECT r;
  // An empty rectangle when there is no window or the query fails, so callers get zero width and
  // height.
  if (!m_hWnd || !platform::GetWindowRect(m_hWnd, &r)) return {};
  return {r.left, r.top, r.right, r.bottom};
}
KeloRect CRealGenericWnd::GetClientRect() const {
  platform::RECT r;
  if (!m_hWnd || !platform::GetClientRect(m_hWnd, &r)) return {};
  return {r.left, r.top, r.right, r.bottom};
}
bool CRealGenericWnd::ScreenToClient(platform::POINT& pt) const { return platform::ScreenToClient(m_hWnd, &pt); }
bool CRealGenericWnd::ClientToScreen(platform::POINT& pt) const { return platform::ClientToScreen(m_hWnd, &pt); }
bool CRealGenericWnd::ShowWindow(int cmd) { return platform::ShowWindow(m_hWnd, cmd); }
bool CRealGenericWnd::EnableWindow(bool enable) { return platform::EnableWindow(m_hWnd, enable); }
HWND CRealGenericWnd::GetParent() const { return platform::GetParent(m_hWnd); }
void CRealGenericWnd::SetRedraw(bool redraw) { SendMessage(platform::WM_SETREDRAW, redraw ? 1 : 0, 0); }
platform::HDC CRealGenericWnd::GetWindowDC() { return platform::GetWindowDC(m_hWnd); }
// Centres on the primary screen with the size kept: an 800 by 600 window on a 1920 by 1080 screen
// moves to 560, 240.
bool CRealGenericWnd::CenterWindow() {
  const KeloRect r = GetWindowRect();
  if (!m_hWnd) return false;
  const int32_t sw = platform::GetSystemMetrics(platform::SM_CXSCREEN);
  const int32_t sh = platform::GetSystemMetrics(platform::SM_CYSCREEN);
  return MoveWindow((sw - r.Width()) / 2, (sh - r.Height()) / 2, r.Width(), r.Height(), true);
}
bool CRealGenericWnd::SetWindowText(std::u16string_view text) { return platform::SetWindowText(m_hWnd, text); }

// ---- CRealWnd --------------------------------------------------------------------------------

CRealWnd::CRealWnd() { SetClassName(KELO_CLASS_NAME(CRealWnd)); }

// A window still open is destroyed here with a warning. Derived classes whose OnDestroy must still
// run have to destroy earlier, as CKeloRealWnd's destructor does.
CRealWnd::~CRealWnd() {
  if (m_hWnd) {
    TqWriteLog(TQ_LOG_WARNING, u"call destroy window in destruct");
    DestroyWindow();
  }
}

bool CRealWnd::Create(uint32_t style, const KeloRect& rect, HWND parent) {
  // The window class is registered on the first Create; if that fails, no window is made.
  if (!Helper().RegisterClassOnce()) return false;
  // The create parameter is the object as CRealGenericWnd, the type the helper lists in Windows().
  HWND hwnd = platform::CreateWindowEx(0, CXiWndHelper::kClassName, u"", style, rect.left, rect.top,
                                       rect.Width(), rect.Height(), parent, static_cast<CRealGenericWnd*>(this));
  if (!hwnd) {
    TqWriteLog(TQ_LOG_ERROR, u"CreateWindow failed, GetLastError is %d", platform::GetLastError());
    return false;
  }
  // The handle is stored only after creation succeeds; a failed Create leaves m_hWnd as it was.
  m_hWnd = hwnd;
  return true;
}

bool CRealWnd::DestroyWindow() {
  // Without a window this returns false and does nothing else.
  if (!m_hWnd) return false;
  HWND hwnd = m_hWnd;
  const bool ok = platform::DestroyWindow(hwnd);
  // WM_DESTROY cleared the handle; a refused destroy still forgets it.
  Helper().Remove(hwnd);
  m_hWnd = nullptr;
  return ok;
}

// ---- CRealDlg ------------------------------------------------------------------------------------

CRealDlg::CRealDlg() { SetClassName(KELO_CLASS_NAME(CRealDlg)); }

int32_t CRealDlg::DoModal(uint32_t style, const KeloRect& rect, HWND parent) {
  // A missing instance handle is only logged; creation is still tried.
  if (!TqGVar().GetCTqGlobalData().GetInstance())
    TqWriteLog(TQ_LOG_ERROR, u"%s::DoModal, KeloGetInstanceHandle() return NULL, call KeloInit first",
               GetClassName());
  m_bEnd = false;
  bool disabledParent = false;
  // A parent is disabled only if it was enabled, and only then re-enabled, both on failure and
  // after the loop.
  if (parent && platform::IsWindowEnabled(parent)) {
    platform::EnableWindow(parent, false);
    disabledParent = true;
  }
  if (!Create(style, rect, parent)) {
    if (disabledParent) platform::EnableWindow(parent, true);
    return -1;
  }
  // 2 marks a running modal loop, which EndDialog requires.
  m_nRunState = 2;
  // OnInitWnd runs after the window exists and before this loop pumps any message.
  OnInitWnd();
  platform::MSG msg;
  while (!m_bEnd) {
    // A quit message also ends the loop; m_nEndCode then keeps whatever it held.
    if (!platform::GetMessage(&msg)) break;
    // Messages that the ignore filter takes are neither translated nor dispatched.
    if (TqIgnoreMsgFilter(msg)) continue;
    platform::TranslateMessage(&msg);
    platform::DispatchMessage(&msg);
  }
  // The window is hidden before the parent is re-enabled and activated, so that the parent becomes
  // the active window.
  if (m_hWnd)
    SetWindowPos(nullptr, 0, 0, 0, 0,
                 platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOZORDER | platform::SWP_NOACTIVATE |
                     platform::SWP_HIDEWINDOW);
  if (disabledParent) platform::EnableWindow(parent, true);
  // Activation goes back to the parent only if this dialog was the active window.
  if (parent && m_hWnd && platform::GetActiveWindow() == m_hWnd) platform::SetActiveWindow(parent);
  DestroyWindow();
  m_nRunState = 3;
  // -1 when Create fails; otherwise the code stored by EndDialog.
  return m_nEndCode;
}

bool CRealDlg::EndDialog(int32_t nCode) {
  // Only a running modal dialog with a window can end. State 3 afterwards makes a second call
  // return false.
  if (m_nRunState != 2 || !m_hWnd) return false;
  m_nEndCode = nCode;
  m_bEnd = true;
  // The posted empty message wakes GetMessage, so the loop sees m_bEnd without waiting for other
  // input.
  PostMessage(platform::WM_NULL);
  m_nRunState = 3;
  return true;
}

bool CRealDlg::CreateModeless(uint32_t style, const KeloRect& rect, HWND parent) {
  if (!Create(style, rect, parent)) return false;
  // 1 marks a modeless dialog; EndModeless accepts only that state.
  m_nRunState = 1;
  return true;
}

bool CRealDlg::EndModeless() {
  if (m_nRunState != 1) return false;
  DestroyWindow();
  m_nRunState = 3;
  return true;
}

// ---- CKeloRealWnd ----------------------------------------------------------------------------------

CKeloRealWnd::CKeloRealWnd() : m_pLayerCtrl(std::make_unique<CKeloLayerCtrl>()) {
  SetClassName(KELO_CLASS_NAME(CKeloRealWnd));
  // The layer controller is tied to this window before anything else can use it.
  m_pLayerCtrl->SetWindow(this);
}

CKeloRealWnd::~CKeloRealWnd() {
  // Destroyed here, while the overrides still run (OnDestroy ends a modeless dialog).
  if (m_hWnd) {
    TqWriteLog(TQ_LOG_WARNING, u"call destroy window in destruct");
    DestroyWindow();
  }
  // A capture still held or messages still registered at this point are logged as errors, and both
  // are then dropped.
  if (m_capture.Get()) TqWriteLog(TQ_LOG_ERROR, u"error in CKeloRealWnd::~CKeloRealWnd, a layer holds the capture");
  if (!m_MsgLayerMap.empty())
    TqWriteLog(TQ_LOG_ERROR, u"error in CKeloRealWnd::~CKeloRealWnd, some layers still registered messages");
  // The capture is reset before the layer controller, whose layers it points into, is destroyed.
  m_capture.Reset();
  m_pLayerCtrl.reset();
  m_MsgLayerMap.clear();
}

platform::LRESULT CKeloRealWnd::WindowProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  return CRealDlg::WindowProc(msg, wParam, lParam);
}

// ---- Input ---------------------------------------------------------------------------------------------

CKeloLayer* CKeloRealWnd::TargetLayer(int32_t x, int32_t y) {
  // The capture holder gets mouse input only while this window holds the OS capture and the layer
  // is enabled; otherwise the layer under the point does.
  CKeloLayer* capture = m_capture.Get();
  if (capture && m_bCapture && platform::GetCapture() == m_hWnd && capture->IsLayerEnabled()) return capture;
  return m_pLayerCtrl->HitTest(x, y);
}

void CKeloRealWnd::OnLButtonDown(uint32_t flags, int32_t x, int32_t y) {
  CKeloLayer* layer = TargetLayer(x, y);
  if (!layer) {
    // A press on no layer is offered to the top dialog as a click outside.
    if (CKeloDlg* top = m_pLayerCtrl->GetTopDlg()) top->OnClickOutside(flags, x, y);
    return;
  }
  // Layers with a positive tab order take focus on a press before they handle it.
  if (layer->GetTabOrder() > 0) {
    // The ID is kept so that the layer can be found again after the focus handlers have run.
    const uint16_t id = layer->GetID();
    if (CKeloDlg* dlg = layer->GetDlg()) dlg->SetFocus(layer);
    // Focus handlers may have deleted it.
    if (m_pLayerCtrl->FindLayerByID(id) != layer) return;
  }
  layer->OnLButtonDown(flags, x, y);
}

void CKeloRealWnd::OnLButtonUp(uint32_t flags, int32_t x, int32_t y) {
  if (CKeloLayer* layer = TargetLayer(x, y)) layer->OnLButtonUp(flags, x, y);
}
void CKeloRealWnd::OnMouseMove(uint32_t flags, int32_t x, int32_t y) {
  if (CKeloLayer* layer = TargetLayer(x, y)) layer->OnMouseMove(flags, x, y);
}
void CKeloRealWnd::OnLButtonDblClk(uint32_t flags, int32_t x, int32_t y) {
  if (CKeloLayer* layer = TargetLayer(x, y)) layer->OnLButtonDblClk(flags, x, y);
}

void CKeloRealWnd::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) {
  // Keys and characters go only to the top dialog, never to the layer under the mouse.
  if (CKeloDlg* top = m_pLayerCtrl->GetTopDlg()) top->OnKeyDown(key, repeat, flags);
}
void CKeloRealWnd::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) {
  if (CKeloDlg* top = m_pLayerCtrl->GetTopDlg()) top->OnKeyUp(key, repeat, flags);
}
void CKeloRealWnd::OnChar(uint32_t ch, uint32_t repeat, uint32_t flags) {
  if (CKeloDlg* top = m_pLayerCtrl->GetTopDlg()) top->OnChar(ch, repeat, flags);
}

CKeloLayer* CKeloRealWnd::SetCapture(CKeloLayer* pLayer) {
  // Null when there is no window or no layer; otherwise the previous holder is returned.
  if (!TQ_CHECK("CKeloRealWnd::SetCapture", m_hWnd != nullptr && pLayer != nullptr)) return nullptr;
  CKeloLayer* prev = m_capture.Get();
  // Only a layer on the screen can hold the capture.
  if (!pLayer->IsSelfOrDescendantOf(m_pLayerCtrl->RootLayer())) return prev;
  m_bCapture = true;
  // The OS capture is taken only if this window does not already have it.
  if (platform::GetCapture() != m_hWnd) platform::SetCapture(m_hWnd);
  // The new holder is stored before the old one hears of it, so that an old
  // holder releasing "its" capture in OnCancelMode cannot take it from the new.
  m_capture.Set(pLayer, m_pLayerCtrl->RootLayer());
  // OnCaptureLayerGone is the hook m_capture calls when it clears the holder; it drops the
  // window's capture flag and the OS capture.
  m_capture.SetClearHook(&CKeloRealWnd::OnCaptureLayerGone, this);
  // The old holder is told it lost the capture only when it is not the new one.
  if (prev && prev != pLayer) prev->OnCancelMode();
  return prev;
}

void CKeloRealWnd::OnCaptureLayerGone(void* self) {
  // self is the window that SetCapture gave with the hook.
  auto* wnd = static_cast<CKeloRealWnd*>(self);
  wnd->m_bCapture = false;
  if (wnd->m_hWnd && platform::GetCapture() == wnd->m_hWnd) platform::ReleaseCapture();
}

void CKeloRealWnd::ReleaseCapture(CKeloLayer* pLayer) {
  // Only the current holder may release; any other layer, or null, is ignored.
  if (!pLayer || pLayer != m_capture.Get()) return;
  // The flag is cleared before the OS release, so a capture-changed message raised by the release
  // itself stops at OnCaptureChanged's first check.
  m_bCapture = false;
  m_capture.Reset();
  if (m_hWnd && platform::GetCapture() == m_hWnd) platform::ReleaseCapture();
}

void CKeloRealWnd::OnCaptureChanged(HWND /*hwnd*/) {
  if (!m_bCapture) return;
  // The holder may release itself in OnCancelMode, so the flag is checked again afterwards.
  if (CKeloLayer* layer = m_capture.Get()) layer->OnCancelMode();
  if (m_bCapture) {
    if (CKeloLayer* layer = m_capture.Get()) {
      ReleaseCapture(layer);
    } else {
      // The flag was set but no holder is left, so only the flag is cleared.
      m_bCapture = false;
    }
  }
}

void CKeloRealWnd::OnTimer(uintptr_t id) {
  // Timer IDs carry a layer ID in the low 16 bits and that layer's own timer ID in the next 16:
  // 0x30007 goes to layer 7 as timer 3. Layer ID 0 is never delivered.
  const auto layerId = static_cast<uint32_t>(id & 0xFFFF);
  if (layerId == 0) return;
  if (CKeloLayer* layer = m_pLayerCtrl->FindLayerByID(layerId))
    layer->OnTimer(static_cast<uint32_t>((id >> 16) & 0xFFFF));
}

bool CKeloRealWnd::RegisterMsg(uint32_t msg, CKeloLayer* pLayer) {
  if (!pLayer) return false;
  std::vector<CKeloLayer*>& list = m_MsgLayerMap[msg];
  // Registering a layer twice for one message keeps a single entry and still returns true.
  if (std::find(list.begin(), list.end(), pLayer) == list.end()) list.push_back(pLayer);
  return true;
}

bool CKeloRealWnd::UnRegisterMsg(uint32_t msg, CKeloLayer* pLayer) {
  auto it = m_MsgLayerMap.find(msg);
  if (it == m_MsgLayerMap.end()) return false;
  auto& list = it->second;
  auto at = std::find(list.begin(), list.end(), pLayer);
  if (at == list.end()) return false;
  list.erase(at);
  // An emptied list is erased, so the message falls back to the default procedure.
  if (list.empty()) m_MsgLayerMap.erase(it);
  return true;
}

platform::LRESULT CKeloRealWnd::DefaultProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  auto it = m_MsgLayerMap.find(msg);
  // A message with registered layers goes to them alone and never to the default procedure. The
  // result is that of the last layer called, or 0 if none was.
  if (it == m_MsgLayerMap.end()) return CRealDlg::DefaultProc(msg, wParam, lParam);
  // A handler may (un)register or delete layers: walk a snapshot and skip
  // any that left the list meanwhile.
  const std::vector<CKeloLayer*> snapshot = it->second;
  platform::LRESULT result = 0;
  for (CKeloLayer* layer : snapshot) {
    auto cur = m_MsgLayerMap.find(msg);
    // Removal of the whole entry ends delivery.
    if (cur == m_MsgLayerMap.end()) break;
    if (std::find(cur->second.begin(), cur->second.end(), layer) == cur->second.end()) continue;
    result = layer->OnWndMsg(msg, wParam, lParam);
  }
  return result;
}

void CKeloRealWnd::IgnoreMsgBeforeTime(uint32_t time) {
  if (!m_hWnd) return;
  // Capture is cancelled through a posted message. The ignore table gets this window with the
  // given time, where 0 means the current tick.
  PostMessage(WM_KELO_CANCEL_CAPTURE);
  TqGVar().GetCTqIgnoreMsg().AddHwndTime(m_hWnd, time ? time : platform::GetTickCount());
}

void CKeloRealWnd::OnDestroy() {
  CKeloLayer* root = m_pLayerCtrl->RootLayer();
  const int n = root->GetChildCount();
  // By now the root should hold at most one child, a modeless dialog; more children, or one of
  // another kind, are only logged.
  if (n > 1) {
    TqWriteLog(TQ_LOG_ERROR, u"error in CKeloRealWnd::OnDestroy, the KeloDlgLayer was not closed normally");
  } else if (n == 1) {
    CKeloLayer* child = root->GetLastChild();
    if (child->IsKindOf(u"CKeloDlg") && static_cast<CKeloDlg*>(child)->GetRunState() == KELO_DLG_MODELESS) {
      // The modeless dialog is ended and deleted while the window is being destroyed.
      static_cast<CKeloDlg*>(child)->EndModeless();
      m_pLayerCtrl->DeleteLayer(child);
    } else {
      TqWriteLog(TQ_LOG_ERROR, u"error in CKeloRealWnd::OnDestroy, the KeloDlgLayer was not closed normally 2");
    }
  }
  // The capture flag never outlives the window; it is cleared without touching m_capture.
  m_bCapture = false;
}

// ---- Painting -------------------------------------------------------------------------------------------

std::unique_ptr<CKeloGenericBitmap> CKeloRealWnd::CreateMixedBitmap() {
  // Bitmaps use the screen's bits per pixel and the client size; each failing step returns null
  // with a log line.
  const int32_t bpp = KeloGetBitsPixel();
  std::unique_ptr<CKeloGenericBitmap> bmp = KeloCreateBitmapObject(bpp);
  if (!bmp) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::CreateMixedBitmap, Can not create bitmap object, nBitsPixel = %d", bpp);
    return nullptr;
  }
  const KeloRect rc = GetClientRect();
  if (!bmp->CreateDIB(rc.Width(), rc.Height())) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::CreateMixedBitmap, Can not create bitmap object, width = %d, height = %d",
               rc.Width(), rc.Height());
    return nullptr;
  }
  return bmp;
}

bool CKeloRealWnd::ShowBitmap(CKeloGenericBitmap* pBitmap, const KeloRect& rc, platform::HDC hdc) {
  if (!hdc) return false;
  const int32_t hue = g_hueOffset.load();
  // With no hue offset the bitmap goes straight to the DC. The same left and top serve as the
  // source, so a sub-rectangle of a full-window bitmap lands where it was drawn.
  if (hue == 0) return pBitmap->BltToDc(hdc, rc.left, rc.top, rc.Width(), rc.Height(), rc.left, rc.top);
  CKeloGenericBitmap* copy = nullptr;
  // A hue shift is applied to a temporary copy, so the cached window bitmap keeps its drawn
  // colours; if the copy fails, nothing is shown.
  if (!pBitmap->MakeACopy(&copy)) return false;
  std::unique_ptr<CKeloGenericBitmap> owned(copy);
  owned->SetHSLOffsetHue(hue);
  return owned->BltToDc(hdc, rc.left, rc.top, rc.Width(), rc.Height(), rc.left, rc.top);
}

void CKeloRealWnd::OnPaint(platform::HDC hdc, const platform::RECT& rect) {
  const KeloRect rc{rect.left, rect.top, rect.right, rect.bottom};
  // An empty update rectangle draws nothing.
  if (KeloRectEmpty(rc)) return;
  const KeloRect client = GetClientRect();
  // The cached bitmap is rebuilt whenever the client size differs from it, as after a resize; if
  // that fails, nothing is painted.
  if (!m_pWndBitmap || m_pWndBitmap->GetWidth() != client.Width() ||
      m_pWndBitmap->GetHeight() != client.Height()) {
    m_pWndBitmap = CreateMixedBitmap();
    if (!m_pWndBitmap) return;
  }
  CKeloGenericBitmap* bmp = m_pWndBitmap.get();
  OnBeforePaint(bmp, rc);
  // The layers draw into the cached bitmap with the update rectangle, between the two paint hooks.
  m_pLayerCtrl->Draw(bmp, rc);
  OnAfterPaint(bmp);
  ShowBitmap(bmp, rc, hdc);
}

bool CKeloRealWnd::PaintWnd(CKeloGenericBitmap* pBitmap) {
  // The bitmap must be loaded and exactly the client size; it is shown whole through a window DC.
  if (!m_hWnd || !pBitmap || !pBitmap->IsLoaded()) return false;
  const KeloRect client = GetClientRect();
  if (pBitmap->GetWidth() != client.Width() || pBitmap->GetHeight() != client.Height()) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::PaintWnd failed, the size of pWndBmp is not match the window size");
    return false;
  }
  // OnAfterPaint runs here too, so frames shown outside WM_PAINT get the same last step.
  OnAfterPaint(pBitmap);
  platform::HDC hdc = GetDC();
  const bool ok = ShowBitmap(pBitmap, client, hdc);
  if (hdc) ReleaseDC(hdc);
  return ok;
}

std::unique_ptr<CKeloGenericBitmap> CKeloRealWnd::GetCurWndBmp() {
  // A fresh full drawing of the layers that does not touch the cached bitmap.
  std::unique_ptr<CKeloGenericBitmap> bmp = CreateMixedBitmap();
  if (!bmp) return nullptr;
  m_pLayerCtrl->Draw(bmp.get(), GetClientRect());
  return bmp;
}

std::unique_ptr<CKeloGenericBitmap> CKeloRealWnd::GetLastWndBmp() {
  CKeloGenericBitmap* copy = nullptr;
  // A copy of the last painted picture, or null with a log line before the first paint.
  if (!m_pWndBitmap || !m_pWndBitmap->MakeACopy(&copy)) {
    TqWriteLog(TQ_LOG_ERROR, u"in CKeloRealWnd::GetLastWndBmp, pWndBitmap->MakeACopy failed");
    return nullptr;
  }
  return std::unique_ptr<CKeloGenericBitmap>(copy);
}

// Clamped to -180..180, so 250 is stored as 180; windows show the new hue on their next paint.
void CKeloRealWnd::SetHueOffset(int32_t offset) { g_hueOffset.store(std::clamp(offset, -180, 180)); }
int32_t CKeloRealWnd::GetHueOffset() { return g_hueOffset.load(); }

// ---- Animations ------------------------------------------------------------------------------------------

bool CKeloRealWnd::Apply(CKeloGenericBitmap* pFromBitmap) {
  // Any earlier picture is dropped first, so every failure below leaves no picture and Play
  // refuses to run.
  m_pFromBitmap.reset();
  m_bApplied = false;
  if (!m_hWnd) return false;
  if (!pFromBitmap) {
    // When no bitmap is given, the current drawing of the layers becomes the starting picture.
    m_pFromBitmap = GetCurWndBmp();
    if (!m_pFromBitmap) {
      TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::Apply, GetCurWndBmp failed");
      return false;
    }
  } else {
    // A given bitmap must be loaded, at the screen's depth and at the client size; it is copied,
    // so the caller keeps its own.
    if (!pFromBitmap->IsLoaded()) return false;
    if (pFromBitmap->GetBitsPixel() != KeloGetBitsPixel()) {
      TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::Apply, the pFromBitmap's BitsPixel is not match screen's BitsPixel");
      return false;
    }
    const KeloRect client = GetClientRect();
    if (pFromBitmap->GetWidth() != client.Width() || pFromBitmap->GetHeight() != client.Height()) {
      TqWriteLog(TQ_LOG_ERROR, u"the size of pFromBitmap does not match the window rect size");
      return false;
    }
    CKeloGenericBitmap* copy = nullptr;
    if (!pFromBitmap->MakeACopy(&copy)) {
      TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::Apply, pFromBitmap->MakeACopy failed");
      return false;
    }
    m_pFromBitmap.reset(copy);
  }
  m_bApplied = true;
  return true;
}

bool CKeloRealWnd::Play(CKeloWndAnimate** ppAnimations, int nCount, bool bIgnoreAfter) {
  if (!TQ_CHECK("CKeloRealWnd::Play", ppAnimations != nullptr && nCount >= 1)) return false;
  if (!m_hWnd) return false;
  if (!m_bApplied || !m_pFromBitmap) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::Play failed, please make sure the previous Apply return TRUE");
    return false;
  }
  // Whatever happens, the pictures go and the next Play needs a new Apply.
  struct Cleanup {
    CKeloRealWnd* self;
    ~Cleanup() {
      self->m_pFromBitmap.reset();
      self->m_bApplied = false;
    }
  } cleanup{this};

  std::vector<CKeloWndAnimate*> list;
  // Null and disabled animations are skipped. If none remain, Play succeeds at once, and the
  // cleanup still drops the picture.
  for (int i = 0; i < nCount; ++i)
    if (ppAnimations[i] && ppAnimations[i]->IsEnable()) list.push_back(ppAnimations[i]);
  if (list.empty()) return true;

  CKeloGenericBitmap* from = m_pFromBitmap.get();
  std::unique_ptr<CKeloGenericBitmap> mixed = CreateMixedBitmap();
  if (!mixed) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloRealWnd::Play, CreateMixedBitmap return NULL");
    return false;
  }
  if (mixed->GetWidth() != from->GetWidth() || mixed->GetHeight() != from->GetHeight()) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloRealWnd::Play, the size of pFromBitmap is not equal pWndBitmap");
    return false;
  }
  // The working frame starts as the starting picture; to is the current drawing, the end picture.
  mixed->BitBlt(0, 0, from->GetWidth(), from->GetHeight(), from, 0, 0);
  std::unique_ptr<CKeloGenericBitmap> to = GetCurWndBmp();
  if (!to) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::Play failed, GetCurWndBmp failed");
    return false;
  }
  int32_t frames = 0;
  for (CKeloWndAnimate* a : list) {
    // Every animation must restart on the three bitmaps; one failure ends Play before any frame.
    if (!a->ReStart(mixed.get(), from, to.get())) {
      TqWriteLog(TQ_LOG_ERROR, u"In CKeloRealWnd::Play, %s pAnimate->ReStart failed", a->GetName());
      return false;
    }
    // The run lasts as long as the longest animation.
    frames = std::max(frames, a->GetFrameCount());
  }
  bool ok = true;
  for (int32_t k = 0; k < frames && ok; ++k) {
    const uint32_t start = platform::GetTickCount();
    uint32_t delay = 0;
    bool first = true;
    for (CKeloWndAnimate* a : list) {
      // An animation with fewer frames drops out once its frames are used up.
      if (k >= a->GetFrameCount()) continue;
      uint32_t length = 0;
      if (!a->Play(mixed.get(), from, to.get(), k, &length)) {
        TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::Play, %s pAnimate->Play failed", a->GetName());
        ok = false;
        break;
      }
      if (first) {
        // The frame's delay is the length reported by the first animation that drew in it.
        delay = length;
        first = false;
      }
    }
    if (!ok) break;
    if (!PaintWnd(mixed.get())) {
      TqWriteLog(TQ_LOG_ERROR, u"CKeloRealWnd::Play failed, PaintWnd failed");
      ok = false;
      break;
    }
    // Unsigned subtraction keeps the elapsed time right across a tick wrap. A 40 ms frame that
    // took 15 ms sleeps 25 ms; one that took longer does not sleep.
    const uint32_t spent = platform::GetTickCount() - start;
    if (delay > spent) platform::Sleep(delay - spent);
  }
  // Once the frame loop has been reached, every listed animation is ended, whether the frames all
  // ran or one failed.
  for (CKeloWndAnimate* a : list) a->End();
  // After a good run, input queued during it can be ignored up to the current tick.
  if (ok && bIgnoreAfter) IgnoreMsgBeforeTime(0);
  return ok;
}

// ---- Process-wide ------------------------------------------------------------------------------------------

void KeloInvalidateAllWindows() {
  // Every window in the helper is invalidated with erase, for example to show a new hue offset.
  for (CRealGenericWnd* w : TqGVar().GetCXiWndHelper().Windows()) w->InvalidateRect(nullptr, true);
}

// Add or remove a message in the process-wide ignore table held by TqGVar.
bool KeloAddIgnoreMsg(uint32_t msg) { return TqGVar().GetCTqIgnoreMsg().AddIgnoreMsg(msg); }
bool KeloRemoveIgnoreMsg(uint32_t msg) { return TqGVar().GetCTqIgnoreMsg().RemoveIgnoreMsg(msg); }
