#pragma once
// Wakes a waiting thread when something may have changed along a few device
// paths: a folder on the way created, removed or renamed, a name coming or
// going in the last folder, or a file system mounted or unmounted anywhere (a
// USB stick arriving on its mount point). The waiter then looks at the paths
// itself; a wake says only "look again".
//
// Nothing runs while nothing changes: the kernel's change notices (inotify)
// and the mount table's change signal wake the thread. Where notices cannot
// be had (no inotify, or KELO_NO_FILE_WATCH=1 for file systems that report no
// changes), a wait ends every second instead, so the paths are polled.
//
//   platform::PathWatch watch;
//   watch.SetPaths({u"\\USB\\Navi"});
//   bool present = platform::IsDirectory(u"\\USB\\Navi");
//   while (watch.Wait(platform::kInfinite) == platform::PathWatch::Wake::kChanged) { ... }
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class PathWatch {
 public:
  enum class Wake {
    kChanged,  // something along the paths or in the mount table changed (or the poll came round)
    kTimeout,  // nothing changed within the time-out
    kStopped,  // Stop was called: every later wait returns this at once
  };

  PathWatch();
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // The device paths to watch, in place of the earlier ones. The folders that
  // exist along them are watched from now on, so a change made after this
  // returns wakes the next Wait. Paths that climb above the root are ignored.
  void SetPaths(std::vector<std::u16string> devicePaths);

  // Blocks until a change, Stop, or timeoutMs (kInfinite: no limit). Watches
  // again what the change brought into being (a folder created along a path).
  // Changes that came together are taken in one wake. One thread waits.
  Wake Wait(uint32_t timeoutMs);

  // Any thread: ends the current and every later Wait with kStopped.
  void Stop();

  // True while the kernel's notices are used (false: the paths are polled).
  bool IsNotified() const;

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace platform
