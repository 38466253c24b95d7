// The real launcher killed with SIGKILL in the middle of its saves, as a
// power cut would stop it: a process started without a shell on a temporary
// device, its writes to the settings files held for a while by a preloaded
// library (slow_write.cpp) so that the kill lands inside a save, and the
// files read afterwards and by the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/scripted_launcher.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using e2e::Bin;
using e2e::ReadFile;
using e2e::WaitFor;

constexpr uint8_t kCalibrated = 0x02;
constexpr uint8_t kAutoRunNavi = 0x01;
const std::string kNaviExe = "\\StorageCard\\Navi\\Navi.exe";
const std::string kOtherExe = "\\StorageCard\\Other.exe";

std::string Record(uint8_t flags) {
  std::string r(20, '\0');
  for (int i = 0; i < 20; ++i) r[i] = static_cast<char>(0x30 + i);  // every byte tells if it moved
  r[0] = static_cast<char>(flags);
  r[10] = 7;   // volume
  r[11] = 10;  // brightness
  r[12] = 0;   // language
  r[13] = 14;  // time zone: UTC
  return r;
}

// A device with the built skin and the demo navigation program.
class Device {
 public:
  Device() {
    e2e::LayOutDevice(m_root, "display=headless\ncontrols=simulator\n");
    m_root.Write("NFlash/APP/config.qmv", Record(kCalibrated));
    m_root.Write("NFlash/APP/NaviPath.txt", kNaviExe);
    e2e::DemoProgram(m_root, "StorageCard/Navi/Navi.exe");
    e2e::DemoProgram(m_root, "StorageCard/Other.exe");
  }
  const fs::path& Root() const { return m_root.root(); }
  std::string Read(const std::string& rel) const { return ReadFile(Root() / rel); }
  void Write(const std::string& rel, const std::string& bytes) const { m_root.Write(rel, bytes); }
  bool Exists(const std::string& rel) const { return m_root.Exists(rel); }
  // Temporaries of a replace left in a folder of the device.
  std::set<std::string> TemporaryNames(const std::string& rel) const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Root() / rel, ec))
      if (e.path().filename().string().rfind(".kelo-new.", 0) == 0) names.insert(e.path().filename().string());
    return names;
  }
  int Temporaries(const std::string& rel) const { return static_cast<int>(TemporaryNames(rel).size()); }

 private:
  testing_support::TempRoot m_root;
};

// The launcher on a device, its script from standard input or a file.
class Child : public e2e::ScriptedLauncher {
 public:
  Child(const Device& device, const std::string& run, const std::vector<std::string>& env = {},
        const std::string& script = "-")
      : ScriptedLauncher(device.Root(), device.Root().parent_path() / run, env, script) {}
};

