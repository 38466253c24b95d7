// The board's device controls against fakes: a sysfs backlight folder, an
// ALSA configuration whose output is a file, a zone file the C library reads
// back, and reset commands. Where the board lacks a part the value is kept
// and one line says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/controls/board_controls.h"
#include "platform/controls/device_controls.h"
#include "platform/os/error.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using namespace platform;
using testing_support::TempRoot;

namespace {

class BoardTest : public ::testing::Test {
 protected:
  // The outside folder must exist before tests put their sysfs folder, ALSA configuration and zone
  // file in it.
  void SetUp() override { fs::create_directories(root.outside()); }
  // Every configuration starts with controls=board, followed by the keys that the test adds.
  void Ini(const std::string& lines) { root.Write("device.ini", "controls=board\n" + lines); }
  // Reads a host path as raw bytes, for files outside the root that root.Read cannot reach.
  std::string ReadHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Opens LPA2: and sends kIoctlBacklightSet with the level and a second byte of 1; it returns
  // false when the device does not open, otherwise the IoControl result, and the output bytes
  // start as 9 so nothing depends on them being zero.
  bool Backlight(DeviceBackend& d, uint8_t level) {
    auto lpa = d.OpenDevice(u"LPA2:", 3);
    if (!lpa) return false;
    const uint8_t in[2] = {level, 1};
    uint8_t out[2] = {9, 9};
    return lpa->IoControl(kIoctlBacklightSet, in, out, nullptr);
  }

