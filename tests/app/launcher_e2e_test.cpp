// The real launcher, headless, on a temporary device with the built skin and
// the demo navigation program, driven line by line through its script input
// while the test acts as the device's other processes: it kills and watches
// the navigation program, pulls the SD card, sets named events with
// kelo-event and posts window messages with kelo-wnd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/device_root.h"
#include "platform/os/events.h"
#include "platform/display/touch_calibration.h"
#include "platform/window/window.h"
#include "tests/app/scripted_launcher.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using e2e::Bin;
using e2e::ReadFile;
using e2e::WaitFor;

int Shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A device with the built skin, the demo navigation program as
// \StorageCard\Navi\Navi.exe, and a settings record with the given flags.
class Device {
 public:
  explicit Device(uint8_t flags, const std::string& naviPath = "\\StorageCard\\Navi\\Navi.exe") {
    // The navigation program opens its own display: headless like the launcher.
    e2e::LayOutDevice(m_root, "display=headless\n");
    std::string record(20, '\0');
    record[0] = static_cast<char>(flags);
    record[10] = record[11] = 10;
    m_root.Write("NFlash/APP/config.qmv", record);
    m_root.Write("NFlash/APP/NaviPath.txt", naviPath);
    e2e::DemoProgram(m_root, "StorageCard/Navi/Navi.exe");
  }
  const fs::path& Root() const { return m_root.root(); }
  void Write(const std::string& rel, const std::string& bytes) const { m_root.Write(rel, bytes); }
  uint8_t SettingsByte(int i) const { return static_cast<uint8_t>(ReadFile(Root() / "GPSdata/config.qmv").at(i)); }
  int Tool(const std::string& tool, const std::string& args) const {
    return Shell(Bin("tools/" + tool) + " --device-root " + Root().string() + " " + args + " >/dev/null 2>&1");
  }

 private:
  testing_support::TempRoot m_root;
};

// The launcher with its script on standard input.
class Launcher : public e2e::ScriptedLauncher {
 public:
  explicit Launcher(const Device& device)
      : ScriptedLauncher(device.Root(), device.Root().parent_path() / "run"), m_start(Clock::now()) {}
  ~Launcher() {
    Quit();
    for (int pid : NaviPids()) ::kill(pid, SIGKILL);  // the device's program outlives the launcher
  }

  int Count(const std::string& text) const {
    const std::string err = Err();
    int n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  }
  bool WaitTrace(const std::string& text, int count = 1, std::chrono::milliseconds limit = 10s) const {
    return WaitFor([&] { return Count(text) >= count; }, limit);
  }
  // Navigation programs started, by the launcher's trace.
  std::vector<int> NaviPids() const {
    std::vector<int> pids;
    const std::string err = Err();
    const std::string mark = "(process ";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
      const int pid = std::atoi(err.c_str() + at + mark.size());
      if (pid > 0) pids.push_back(pid);
    }
    return pids;
  }
  Clock::time_point Started() const { return m_start; }

 private:
  Clock::time_point m_start;
};

// The topmost window of the device's processes, by class.
std::u16string TopClass() {
  std::u16string top;
  platform::EnumWindows([&](platform::HWND w) {
    top = platform::GetClassName(w);
    return false;
  });
  return top;
}
platform::HWND WindowOfClass(const char16_t* cls) { return platform::FindWindow(cls, nullptr); }

constexpr uint8_t kCalibrated = 0x02;
constexpr uint8_t kAutoRunNavi = 0x01;

