// Windows of other processes of the device. This first version knows only this
// process's windows: the device's window table and the inboxes come next.
#include "platform/error.h"
#include "platform/window_internal.h"

namespace platform::wm {

void PublishWindows() {}
void MarkProcessInFront() {}

std::vector<Wnd*> DeviceWindowsTopFirst() {
  std::lock_guard lock(Wm().mutex);
  return std::vector<Wnd*>(Wm().zorder.rbegin(), Wm().zorder.rend());
}

bool RemotePost(Wnd*, uint32_t, WPARAM, LPARAM) {
  SetLastError(kErrorInvalidHandle);
  return false;
}
bool RemoteSetWindowPos(Wnd*, HWND, uint32_t) {
  SetLastError(kErrorInvalidHandle);
  return false;
}
bool RemoteShowWindow(Wnd*, int, bool*) {
  SetLastError(kErrorInvalidHandle);
  return false;
}
bool RemoteSetForeground(Wnd*) {
  SetLastError(kErrorInvalidHandle);
  return false;
}
bool RemoteLookup(Wnd*, RemoteInfo*) {
  SetLastError(kErrorInvalidHandle);
  return false;
}

}  // namespace platform::wm