  TempRoot root;
};

// The table expects level*max/10 rounded down but never 0 for a nonzero level: for max 7, level 1
// gives 0.7 and is raised to 1, and level 7 gives 4.9 and becomes 4. For max 255, level 5 gives
// 127.5 and becomes 127.
TEST_F(BoardTest, BacklightLevelsSpreadOverTheSysfsRange) {
  const fs::path sysfs = root.outside() / "sys/class/backlight/panel";
  fs::create_directories(sysfs);
  Ini("backlight=" + sysfs.string() + "\n");
  auto board = CreateDeviceBackend("board");
  ASSERT_NE(board, nullptr);
  EXPECT_STREQ(board->Name(), "board");
  struct Case {
    long max;
    std::vector<long> values;  // levels 0..10
  } cases[] = {
      {255, {0, 25, 51, 76, 102, 127, 153, 178, 204, 229, 255}},
      {7, {0, 1, 1, 2, 2, 3, 4, 4, 5, 6, 7}},
      {1, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // an on/off backlight: only 0 is off
      {4882, {0, 488, 976, 1464, 1952, 2441, 2929, 3417, 3905, 4393, 4882}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    // The board is created once, before this loop, so each case passes only if a backlight set
    // reads max_brightness again after it has been rewritten.
    std::ofstream(sysfs / "max_brightness") << c.max << "\n";
    for (uint8_t level = 0; level <= 10; ++level) {
      EXPECT_EQ(board::BacklightValue(level, c.max), c.values[level]);
      ASSERT_TRUE(Backlight(*board, level));
      EXPECT_EQ(ReadHost(sysfs / "brightness"), std::to_string(c.values[level]) + "\n") << int(level);
      // The level asked for, not the sysfs value, is what the board keeps in .kelo/backlight.
      EXPECT_EQ(root.Read(".kelo/backlight"), std::to_string(level) + "\n");
    }
    // Beyond the scale counts as its top.
    ASSERT_TRUE(Backlight(*board, 200));
    // Level 200 must write exactly max_brightness, the same as level 10.
    EXPECT_EQ(ReadHost(sysfs / "brightness"), std::to_string(c.max) + "\n");
  }
}

// When no folder is named, the set still succeeds. When the named folder has no max_brightness, it
// fails. Each case keeps level 4, prints one line, and creates no brightness file.
TEST_F(BoardTest, ABoardWithoutItsBacklightKeepsTheLevelAndSaysSo) {
  const fs::path sysfs = root.outside() / "no-max";
  fs::create_directories(sysfs);
  struct Case {
    const char* name;
    std::string ini;
    bool result;
    std::string err;
  } cases[] = {
      {"no folder named", "", true, "backlight: device.ini names no backlight folder; level 4 kept only\n"},
      {"folder without max_brightness", "backlight=" + sysfs.string() + "\n", false,
       "backlight " + sysfs.string() + ": no readable max_brightness; level 4 kept only\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ini(c.ini);
    auto board = CreateDeviceBackend("board");
    // The kept level is removed first, so that the check below proves this case wrote it and not
    // the case before.
    fs::remove(root.root() / ".kelo/backlight");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Backlight(*board, 4), c.result);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(root.Read(".kelo/backlight"), "4\n");
    EXPECT_FALSE(fs::exists(sysfs / "brightness"));
  }
  // Other drivers are not there on a board either.
  auto board = CreateDeviceBackend("board");
  // Only the board's own devices open; any other name, such as COM9:, gives null.
  EXPECT_EQ(board->OpenDevice(u"COM9:", 3), nullptr);
}

TEST(BoardMixerTest, VolumeChannelsSpreadOverTheMixerRange) {
  struct Case {
    uint32_t channel;
    long min, max, value;
  } cases[] = {
      {0, 0, 255, 0},         {0xFFFF, 0, 255, 255},     {0xBBBB, 0, 255, 187},  {0x8000, 0, 100, 50},
      {0x7FFF, 0, 100, 50},   {0, -10239, 400, -10239},  {0xFFFF, -10239, 400, 400},
      {0x1FFFF, 0, 31, 31},  // only the low 16 bits are a channel
  };
  // A 16-bit channel maps onto [min, max] rounded to nearest: 0x8000 on 0..100 is 50.0008 and
  // 0x7FFF is 49.9992, so both give 50. 0xBBBB on 0..255 gives exactly 187. 0x1FFFF is masked to
  // 0xFFFF, which gives 31.
  for (const auto& c : cases)
    EXPECT_EQ(board::MixerValue(c.channel, c.min, c.max), c.value) << std::hex << c.channel << " " << c.min;
}

// Card hw:7 cannot be opened, so setting the volume reports the system error and still succeeds,
// and a later get returns the whole 32-bit word unchanged.
TEST_F(BoardTest, WithoutASoundCardTheVolumeWordIsKept) {
  Ini("mixer_card=hw:7\nmixer=Speaker\n");
  auto board = CreateDeviceBackend("board");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(board->WaveOutSetVolume(0xBBBBBBBB));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("volume: no sound card hw:7: ", 0), 0u) << err;
  EXPECT_NE(err.find(": No such file or directory; kept only\n"), std::string::npos) << err;
  uint32_t volume = 0;
  ASSERT_TRUE(board->WaveOutGetVolume(&volume));
  EXPECT_EQ(volume, 0xBBBBBBBBu);
}

// Encodes the low bytes of v in little-endian order; for example Le(16, 4) is 0x10 followed by
// three zero bytes, and Le(v, 2) drops anything above 16 bits.
std::string Le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// The fmt chunk is always 16 bytes: format, channels, rate, byte rate, block align and bits. For
// 22050 Hz, 2 channels and 16 bits, that gives a byte rate of 88200 and a block align of 4. The
// before argument inserts chunks ahead of fmt.
std::string WaveFile(int format, int channels, int rate, int bits, const std::string& samples,
                     const std::string& before = {}) {
  std::string fmt = Le(format, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * channels * bits / 8, 4) +
                    Le(channels * bits / 8, 2) + Le(bits, 2);
  std::string body = "WAVE" + before + "fmt " + Le(16, 4) + fmt + "data" + Le(samples.size(), 4) + samples;
  // The RIFF size counts every byte after the size field, starting from "WAVE".
  return "RIFF" + Le(body.size(), 4) + body;
}

// The odd-sized LIST chunk carries a pad byte, which the parser must skip to find fmt. Seven data
// bytes in 4-byte stereo frames keep 4 bytes. A file that ends right after "WAVE" is refused as
// having no fmt chunk.
TEST(BoardWaveTest, PcmWavesAreReadAndOthersRefusedWithAReason) {
  const std::string stereo16(400, '\x11');
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string why;
    size_t dataBytes = 0;
  } cases[] = {
      {"16-bit stereo", WaveFile(1, 2, 22050, 16, stereo16), true, "", 400},
      {"8-bit mono after an odd-sized chunk", WaveFile(1, 1, 8000, 8, "abc", "LIST" + Le(3, 4) + "xyz" + '\0'), true,
       "", 3},
      {"a half frame at the end is dropped", WaveFile(1, 2, 8000, 16, std::string(7, 'a')), true, "", 4},
      {"not RIFF", "hello world, this is text", false, "not a RIFF WAVE file"},
      {"float samples", WaveFile(3, 1, 8000, 32, "abcd"), false, "samples are not PCM (format 3)"},
      {"24 bits", WaveFile(1, 1, 8000, 24, "abc"), false,
       "24-bit 1-channel 8000 Hz is not supported (8 or 16 bits, 1 or 2 channels)"},
      {"no data", "RIFF" + Le(4, 4) + "WAVE", false, "no fmt chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board::Wave w;
    std::string why;
    EXPECT_EQ(board::ParseWave(c.bytes, &w, &why), c.ok);
    EXPECT_EQ(why, c.why);
    if (c.ok) {
      // The data size is checked only when parsing succeeded.
      EXPECT_EQ(w.data.size(), c.dataBytes);
    }
  }
}

// ALSA reads its configuration from this file when the variable is set
// before its first use: "kelo" is an output that writes what it plays into a file.
TEST_F(BoardTest, SoundsPlayThroughAlsaOnTheirOwnThread) {
  const fs::path played = root.outside() / "played.raw";
  const fs::path conf = root.outside() / "asound.conf";
  std::ofstream(conf) << "pcm.kelo {\n type file\n slave.pcm { type null }\n file \"" << played.string()
                      << "\"\n format \"raw\"\n}\n";
  ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  // sound_pcm names the "kelo" device that the configuration above defines.
  Ini("sound_pcm=kelo\n");
  std::string samples;
  // This makes 4000 stereo frames of two 16-bit samples, or 16000 bytes; -i is cut to its low 16
  // bits by Le.
  for (int i = 0; i < 4000; ++i) samples += Le(static_cast<uint32_t>(i * 7), 2) + Le(static_cast<uint32_t>(-i), 2);
  root.Write("StorageCard/chime.wav", WaveFile(1, 2, 8000, 16, samples));
  root.Write("StorageCard/text.wav", "not a sound");
  {
    // The board lives in this block, so it is destroyed before ALSA_CONFIG_PATH is removed.
    auto board = CreateDeviceBackend("board");
    EXPECT_TRUE(board->PlaySound(u"\\StorageCard\\chime.wav", 0x20001));
    // The path of the last sound asked for is kept in .kelo/sound exactly as it was given.
    EXPECT_EQ(root.Read(".kelo/sound"), "\\StorageCard\\chime.wav\n");
    std::error_code ec;
    // PlaySound returns before playback ends, so the test polls for up to 2000 × 5 ms until the
    // raw file holds every sample. ec keeps file_size from throwing while the file does not exist
    // yet.
    for (int i = 0; i < 2000 && fs::file_size(played, ec) != samples.size(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ReadHost(played), samples);
    ::testing::internal::CaptureStderr();
    // A file that is not a wave is refused, with the parser's reason on one line.
    EXPECT_FALSE(board->PlaySound(u"\\StorageCard\\text.wav", 0x20001));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "sound \\StorageCard\\text.wav: not a RIFF WAVE file\n");
    // A missing file also fails.
    EXPECT_FALSE(board->PlaySound(u"\\StorageCard\\none.wav", 0x20001));
  }
  ::unsetenv("ALSA_CONFIG_PATH");
}

// Bias is in minutes west of UTC, and StandardBias adds to it, so gmtoff is -(bias + standardBias)
// × 60. For example, 210 + 60 gives -16200 seconds, which is -0430, and -345 gives +0545.
TEST_F(BoardTest, TheTimeZoneMovesLocalTimeThroughTheSystemZoneFile) {
  const fs::path zone = root.outside() / "localtime";
  Ini("zoneinfo=" + zone.string() + "\n");
  auto board = CreateDeviceBackend("board");
  struct Case {
    int32_t bias, standardBias;
    long gmtoff;
    const char* name;
  } cases[] = {
      {-345, 0, 20700, "+0545"}, {300, 0, -18000, "-0500"}, {0, 0, 0, "+0000"},
      {-480, 0, 28800, "+0800"}, {210, 60, -16200, "-0430"},  // standard time includes its own bias
  };
  const time_t when = 1181910645;  // 2007-06-15 12:30:45 UTC
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bias);
    // Starting from the current information leaves every field except the two biases as the board
    // reports them.
    TimeZoneInformation tz;
    ASSERT_TRUE(board->GetTimeZoneInformation(&tz));
    tz.Bias = c.bias;
    tz.StandardBias = c.standardBias;
    SystemTime before;
    ASSERT_TRUE(board->GetSystemTime(&before));
    ASSERT_TRUE(board->SetTimeZoneInformation(tz));
    TimeZoneInformation back;
    ASSERT_TRUE(board->GetTimeZoneInformation(&back));
    // The information must read back equal to what was set, compared field by field through
    // operator==.
    EXPECT_EQ(back, tz);
    // The C library reads the file as the system's zone (TZ changes in
    // between: the same TZ again is not read again).
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    ::setenv("TZ", (":" + zone.string()).c_str(), 1);
    ::tzset();
    // localtime_r fills tm_gmtoff and tm_zone from the zone that tzset loaded from the written
    // file.
    struct tm local{};
    ASSERT_NE(::localtime_r(&when, &local), nullptr);
    EXPECT_EQ(local.tm_gmtoff, c.gmtoff);
    EXPECT_STREQ(local.tm_zone, c.name);
    // UTC is untouched.
    SystemTime after;
    ASSERT_TRUE(board->GetSystemTime(&after));
    // Only local time moves: the board's UTC clock reads the same hour before and after each zone
    // change.
    EXPECT_EQ(after.wHour, before.wHour);
  }
  ::unsetenv("TZ");
  ::tzset();
  // A zone file that cannot be written: the information is kept, one line says so.
  Ini("zoneinfo=" + (root.outside() / "missing/localtime").string() + "\n");
  // Only Bias is set; the rest of tz keeps the values it was constructed with.
  TimeZoneInformation tz;
  tz.Bias = -60;
  ::testing::internal::CaptureStderr();
  // A failed write of the zone file still reports success and prints one line.
  EXPECT_TRUE(board->SetTimeZoneInformation(tz));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("time zone: cannot write " + (root.outside() / "missing/localtime").string(), 0), 0u) << err;
  TimeZoneInformation back;
  ASSERT_TRUE(board->GetTimeZoneInformation(&back));
  EXPECT_EQ(back.Bias, -60);
}

