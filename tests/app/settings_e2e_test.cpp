// The settings screens in the real launcher, headless on a temporary device
// with the simulated device controls, driven through its script input: what
// they change is read from the device's own state (.kelo/), its settings
// files, and the launcher's next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "platform/draw/png.h"
#include "tests/app/scripted_launcher.h"
#include "tests/platform/temp_root.h"
#include "tests/platform/wave_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using e2e::Bin;
using e2e::ReadFile;
using e2e::WaitFor;

std::string Record(uint8_t volume, uint8_t brightness, uint8_t language, uint8_t zone) {
  std::string r(20, '\0');
  r[0] = 0x02;  // calibrated
  r[10] = static_cast<char>(volume);
  r[11] = static_cast<char>(brightness);
  r[12] = static_cast<char>(language);
  r[13] = static_cast<char>(zone);
  return r;
}

// A device with the built skin and the simulated controls.
class Device {
 public:
  Device() {
    e2e::LayOutDevice(m_root, "display=headless\ncontrols=simulator\nCOM3=.kelo/com3\n");
    m_root.Write("NFlash/APP/config.qmv", Record(7, 10, 0, 0));
    // The day look whatever the hour the test runs at; the night tests say otherwise.
    m_root.Write("GPSdata/display.ini", "mode=day\n");
  }
  const fs::path& Root() const { return m_root.root(); }
  std::string Read(const std::string& rel) const { return ReadFile(Root() / rel); }
  void Write(const std::string& rel, const std::string& bytes) const { m_root.Write(rel, bytes); }
  uint8_t SettingsByte(int i) const { return static_cast<uint8_t>(Read("GPSdata/config.qmv").at(i)); }

 private:
  testing_support::TempRoot m_root;
};

// The launcher with its script on standard input, one line at a time.
class Launcher : public e2e::ScriptedLauncher {
 public:
  explicit Launcher(const Device& device, const std::string& name = "run")
      : ScriptedLauncher(device.Root(), device.Root().parent_path() / name) {}
  // A screen's animation must end before the next touch counts.
  void Tap(const std::string& layer) {
    Send("wait 250");
    Send("tap-layer " + layer);
  }
  // The screens open now, bottom first, from a dump.
  std::vector<std::string> Screens() {
    const size_t from = Out().size();
    Send("dump");
    if (!Sync()) return {};
    std::vector<std::string> screens;
    static const std::regex screen(R"((?:^|\n)0\t(\w+)\t)");
    const std::string dump = Out().substr(from);
    for (std::sregex_iterator it(dump.begin(), dump.end(), screen), end; it != end; ++it) screens.push_back((*it)[1]);
    return screens;
  }
  // The text a layer shows, from a dump ("" when it shows none).
  std::string Text(const std::string& layer) {
    const size_t from = Out().size();
    Send("dump");
    if (!Sync()) return "(launcher ended)";
    const std::string dump = Out().substr(from);
    const std::regex line("\t" + layer + "(?:\t[^\t\n]*){6}\t([^\n]*)");
    std::smatch m;
    return std::regex_search(dump, m, line) ? m[1].str() : "(no layer)";
  }
};

int32_t ClockOffsetMs(const Device& d) {
  const std::string s = d.Read(".kelo/clock-offset");
  return s.empty() ? 0 : std::stoi(s);
}

