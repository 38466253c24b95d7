/*
 * CScreenWorker pairs one std::thread with an unnamed, manual-reset stop event. Start makes the
 * event and then the thread; Stop sets the event, joins the thread and closes the event, so a
 * worker can be started again after Stop. NewScreenSession numbers the screens that own workers,
 * and TouchKeyThread is a body meant for Start.
 */
#include "ScreenWorker.h"

#include "core/trace.h"

bool CScreenWorker::Start(std::function<void(const platform::Event& stop)> body) {
  if (m_thread.joinable()) return false;
  // Manual reset keeps the stop signalled for every wait the body makes after it, not only the
  // first.
  m_stop = platform::Event::Create(std::u16string_view(), true, false);
  if (!m_stop) {
    app::DebugTrace("cannot make the stop event of a screen thread");
    return false;
  }
  // The body reads m_stop through this, which stays valid because Stop and the destructor join
  // before the worker goes.
  m_thread = std::thread([this, body = std::move(body)] { body(m_stop); });
  return true;
}

void CScreenWorker::Stop() {
  if (!m_thread.joinable()) return;
  m_stop.Set();
  m_thread.join();
  // Closed only after the join, so the body never waits on a closed handle.
  m_stop.Close();
}

uint32_t NewScreenSession() {
  // The first call gives 1, the next 2, and so on. The counter is shared by all screens.
  static std::atomic<uint32_t> next{1};
  return next.fetch_add(1);
}

void TouchKeyThread(const platform::Event& stop, platform::HWND hwnd, uint32_t session) {
  // A handle of its own: the host window's may be closed while this waits.
  platform::Event touchKey = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
  if (!touchKey) {
    app::DebugTrace("QMV_TOUCHKEY_EVENT cannot be opened; touch keys are not shown");
    stop.Wait(platform::kInfinite);
    return;
  }
  const platform::Event* events[] = {&stop, &touchKey};
  for (;;) {
    if (platform::WaitForAny(events, platform::kInfinite) != platform::kWaitObject0 + 1) return;
    const uint32_t code = touchKey.GetData();
    // A data word of 0 ends the thread, just as the stop does.
    if (code == 0) return;
    platform::PostMessage(hwnd, WM_SCREEN_TOUCHKEY, code, session);
  }
}
