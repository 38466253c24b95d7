#include "platform/display/console_vt.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

constexpr char kHideCursor[] = "\033[?25l";
constexpr char kShowCursor[] = "\033[?25h";

std::atomic<int> g_fd{-1};            // the console held, -1 when none
std::atomic<int> g_restoreMode{-1};   // the mode it was in, -1: no virtual terminal
std::atomic<bool> g_showCursor{false};  // the cursor was ours to hide

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction g_previous[NSIG];

void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

void OnSignal(int sig) {
  const int saved = errno;
  ReleaseConsole();
  // Then whatever the signal did before: the default ends the process (a
  // crash with its core), another handler runs once this one returns.
  ::sigaction(sig, &g_previous[sig], nullptr);
  errno = saved;
  ::raise(sig);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(ReleaseConsole);
    for (int sig : kSignals) {
      struct sigaction now{};
      if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
      g_previous[sig] = now;
      struct sigaction mine{};
      mine.sa_handler = &OnSignal;
      sigemptyset(&mine.sa_mask);
      ::sigaction(sig, &mine, nullptr);
    }
  });
}

}  // namespace

bool TakeConsole(const std::string& path, std::string* why) {
  ReleaseConsole();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    return false;
  }
  InstallOnce();
  int mode = KD_TEXT;
  const bool vt = ::ioctl(fd, KDGETMODE, &mode) == 0;
  // A console already in graphics mode belongs to another program on the
  // panel (the launcher, under the navigation program): it stays as it is,
  // and this one gives back nothing.
  g_restoreMode = vt ? mode : -1;
  g_showCursor = !vt || mode == KD_TEXT;
  // Held before the switch, so that a signal from here on gives it back.
  g_fd = fd;
  if (vt && mode == KD_TEXT && ::ioctl(fd, KDSETMODE, KD_GRAPHICS) != 0)
    std::fprintf(stderr, "console %s: cannot switch to graphics mode (%s); its text may show through\n", path.c_str(),
                 std::strerror(errno));
  if (g_showCursor) WriteAll(fd, kHideCursor, sizeof kHideCursor - 1);
  return true;
}

void ReleaseConsole() {
  const int fd = g_fd.exchange(-1);
  if (fd < 0) return;
  const int mode = g_restoreMode.exchange(-1);
  if (mode >= 0) ::ioctl(fd, KDSETMODE, mode);
  if (g_showCursor.exchange(false)) WriteAll(fd, kShowCursor, sizeof kShowCursor - 1);
  ::close(fd);
}

}  // namespace platform