// Each step of the bars reaches the simulated device at once; the settings
// file holds only what was confirmed. The time zone moves the device's bias
// while its UTC clock stays where it was.
TEST(SettingsEndToEnd, LevelsAndTheTimeZoneReachTheDevice) {
  Device device;
  Launcher launcher(device);
  launcher.Tap("Setting");
  launcher.Tap("Brightness");
  launcher.Tap("leftKey");
  launcher.Tap("leftKey");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  EXPECT_EQ(device.Read(".kelo/backlight"), "8\n");
  launcher.Tap("cancel");
  ASSERT_TRUE(launcher.Sync());
  EXPECT_EQ(device.Read(".kelo/backlight"), "10\n");
  launcher.Tap("leftKey");
  launcher.Tap("OK");
  launcher.Tap("Quit");
  launcher.Tap("Volume");
  launcher.Tap("leftKey");
  ASSERT_TRUE(launcher.Sync());
  EXPECT_EQ(device.Read(".kelo/volume"), "0xBBBBBBBB\n");
  launcher.Tap("Quit");
  ASSERT_TRUE(launcher.Sync());
  EXPECT_EQ(device.Read(".kelo/volume"), "0xCCCCCCCC\n");
  EXPECT_EQ(device.SettingsByte(10), 7);
  EXPECT_EQ(device.SettingsByte(11), 9);

  launcher.Tap("Local");
  launcher.Tap("item3");  // zone 2, UTC-10:00: the list opens on zone 0
  launcher.Tap("confirm");
  launcher.Send("expect-screen CSettingDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  EXPECT_EQ(device.SettingsByte(13), 2);
  EXPECT_EQ(device.Read(".kelo/timezone").substr(0, 9), "bias=600\n");
  EXPECT_LT(std::abs(ClockOffsetMs(device)), 2000) << "the UTC clock moved";
  EXPECT_EQ(launcher.Quit(), 0) << launcher.Err();
}

// "Quit" on the second language page opens a settings menu above both pages;
// "Home" there closes all of them.
TEST(SettingsEndToEnd, QuitOnTheSecondLanguagePageOpensAMenuAboveThePages) {
  Device device;
  Launcher launcher(device);
  launcher.Tap("Setting");
  launcher.Tap("Language");
  launcher.Tap("NextPage");
  launcher.Tap("Quit");
  launcher.Send("expect-screen CSettingDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  EXPECT_EQ(launcher.Screens(), (std::vector<std::string>{"CMainDlg", "CSettingDlg", "CLanguageDlg", "CLanguageDlg2",
                                                           "CSettingDlg"}));
  launcher.Tap("Home");
  launcher.Send("expect-screen CMainDlg");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  EXPECT_EQ(launcher.Screens(), std::vector<std::string>{"CMainDlg"});
  EXPECT_EQ(launcher.Quit(), 0);
}

// The restore button asks first: Cancel (or a second tap where the button
// was) keeps everything; "Restore" resets the device (exit 75), and the next
// start reads the factory copies.
TEST(SettingsEndToEnd, FactoryRestoreAsksThenResetsAndTheNextStartReadsTheFactoryCopies) {
  Device device;
  device.Write("NFlash/APP/ORGconfig.qmv", Record(3, 4, 5, 27));
  device.Write("NFlash/APP/NaviPath.txt", "\\StorageCard\\Mine\\Mine.exe");
  device.Write("NFlash/APP/ORGNaviPath.txt", "\\StorageCard\\Factory\\Nav.exe");
  {
    Launcher launcher(device);
    launcher.Tap("Setting");
    launcher.Tap("Information");
    launcher.Send("expect-screen CInformationDlg");
    launcher.Tap("backpic2");
    launcher.Send("expect-screen CAskRestoreDlg");
    launcher.Send("wait 250");
    launcher.Send("tap 240 224");  // where the restore button lies, under the box
    launcher.Tap("Cancel");
    launcher.Send("expect-screen CInformationDlg");
    ASSERT_TRUE(launcher.Sync()) << launcher.Err();
    EXPECT_EQ(launcher.Screens(), (std::vector<std::string>{"CMainDlg", "CSettingDlg", "CInformationDlg"}));
    EXPECT_EQ(device.Read("GPSdata/config.qmv"), Record(7, 10, 0, 0));
    launcher.Tap("backpic2");
    launcher.Send("expect-screen CAskRestoreDlg");
    launcher.Tap("Restore");
    launcher.Send("wait 3000");
    EXPECT_EQ(launcher.Wait(), 75) << launcher.Err();
  }
  EXPECT_EQ(device.Read("GPSdata/config.qmv"), Record(3, 4, 5, 27));
  EXPECT_EQ(device.Read("GPSdata/NaviPath.txt"), "\\StorageCard\\Factory\\Nav.exe");
  Launcher again(device, "again");
  EXPECT_EQ(again.Quit(), 0);
  EXPECT_NE(again.Out().find("volume 3, brightness 4, language 5, time zone 27"), std::string::npos) << again.Out();
  EXPECT_NE(again.Out().find("navigation program: \\StorageCard\\Factory\\Nav.exe"), std::string::npos);
}

