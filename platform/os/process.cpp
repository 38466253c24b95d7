#include "platform/os/process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/text.h"

extern char** environ;

namespace platform {

namespace {

// Collects the end of processes that every handle has forgotten while they
// ran (the factory program, a program started and not watched), so none is
// left a zombie. One thread, started with the first such process, waits for
// them all; it lives in memory that is never freed, so it may still wait
// while the program exits.
class Reaper {
 public:
  static Reaper& Get() {
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  // Takes over pidfd (may be -1).
  void Adopt(pid_t pid, int pidfd) {
    std::lock_guard lock(m_mutex);
    if (m_exiting) {
      // The program ends: the system collects its children.
      if (pidfd >= 0) ::close(pidfd);
      return;
    }
    m_orphans.push_back({pid, pidfd});
    if (!m_started) {
      m_started = true;
      std::atexit([] {
        Reaper& r = Get();
        std::lock_guard lock(r.m_mutex);
        r.m_exiting = true;
      });
      std::thread([this] { Run(); }).detach();
    }
    m_wake.notify_one();
  }

 private:
  struct Orphan {
    pid_t pid;
    int pidfd;
  };

  void Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return !m_orphans.empty(); });
      for (size_t i = 0; i < m_orphans.size();) {
        pid_t r;
        do {
          r = ::waitpid(m_orphans[i].pid, nullptr, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
          ++i;
          continue;
        }
        if (m_orphans[i].pidfd >= 0) ::close(m_orphans[i].pidfd);
        m_orphans[i] = m_orphans.back();
        m_orphans.pop_back();
      }
      if (m_orphans.empty()) continue;
      std::vector<pollfd> fds;
      for (const Orphan& o : m_orphans)
        if (o.pidfd >= 0) fds.push_back({o.pidfd, POLLIN, 0});
      lock.unlock();
      // A new orphan waits at most this long; without pidfds this is the
      // polling period.
      ::poll(fds.data(), fds.size(), 200);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<Orphan> m_orphans;
  bool m_started = false;
  bool m_exiting = false;
};

}  // namespace

struct Process::State {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the process has ended, where the kernel offers it
  mutable std::mutex mutex;
  bool reaped = false;
  uint32_t exitCode = kStillActive;

  ~State() {
    if (pid > 0 && !Reap()) {
      Reaper::Get().Adopt(pid, pidfd);
      return;
    }
    if (pidfd >= 0) ::close(pidfd);
  }

  // Collects the end of the process if it has come; caller holds the mutex.
  bool Reap() {
    if (reaped) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r < 0) {
      // Someone else collected it (or it is not our child): it has ended.
      exitCode = 0;
    } else if (WIFEXITED(status)) {
      exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      exitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
    } else {
      return false;
    }
    reaped = true;
    return true;
  }
};

std::optional<Process> Process::Start(std::u16string_view devicePath,
                                      const std::vector<std::u16string>& args) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return std::nullopt;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
    SetLastError(kErrorAccessDenied);
    return std::nullopt;
  }

  std::string program = host->string();
  std::vector<std::string> argStore{program};
  for (const auto& a : args) argStore.push_back(Utf16ToUtf8(a));
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child sees the same device: same root, whatever the parent was told.
  std::string rootVar = "KELO_DEVICE_ROOT=" + DeviceRoot().string();
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, 17) != "KELO_DEVICE_ROOT=") envp.push_back(*e);
  envp.push_back(rootVar.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir = host->parent_path().string();
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child must not inherit signals the parent has blocked for its own threads.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    if (err == ENOEXEC || err == EACCES) SetLastError(kErrorAccessDenied);
    else SetLastErrorFromErrno(err);
    return std::nullopt;
  }

  Process p;
  p.m_state = std::make_shared<State>();
  p.m_state->pid = pid;
#ifdef SYS_pidfd_open
  p.m_state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  SetLastError(kErrorSuccess);
  return p;
}

uint32_t Process::Id() const { return m_state ? static_cast<uint32_t>(m_state->pid) : 0; }

bool Process::IsRunning() const {
  if (!m_state) return false;
  std::lock_guard lock(m_state->mutex);
  return !m_state->Reap();
}

bool Process::Wait(uint32_t timeoutMs) const {
  if (!m_state) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard lock(m_state->mutex);
      if (m_state->Reap()) return true;
    }
    int sliceMs = 10;
    if (timeoutMs != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        SetLastError(kErrorTimeout);
        return false;
      }
      sliceMs = static_cast<int>(std::min<int64_t>(left, 100));
    } else {
      sliceMs = 100;
    }
    if (m_state->pidfd >= 0) {
      // Sleeps until the end or the slice passes; the slice keeps other
      // waiters on the same process from missing the reap.
      pollfd pfd{m_state->pidfd, POLLIN, 0};
      ::poll(&pfd, 1, sliceMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(sliceMs, 10)));
    }
  }
}

bool Process::GetExitCode(uint32_t* code) const {
  if (!m_state || !code) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard lock(m_state->mutex);
  m_state->Reap();
  *code = m_state->exitCode;
  return true;
}

bool Process::Terminate() const {
  if (!m_state) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard lock(m_state->mutex);
  if (m_state->reaped) return true;
  if (::kill(m_state->pid, SIGTERM) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace platform