std::vector<std::string> SlowWrites(const std::string& files, const std::string& ms) {
  return {"LD_PRELOAD=" + Bin("tests/app/libkelo_slow_write.so"), "KELO_SLOW_WRITE=" + files,
          "KELO_SLOW_WRITE_MS=" + ms,
          // The sanitizer builds want their runtime first; the shim only wraps write.
          "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

// Where the shown layer whose text is `text` (a row of a list) is, from a
// dump: "X Y" of its centre, or "" when none shows it.
std::string PlaceOfText(Child& launcher, const std::string& text) {
  const size_t from = launcher.Out().size();
  launcher.Send("dump");
  if (!launcher.Sync()) return {};
  std::istringstream dump(launcher.Out().substr(from));
  for (std::string line; std::getline(dump, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() < 10 || f[7] != "shown" || f[9] != text) continue;
    const int x = std::stoi(f[3]) + std::stoi(f[5]) / 2, y = std::stoi(f[4]) + std::stoi(f[6]) / 2;
    return std::to_string(x) + " " + std::to_string(y);
  }
  return {};
}

bool TapText(Child& launcher, const std::string& text) {
  const std::string place = PlaceOfText(launcher, text);
  if (place.empty()) return false;
  launcher.Send("tap " + place);
  return true;
}

// The navigation path chosen on the screen is being saved when the power goes:
// the working NaviPath.txt keeps the old path, whole, and the next start
// still starts the program on its own.
TEST(PowerCut, ANaviPathSaveCutInTheMiddleKeepsTheOldPathAndTheAutoStart) {
  Device device;
  device.Write("GPSdata/config.qmv", Record(kCalibrated));
  device.Write("GPSdata/NaviPath.txt", kNaviExe);
  {
    Child launcher(device, "run1", SlowWrites("NaviPath.txt", "4000"));
    ASSERT_TRUE(launcher.Spawned());
    for (const char* layer : {"Setting", "NaviPath"}) {
      launcher.Send("wait 250");
      launcher.Send(std::string("tap-layer ") + layer);
    }
    launcher.Send("wait 250");
    launcher.Send("expect-screen CNaviPathDlg");
    ASSERT_TRUE(launcher.Sync()) << launcher.Err();
    ASSERT_EQ(device.Read("GPSdata/NaviPath.txt"), kNaviExe);
    ASSERT_TRUE(TapText(launcher, "Other.exe")) << launcher.Out();
    launcher.Send("wait 100");
    launcher.Send("tap-layer confirm");
    ASSERT_TRUE(WaitFor([&] { return launcher.Err().find("kelo-slow-write:") != std::string::npos; }))
        << launcher.Err();
    std::this_thread::sleep_for(200ms);  // well inside the held write
    ASSERT_TRUE(launcher.Kill()) << "the launcher ended by itself: " << launcher.Err();
  }
  EXPECT_EQ(device.Read("GPSdata/NaviPath.txt"), kNaviExe);

  // The next start, with auto-start on, starts the program, and clears what
  // the cut left.
  std::string record = device.Read("GPSdata/config.qmv");
  ASSERT_EQ(record.size(), 20u);
  record[0] = static_cast<char>(record[0] | kAutoRunNavi);
  device.Write("GPSdata/config.qmv", record);
  Child launcher(device, "run2");
  EXPECT_TRUE(WaitFor([&] { return launcher.Err().find("started the navigation program " + kNaviExe) !=
                                   std::string::npos; }))
      << launcher.Err();
  EXPECT_EQ(launcher.Err().find("no navigation program is configured"), std::string::npos);
  EXPECT_EQ(device.Temporaries("GPSdata"), 0);
  const std::string err = launcher.Err();
  EXPECT_EQ(launcher.Quit(), 0) << err;
  const std::string mark = "(process ";
  if (size_t at = err.find(mark); at != std::string::npos) ::kill(std::atoi(err.c_str() + at + mark.size()), SIGKILL);
}

// ---- The kill loop ------------------------------------------------------------------------------

// What every settings file may hold at any moment: one whole value.
struct Verdict {
  std::vector<std::string> bad;
};

void CheckFiles(const Device& d, const std::string& initial, Verdict* v, const std::string& when) {
  auto fail = [&](const std::string& what) { v->bad.push_back(when + ": " + what); };
  const std::string record = d.Read("GPSdata/config.qmv");
  if (record.size() != 20) {
    fail("config.qmv holds " + std::to_string(record.size()) + " bytes");
  } else {
    for (int i = 0; i < 20; ++i) {
      if (i == 10 && static_cast<uint8_t>(record[i]) <= 10) continue;  // volume
      if (i == 12 && static_cast<uint8_t>(record[i]) <= 20) continue;  // language
      if (record[i] != initial[i]) fail("config.qmv byte " + std::to_string(i) + " is " + std::to_string(record[i]));
    }
  }
  const std::string navi = d.Read("GPSdata/NaviPath.txt");
  if (navi != kNaviExe && navi != kOtherExe) fail("NaviPath.txt holds \"" + navi + "\"");
  if (d.Exists(".kelo/volume")) {
    static const std::set<std::string> words = [] {
      std::set<std::string> s;
      for (uint32_t w : {0x00000000u, 0x22222222u, 0x44444444u, 0x66666666u, 0x88888888u, 0xAAAAAAAAu, 0xBBBBBBBBu,
                         0xCCCCCCCCu, 0xDDDDDDDDu, 0xEEEEEEEEu, 0xFFFFFFFFu}) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X\n", w);
        s.insert(buf);
      }
      return s;
    }();
    if (!words.count(d.Read(".kelo/volume"))) fail("volume holds \"" + d.Read(".kelo/volume") + "\"");
  }
  if (d.Exists(".kelo/timezone")) {
    const std::string zone = d.Read(".kelo/timezone");
    if (zone.rfind("bias=0\n", 0) != 0 || zone.find("daylight_bias=0\n") == std::string::npos)
      fail("timezone holds \"" + zone + "\"");
  }
  if (d.Exists(".kelo/clock-offset")) {
    const std::string offset = d.Read(".kelo/clock-offset");
    if (offset.empty() || offset.back() != '\n' || offset.find_first_not_of("-0123456789\n") != std::string::npos)
      fail("clock-offset holds \"" + offset + "\"");
  }
}

// The volume screen, stepped and confirmed again and again.
std::string VolumeScript() {
  std::string s = "wait 350\ntap-layer Setting\n";
  for (int round = 0; round < 12; ++round) {
    s += "wait 350\ntap-layer Volume\nwait 350\n";
    s += round % 2 ? "tap-layer rightKey\ntap-layer rightKey\n" : "tap-layer leftKey\ntap-layer leftKey\n";
    s += "tap-layer OK\n";
  }
  return s;
}

// The navigation path screen, choosing one program and then the other, each
// confirmed. rows: where the card's first and second rows show.
std::string NaviPathScript(const std::array<std::string, 2>& rows) {
  std::string s = "wait 350\ntap-layer Setting\n";
  for (int round = 0; round < 6; ++round) {
    s += "wait 350\ntap-layer NaviPath\nwait 350\n";
    // The card's root: the folder Navi, then Other.exe; in Navi: Navi.exe.
    s += round % 2 ? "tap " + rows[0] + "\nwait 100\ntap " + rows[0] + "\n" : "tap " + rows[1] + "\n";
    s += "wait 50\ntap-layer confirm\n";
  }
  return s;
}

// Where the first two rows of the navigation path screen show.
std::array<std::string, 2> NaviPathRows() {
  Device device;
  device.Write("GPSdata/config.qmv", Record(kCalibrated));
  Child launcher(device, "rows");
  launcher.Send("wait 250\ntap-layer Setting\nwait 250\ntap-layer NaviPath\nwait 300");
  std::array<std::string, 2> rows{PlaceOfText(launcher, "Navi"), PlaceOfText(launcher, "Other.exe")};
  launcher.Quit();
  return rows;
}

int SpawnAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test run kills a hundred launchers (about 20 s); KELO_KILLS=1000 gives
// the long loop, run by hand.
int KillsWanted() {
  if (const char* n = std::getenv("KELO_KILLS")) return std::max(1, std::atoi(n));
  return 100;
}

// SIGKILL at a random moment, over and over, while the launcher saves: the
// volume screen stepped and confirmed (config.qmv, .kelo/volume), language
// codes from another process (config.qmv), the navigation path screen
// choosing one program and the other (NaviPath.txt), and what every start
// writes (the applied volume and time zone, the clock). Each save's writes are held a
// few milliseconds so that kills land inside them often. After every kill
// each settings file holds one whole value, and the next start clears the
// temporaries the cut left.
TEST(PowerCut, KillNineDuringSavesLeavesEverySettingsFileWhole) {
  const int kills = KillsWanted();
  const int maxRuns = kills + kills / 2;  // runs whose script fell out of step do not count
  constexpr int kWorkers = 8;  // devices side by side: the launchers mostly wait
  int runs = 0, killed = 0, inFlight = 0;
  std::atomic<int> midSave{0}, outOfStep{0}, changedConfig{0}, changedNavi{0};
  std::mutex mutex;
  // A run is started while the kills so far and those under way fall short.
  auto claim = [&](int* run) {
    std::lock_guard lock(mutex);
    if (killed + inFlight >= kills || runs >= maxRuns) return false;
    *run = runs++;
    ++inFlight;
    return true;
  };
  Verdict verdict;
  std::vector<std::string> early;
  const auto started = Clock::now();
  const std::array<std::string, 2> rows = NaviPathRows();
  ASSERT_FALSE(rows[0].empty() || rows[1].empty()) << "the navigation path screen shows no rows";
  auto worker = [&](int id) {
    Device device;
    const std::string initial = Record(kCalibrated);
    device.Write("GPSdata/config.qmv", initial);
    device.Write("GPSdata/NaviPath.txt", kNaviExe);
    const fs::path volumeScript = device.Root().parent_path() / "volume.script";
    const fs::path naviScript = device.Root().parent_path() / "navipath.script";
    std::ofstream(volumeScript) << VolumeScript();
    std::ofstream(naviScript) << NaviPathScript(rows);
    std::mt19937 random(static_cast<unsigned>(id * 7919 + 17));
    for (int run = 0; claim(&run);) {
      // Three kinds of runs: the volume screen, language codes, the navigation path screen.
      const int kind = run % 3;
      const bool language = kind == 1;
      const std::string script = kind == 0 ? volumeScript.string() : kind == 2 ? naviScript.string() : "-";
      const std::string configBefore = device.Read("GPSdata/config.qmv"), naviBefore = device.Read("GPSdata/NaviPath.txt");
      std::set<std::string> leftBefore = device.TemporaryNames("GPSdata");
      leftBefore.merge(device.TemporaryNames(".kelo"));
      Child launcher(device, "run", SlowWrites("config.qmv,NaviPath.txt,volume,timezone,clock-offset", "1-20"),
                     script);
      std::atomic<bool> stop{false};
      std::thread codes;
      if (language) {
        codes = std::thread([&] {
          std::mt19937 r(static_cast<unsigned>(run));
          while (!stop) {
            SpawnAndWait({Bin("tools/kelo-event"), "--device-root", device.Root().string(), "set", "NotifyArmEvent",
                          std::to_string(r() % 24)});
            std::this_thread::sleep_for(15ms);
          }
        });
      }
      // Each kind's saves begin a while after the start (its screens open first).
      static constexpr unsigned kWindowMs[] = {2500, 1500, 4500};
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % kWindowMs[kind]));
      const bool byKill = launcher.Kill();
      stop = true;
      if (codes.joinable()) codes.join();
      std::set<std::string> left = device.TemporaryNames("GPSdata");
      left.merge(device.TemporaryNames(".kelo"));
      int temporaries = 0;  // made by this run: its kill cut a save
      for (const std::string& name : left) temporaries += leftBefore.count(name) ? 0 : 1;
      std::lock_guard lock(mutex);
      --inFlight;
      if (byKill) {
        ++killed;
      } else if (WIFEXITED(launcher.Status()) && WEXITSTATUS(launcher.Status()) == 3) {
        // A screen took longer to open than its script waited: a failed
        // script line ends the launcher. Not a kill, not a fault.
        ++outOfStep;
      } else {
        early.push_back("run " + std::to_string(run) + " ended with status " + std::to_string(launcher.Status()) +
                        ": " + launcher.Err());
      }
      if (temporaries > 0) ++midSave;
      if (device.Read("GPSdata/config.qmv") != configBefore) ++changedConfig;
      if (device.Read("GPSdata/NaviPath.txt") != naviBefore) ++changedNavi;
      CheckFiles(device, initial, &verdict, "run " + std::to_string(run));
      // The next start clears what the cut left: they never pile up.
      if (device.Temporaries("GPSdata") > 1 || device.Temporaries(".kelo") > 2)
        verdict.bad.push_back("run " + std::to_string(run) + ": temporaries pile up");
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back(worker, i);
  for (std::thread& t : workers) t.join();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  std::printf("kill -9 loop: %d runs, %d ended by SIGKILL (%d of them inside a save, a temporary left), "
              "%d ended by a script out of step, %zu otherwise; config.qmv changed in %d runs, NaviPath.txt in %d; "
              "%zu bad files; %lld s\n",
              runs, killed, midSave.load(), outOfStep.load(), early.size(), changedConfig.load(), changedNavi.load(),
              verdict.bad.size(), static_cast<long long>(seconds));
  EXPECT_EQ(killed, kills);
  EXPECT_TRUE(early.empty()) << early.size() << " runs ended on their own; the first: " << early.front();
  EXPECT_TRUE(verdict.bad.empty()) << verdict.bad.size() << " bad; the first: " << verdict.bad.front();
}

}  // namespace