TEST(LauncherEndToEnd, NaviStartsTheProgramBringsItBackAndStartsItAgainAfterItDied) {
  Device device(kCalibrated);
  Launcher launcher(device);
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync());

  // First press: the program starts and the loading box stays three seconds.
  const auto tap = Clock::now();
  launcher.Send("tap-layer Navi");
  launcher.Send("expect-screen CVnMsgBoxDlg");
  launcher.Send("wait 1000");
  launcher.Send("expect-screen CVnMsgBoxDlg");
  launcher.Send("wait 2500");
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(WaitFor([] { return WindowOfClass(u"KeloNaviDemo") != nullptr; })) << launcher.Err();
  std::printf("Navi tap to the program's window: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tap).count()));
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  const auto pids = launcher.NaviPids();
  ASSERT_EQ(pids.size(), 1u) << launcher.Err();

  // The program's button hands the screen back to the launcher; Navi again
  // only brings the running program to the front.
  platform::SetForegroundWindow(WindowOfClass(u"KeloWnd"));
  ASSERT_TRUE(WaitFor([] { return TopClass() == u"KeloWnd"; }));
  launcher.Send("tap-layer Navi");
  ASSERT_TRUE(launcher.Sync());
  EXPECT_TRUE(WaitFor([] { return TopClass() == u"KeloNaviDemo"; }));
  EXPECT_EQ(launcher.Count("started the navigation program"), 1);

  // The program dies: the flag clears at once, and Navi starts it again.
  const auto killed = Clock::now();
  ::kill(pids[0], SIGKILL);
  ASSERT_TRUE(launcher.WaitTrace("the navigation program has ended"));
  std::printf("program killed to running flag cleared: %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
  launcher.Send("tap-layer Navi");
  launcher.Send("expect-screen CVnMsgBoxDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  EXPECT_TRUE(launcher.WaitTrace("started the navigation program", 2));
  EXPECT_EQ(launcher.Quit(), 0) << launcher.Err();
}

// Auto-start at boot: a present program starts without a touch; a missing
// one is tried five times about a second apart, then given up.
TEST(LauncherEndToEnd, AutoRunNaviAtBoot) {
  {
    Device device(kCalibrated | kAutoRunNavi);
    Launcher launcher(device);
    EXPECT_TRUE(launcher.WaitTrace("started the navigation program")) << launcher.Err();
    EXPECT_EQ(launcher.Quit(), 0);
  }
  Device device(kCalibrated | kAutoRunNavi, "\\StorageCard\\Navi\\Missing.exe");
  Launcher launcher(device);
  ASSERT_TRUE(launcher.WaitTrace("gave up after 5 tries", 1, 15s)) << launcher.Err();
  const auto took = Clock::now() - launcher.Started();
  EXPECT_EQ(launcher.Count("is missing"), 5);
  EXPECT_GE(took, 4s);
  EXPECT_EQ(launcher.Quit(), 0);
}

// The card vanishes under the running program: reset, exit code 75, after the
// sixth failed check.
TEST(LauncherEndToEnd, SdCardGoneUnderTheProgramResetsTheDevice) {
  Device device(kCalibrated);
  Launcher launcher(device);
  launcher.Send("tap-layer Navi");
  ASSERT_TRUE(launcher.Sync());
  ASSERT_TRUE(launcher.WaitTrace("started the navigation program")) << launcher.Err();
  std::this_thread::sleep_for(1500ms);  // a few good checks first
  const auto pulled = Clock::now();
  fs::rename(device.Root() / "StorageCard", device.Root() / "StorageCard.out");
  EXPECT_EQ(launcher.Wait(), 75) << launcher.Err();
  const auto took = Clock::now() - pulled;
  std::printf("card pulled to reset: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 12s);
  EXPECT_NE(ReadFile(device.Root() / ".kelo/power-reset").find("0x00800000 0x00001000"), std::string::npos);
}

// Other processes: a language code, a start request and launcher messages.
TEST(LauncherEndToEnd, EventsAndMessagesFromOtherProcesses) {
  Device device(kCalibrated);
  Launcher launcher(device);
  launcher.Send("tap-layer Setting");
  launcher.Send("expect-screen CSettingDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();

  // Language code 16: language 2, saved, and the settings menu closed.
  ASSERT_EQ(device.Tool("kelo-event", "set NotifyArmEvent 16"), 0);
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  EXPECT_EQ(device.SettingsByte(12), 2);

  // Two settings menus opened from outside, one Home closes both.
  ASSERT_EQ(device.Tool("kelo-wnd", "post KeloWnd 4028"), 0);
  launcher.Send("expect-screen CSettingDlg");
  ASSERT_TRUE(launcher.Sync());
  ASSERT_EQ(device.Tool("kelo-wnd", "post KeloWnd 4028 7 -3"), 0);  // odd parameters change nothing
  launcher.Send("wait 300");
  launcher.Send("dump");
  ASSERT_TRUE(launcher.Sync());
  const std::string out = launcher.Out();
  int menus = 0;
  for (size_t at = out.find("0\tCSettingDlg"); at != std::string::npos; at = out.find("0\tCSettingDlg", at + 1))
    ++menus;
  EXPECT_EQ(menus, 2);
  ASSERT_EQ(device.Tool("kelo-wnd", "post KeloWnd 4024"), 0);
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  // The navigation path screen is asked for from the home screen: nothing.
  // Home by message leaves the menu's screen number; back from a menu the
  // home screen opened, the home screen is in front by number too.
  launcher.Send("tap-layer Setting");
  launcher.Send("expect-screen CSettingDlg");
  launcher.Send("wait 100");
  launcher.Send("tap-layer Home");
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  ASSERT_EQ(device.Tool("kelo-wnd", "post KeloWnd 4027"), 0);
  launcher.Send("wait 200");
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();

  // A start request, then a calibration request, each served once.
  ASSERT_EQ(device.Tool("kelo-event", "set START_RunNavi"), 0);
  ASSERT_TRUE(launcher.WaitTrace("started the navigation program")) << launcher.Err();
  ASSERT_EQ(device.Tool("kelo-event", "set START_TouchCali"), 0);
  launcher.Send("expect-screen CTouchCaliDlg");
  launcher.Send("wait 250");  // it fades in
  for (platform::POINT p : platform::TouchCalibrationTargets(480, 272))
    launcher.Send("tap " + std::to_string(p.x) + " " + std::to_string(p.y));
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  EXPECT_EQ(ReadFile(device.Root() / ".kelo/pointercal"), "65536 0 0 0 65536 0 65536\n");
  EXPECT_EQ(launcher.Quit(), 0) << launcher.Err();
}

// First boot calibrates before the home screen and records it; power going
// off during the calibration ("CALI_OFF_ACC" data 2) records nothing.
TEST(LauncherEndToEnd, FirstBootCalibration) {
  for (bool powerOff : {false, true}) {
    SCOPED_TRACE(powerOff ? "power off during calibration" : "normal");
    Device device(0);
    // Another process of the device owns the accessory power event.
    platform::Event acc = platform::Event::Create(u"CALI_OFF_ACC", false, false);
    Launcher launcher(device);
    // The calibration is the skin's screen, before the home screen.
    launcher.Send("expect-screen CTouchCaliDlg");
    launcher.Send("wait 250");
    launcher.Send("dump");
    ASSERT_TRUE(launcher.Sync()) << launcher.Err();
    EXPECT_EQ(launcher.Out().find("0\tCMainDlg\t"), std::string::npos) << launcher.Out();
    if (powerOff) {
      acc.SetData(2);
      acc.Set();
      std::this_thread::sleep_for(200ms);
    }
    for (platform::POINT p : platform::TouchCalibrationTargets(480, 272))
      launcher.Send("tap " + std::to_string(p.x) + " " + std::to_string(p.y));
    launcher.Send("expect-screen CMainDlg");
    ASSERT_TRUE(launcher.Sync()) << launcher.Err();
    EXPECT_EQ(launcher.Quit(), 0);
    EXPECT_EQ(device.SettingsByte(0) & kCalibrated, powerOff ? 0 : kCalibrated);
    EXPECT_EQ(ReadFile(device.Root() / ".kelo/pointercal"), "65536 0 0 0 65536 0 65536\n");
  }
}

// "NotifyDvdEvent", owned by another process: 3 when the launcher is up, 1
// only once the device clock shows 2009 or later, 0 for Home on the home screen.
TEST(LauncherEndToEnd, NotifyDvdEventFollowsStartClockAndHome) {
  Device device(kCalibrated);
  const auto hostMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const long long mid2007Ms = 1180656000000LL;  // 2007-06-01 00:00 UTC
  fs::create_directories(device.Root() / ".kelo");
  std::ofstream(device.Root() / ".kelo/clock-offset") << (mid2007Ms - hostMs) << "\n";
  platform::Event dvd = platform::Event::Create(u"NotifyDvdEvent", false, false);
  Launcher launcher(device);
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync());
  EXPECT_EQ(dvd.GetData(), 3u);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(dvd.GetData(), 3u);  // still 2007
  std::ofstream(device.Root() / ".kelo/clock-offset") << "0\n";
  EXPECT_TRUE(WaitFor([&] { return dvd.GetData() == 1u; }, 5s));
  launcher.Send("tap-layer Home");
  ASSERT_TRUE(launcher.Sync());
  EXPECT_TRUE(WaitFor([&] { return dvd.GetData() == 0u; }, 5s));
  EXPECT_EQ(launcher.Quit(), 0);
}

// The navigation path screen and the map update asked for by other processes:
// 4027 over the settings menu opens the navigation path screen, 4029 the map
// update; Quit closes each and the menu is in front again.
TEST(LauncherEndToEnd, OtherProcessesOpenTheNavigationPathAndTheMapUpdate) {
  Device device(kCalibrated);
  Launcher launcher(device);
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync());
  ASSERT_EQ(device.Tool("kelo-wnd", "post KeloWnd 4028"), 0);
  launcher.Send("expect-screen CSettingDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  for (const char* message : {"4027", "4029"}) {
    SCOPED_TRACE(message);
    ASSERT_EQ(device.Tool("kelo-wnd", std::string("post KeloWnd ") + message), 0);
    launcher.Send(std::string("expect-screen ") + (message == std::string("4027") ? "CNaviPathDlg" : "CMapUpdateDlg"));
    launcher.Send("wait 100");
    launcher.Send("tap-layer Quit");
    launcher.Send("expect-screen CSettingDlg");
    ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  }
  EXPECT_EQ(launcher.Quit(), 0) << launcher.Err();
}

// A dump's line of the layer (its last one so far), for the text it shows.
std::string DumpLine(const std::string& out, const std::string& layer) {
  const std::string mark = "\t" + layer + "\t";
  const size_t at = out.rfind(mark);
  if (at == std::string::npos) return "(no layer " + layer + ")";
  const size_t begin = out.rfind('\n', at) + 1, end = out.find('\n', at);
  return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Navi with a program that is not there, that cannot run, or that ends while
// the loading box is up: a box says which, with the program's path (and its
// exit code), and stays until OK; a program that was not started leads on to
// the navigation path screen.
TEST(LauncherEndToEnd, NaviSaysWhyTheProgramDidNotStart) {
  struct Case {
    const char* name;
    const char* path;
    const char* says;
    const char* next;
  };
  const Case cases[] = {
      {"missing", "\\StorageCard\\Navi\\Gone.exe", "Navigation program not found: \\StorageCard\\Navi\\Gone.exe",
       "CNaviPathDlg"},
      {"not a program", "\\StorageCard\\Navi\\Plain.exe",
       "Navigation program cannot be started: \\StorageCard\\Navi\\Plain.exe", "CNaviPathDlg"},
      {"ends at once", "\\StorageCard\\Navi\\Quits.exe",
       "Navigation program ended at once: \\StorageCard\\Navi\\Quits.exe Exit code 3", "CMainDlg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device(kCalibrated, c.path);
    device.Write("StorageCard/Navi/Plain.exe", "not a program");
    device.Write("StorageCard/Navi/Quits.exe", "#!/bin/sh\nexit 3\n");
    fs::permissions(device.Root() / "StorageCard/Navi/Quits.exe", fs::perms::owner_exec, fs::perm_options::add);
    Launcher launcher(device);
    launcher.Send("expect-screen CMainDlg");
    launcher.Send("tap-layer Navi");
    launcher.Send("expect-screen CMapMsgBoxDlg");
    launcher.Send("wait 500");
    launcher.Send("expect-screen CMapMsgBoxDlg");
    launcher.Send("dump");
    ASSERT_TRUE(launcher.Sync()) << launcher.Err();
    EXPECT_NE(DumpLine(launcher.Out(), "BackGound").find(c.says), std::string::npos) << launcher.Out();
    launcher.Send("tap-layer OK");
    launcher.Send(std::string("expect-screen ") + c.next);
    ASSERT_TRUE(launcher.Sync()) << launcher.Err();
    EXPECT_EQ(launcher.Quit(), 0) << launcher.Err();
  }
}

// A USB stick with a map folder arriving while the home screen is up is
// offered, and "Update" opens the map update; the settings menu's "Map
// update" entry opens it too.
TEST(LauncherEndToEnd, TheMapUpdateIsOfferedAndInTheSettingsMenu) {
  Device device(kCalibrated);
  device.Write("USB.out/Navi/map.dat", "maps");
  Launcher launcher(device);
  launcher.Send("expect-screen CMainDlg");
  launcher.Send("wait 300");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  fs::rename(device.Root() / "USB.out", device.Root() / "USB");
  ASSERT_TRUE(launcher.WaitTrace("map folder \\USB\\Navi arrived")) << launcher.Err();
  launcher.Send("expect-screen CAskMapUpdateDlg");
  launcher.Send("wait 250");
  launcher.Send("tap-layer Update");
  launcher.Send("expect-screen CMapUpdateDlg");
  launcher.Send("wait 250");
  launcher.Send("tap-layer Quit");
  launcher.Send("expect-screen CMainDlg");
  launcher.Send("wait 250");
  launcher.Send("tap-layer Setting");
  launcher.Send("expect-screen CSettingDlg");
  launcher.Send("wait 250");
  launcher.Send("tap-layer Maps");
  launcher.Send("expect-screen CMapUpdateDlg");
  launcher.Send("wait 250");
  launcher.Send("tap-layer Quit");
  launcher.Send("expect-screen CSettingDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  EXPECT_EQ(launcher.Quit(), 0) << launcher.Err();
}

// A process's parent and state letter, from /proc; state 0 when it is gone.
struct ProcInfo {
  int parent = 0;
  char state = 0;
  std::string name;
};
ProcInfo Proc(int pid) {
  ProcInfo info;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) return info;
  info.name = stat.substr(open + 1, close - open - 1);
  info.state = stat[close + 2];
  info.parent = std::atoi(stat.c_str() + close + 4);
  return info;
}
// Navigation programs running as children of a process.
int NaviChildren(int parent) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    const ProcInfo p = Proc(pid);
    if (p.parent == parent && p.name == "kelo-navi-demo" && p.state != 'Z') ++n;
  }
  return n;
}

// One navigation program at most: a start request from another process while
// it runs brings it to the front and starts nothing; its end clears the
// running flag, so Navi starts it again; the factory program, started and
// forgotten, leaves no zombie once it ends.
TEST(LauncherEndToEnd, OneNavigationProgramAndNoZombies) {
  Device device(kCalibrated);
  Launcher launcher(device);
  launcher.Send("tap-layer Navi");
  ASSERT_TRUE(launcher.Sync());
  ASSERT_TRUE(launcher.WaitTrace("started the navigation program")) << launcher.Err();
  ASSERT_TRUE(WaitFor([] { return WindowOfClass(u"KeloNaviDemo") != nullptr; })) << launcher.Err();
  const int navi = launcher.NaviPids().at(0);
  const int launcherPid = Proc(navi).parent;
  ASSERT_GT(launcherPid, 1);

  platform::SetForegroundWindow(WindowOfClass(u"KeloWnd"));
  ASSERT_TRUE(WaitFor([] { return TopClass() == u"KeloWnd"; }));
  ASSERT_EQ(device.Tool("kelo-event", "set START_RunNavi"), 0);
  EXPECT_TRUE(WaitFor([] { return TopClass() == u"KeloNaviDemo"; }));
  EXPECT_TRUE(launcher.WaitTrace("runs already")) << launcher.Err();
  std::this_thread::sleep_for(500ms);  // a second copy would be up by now
  EXPECT_EQ(launcher.Count("started the navigation program"), 1) << launcher.Err();
  EXPECT_EQ(NaviChildren(launcherPid), 1);
  for (int pid : launcher.NaviPids())
    if (pid != navi) ::kill(pid, SIGKILL);

  // The one copy dies (once its loading box has closed: an end while the box
  // is up is a failed start, said in a box of its own): the flag clears, and
  // Navi starts a new one.
  launcher.Send("wait 3500");
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  ::kill(navi, SIGKILL);
  ASSERT_TRUE(launcher.WaitTrace("the navigation program has ended")) << launcher.Err();
  launcher.Send("tap-layer Navi");
  ASSERT_TRUE(launcher.WaitTrace("started the navigation program", 2)) << launcher.Err();
  EXPECT_TRUE(WaitFor([&] { return NaviChildren(launcherPid) == 1; }));
  launcher.Send("wait 3500");
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  ::kill(launcher.NaviPids().at(1), SIGKILL);
  ASSERT_TRUE(launcher.WaitTrace("the navigation program has ended", 2)) << launcher.Err();

  // The configured program is gone; the factory program stands in, untracked.
  std::ofstream(device.Root() / "GPSdata/NaviPath.txt") << "\\StorageCard\\Navi\\Gone.exe";
  std::ofstream(device.Root() / "StorageCard/qmv_factory_gps.exe") << "#!/bin/sh\nexit 0\n";
  fs::permissions(device.Root() / "StorageCard/qmv_factory_gps.exe", fs::perms::owner_all);
  launcher.Send("tap-layer Navi");
  ASSERT_TRUE(launcher.WaitTrace("started the factory program")) << launcher.Err();
  const std::string err = launcher.Err();
  const size_t at = err.find("started the factory program (process ");
  const int factory = std::atoi(err.c_str() + at + std::string("started the factory program (process ").size());
  ASSERT_GT(factory, 1);
  EXPECT_TRUE(WaitFor([&] { return Proc(factory).state == 0; }, 5s))
      << "the factory program's state: " << Proc(factory).state;
  EXPECT_EQ(launcher.Quit(), 0) << launcher.Err();
}

}  // namespace
