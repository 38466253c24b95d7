// The launcher program run on a temporary device root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/device_root.h"
#include "platform/os/process.h"
#include "platform/window/window.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using testing_support::TempRoot;

namespace {

struct LauncherRun {
  int exitCode = -1;
  std::string out;
};

LauncherRun RunProgram(const std::string& program, const std::string& args) {
  std::string cmd = "bash -c \"" + std::string(KELO_BINARY_DIR) + "/" + program + " " + args + " 2>/dev/null\"";
  LauncherRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The launcher runs until it is told to quit: a script that quits at once.
LauncherRun RunLauncher(const std::string& args) {
  return RunProgram("app/launcher", "--display headless --script - " + args + " <<< quit");
}

std::string Record(uint8_t volume, uint8_t language, uint8_t zone) {
  std::string r(20, '\0');
  r[10] = static_cast<char>(volume);
  r[11] = 5;
  r[12] = static_cast<char>(language);
  r[13] = static_cast<char>(zone);
  return r;
}

TEST(Launcher, StartsFromTheShippedSettings) {
  struct Case {
    uint8_t language;
    const char* languageFile;
  } cases[] = {{7, "language file: language/lang7.ini\n"}, {12, "language file: language/lang12.ini\n"}};
  for (const auto& c : cases) {
    TempRoot root;
    fs::create_directories(root.root() / "GPSdata");
    root.Write("NFlash/APP/config.qmv", Record(6, c.language, 27));
    root.Write("NFlash/APP/NaviPath.txt", "\\StorageCard\\Navi\\Navi.exe");
    // By day (at night the night level is put on the backlight at start).
    root.Write("GPSdata/display.ini", "mode=day\n");
    LauncherRun r = RunLauncher("--device-root " + root.root().string());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(c.languageFile), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("navigation program: \\StorageCard\\Navi\\Navi.exe (name length 4)"), std::string::npos)
        << r.out;
    // Working copies made, volume and time zone reached the device.
    EXPECT_EQ(root.Read("GPSdata/config.qmv"), Record(6, c.language, 27));
    EXPECT_EQ(root.Read(".kelo/volume"), "0xBBBBBBBB\n");
    EXPECT_EQ(root.Read(".kelo/timezone").substr(0, 10), "bias=-480\n");
    EXPECT_FALSE(root.Exists(".kelo/backlight"));  // brightness is not applied at start
  }
}

TEST(Launcher, NoSettingsFileMeansDefaults) {
  TempRoot root;
  LauncherRun r = RunLauncher("--device-root=" + root.root().string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("volume 10, brightness 10, language 0, time zone 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("language file: language/lang0.ini"), std::string::npos) << r.out;
  EXPECT_EQ(root.Read(".kelo/volume"), "0xFFFFFFFF\n");
  EXPECT_EQ(root.Read(".kelo/timezone").substr(0, 9), "bias=720\n");
  EXPECT_FALSE(root.Exists("GPSdata"));
}

TEST(Launcher, CommandLine) {
  TempRoot root;
  struct Case {
    std::string args;
    int exitCode;
  } cases[] = {
      {"--help", 0},
      {"--device-root", 2},
      {"--bogus --device-root " + root.root().string(), 2},
      {"--device-root " + (root.root() / "missing").string(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RunLauncher(c.args).exitCode, c.exitCode) << c.args;
}

TEST(DemoDevice, LaidOutOnceAndStartsTheLauncher) {
  TempRoot temp;
  fs::path root = temp.root() / "demo";
  const std::string init = "init --device-root " + root.string();
  ASSERT_EQ(RunProgram("tools/kelo-device", init).exitCode, 0);
  for (const char* f : {"device.ini", "NFlash/APP/config.qmv", "NFlash/APP/ORGconfig.qmv", "NFlash/APP/Info.txt",
                        "NFlash/APP/NaviPath.txt", "NFlash/APP/ORGNaviPath.txt", "StorageCard/Navi/Navi.exe"})
    EXPECT_TRUE(fs::is_regular_file(root / f)) << f;
  EXPECT_EQ(fs::file_size(root / "NFlash/APP/config.qmv"), 20u);
  // Info.txt: product line ending in one line end, software line without.
  std::ifstream infoIn(root / "NFlash/APP/Info.txt", std::ios::binary);
  std::string info((std::istreambuf_iterator<char>(infoIn)), {});
  EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), 1);
  EXPECT_NE(info.back(), '\n');

  LauncherRun first = RunLauncher("--device-root " + root.string());
  ASSERT_EQ(first.exitCode, 0);
  EXPECT_NE(first.out.find("settings: read"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("navigation program: \\StorageCard\\Navi\\Navi.exe"), std::string::npos) << first.out;
  EXPECT_TRUE(fs::exists(root / "GPSdata/config.qmv"));

  // An existing device is left alone; --force lays it out as from the factory.
  std::ofstream(root / "NFlash/APP/config.qmv") << "changed";
  EXPECT_EQ(RunProgram("tools/kelo-device", init).exitCode, 1);
  EXPECT_EQ(fs::file_size(root / "NFlash/APP/config.qmv"), 7u);
  // The skin as built, this time: building it from its sources again would
  // show nothing more.
  EXPECT_EQ(RunProgram("tools/kelo-device", init + " --force --built-skin " + KELO_BINARY_DIR "/skin").exitCode, 0);
  EXPECT_EQ(fs::file_size(root / "NFlash/APP/config.qmv"), 20u);
  EXPECT_FALSE(fs::exists(root / "GPSdata/config.qmv"));
  EXPECT_FALSE(fs::exists(root / ".kelo"));
  EXPECT_EQ(RunProgram("tools/kelo-device", "bogus").exitCode, 2);

  // The demo navigation program runs until asked to end: by a signal, or by
  // closing its window from another process the way ./run does.
  ASSERT_TRUE(platform::SetDeviceRoot(root));
  for (bool byWindow : {false, true}) {
    SCOPED_TRACE(byWindow ? "window closed" : "terminated");
    auto navi = platform::Process::Start(u"\\StorageCard\\Navi\\Navi.exe");
    ASSERT_TRUE(navi.has_value());
    // Asked to end once it shows its window (a slow build takes a while to get there).
    for (int i = 0; i < 1000 && !platform::FindWindow(u"KeloNaviDemo", nullptr); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(navi->Wait(200));
    if (byWindow)
      EXPECT_EQ(RunProgram("tools/kelo-wnd", "--device-root " + root.string() + " post KeloNaviDemo 16").exitCode, 0);
    else
      ASSERT_TRUE(navi->Terminate());
    const bool ended = navi->Wait(10000);
    if (!ended) {
      // Left running it would hold the test's output open.
      navi->Terminate();
      navi->Wait(10000);
    }
    ASSERT_TRUE(ended);
    uint32_t code = 1;
    ASSERT_TRUE(navi->GetExitCode(&code));
    EXPECT_EQ(code, 0u);
    // The window of an ended program is gone before the next one starts.
    for (int i = 0; i < 1000 && platform::FindWindow(u"KeloNaviDemo", nullptr); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The X server under the simulator's window goes away: the launcher says so
// in one line and ends as when its window is closed, its threads stopped,
// rather than through Xlib's exit from inside a drawing call (which ended in
// std::terminate and a core).
TEST(Launcher, EndsCleanlyWhenItsDisplayGoesAway) {
  TempRoot temp;
  const fs::path root = temp.root() / "unit";
  ASSERT_EQ(
      RunProgram("tools/kelo-device", "init --built-skin " KELO_BINARY_DIR "/skin --device-root " + root.string()).exitCode,
      0);
  std::string record(20, '\0');
  record[0] = 0x02;  // calibrated: the home screen at once
  record[10] = 7;
  std::ofstream(root / "NFlash/APP/config.qmv", std::ios::binary | std::ios::trunc) << record;

  // An X server on a free display, which tells its number.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t x = ::fork();
  ASSERT_GE(x, 0);
  if (x == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";

  const fs::path err = temp.root() / "err.txt";
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    const std::string program = std::string(KELO_BINARY_DIR) + "/app/launcher";
    ::execl(program.c_str(), "launcher", "--device-root", root.c_str(), "--display", "sdl",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Its window up (in the device's table of windows), then the server gone.
  ASSERT_TRUE(platform::SetDeviceRoot(root));
  for (int i = 0; i < 400 && !platform::FindWindow(u"KeloWnd", nullptr); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(x, SIGTERM);
  ::waitpid(x, nullptr, 0);

  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 400 && done == 0; ++i) {
    done = ::waitpid(launcher, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (done == 0) {
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, &status, 0);
    FAIL() << "the launcher kept running without its display";
  }
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << text;
  EXPECT_NE(text.find("display sdl: the connection to :" + number + " was lost; ending\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("terminate called"), std::string::npos) << text;
}

// A skin the build made goes in as it is, when its packs open with the
// device's password; one packed with another password is refused.
TEST(DemoDevice, TakesABuiltSkinPackedWithItsPassword) {
  TempRoot temp;
  const fs::path root = temp.root() / "demo";
  const std::string init = "init --force --built-skin " + std::string(KELO_BINARY_DIR) + "/skin --device-root " +
                           root.string();
  ASSERT_EQ(RunProgram("tools/kelo-device", init).exitCode, 0);
  for (const char* f : {"NFlash/APP/Wnd.pack", "NFlash/APP/res.pack", "NFlash/APP/kelo.xml",
                        "NFlash/APP/language/lang0.ini", "StorageCard/Navi/Navi.exe"})
    EXPECT_TRUE(fs::is_regular_file(root / f)) << f;
  EXPECT_EQ(RunLauncher("--device-root " + root.string()).exitCode, 0);

  const fs::path other = temp.root() / "other";
  fs::create_directories(other / "items");
  std::ofstream(other / "items/a.txt") << "a";
  ASSERT_EQ(RunProgram("tools/kelo-pack", "--password 11111111 create " + (other / "Wnd.pack").string() + " " +
                                              (other / "items").string())
                .exitCode,
            0);
  fs::remove_all(other / "items");
  EXPECT_EQ(RunProgram("tools/kelo-device", "init --force --built-skin " + other.string() + " --device-root " +
                                                root.string())
                .exitCode,
            1);
}

}  // namespace
