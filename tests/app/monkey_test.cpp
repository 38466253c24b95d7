// A monkey on the real launcher: seeded random taps, drags, keys and waits
// through its script input, with now and then a message or a language change
// from another process, headless on the demo device that ./run lays out. A
// device reset (exit code 75: factory restore, card gone under the
// navigation program) boots the launcher again, as ./run does. Every batch of
// events must be through within its time (no hang), every end of the
// launcher must be a reset or the quit the test asks for (no crash), and its
// output must hold no sanitizer report.
//
// KELO_MONKEY_EVENTS and KELO_MONKEY_SEED change the bounded run's length and
// seed (3000 events, seed 1).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/scripted_launcher.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Bin;
using e2e::ReadFile;

namespace {

constexpr int kResetCode = 75;
constexpr int kBatch = 25;                        // events between two checks
constexpr auto kBatchLimit = 60s;                 // a batch through within this, or it hangs
constexpr int kWidth = 480, kHeight = 272;

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

int Shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The launcher as a child process whose script comes through a pipe, so that
// the test can see it end (or not) without blocking on it.
class Launcher {
 public:
  Launcher(const fs::path& root, const fs::path& dir, int boot) : m_dir(dir) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    m_out = dir / ("out" + std::to_string(boot));
    m_err = dir / ("err" + std::to_string(boot));
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(fds[0], 0);
      ::close(fds[0]);
      ::close(fds[1]);
      std::freopen(m_out.c_str(), "w", stdout);
      std::freopen(m_err.c_str(), "w", stderr);
      const std::string bin = Bin("app/launcher"), rootArg = root.string();
      ::execl(bin.c_str(), bin.c_str(), "--device-root", rootArg.c_str(), "--display", "headless", "--script", "-",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    m_pipe = ::fdopen(fds[1], "w");
  }
  ~Launcher() {
    if (m_pid > 0 && !m_ended) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_pipe) std::fclose(m_pipe);
  }

  void Send(const std::string& line) {
    if (!m_pipe) return;
    std::fputs((line + "\n").c_str(), m_pipe);
    std::fflush(m_pipe);
  }
  // True once it has ended; *code is its exit code (or 128 + a signal).
  bool Ended(int* code) {
    if (!m_ended) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
      m_ended = true;
      m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    *code = m_code;
    return true;
  }
  // Waits until every line sent so far has run, or the launcher has ended.
  // False when neither happened within the limit: it hangs.
  bool Sync(int mark) {
    const fs::path file = m_dir / ("mark" + std::to_string(mark) + ".png");
    Send("dump");
    Send("shot " + file.string());
    const auto end = std::chrono::steady_clock::now() + kBatchLimit;
    int code;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(file) || Ended(&code)) {
        fs::remove(file);
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::string Out() const { return ReadFile(m_out); }
  std::string Err() const { return ReadFile(m_err); }

 private:
  fs::path m_dir, m_out, m_err;
  pid_t m_pid = -1;
  FILE* m_pipe = nullptr;
  bool m_ended = false;
  int m_code = -1;
};

// One random event as script lines, or an action of another process.
class Monkey {
 public:
  explicit Monkey(uint32_t seed) : m_rng(seed) {}

  struct Counts {
    int taps = 0, drags = 0, keys = 0, waits = 0, others = 0;
    int Total() const { return taps + drags + keys + waits + others; }
  } counts;

  // Script lines for the launcher; none when *tool (a device tool and its
  // arguments) is to run instead.
  std::vector<std::string> Next(std::string* tool) {
    const int pick = Uniform(0, 99);
    std::vector<std::string> lines;
    if (pick < 50) {
      ++counts.taps;
      lines.push_back("tap " + Point());
    } else if (pick < 68) {
      ++counts.drags;
      int x = Uniform(0, kWidth - 1), y = Uniform(0, kHeight - 1);
      lines.push_back("down " + std::to_string(x) + " " + std::to_string(y));
      for (int i = Uniform(1, 6); i > 0; --i) {
        x = Clamp(x + Uniform(-120, 120), kWidth);
        y = Clamp(y + Uniform(-120, 120), kHeight);
        lines.push_back("move " + std::to_string(x) + " " + std::to_string(y));
      }
      lines.push_back("up " + std::to_string(x) + " " + std::to_string(y));
    } else if (pick < 85) {
      ++counts.keys;
      static const char* kKeys[] = {"Return", "Escape", "Tab", "Left", "Right", "Up", "Down", "Space",
                                    "Back",   "a",      "Z",   "5",    "q",     "0"};
      lines.push_back(std::string("key ") + kKeys[Uniform(0, static_cast<int>(std::size(kKeys)) - 1)]);
    } else if (pick < 97) {
      ++counts.waits;
      lines.push_back("wait " + std::to_string(Uniform(0, 100)));
    } else {
      ++counts.others;
      // Another process: the launcher's messages (home, navigation path,
      // settings, map update) or a language change.
      static const char* kPosts[] = {"post KeloWnd 4024", "post KeloWnd 4027", "post KeloWnd 4028",
                                     "post KeloWnd 4029"};
      if (Uniform(0, 3) == 0)
        *tool = "kelo-event set NotifyArmEvent " + std::to_string(Uniform(0, 30));
      else
        *tool = std::string("kelo-wnd ") + kPosts[Uniform(0, static_cast<int>(std::size(kPosts)) - 1)];
    }
    return lines;
  }

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
  static int Clamp(int v, int size) { return v < 0 ? 0 : v >= size ? size - 1 : v; }
  std::string Point() {
    return std::to_string(Uniform(0, kWidth - 1)) + " " + std::to_string(Uniform(0, kHeight - 1));
  }
  std::mt19937 m_rng;
};

// Navigation programs the launcher started, by its trace.
std::vector<int> NaviPids(const std::string& err) {
  std::vector<int> pids;
  const std::string mark = "(process ";
  for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1))
    if (const int pid = std::atoi(err.c_str() + at + mark.size()); pid > 0) pids.push_back(pid);
  return pids;
}

