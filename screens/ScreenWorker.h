#pragma once
// Threads of one open screen (the GPS monitor's event thread, the touch-key
// threads). Such a thread only waits on named events and posts what it saw to
// the screen's host window; the screen changes its layers when the message
// arrives on the UI thread, so nothing a thread does races with painting.
// The screen owns its workers: Stop (or the destructor) ends a worker and
// joins it, so no thread outlives its screen.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/os/events.h"
#include "platform/window/window.h"

// Posted by screen threads to their host window: wParam the event's data
// word, lParam the session of the screen that started the thread (a message
// still queued when its screen has gone is not taken by the next one).
constexpr uint32_t WM_SCREEN_TOUCHKEY = platform::WM_USER + 3020;
constexpr uint32_t WM_SCREEN_GPSEVENT = platform::WM_USER + 3021;

class CScreenWorker {
 public:
  CScreenWorker() = default;
  ~CScreenWorker() { Stop(); }
  CScreenWorker(const CScreenWorker&) = delete;
  CScreenWorker& operator=(const CScreenWorker&) = delete;

  // Runs body on a new thread; body returns when stop is signalled (it may
  // return earlier). False when a worker runs already or no stop event could
  // be made.
  bool Start(std::function<void(const platform::Event& stop)> body);
  // Signals the stop and waits for the thread to end. Nothing when none runs.
  void Stop();
  bool IsRunning() const { return m_thread.joinable(); }

 private:
  platform::Event m_stop;  // manual reset, unnamed
  std::thread m_thread;
};

// A fresh session number for a screen that starts workers.
uint32_t NewScreenSession();

// Body of a touch-key thread: waits for "QMV_TOUCHKEY_EVENT" and posts each
// code 1..3 to hwnd as WM_SCREEN_TOUCHKEY; ends on code 0 or the stop.
void TouchKeyThread(const platform::Event& stop, platform::HWND hwnd, uint32_t session);