// The monitor on the simulated receiver: the fix comes through the real
// pseudo-terminal and shows; the factory test sound is traced headless.
TEST(SettingsEndToEnd, MonitorShowsTheSimulatedReceiversFix) {
  Device device;
  device.Write("StorageCard/qmv_factory_test.wav",
               testing_support::MakeWave({}, testing_support::Samples16(std::vector<int16_t>(800, 1000))));
  const std::string tool = Bin("tools/kelo-gpssim");
  const std::string rootArg = device.Root().string();
  const std::string route = std::string(KELO_SOURCE_DIR) + "/assets/gps/route.csv";
  char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("--device-root"), const_cast<char*>(rootArg.c_str()),
                  const_cast<char*>("--route"), const_cast<char*>(route.c_str()), const_cast<char*>("--acquire"),
                  const_cast<char*>("0"), nullptr};
  pid_t gpssim = 0;
  ASSERT_EQ(::posix_spawn(&gpssim, tool.c_str(), nullptr, nullptr, argv, environ), 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{gpssim};
  ASSERT_TRUE(WaitFor([&] { return fs::exists(device.Root() / ".kelo/com3"); }));
  Launcher launcher(device);
  launcher.Tap("Setting");
  launcher.Tap("Monitor");
  launcher.Tap("OpenGps");
  ASSERT_TRUE(launcher.Sync()) << launcher.Err();
  std::string date, longitude;
  EXPECT_TRUE(WaitFor([&] {
    date = launcher.Text("GPS_Date");
    return std::regex_match(date, std::regex(R"(20\d\d-\d\d-\d\d)"));
  })) << date << "\n" << launcher.Err();
  longitude = launcher.Text("GPS_Longitude");
  EXPECT_TRUE(std::regex_match(longitude, std::regex(R"([EW]  \d{3}\.\d{6})"))) << longitude;
  launcher.Tap("Quit");
  launcher.Tap("Information");
  launcher.Tap("factorytest");
  ASSERT_TRUE(launcher.Sync());
  EXPECT_TRUE(WaitFor([&] { return launcher.Err().find("FactorytestSound exist!") != std::string::npos; }));
  EXPECT_NE(launcher.Err().find("sound: \\StorageCard\\qmv_factory_test.wav"), std::string::npos) << launcher.Err();
  EXPECT_EQ(launcher.Quit(), 0);
}

// Milliseconds to add to the host's UTC clock for the device to show this UTC time.
int64_t OffsetTo(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  const int64_t target = static_cast<int64_t>(timegm(&t)) * 1000;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return target - now;
}

// The mean brightness (0..255) of the shot's pixels in a rectangle.
double Brightness(const fs::path& png, int x0, int y0, int x1, int y1) {
  platform::RgbaImage img;
  if (!platform::ReadPng(png, &img)) return -1;
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) sum += (img.At(x, y)[0] + img.At(x, y)[1] + img.At(x, y)[2]) / 3.0;
  return n ? sum / n : -1;
}

// A winter evening in Oslo (the last fix kept in display.ini): the launcher
// starts in the night look at the night level; the top bar shows the local
// time; Day on the brightness screen shows the day look and level at once,
// and leaving without OK brings the night back. At noon the same device
// starts by day and leaves the backlight alone.
TEST(DayNightEndToEnd, AWinterEveningInOsloStartsAtNight) {
  struct Case {
    int hour;  // UTC, 21 December 2024
    bool night;
    const char* clock;
  } cases[] = {{16, true, "17:00"}, {11, false, "12:00"}};
  double nightFrame = 0, dayFrame = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    Device device;
    device.Write("NFlash/APP/config.qmv", Record(7, 9, 0, 15));  // UTC+1
    device.Write("GPSdata/display.ini", "mode=auto\nnight_level=2\nposition=59.91390,10.75220\n");
    device.Write(".kelo/clock-offset", std::to_string(OffsetTo(2024, 12, 21, c.hour, 0) + 30000) + "\n");
    Launcher launcher(device);
    launcher.Send("expect-text Clock " + std::string(c.clock));
    const fs::path home = device.Root().parent_path() / (std::string("home-") + c.clock + ".png");
    launcher.Send("shot " + home.string());
    ASSERT_TRUE(launcher.Sync()) << launcher.Err();
    EXPECT_NE(launcher.Out().find(c.night ? "night now, look night.pack" : "day now, look res.pack"), std::string::npos)
        << launcher.Out();
    EXPECT_EQ(device.Read(".kelo/backlight"), c.night ? "2\n" : "");
    (c.night ? nightFrame : dayFrame) = Brightness(home, 0, 56, 480, 256);
    if (c.night) {
      launcher.Tap("Setting");
      launcher.Tap("Brightness");
      launcher.Tap("Day");
      const fs::path day = device.Root().parent_path() / "brightness-day.png";
      launcher.Send("wait 300");
      launcher.Send("shot " + day.string());
      ASSERT_TRUE(launcher.Sync()) << launcher.Err();
      EXPECT_EQ(device.Read(".kelo/backlight"), "9\n");
      launcher.Tap("Quit");
      ASSERT_TRUE(launcher.Sync()) << launcher.Err();
      EXPECT_EQ(device.Read(".kelo/backlight"), "2\n");
      EXPECT_NE(device.Read("GPSdata/display.ini").find("mode=auto"), std::string::npos);  // not kept without OK
    }
    EXPECT_EQ(launcher.Quit(), 0) << launcher.Err();
  }
  // The night look is darker than the day's over the same tiles.
  EXPECT_GT(nightFrame, 0);
  EXPECT_LT(nightFrame, dayFrame * 0.8);
}

}  // namespace
