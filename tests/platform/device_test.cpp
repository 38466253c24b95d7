// Device controls: calendar conversion, the simulator's state files and the recording device.
#include "platform/controls/device_controls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/controls/device_recording_backend.h"
#include "platform/os/error.h"
#include "tests/platform/temp_root.h"
#include "tests/platform/wave_file.h"

namespace fs = std::filesystem;
using namespace platform;
using testing_support::TempRoot;
using testing_support::MakeWave;
using testing_support::Samples16;

namespace {

// Each case is converted both ways, milliseconds since the epoch to calendar fields and back; the
// third field is the weekday, so 0 ms lands on Thursday (4), 1204243200000 on the leap day 29 Feb
// 2008, and -1 on the last millisecond of 1969.
TEST(SystemTimeConversion, CalendarAndWeekday) {
  struct Case {
    int64_t ms;
    SystemTime t;
  } cases[] = {
      {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {1181910645500, {2007, 6, 5, 15, 12, 30, 45, 500}},
      {1204243199999, {2008, 2, 4, 28, 23, 59, 59, 999}},
      {1204243200000, {2008, 2, 5, 29, 0, 0, 0, 0}},
      {-1, {1969, 12, 3, 31, 23, 59, 59, 999}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToSystemTime(c.ms), c.t) << c.ms;
    int64_t back = 0;
    ASSERT_TRUE(FromSystemTime(c.t, &back));
    EXPECT_EQ(back, c.ms);
  }
  int64_t ms;
  // Each of these must be refused: 29 February in 2007 (not a leap year), month 13, hour 24,
  // minute 60 and day 0.
  for (SystemTime bad : {SystemTime{2007, 2, 0, 29, 0, 0, 0, 0}, SystemTime{2007, 13, 0, 1, 0, 0, 0, 0},
                         SystemTime{2007, 1, 0, 1, 24, 0, 0, 0}, SystemTime{2007, 1, 0, 1, 0, 60, 0, 0},
                         SystemTime{2007, 1, 0, 0, 0, 0, 0, 0}})
    EXPECT_FALSE(FromSystemTime(bad, &ms)) << bad.wMonth << "/" << bad.wDay << " " << bad.wHour;
}

class SimulatorTest : public ::testing::Test {
 protected:
  TempRoot root;
  // Declared after root, so the temporary root exists before the simulator backend is created.
  std::unique_ptr<DeviceBackend> device = CreateDeviceBackend("simulator");
};

TEST_F(SimulatorTest, ClockRunsFromAStoredOffset) {
  // The weekday is passed as 0; the read-back below shows the simulator works it out itself.
  ASSERT_TRUE(device->SetSystemTime({2007, 6, 0, 15, 12, 30, 45, 0}));
  SystemTime now;
  ASSERT_TRUE(device->GetSystemTime(&now));
  EXPECT_EQ(now.wYear, 2007);
  EXPECT_EQ(now.wMonth, 6);
  EXPECT_EQ(now.wDay, 15);
  // 15 June 2007 is a Friday.
  EXPECT_EQ(now.wDayOfWeek, 5);
  EXPECT_EQ(now.wHour, 12);
  // A second simulator (another process of the device) sees the same clock.
  auto other = CreateDeviceBackend("simulator");
  SystemTime seen;
  ASSERT_TRUE(other->GetSystemTime(&seen));
  EXPECT_EQ(seen.wYear, 2007);
  // The clock offset is kept in this file, which is how the second simulator sees the same time.
  EXPECT_TRUE(fs::exists(root.root() / ".kelo/clock-offset"));
  // There is no 30 February, so setting it fails with an invalid-parameter error.
  EXPECT_FALSE(device->SetSystemTime({2007, 2, 0, 30, 0, 0, 0, 0}));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

  TimeZoneInformation tz;
  ASSERT_TRUE(device->GetTimeZoneInformation(&tz));
  EXPECT_EQ(tz.Bias, 0);
  tz.Bias = -345;  // UTC+5:45
  tz.StandardBias = 0;
  tz.DaylightBias = -60;
  tz.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
  std::u16string name = u"Nepal Standard Time";
  std::copy(name.begin(), name.end(), tz.StandardName);
  ASSERT_TRUE(device->SetTimeZoneInformation(tz));
  TimeZoneInformation back;
  ASSERT_TRUE(other->GetTimeZoneInformation(&back));
  EXPECT_EQ(back, tz);
  SystemTime local;
  ASSERT_TRUE(GetLocalTime(*other, &local));
  // 12:30 UTC plus 5:45 is 18:15, and the clock has kept running since it was set, so only a lower
  // bound on the minute can be checked.
  EXPECT_EQ(local.wHour, 18);
  EXPECT_GE(local.wMinute, 15);
}

TEST_F(SimulatorTest, VolumeBacklightAndSoundLeaveVisibleState) {
  ASSERT_TRUE(device->WaveOutSetVolume(0xBBBBBBBB));
  uint32_t v = 0;
  ASSERT_TRUE(device->WaveOutGetVolume(&v));
  EXPECT_EQ(v, 0xBBBBBBBBu);
  // The volume is stored as eight uppercase hex digits followed by a newline.
  EXPECT_EQ(root.Read(".kelo/volume"), "0xBBBBBBBB\n");

  // Only LPA2: opens as the backlight device; BKL1: reports file not found.
  EXPECT_EQ(device->OpenDevice(u"BKL1:", 3), nullptr);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  auto lpa = device->OpenDevice(u"LPA2:", 3);
  ASSERT_NE(lpa, nullptr);
  uint8_t in[2] = {7, 1}, out[2] = {0xAA, 0xAA};
  ASSERT_TRUE(lpa->IoControl(kIoctlBacklightSet, in, out, nullptr));
  EXPECT_EQ(root.Read(".kelo/backlight"), "7\n");
  // Any ioctl code other than the backlight set is refused.
  EXPECT_FALSE(lpa->IoControl(2, in, out, nullptr));

  root.Write("device.ini", "audio=none\n");
  root.Write("StorageCard/test.wav", MakeWave({}, Samples16({0, 100, 0})));
  // The device path is matched to StorageCard/test.wav regardless of case, and the file records it
  // exactly as it was passed.
  EXPECT_TRUE(device->PlaySound(u"\\storagecard\\TEST.wav", 0x20001));
  EXPECT_EQ(root.Read(".kelo/sound"), "\\storagecard\\TEST.wav\n");
  EXPECT_FALSE(device->PlaySound(u"\\StorageCard\\none.wav", 0));
}

TEST_F(SimulatorTest, BacklightDrivesASysfsDevice) {
  fs::path sysfs = root.root() / "sys-backlight";
  fs::create_directories(sysfs);
  std::ofstream(sysfs / "max_brightness") << "255\n";
  root.Write("device.ini", "backlight=" + sysfs.string() + "\n");
  struct Case {
    uint8_t level;
    const char* brightness;
  } cases[] = {{0, "0\n"}, {5, "127\n"}, {10, "255\n"}, {200, "255\n"}};
  auto lpa = device->OpenDevice(u"LPA2:", 3);
  ASSERT_NE(lpa, nullptr);
  for (const auto& c : cases) {
    uint8_t in[2] = {c.level, 1}, out[2];
    ASSERT_TRUE(lpa->IoControl(kIoctlBacklightSet, in, out, nullptr));
    std::ifstream b(sysfs / "brightness");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(b), {}), c.brightness) << int(c.level);
  }
  fs::remove(sysfs / "max_brightness");
  uint8_t in[2] = {3, 1}, out[2];
  // Without max_brightness there is no scale to use, so setting the level fails.
  EXPECT_FALSE(lpa->IoControl(kIoctlBacklightSet, in, out, nullptr));
}

