/*
 * The GPS monitor screen. OnInitDialog starts two workers that turn the named GPS and touch-key
 * events into WM_SCREEN_GPSEVENT and WM_SCREEN_TOUCHKEY posts, each tagged with a fresh session
 * number. OnWndMsg drops posts from other sessions and passes the codes to OnGpsEvent and
 * OnTouchKey on the UI thread, which set the text fields and the pictures. The OpenGps and
 * CloseGps buttons make or drop the CGpsDevice and set g_GpsOpened. RefreshLangBitmaps rebuilds
 * every picture from g_GpsOpened and g_GpsDisplayState. LeaveCleanUp, reached from Home, Quit,
 * Close and the destructor, joins both workers before it closes the device.
 */
#include "MonitorDlg.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "KeloRealWnd.h"
#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "LauncherGps.h"
#include "WidgetSupport.h"
#include "core/trace.h"
#include "gps/GpsDevice.h"
#include "platform/os/serial.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CMonitorDlg, CDirectDlg)
KELO_DYNCREATE_END(CMonitorDlg)

std::atomic<uint32_t> g_GpsOpened{0};
// Written by OnGpsEvent and read by RefreshLangBitmaps, so a language reload keeps showing the
// located or unlocated picture instead of falling back to open/closed.
std::atomic<uint32_t> g_GpsDisplayState{kGpsShowOpenClosed};

namespace {

constexpr uint8_t kTouchKeyModeMonitor = 1;
constexpr uint32_t kTouchKeyOpenGps = 1;
constexpr uint32_t kTouchKeyCloseGps = 2;
constexpr auto kQuitPause = std::chrono::milliseconds(100);

// These are the layers a new fix fills, and ClearFields blanks each of them, so a field added to
// OnGpsEvent's new-data case belongs in this list too.
constexpr const char16_t* kFieldLayers[] = {u"GPS_Date", u"GPS_Time", u"GPS_Longitude", u"GPS_Latitude",
                                            u"GPS_Speed"};

// Waits for the GPS device's codes and hands each to the screen, in order.
void GpsEventThread(const platform::Event& stop, platform::HWND hwnd, uint32_t session) {
  // Both flags are false: auto-reset and unsignalled, so each signal from the device wakes the
  // loop below once.
  platform::Event gpsEvent = platform::Event::Create(u"GPS_DEV_EVENT1", false, false);
  app::DebugTrace("GpsEventThread Start");
  if (!gpsEvent) {
    app::DebugTrace("GPS_DEV_EVENT1 cannot be opened; the monitor shows no GPS state");
    // Without the event the thread does not return at once but parks until the stop, so Stop's
    // signal and join work as for a running body.
    stop.Wait(platform::kInfinite);
  } else {
    const platform::Event* events[] = {&stop, &gpsEvent};
    // WaitForAny gives kWaitObject0 plus the index of the signalled event: index 1 is the GPS
    // event, so the loop ends on the stop (index 0) and on any other wait result. The session in
    // lParam lets OnWndMsg ignore posts left from an earlier screen.
    while (platform::WaitForAny(events, platform::kInfinite) == platform::kWaitObject0 + 1)
      platform::PostMessage(hwnd, WM_SCREEN_GPSEVENT, gpsEvent.GetData(), session);
  }
  app::DebugTrace("Stop");
}

// A zero-terminated field of the fix record, at most its slot wide.
std::u16string FieldText(const char* field, size_t width) {
  // strnlen stops at the slot width, so a field without a terminating zero is still cut at its
  // slot. For example, width 6 holding "123519" with no zero gives all six characters and never
  // reads past the slot.
  return platform::AnsiToWide(std::string_view(field, strnlen(field, width)));
}

}  // namespace

CMonitorDlg::CMonitorDlg() { SetClassName(KELO_CLASS_NAME(CMonitorDlg)); }

CMonitorDlg::~CMonitorDlg() { LeaveCleanUp(); }

