// The settings store against real files in a temporary device root.
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <latch>
#include <thread>

#include "platform/os/text.h"
#include "tests/core/core_fixture.h"

namespace fs = std::filesystem;
using namespace app;
using app_testing::AppTest;
using app_testing::Bytes;
using app_testing::CurrentAllData;
using app_testing::Record;
using app_testing::SetAllData;

namespace {

constexpr const char* kWorking = "GPSdata/config.qmv";
constexpr const char* kShipped = "NFlash/APP/config.qmv";
constexpr const char* kFactory = "NFlash/APP/ORGconfig.qmv";

// Distinct values in every byte, so a lost or moved byte shows.
Record Pattern(uint8_t seed) {
  Record r;
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(seed + 7 * i);
  r[kVolumeIndex] = 4;
  r[kBrightnessIndex] = 6;
  r[kLanguageIndex] = 7;
  r[kTimeZoneIndex] = 23;
  return r;
}

class SettingsStoreTest : public AppTest {
 protected:
  SettingsStoreTest() {
    fs::create_directories(root.root() / "GPSdata");
    fs::create_directories(root.root() / "NFlash/APP");
  }
};

struct LoadCase {
  const char* name;
  std::optional<std::string> working, shipped, factory;
  Record before;               // AllData before loading
  Record expect;               // AllData after
  bool expectRead;             // false: defaults
  std::optional<std::string> expectWorkingFile;  // after PrepareWorkingCopies
};

TEST_F(SettingsStoreTest, LoadFallsBackAndKeepsWhatAShortFileDoesNotCover) {
  const Record w = Pattern(1), s = Pattern(50), f = Pattern(100), earlier = Pattern(200);
  Record defaults = earlier;  // defaults touch only bytes 0 and 10-13
  defaults[0] = 0;
  defaults[10] = 10;
  defaults[11] = 10;
  defaults[12] = 0;
  defaults[13] = 0;
  Record shortRead = earlier;
  for (size_t i = 0; i < 5; ++i) shortRead[i] = w[i];

  const LoadCase cases[] = {
      {"working copy", Bytes(w), Bytes(s), Bytes(f), earlier, w, true, Bytes(w)},
      {"working copy missing: shipped copied and loaded", std::nullopt, Bytes(s), Bytes(f), earlier, s, true,
       Bytes(s)},
      {"only the factory copy", std::nullopt, std::nullopt, Bytes(f), earlier, f, true, std::nullopt},
      {"no file: defaults, nothing written", std::nullopt, std::nullopt, std::nullopt, earlier, defaults, false,
       std::nullopt},
      {"short working copy", Bytes(w).substr(0, 5), Bytes(s), Bytes(f), earlier, shortRead, true,
       Bytes(w).substr(0, 5)},
      {"empty working copy still counts as read", std::string(), Bytes(s), Bytes(f), earlier, earlier, true,
       std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* p : {kWorking, kShipped, kFactory}) fs::remove(root.root() / p);
    if (c.working) root.Write(kWorking, *c.working);
    if (c.shipped) root.Write(kShipped, *c.shipped);
    if (c.factory) root.Write(kFactory, *c.factory);
    SetAllData(c.before);

    EXPECT_TRUE(PrepareWorkingCopies());
    if (c.expectWorkingFile) {
      EXPECT_EQ(root.Read(kWorking), *c.expectWorkingFile);
    } else {
      EXPECT_FALSE(root.Exists(kWorking));
    }
    EXPECT_EQ(LoadConfig(), c.expectRead);
    EXPECT_EQ(CurrentAllData(), c.expect);
    EXPECT_EQ(root.Read(kShipped), c.shipped.value_or(""));  // never written
  }
}

TEST_F(SettingsStoreTest, UnopenableWorkingCopyFallsBackToShipped) {
  // A folder where the working file should be: it cannot be replaced, so the
  // shipped copy is loaded instead.
  fs::create_directories(root.root() / kWorking);
  root.Write(kShipped, Bytes(Pattern(9)));
  PrepareWorkingCopies();
  EXPECT_TRUE(LoadConfig());
  EXPECT_EQ(CurrentAllData(), Pattern(9));
}

TEST_F(SettingsStoreTest, WorkingValuesFollowTheRecord) {
  Record r = Pattern(3);
  r[0] = 0xF0 | kFlagAutoRunNavi | kFlagKeyTone;
  root.Write(kWorking, Bytes(r));
  ASSERT_TRUE(LoadConfig());
  EXPECT_EQ(AutoRunNavi.load(), 1u);
  EXPECT_EQ(AutoRunCal.load(), 0u);
  EXPECT_EQ(SetNaviPath.load(), 0u);
  EXPECT_EQ(KeyTone.load(), 1u);
  EXPECT_EQ(bAutoNavi.load(), 1u);
  EXPECT_EQ(Volume_Set.load(), 4);
  EXPECT_EQ(Bright_set.load(), 6);
  EXPECT_EQ(Lang_Set.load(), 7);
  EXPECT_EQ(Zone_Set.load(), 23);

  // A damaged file: the levels are held to 10, the record keeps its bytes.
  r[kVolumeIndex] = 200;
  r[kBrightnessIndex] = 11;
  root.Write(kWorking, Bytes(r));
  ASSERT_TRUE(LoadConfig());
  EXPECT_EQ(Volume_Set.load(), 10);
  EXPECT_EQ(Bright_set.load(), 10);
  EXPECT_EQ(GetVolume(), 200);
  EXPECT_EQ(GetBrightness(), 11);
}

TEST_F(SettingsStoreTest, SettersChangeOneValueAndKeepEveryOtherByteAndBit) {
  Record base = Pattern(11);
  base[0] = 0xF5;  // reserved bits 4-7, SetNaviPath and AutoRunNavi set
  struct Case {
    const char* name;
    bool (*apply)();
    size_t index;
    uint8_t value;
  } cases[] = {
      {"SetVolume(3)", [] { return SetVolume(3); }, kVolumeIndex, 3},
      {"SetBrightness(0)", [] { return SetBrightness(0); }, kBrightnessIndex, 0},
      {"SetLanguage(12)", [] { return SetLanguage(12); }, kLanguageIndex, 12},
      {"SetTimeZone(33)", [] { return SetTimeZone(33); }, kTimeZoneIndex, 33},
      {"SetAutoRunNavi(0) clears only bit 0", [] { return SetAutoRunNavi(0); }, kFlagsIndex, 0xF4},
      {"SetAutoRunNavi(7) sets bit 0", [] { return SetAutoRunNavi(7); }, kFlagsIndex, 0xF5},
      {"SetAutoRunCal(5) sets bit 1", [] { return SetAutoRunCal(5); }, kFlagsIndex, 0xF7},
      {"SetAutoRunCal(0) clears bit 1", [] { return SetAutoRunCal(0); }, kFlagsIndex, 0xF5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 25 bytes on disk: the save writes 20 from the start and cuts nothing.
    root.Write(kWorking, Bytes(base) + "tail!");
    ASSERT_TRUE(LoadConfig());
    uint8_t volumeBefore = Volume_Set.load();
    EXPECT_TRUE(c.apply());
    Record expect = base;
    expect[c.index] = c.value;
    EXPECT_EQ(CurrentAllData(), expect);
    EXPECT_EQ(root.Read(kWorking), Bytes(expect) + "tail!");
    EXPECT_EQ(Volume_Set.load(), volumeBefore);  // working values are the screens' business
  }
  EXPECT_EQ(GetVolume(), base[kVolumeIndex]);
}

TEST_F(SettingsStoreTest, ASaveThatCannotHappenKeepsTheValueInMemory) {
  // Working copy missing: nothing is created, the setter still reports success.
  ASSERT_FALSE(LoadConfig());
  EXPECT_TRUE(SetVolume(3));
  EXPECT_EQ(GetVolume(), 3);
  EXPECT_FALSE(root.Exists(kWorking));
  EXPECT_FALSE(WriteConfigToGpsData());

  // Read-only working copy: loaded, never changed.
  root.Write(kWorking, Bytes(Pattern(5)));
  fs::permissions(root.root() / kWorking, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  PrepareWorkingCopies();
  ASSERT_TRUE(LoadConfig());
  EXPECT_TRUE(SetLanguage(3));
  EXPECT_EQ(AllData[kLanguageIndex].load(), 3);
  EXPECT_EQ(root.Read(kWorking), Bytes(Pattern(5)));
}

TEST_F(SettingsStoreTest, NaviPathGivesTheProgramNameLength) {
  struct Case {
    std::string content;
    uint32_t expectLen;
  } cases[] = {
      {"\\StorageCard\\Navi\\Nav.EXE", 3},
      {"\\StorageCard\\readme.txt", 0},
      {"\\StorageCard\\Navi\\Navi.exe", 4},
      {"\\StorageCard\\Navi\\iGo.Exe", 3},
      {"Navi.exe", 4},
      {"\\StorageCard\\Navi\\", 0},
      {"", 0},
      {"\\Maps.exe\\readme.txt", 0},           // ".exe" in a folder name does not count
      {"\\StorageCard\\a.exe.exe", 5},          // the last one
      {"\\StorageCard\\Navi.exe.bak", 4},
      {"\\Karte\\Näví.exe", 4},                 // characters, not bytes
      {"\\StorageCard\\.exe", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    root.Write("GPSdata/NaviPath.txt", c.content);
    NaviWndNameLen = 99;
    ASSERT_TRUE(GetNaviPath());
    EXPECT_EQ(NaviWndNameLen.load(), c.expectLen);
    EXPECT_EQ(g_NaviPath.Get(), platform::Utf8ToUtf16(c.content));
  }

  // A write-protected working copy still names the program.
  root.Write("GPSdata/NaviPath.txt", "\\SD\\Go.exe");
  fs::permissions(root.root() / "GPSdata/NaviPath.txt", fs::perms::owner_read);
  EXPECT_TRUE(GetNaviPath());
  EXPECT_EQ(NaviWndNameLen.load(), 2u);

  // Missing: false, and the globals stay.
  fs::permissions(root.root() / "GPSdata/NaviPath.txt", fs::perms::owner_all);
  fs::remove(root.root() / "GPSdata/NaviPath.txt");
  EXPECT_FALSE(GetNaviPath());
  EXPECT_EQ(g_NaviPath.Get(), u"\\SD\\Go.exe");
  EXPECT_EQ(NaviWndNameLen.load(), 2u);
}

TEST_F(SettingsStoreTest, SaveNaviPathStoresOnlyExecutablesThatFit) {
  const std::string old = "\\StorageCard\\Old\\Old.exe";
  const std::u16string fits = u"\\StorageCard\\" + std::u16string(99 - 13 - 4, u'n') + u".exe";
  const std::u16string tooLong = u"\\StorageCard\\" + std::u16string(100 - 13 - 4, u'n') + u".exe";
  ASSERT_EQ(fits.size(), 99u);
  struct Case {
    std::u16string path;
    bool stored;
  } cases[] = {
      {u"\\StorageCard\\Navi\\Navi.Exe", true},
      {u"\\StorageCard\\Navi\\NAVI.EXE", true},
      {u"\\StorageCard\\Navi\\Navi.lnk", false},
      {u"\\StorageCard\\Navi\\Naviexe", false},
      {u"exe", false},
      {u"\\Karte\\Näví.exe", true},
      {fits, true},
      {tooLong, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    root.Write("GPSdata/NaviPath.txt", old + "\r\nleftover bytes of a longer old file");
    EXPECT_EQ(SaveNaviPath(c.path), c.stored);
    EXPECT_EQ(root.Read("GPSdata/NaviPath.txt"),
              c.stored ? platform::Utf16ToUtf8(c.path) : old + "\r\nleftover bytes of a longer old file");
  }
  // The file is created when missing.
  fs::remove(root.root() / "GPSdata/NaviPath.txt");
  EXPECT_TRUE(SaveNaviPath(u"\\SD\\x.exe"));
  EXPECT_EQ(root.Read("GPSdata/NaviPath.txt"), "\\SD\\x.exe");
  // And a missing data partition fails without a crash.
  fs::remove_all(root.root() / "GPSdata");
  EXPECT_FALSE(SaveNaviPath(u"\\SD\\x.exe"));
}

TEST_F(SettingsStoreTest, FactoryRestoreReplacesWorkingCopiesThenResets) {
  root.Write(kFactory, Bytes(Pattern(77)));
  root.Write("NFlash/APP/ORGNaviPath.txt", "\\StorageCard\\Navi\\Navi.exe");
  root.Write(kWorking, Bytes(Pattern(1)));
  root.Write("GPSdata/NaviPath.txt", "\\StorageCard\\Other.exe");
  root.Write("GPSdata/display.ini", "mode=night\nnight_level=1\n");  // no factory copy: it goes
  EXPECT_TRUE(RestoreFactorySettings());
  EXPECT_FALSE(root.Exists("GPSdata/display.ini"));
  EXPECT_EQ(root.Read(kWorking), Bytes(Pattern(77)));
  EXPECT_EQ(root.Read("GPSdata/NaviPath.txt"), "\\StorageCard\\Navi\\Navi.exe");
  EXPECT_EQ(root.Read(kFactory), Bytes(Pattern(77)));
  ASSERT_FALSE(device->Calls().empty());
  EXPECT_EQ(device->Calls().back(), "SetSystemPowerState(null, 0x00800000, 0x00001000)");

  // Factory copies missing: the working copies are gone, the reset still comes.
  device->ClearCalls();
  fs::remove(root.root() / kFactory);
  EXPECT_TRUE(RestoreFactorySettings());
  EXPECT_FALSE(root.Exists(kWorking));
  EXPECT_EQ(device->Calls(), std::vector<std::string>{"SetSystemPowerState(null, 0x00800000, 0x00001000)"});
}

}  // namespace

namespace {

TEST_F(SettingsStoreTest, SettersOnTwoThreadsLoseNoChange) {
  // The language thread and the host window save at the same moment; each
  // time the file must end with both changes. The thread-sanitizer build runs
  // this to check that the record is shared without data races.
  root.Write(kWorking, Bytes(Pattern(1)));
  ASSERT_TRUE(LoadConfig());
  for (int round = 0; round < 100; ++round) {
    std::latch start(2);
    std::thread language([&] {
      start.arrive_and_wait();
      SetLanguage(static_cast<uint8_t>(round % 21));
    });
    std::thread hostWindow([&] {
      start.arrive_and_wait();
      SetAutoRunCal(round % 2);
    });
    language.join();
    hostWindow.join();
    ASSERT_EQ(root.Read(kWorking), Bytes(CurrentAllData())) << "round " << round;
  }
}

}  // namespace
