/*
 * Defines the launcher-wide state and helpers: the current-screen and navigation-running atomics,
 * the event that mirrors the running flag, the locked slot for the navigation process, and the
 * shared named events. It also defines posting to the host window, per-language paths,
 * background-item lookups and creating a screen by class name. NaviProcessSlot calls
 * SetNaviRunning under its own lock, so the flag and the event follow the slot's contents.
 */
#include "LauncherGlobals.h"

#include "core/LauncherThreads.h"

#include <cstdio>

#include "KeloDlg.h"
#include "KeloLayer.h"
#include "KeloLayerCtrl.h"
#include "KeloStyle.h"
#include "core/settings_store.h"
#include "core/trace.h"
#include "inner/TqHandleDycInfo.h"
#include "platform/controls/device_controls.h"
#include "platform/os/text.h"

std::atomic<uint8_t> g_CurScreen{0};
std::atomic<uint32_t> g_NaviRunning{0};

platform::Event g_NaviRunningEvent;

// The flag is written even before the event exists. The home screen later makes the event with the
// flag's value as its initial state.
void SetNaviRunning(bool running) {
  g_NaviRunning = running ? 1 : 0;
  if (!g_NaviRunningEvent) return;
  if (running) g_NaviRunningEvent.Set();
  else g_NaviRunningEvent.Reset();
}

// With the flag up it returns at once, false only when a stop was asked. Otherwise it blocks in
// WaitOrStop until the event is set or a stop comes.
bool WaitNaviRunning() {
  if (g_NaviRunning.load()) return !StopRequested();
  return WaitOrStop(g_NaviRunningEvent);
}
std::atomic<uint32_t> g_NaviProcessId{0};
std::atomic<uint32_t> g_HomeThreadsStarted{0};
NaviProcessSlot g_hNaviProcess;

void NaviProcessSlot::Started(platform::Process process) {
  std::lock_guard lock(m_mutex);
  // The process first: the watcher reads it once the running flag is up.
  g_NaviProcessId = process.Id();
  m_process = std::move(process);
  SetNaviRunning(true);
}

// The optionals are compared whole, so nullopt matches an empty slot and clears a flag that was
// raised with no process in the slot.
bool NaviProcessSlot::EndedIf(const std::optional<platform::Process>& ended) {
  std::lock_guard lock(m_mutex);
  if (m_process != ended) return false;
  m_process.reset();
  SetNaviRunning(false);
  return true;
}

bool NaviProcessSlot::Runs() const {
  std::lock_guard lock(m_mutex);
  // An empty slot gives false. A process that has exited also gives false, though it stays in the
  // slot until EndedIf clears it.
  return m_process && m_process->IsRunning();
}

platform::Event g_NotifyDvdEvent;
platform::Event g_TouchKeyEvent;
platform::Event g_NotifyArmEvent;

std::atomic<platform::HWND> g_hMainWnd{nullptr};

void NotifyDvd(uint32_t data) {
  if (!g_NotifyDvdEvent) return;
  g_NotifyDvdEvent.SetData(data);
  g_NotifyDvdEvent.Set();
}

bool PostToMainWnd(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  platform::HWND hwnd = g_hMainWnd.load();
  // The handle is read once, so the null test and the post use the same window. The result is
  // false when there is no window or the post fails.
  return hwnd && platform::PostMessage(hwnd, msg, wParam, lParam);
}

std::u16string LangResPath(const char* format, unsigned language) {
  char buf[64];
  // snprintf cuts the result to 63 characters. The format must take exactly one int, so
  // "language/lang%d.ini" with 12 gives language/lang12.ini.
  std::snprintf(buf, sizeof buf, format, static_cast<int>(language));
  return platform::Utf8ToUtf16(buf);
}

std::u16string LangResPath(const char* format) { return LangResPath(format, app::Lang_Set.load()); }

CKeloBgItem* FindBgItem(CKeloLayer* pParent, std::u16string_view layerName, std::u16string_view itemName) {
  CKeloLayer* layer = pParent ? pParent->GetChildByName(layerName) : nullptr;
  if (!layer) return nullptr;
  // The layer's own style is searched before its common style, the reverse of ButtonPicture's
  // order.
  if (CKeloBgItem* item = layer->GetStyle().GetBgItemCtrl().GetByName(itemName)) return item;
  return layer->GetCommonStyle().GetBgItemCtrl().GetByName(itemName);
}

CKeloBgItem* ButtonPicture(CKeloLayer* pButton) {
  if (!pButton) return nullptr;
  if (CKeloBgItem* item = pButton->GetCommonStyle().GetBgItemCtrl().GetByIndex(0)) return item;
  return pButton->GetStyle().GetBgItemCtrl().GetByIndex(0);
}

void RunTouchCalibration() {
  platform::Device().TouchCalibrate();
  platform::Device().RegFlushKey(kHKeyLocalMachine);
}

CKeloDlg* CreateScreen(CKeloLayerCtrl* pCtrl, const char16_t* className) {
  if (!pCtrl) return nullptr;
  // The registry lookup comes first, so an unknown class name is traced apart from a class that
  // fails to build.
  TqClassInfo* info = CTqHandleDycInfo::Instance().Find(className);
  if (!info) {
    app::DebugTrace("%s is not part of this launcher yet; nothing opened",
                    platform::Utf16ToUtf8(className).c_str());
    return nullptr;
  }
  CKeloDlg* dlg = pCtrl->CreateDlg(className);
  if (!dlg) app::DebugTrace("%s could not be built", platform::Utf16ToUtf8(className).c_str());
  return dlg;
}
