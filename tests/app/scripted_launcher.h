#pragma once
// The real launcher as a separate process on a device root, its script fed
// through standard input one line at a time (or read from a file), its output
// and trace kept in files of a run folder beside the root. Started without a
// shell, so that a signal reaches the launcher and nothing else. Shared by
// the end-to-end tests, with the device they run on.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/platform/temp_root.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string Bin(const std::string& rel) { return std::string(KELO_BINARY_DIR) + "/" + rel; }

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class F>
bool WaitFor(F cond, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// A device root with the built skin in NFlash\APP, the GPSdata folder and the
// given device.ini.
inline void LayOutDevice(const testing_support::TempRoot& root, std::string_view deviceIni) {
  std::error_code ec;
  fs::create_directories(root.root() / "GPSdata", ec);
  fs::create_directories(root.root() / "NFlash/APP", ec);
  fs::copy(Bin("skin"), root.root() / "NFlash/APP", fs::copy_options::recursive, ec);
  root.Write("device.ini", deviceIni);
}

// A program of the device (at `rel`) that is the demo navigation program.
inline void DemoProgram(const testing_support::TempRoot& root, const std::string& rel) {
  root.Write(rel, "#!/bin/sh\nexec '" + Bin("tools/kelo-navi-demo") + "' \"$@\"\n");
  std::error_code ec;
  fs::permissions(root.root() / rel, fs::perms::owner_all, fs::perm_options::add, ec);
}

class ScriptedLauncher {
 public:
  // `env` entries replace the inherited variables of the same name; `script`
  // is a file of script lines, or "-" for lines sent with Send.
  ScriptedLauncher(const fs::path& root, const fs::path& dir, const std::vector<std::string>& env = {},
                   const std::string& script = "-")
      : m_dir(dir) {
    fs::create_directories(m_dir);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, (m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (m_dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The first of two entries is the one getenv finds (ctest passes its own
    // ASAN_OPTIONS): a given variable replaces the inherited one.
    std::vector<std::string> envStore;
    auto given = [&env](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      return std::any_of(env.begin(), env.end(), [name](const std::string& e) { return e.rfind(name, 0) == 0; });
    };
    for (char** e = environ; e && *e; ++e)
      if (!given(*e)) envStore.push_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    const std::vector<std::string> args = {Bin("app/launcher"), "--device-root", root.string(), "--display",
                                           "headless", "--script", script};
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    m_in = in[1];
  }
  ~ScriptedLauncher() { Quit(); }
  ScriptedLauncher(const ScriptedLauncher&) = delete;
  ScriptedLauncher& operator=(const ScriptedLauncher&) = delete;

  bool Spawned() const { return m_pid > 0; }
  int Pid() const { return m_pid; }

  void Send(const std::string& line) {
    const std::string l = line + "\n";
    if (m_in >= 0 && ::write(m_in, l.data(), l.size()) != ssize_t(l.size())) CloseInput();
  }
  // Waits until every line sent so far has run; false if the launcher ended
  // first (a failed line ends it with 3).
  bool Sync(std::chrono::milliseconds limit = 15s) {
    const fs::path mark = m_dir / ("mark" + std::to_string(++m_marks) + ".png");
    Send("shot " + mark.string());
    return WaitFor([&] { return fs::exists(mark); }, limit);
  }
  // Ends the script and waits for the launcher: its exit code, or -1.
  int Wait() {
    CloseInput();
    Reap();
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }
  int Quit() {
    Send("quit");
    return Wait();
  }
  // As a power cut would: no chance to tidy up. True when the kill is what
  // ended it (it had not ended by itself).
  bool Kill() {
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, SIGKILL);
    Reap();
    CloseInput();
    return WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGKILL;
  }
  // The wait status once ended.
  int Status() const { return m_status; }
  std::string Out() const { return ReadFile(m_dir / "out"); }
  std::string Err() const { return ReadFile(m_dir / "err"); }

 private:
  void CloseInput() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
  }
  void Reap() {
    if (m_pid <= 0 || m_reaped) return;
    while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
  }

  fs::path m_dir;
  pid_t m_pid = -1;
  int m_in = -1;
  bool m_reaped = false;
  int m_status = -1;
  int m_marks = 0;
};

}  // namespace e2e
