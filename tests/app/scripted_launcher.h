#pragma once
// The real launcher as a separate process on a device root, its script fed
// through standard input one line at a time, its output and trace kept in
// files of a run folder beside the root. Shared by the end-to-end tests.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

class ScriptedLauncher {
 public:
  ScriptedLauncher(const fs::path& root, const fs::path& dir) : m_dir(dir) {
    fs::create_directories(m_dir);
    const std::string cmd = Bin("app/launcher") + " --device-root " + root.string() +
                            " --display headless --script - >" + (m_dir / "out").string() + " 2>" +
                            (m_dir / "err").string();
    m_pipe = ::popen(cmd.c_str(), "w");
  }
  ~ScriptedLauncher() {
    if (m_pipe) Quit();
  }
  ScriptedLauncher(const ScriptedLauncher&) = delete;
  ScriptedLauncher& operator=(const ScriptedLauncher&) = delete;

  void Send(const std::string& line) {
    if (!m_pipe) return;
    std::fputs((line + "\n").c_str(), m_pipe);
    std::fflush(m_pipe);
  }
  // Waits until every line sent so far has run; false if the launcher ended
  // first (a failed line ends it with 3).
  bool Sync(std::chrono::milliseconds limit = 15s) {
    const fs::path mark = m_dir / ("mark" + std::to_string(++m_marks) + ".png");
    Send("shot " + mark.string());
    return WaitFor([&] { return fs::exists(mark); }, limit);
  }
  int Wait() {
    if (!m_pipe) return m_code;
    const int status = ::pclose(m_pipe);
    m_pipe = nullptr;
    m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_code;
  }
  int Quit() {
    Send("quit");
    return Wait();
  }
  std::string Out() const { return ReadFile(m_dir / "out"); }
  std::string Err() const { return ReadFile(m_dir / "err"); }

 private:
  fs::path m_dir;
  FILE* m_pipe = nullptr;
  int m_code = -1;
  int m_marks = 0;
};

}  // namespace e2e
