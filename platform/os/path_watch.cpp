#include "platform/os/path_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "platform/os/device_root.h"
#include "platform/os/events.h"

namespace platform {

namespace {

// Names coming and going in a folder, and the folder itself going. Contents
// of files do not matter here; unmounts and lost watches come unasked.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kPollMs = 1000;

bool NoticesTurnedOff() {
  const char* off = std::getenv("KELO_NO_FILE_WATCH");
  return off && *off && *off != '0';
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct PathWatch::State {
  int inotify = -1;
  int stop = -1;    // eventfd: written once by Stop
  int mounts = -1;  // /proc/self/mountinfo: a priority event on every mount and unmount
  std::atomic<bool> stopped{false};
  std::vector<std::u16string> paths;
  std::set<int> watches;

  // Watches every folder that exists along the paths, drops the watches of
  // folders no longer on them.
  void Arm() {
    if (inotify < 0) return;
    std::set<int> now;
    for (const std::u16string& path : paths) {
      std::u16string prefix;
      size_t at = 0;
      for (;;) {
        const auto host = MapDevicePath(prefix.empty() ? u"\\" : std::u16string_view(prefix), MapMode::kExisting);
        struct stat st;
        if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
        const int wd = ::inotify_add_watch(inotify, host->c_str(), kWatchMask);
        if (wd >= 0) now.insert(wd);
        // The next component of the normalised path ("\USB\Navi": "USB", then "Navi").
        if (at >= path.size()) break;
        const size_t next = path.find(u'\\', at + 1);
        const size_t end = next == std::u16string::npos ? path.size() : next;
        prefix.append(path, at, end - at);
        at = end;
      }
    }
    for (int wd : watches)
      if (!now.count(wd)) ::inotify_rm_watch(inotify, wd);  // gone with its folder: EINVAL, harmless
    watches = std::move(now);
  }

  void Drain() {
    alignas(inotify_event) char buf[4096];
    while (::read(inotify, buf, sizeof buf) > 0) {
    }
  }
};

PathWatch::PathWatch() : m_state(std::make_unique<State>()) {
  State& s = *m_state;
  s.stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!NoticesTurnedOff()) s.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s.inotify >= 0) s.mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

PathWatch::~PathWatch() {
  CloseFd(m_state->inotify);
  CloseFd(m_state->stop);
  CloseFd(m_state->mounts);
}

bool PathWatch::IsNotified() const { return m_state->inotify >= 0; }

void PathWatch::SetPaths(std::vector<std::u16string> devicePaths) {
  State& s = *m_state;
  s.paths.clear();
  for (const std::u16string& p : devicePaths) {
    auto normal = NormalizeDevicePath(p);
    if (!normal) continue;
    while (normal->size() > 1 && normal->back() == u'\\') normal->pop_back();
    s.paths.push_back(std::move(*normal));
  }
  s.Arm();
}

PathWatch::Wake PathWatch::Wait(uint32_t timeoutMs) {
  State& s = *m_state;
  if (s.stopped.load()) return Wake::kStopped;
  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = pollfd{s.stop, POLLIN, 0};
  if (s.inotify >= 0) fds[n++] = pollfd{s.inotify, POLLIN, 0};
  if (s.mounts >= 0) fds[n++] = pollfd{s.mounts, POLLPRI, 0};
  // Without notices a wait ends at the next poll, as a change would.
  const bool polling = s.inotify < 0;
  const uint32_t limit = polling && timeoutMs > kPollMs ? kPollMs : timeoutMs;
  const int pollTimeout = limit == kInfinite ? -1 : static_cast<int>(std::min<uint32_t>(limit, INT32_MAX));
  int r;
  do {
    r = ::poll(fds, n, pollTimeout);
  } while (r < 0 && errno == EINTR);
  if (s.stopped.load()) return Wake::kStopped;
  if (r == 0) return polling && limit < timeoutMs ? Wake::kChanged : Wake::kTimeout;
  if (r < 0) return Wake::kChanged;  // cannot tell: let the caller look
  if (s.inotify >= 0) s.Drain();
  s.Arm();
  return Wake::kChanged;
}

void PathWatch::Stop() {
  State& s = *m_state;
  s.stopped = true;
  const uint64_t one = 1;
  if (s.stop >= 0) (void)!::write(s.stop, &one, sizeof one);
}

}  // namespace platform