void CMonitorDlg::OnInitDialog() {
  g_CurScreen = kScreenMonitor;
  // Drops any device left from an earlier visit so OpenGpsDevice's early return for an existing
  // device does not keep it.
  m_pGpsDevice.reset();
  KeloSetTouchKeyMode(kTouchKeyModeMonitor);

  // The session is taken before either thread starts, so every post they make carries the value
  // OnWndMsg compares against.
  m_nSession = NewScreenSession();
  RegisterMsg(WM_SCREEN_GPSEVENT);
  RegisterMsg(WM_SCREEN_TOUCHKEY);
  // hwnd and session are copied into the lambdas, so the threads never read the dialog's members.
  const platform::HWND hwnd = GetHostWnd() ? GetHostWnd()->GetSafeHwnd() : nullptr;
  const uint32_t session = m_nSession;
  m_gpsThread.Start([hwnd, session](const platform::Event& stop) { GpsEventThread(stop, hwnd, session); });

  m_pTitle = FindBgItem(this, u"GpsStateword", u"p_GpsDataIcon");
  m_pStatus = FindBgItem(this, u"P_cirrunt", u"p_GpsStatusIcon");
  m_pOpenButton = GetChildByName(u"OpenGps");
  m_pCloseButton = GetChildByName(u"CloseGps");

  m_touchKeyThread.Start([hwnd, session](const platform::Event& stop) { TouchKeyThread(stop, hwnd, session); });
  // A fresh visit always starts with the picture for a closed GPS and the open/closed display
  // state.
  g_GpsOpened = 0;
  g_GpsDisplayState = kGpsShowOpenClosed;
  RefreshLangBitmaps();
}

void CMonitorDlg::OpenGpsDevice() {
  if (m_pGpsDevice) return;
  ReleaseLauncherGps();  // the home screen's hold on the port, should it still have one
  m_pGpsDevice = std::make_unique<CGpsDevice>();
  if (m_pGpsDevice->Open(kGpsPort, kGpsBaud, platform::NOPARITY, 8, platform::ONESTOPBIT))
    app::DebugTrace("Open GPS Dev Ok");
  else
    app::DebugTrace("Open GPS Dev Fail");
}

void CMonitorDlg::CloseGpsDevice() {
  if (!m_pGpsDevice) return;
  m_pGpsDevice->Close();
  m_pGpsDevice.reset();
}

void CMonitorDlg::SetButtonPicture(CKeloLayer* pButton, const char* bitmapFormat) {
  CKeloBgItem* item = ButtonPicture(pButton);
  if (item) item->GetBitmapCtrl().SetBitmapFromRes(LangResPath(bitmapFormat));
}

void CMonitorDlg::SetStatus(const char* bitmapFormat) {
  if (m_pStatus) m_pStatus->GetBitmapCtrl().SetBitmapFromRes(LangResPath(bitmapFormat));
}

void CMonitorDlg::RefreshLangBitmaps() {
  SetButtonPicture(m_pOpenButton, "lang/OpenGps%02d.565a.conf");
  SetButtonPicture(m_pCloseButton, "lang/CloseGps%02d.565a.conf");
  // The open/closed picture is set first and then replaced when a fix state was shown last. For
  // example, with the device opened and state 2, the Located picture ends up shown; with state 0
  // the GpsOpen picture stays.
  SetStatus(g_GpsOpened.load() ? "lang/GpsOpen%02d.565a.conf" : "lang/GpsClose%02d.565a.conf");
  const uint32_t shown = g_GpsDisplayState.load();
  if (shown == kGpsShowUnlocated) SetStatus("lang/Unlocated%02d.565a.conf");
  if (shown == kGpsShowLocated) SetStatus("lang/Located%02d.565a.conf");
  if (m_pTitle) m_pTitle->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/GPSInfo%02d.565a.conf"));
  InvalidateRect(nullptr);
}

void CMonitorDlg::SetField(const char16_t* layer, std::u16string_view text) {
  // m_pLastText is overwritten on every call, even with null when no layer has that name.
  m_pLastText = GetChildByName(layer);
  if (m_pLastText) m_pLastText->SetText(text);
}

void CMonitorDlg::ClearFields() {
  for (const char16_t* layer : kFieldLayers) SetField(layer, u"");
}