TEST_F(SimulatorTest, PowerResetEndsTheProcessWithTheRestartCode) {
  // EXPECT_EXIT runs the call in a child process, so the state file it writes before exiting can
  // be checked afterwards from this process.
  EXPECT_EXIT(device->SetSystemPowerState(nullptr, kPowerStateReset, kPowerForce),
              ::testing::ExitedWithCode(kExitCodePowerReset), "");
  EXPECT_EQ(root.Read(".kelo/power-reset"), "null 0x00800000 0x00001000\n");
  // Other power states are recorded and return.
  EXPECT_EQ(device->SetSystemPowerState(u"suspend", 0x00200000, 0), 0u);
}

TEST(RecordingDevice, KeepsEveryCallWithItsArguments) {
  RecordingDevice rec;
  rec.WaveOutSetVolume(0x22222222);
  {
    auto f = rec.OpenDevice(u"LPA2:", 3);
    uint8_t in[2] = {4, 1}, out[2];
    EXPECT_TRUE(f->IoControl(kIoctlBacklightSet, in, out, nullptr));
  }
  rec.SetSystemPowerState(nullptr, kPowerStateReset, kPowerForce);
  rec.hasBacklightDriver = false;
  // With no backlight driver, the open fails but is still logged.
  EXPECT_EQ(rec.OpenDevice(u"LPA2:", 3), nullptr);
  EXPECT_EQ(rec.Calls(), (std::vector<std::string>{
                             "WaveOutSetVolume(0x22222222)",
                             "OpenDevice(LPA2:, 3)",
                             "DeviceIoControl(LPA2:, 1, in=[04 01], out=2)",
                             "CloseDevice(LPA2:)",
                             "SetSystemPowerState(null, 0x00800000, 0x00001000)",
                             "OpenDevice(LPA2:, 3)",
                         }));
  // The level is taken from the first input byte of the ioctl.
  EXPECT_EQ(rec.backlightLevel, 4);
}

TEST(DeviceFactory, NamesAndInstalledBackend) {
  EXPECT_STREQ(CreateDeviceBackend("simulator")->Name(), "simulator");
  EXPECT_STREQ(CreateDeviceBackend("recording")->Name(), "recording");
  EXPECT_EQ(CreateDeviceBackend("nonsense"), nullptr);
  // SetDevice returns the backend that was installed, so putting it back leaves the global device
  // as later tests expect.
  auto previous = SetDevice(CreateDeviceBackend("recording"));
  EXPECT_STREQ(Device().Name(), "recording");
  SetDevice(std::move(previous));
}

}  // namespace
