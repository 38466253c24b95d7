#pragma once
// The GPS monitor: switches the GPS receiver on COM3 on and off and shows its
// state and latest fix (date, time, longitude, latitude, speed) as they come,
// and serves as the touch-key test (touch keys 1 and 2 show the "OpenGps" and
// "CloseGps" buttons pressed).
//
// Threads: the GPS event thread waits for "GPS_DEV_EVENT1" and the touch-key
// thread for "QMV_TOUCHKEY_EVENT"; each posts what it saw to the host window,
// and the screen updates its layers on the UI thread, in the order the codes
// came. Leaving the screen, by any way, ends both threads and closes the GPS.
#include <atomic>
#include <cstdint>
#include <memory>

#include "DirectDlg.h"
#include "ScreenWorker.h"

class CGpsDevice;

// The receiver's port and line.
inline constexpr int kGpsPort = 3;
inline constexpr uint32_t kGpsBaud = 115200;

// What the status picture shows besides open/closed.
enum GpsDisplayState : uint32_t {
  kGpsShowOpenClosed = 0,
  kGpsShowUnlocated = 1,
  kGpsShowLocated = 2,
};
// 1 after "OpenGps", 0 after "CloseGps", at set-up and on leaving.
extern std::atomic<uint32_t> g_GpsOpened;
extern std::atomic<uint32_t> g_GpsDisplayState;

class CMonitorDlg : public CDirectDlg {
 public:
  CMonitorDlg();
  ~CMonitorDlg() override;

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  KeloLResult OnWndMsg(uint32_t msg, KeloWParam wParam, KeloLParam lParam) override;
  // Home on another screen (or another process's WM_GOHOME) closes this one
  // too: the threads end and the GPS closes first.
  void Close(int32_t arg) override;

  // Makes the GPS device and opens it on COM3 (once: an open device stays).
  // The device stays even when the port did not open.
  virtual void OpenGpsDevice();
  // Closes and drops the device, if any.
  virtual void CloseGpsDevice();
  // Shows one GPS state code (or 5, a new fix). UI thread.
  virtual void OnGpsEvent(uint32_t code);
  virtual void RefreshLangBitmaps();
  // Touch key 1 or 2 shows its button pressed until the next language reload. UI thread.
  virtual void OnTouchKey(uint32_t code);

  CGpsDevice* GetGpsDevice() const { return m_pGpsDevice.get(); }
  bool AreThreadsRunning() const { return m_gpsThread.IsRunning() || m_touchKeyThread.IsRunning(); }

 private:
  void LeaveCleanUp();
  void SetStatus(const char* bitmapFormat);
  void SetField(const char16_t* layer, std::u16string_view text);
  void ClearFields();
  // A button's picture: the style of a pressed button brings its own, so it
  // is looked up each time.
  void SetButtonPicture(CKeloLayer* pButton, const char* bitmapFormat);

  CKeloLayer* m_pLastText = nullptr;  // the text layer written last
  std::unique_ptr<CGpsDevice> m_pGpsDevice;
  CKeloBgItem* m_pTitle = nullptr;   // "p_GpsDataIcon" of "GpsStateword"
  CKeloBgItem* m_pStatus = nullptr;  // "p_GpsStatusIcon" of "P_cirrunt"
  CKeloLayer* m_pOpenButton = nullptr;
  CKeloLayer* m_pCloseButton = nullptr;
  CScreenWorker m_gpsThread;
  CScreenWorker m_touchKeyThread;
  uint32_t m_nSession = 0;
};