void CMonitorDlg::OnGpsEvent(uint32_t code) {
  // Each case changes only what differs from these defaults. GPS_VALID_DATA therefore shows
  // Unlocated and leaves the fields as they were.
  const char* status = "lang/Unlocated%02d.565a.conf";
  uint32_t shown = kGpsShowUnlocated;
  switch (code) {
    case GPS_VALID_DATA:
      break;
    case GPS_DEV_NOTOPENED:
      ClearFields();
      status = "lang/GpsClose%02d.565a.conf";
      shown = kGpsShowOpenClosed;
      break;
    case GPS_DEV_OPENED:
      status = "lang/GpsOpen%02d.565a.conf";
      shown = kGpsShowOpenClosed;
      break;
    case GPS_NEW_DATA: {
      GpsFixRecord fix;
      // When no fix can be copied, the fields keep their earlier text while the status still
      // becomes Located.
      if (CopyLastGpsFix(&fix)) {
        SetField(u"GPS_Date", FieldText(fix.date, sizeof fix.date));
        SetField(u"GPS_Time", FieldText(fix.time, sizeof fix.time));
        // The hemisphere is one character read with width 1, so it needs no terminator: 'E', two
        // spaces, then the longitude text.
        SetField(u"GPS_Longitude", FieldText(&fix.lonHemi, 1) + u"  " + FieldText(fix.longitude, sizeof fix.longitude));
        SetField(u"GPS_Latitude", FieldText(&fix.latHemi, 1) + u"  " + FieldText(fix.latitude, sizeof fix.latitude));
        SetField(u"GPS_Speed", FieldText(fix.speed, sizeof fix.speed));
      }
      status = "lang/Located%02d.565a.conf";
      shown = kGpsShowLocated;
      break;
    }
    default:  // invalid data, no data, and any code the device does not send
      ClearFields();
      break;
  }
  // Stored so that RefreshLangBitmaps can show the same state again after a language change.
  g_GpsDisplayState = shown;
  SetStatus(status);
  InvalidateRect(nullptr);
}

void CMonitorDlg::OnTouchKey(uint32_t code) {
  // The pressed picture stays until RefreshLangBitmaps sets the normal one. Any other code only
  // triggers a redraw.
  if (code == kTouchKeyOpenGps) SetButtonPicture(m_pOpenButton, "lang/OpenGps_p%02d.565a.conf");
  if (code == kTouchKeyCloseGps) SetButtonPicture(m_pCloseButton, "lang/CloseGps_p%02d.565a.conf");
  InvalidateRect(nullptr);
}

KeloLResult CMonitorDlg::OnWndMsg(uint32_t msg, KeloWParam wParam, KeloLParam lParam) {
  // A message whose lParam is not this screen's session is ignored. This includes a post still
  // queued from a previous monitor whose threads carried an older number.
  if (static_cast<uint32_t>(lParam) != m_nSession) return 0;
  if (msg == WM_SCREEN_GPSEVENT) OnGpsEvent(static_cast<uint32_t>(wParam));
  if (msg == WM_SCREEN_TOUCHKEY) OnTouchKey(static_cast<uint32_t>(wParam));
  return 0;
}

void CMonitorDlg::LeaveCleanUp() {
  // Both workers are joined before the device closes. A second call does nothing more, because
  // Stop returns when no thread runs and CloseGpsDevice returns without a device.
  KeloSetTouchKeyMode(0);
  m_touchKeyThread.Stop();
  m_gpsThread.Stop();
  CloseGpsDevice();
  g_GpsOpened = 0;
}

void CMonitorDlg::Close(int32_t arg) {
  LeaveCleanUp();
  CDirectDlg::Close(arg);
}

void CMonitorDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Home")) {
    LeaveCleanUp();
    PostToMainWnd(WM_GOHOME);
    std::this_thread::sleep_for(kQuitPause);
  } else if (pLayer->IsEqualName(u"Quit")) {
    LeaveCleanUp();
    EndDialog(0);
    std::this_thread::sleep_for(kQuitPause);
  } else if (pLayer->IsEqualName(u"OpenGps")) {
    OpenGpsDevice();
    // g_GpsOpened becomes 1 even when the port failed to open, since the device is kept either
    // way, so the open picture shows.
    g_GpsOpened = 1;
    RefreshLangBitmaps();
  } else if (pLayer->IsEqualName(u"CloseGps")) {
    CloseGpsDevice();
    g_GpsOpened = 0;
    RefreshLangBitmaps();
  }
}