// Sanitizer and crash reports in a launcher's output.
std::string Report(const std::string& err) {
  for (const char* sign : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "WARNING: ThreadSanitizer", "terminate called"}) {
    const size_t at = err.find(sign);
    if (at != std::string::npos) return err.substr(at > 200 ? at - 200 : 0, 3000);
  }
  return {};
}

// The screens in front at the checks, from the dump's screen lines.
void NoteScreens(const std::string& out, std::set<std::string>* seen) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("0\t", 0) == 0) seen->insert(line.substr(2, line.find('\t', 2) - 2));
}

TEST(Monkey, RandomTouchesAndKeysNeitherCrashNorHangTheLauncher) {
  ::signal(SIGPIPE, SIG_IGN);  // a launcher that ended is seen by its exit, not by a write
  const long events = EnvNumber("KELO_MONKEY_EVENTS", 3000);
  const uint32_t seed = static_cast<uint32_t>(EnvNumber("KELO_MONKEY_SEED", 1));
  testing_support::TempRoot root;
  const fs::path device = root.root(), dir = device.parent_path() / "monkey";
  fs::create_directories(dir);
  // The demo device of ./run, with the skin this build made.
  ASSERT_EQ(Shell(Bin("tools/kelo-device") + " init --force --built-skin " + Bin("skin") + " --device-root " +
                  device.string() + " >/dev/null 2>&1"),
            0);
  // The demo's navigation program opens its own display: headless, like the launcher.
  std::ofstream(device / "device.ini", std::ios::app) << "\ndisplay=headless\n";
  // A device tool as another process of the device: "kelo-wnd post KeloWnd 4028".
  auto runTool = [&](const std::string& command) {
    const size_t blank = command.find(' ');
    Shell(Bin("tools/" + command.substr(0, blank)) + " --device-root " + device.string() + command.substr(blank) +
          " >/dev/null 2>&1");
  };

  const auto start = std::chrono::steady_clock::now();
  Monkey monkey(seed);
  std::set<std::string> screens;
  std::vector<int> navi;
  int boots = 0, marks = 0;
  auto launcher = std::make_unique<Launcher>(device, dir, boots++);
  auto checkOutput = [&](Launcher& l) {
    const std::string err = l.Err();
    const std::string report = Report(err);
    EXPECT_TRUE(report.empty()) << "boot " << boots << ", seed " << seed << ":\n" << report;
    for (int pid : NaviPids(err)) navi.push_back(pid);
    NoteScreens(l.Out(), &screens);
    return report.empty();
  };

  while (monkey.counts.Total() < events) {
    for (int i = 0; i < kBatch && monkey.counts.Total() < events; ++i) {
      std::string tool;
      for (const std::string& line : monkey.Next(&tool)) launcher->Send(line);
      if (!tool.empty()) runTool(tool);
    }
    const bool through = launcher->Sync(++marks);
    int code = 0;
    if (launcher->Ended(&code)) {
      ASSERT_TRUE(checkOutput(*launcher));
      ASSERT_EQ(code, kResetCode) << "the launcher ended with " << code << " (boot " << boots << ", seed " << seed
                                  << ", event " << monkey.counts.Total() << "):\n" << launcher->Err();
      // The device boots again, and the navigation program it ran is gone.
      for (int pid : navi) ::kill(pid, SIGKILL);
      launcher = std::make_unique<Launcher>(device, dir, boots++);
      continue;
    }
    ASSERT_TRUE(through) << "no answer within " << kBatchLimit.count() << " s after event "
                         << monkey.counts.Total() << " (boot " << boots << ", seed " << seed << "):\n"
                         << launcher->Err();
  }
  launcher->Send("quit");
  int code = -1;
  for (int i = 0; i < 6000 && !launcher->Ended(&code); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(code == 0 || code == kResetCode) << "the launcher ended with " << code << ":\n" << launcher->Err();
  checkOutput(*launcher);
  for (int pid : navi) ::kill(pid, SIGKILL);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string reached;
  for (const std::string& s : screens) reached += " " + s;
  std::printf("monkey: seed %u, %d events (%d taps, %d drags, %d keys, %d waits, %d from other processes), "
              "%d boots, %.1f s; screens in front at the checks:%s\n",
              seed, monkey.counts.Total(), monkey.counts.taps, monkey.counts.drags, monkey.counts.keys,
              monkey.counts.waits, monkey.counts.others, boots, seconds, reached.c_str());
}

}  // namespace