// Each reset runs in a death-test child and must exit with kExitCodePowerReset, whether the
// command succeeded, could not start, or exited nonzero. Only the error text differs, and it is
// matched as a regular expression.
TEST_F(BoardTest, AResetRunsTheConfiguredCommandAndEndsWithTheRestartCode) {
  const fs::path mark = root.outside() / "rebooted";
  struct Case {
    std::string command;
    std::string err;  // a regular expression for standard error
    bool ran;
  } cases[] = {
      {"touch " + mark.string(), "^$", true},
      {"/nonexistent/reboot now", "reset: cannot run /nonexistent/reboot now: No such file or directory", false},
      {"false", "reset: false failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(mark);
    Ini("reset_command=" + c.command + "\n");
    auto board = CreateDeviceBackend("board");
    EXPECT_EXIT(board->SetSystemPowerState(nullptr, kPowerStateReset, kPowerForce),
                ::testing::ExitedWithCode(kExitCodePowerReset), c.err);
    // The mark file appears only when the touch command ran.
    EXPECT_EQ(fs::exists(mark), c.ran);
    // A reset does not remove device.ini.
    EXPECT_TRUE(fs::exists(root.root() / "device.ini"));
  }
  std::string lines;
  // Each of the three children appended the same line to .kelo/power-reset before exiting, so the
  // file holds one line per case.
  for (size_t i = 0; i < std::size(cases); ++i) lines += "null 0x00800000 0x00001000\n";
  EXPECT_EQ(root.Read(".kelo/power-reset"), lines);
}

}  // namespace
