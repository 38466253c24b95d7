// The brightness and volume screens: each step reaches the device at once,
// only the confirm button stores the level, and every other way out puts the
// stored level back on the device.
#include <sys/stat.h>

#include "BrightnessDlg.h"
#include "VolumeDlg.h"
#include "KeloInit.h"
#include "LauncherGlobals.h"
#include "core/controls.h"
#include "core/display_settings.h"
#include "settings_fixture.h"

namespace screen_test {
namespace {

class LevelsTest : public SettingsScreenTest {
 protected:
  // The working record with volume and brightness levels.
  void Store(uint8_t volume, uint8_t brightness) {
    std::string r(app::kAllDataSize, '\0');
    r[app::kFlagsIndex] = 0x02;
    r[app::kVolumeIndex] = static_cast<char>(volume);
    r[app::kBrightnessIndex] = static_cast<char>(brightness);
    root.Write("GPSdata/config.qmv", r);
    app::LoadConfig();
    device->ClearCalls();
  }
  uint8_t Saved(size_t index) const { return static_cast<uint8_t>(root.Read("GPSdata/config.qmv").at(index)); }
  // The levels the device was given, in order.
  std::vector<int> Backlights() const {
    std::vector<int> out;
    for (const std::string& c : device->Calls())
      if (c.rfind("DeviceIoControl(LPA2:, 1, in=[", 0) == 0) out.push_back(std::stoi(c.substr(30, 2), nullptr, 16));
    return out;
  }
  std::vector<int> Volumes() const {
    std::vector<int> out;
    for (const std::string& c : device->Calls()) {
      if (c.rfind("WaveOutSetVolume(", 0) != 0) continue;
      const uint32_t word = static_cast<uint32_t>(std::stoul(c.substr(17, 10), nullptr, 16));
      const auto* at = std::find(std::begin(app::kVolumeTable), std::end(app::kVolumeTable), word);
      out.push_back(static_cast<int>(at - std::begin(app::kVolumeTable)));
    }
    return out;
  }
  std::string FirstPicture(std::u16string_view layer) const {
    CKeloLayer* l = Layer(layer);
    CKeloBgItem* bg = l ? l->GetStyle().GetBgItemCtrl().GetByIndex(0) : nullptr;
    return bg ? U8(bg->GetBitmapCtrl().GetResID()) : std::string();
  }
  // Taps are handled in order; this waits until the screen has seen them all.
  Step Settled(std::function<bool()> cond) { return Until("settled", std::move(cond)); }
};

// Steps reach the device at once and stop at the ends of the range; cancel
// and leaving put the stored level back, confirm stores it.
TEST_F(LevelsTest, BrightnessStepsApplyAtOnceAndOnlyOkStores) {
  struct Case {
    const char* what;
    uint8_t stored;
    std::vector<const char16_t*> taps;
    std::vector<int> backlights;  // every level the device was given
    uint8_t current;              // Bright_set afterwards
    uint8_t saved;                // the file's brightness afterwards
    const char* bar;
    int32_t code;  // -100: the screen is still open
  };
  const Case cases[] = {
      {"three up, then cancel", 5, {u"RightKey", u"RightKey", u"RightKey", u"cancel"}, {6, 7, 8, 5}, 5, 5,
       "5.565a.conf", -100},
      {"down at 0 leaves the backlight alone", 0, {u"leftKey"}, {}, 0, 0, "0.565a.conf", -100},
      {"up at 10 leaves it too", 10, {u"RightKey"}, {}, 10, 10, "10.565a.conf", -100},
      {"OK stores and stays, cancel then changes nothing", 3, {u"leftKey", u"OK", u"cancel"}, {2, 2, 2}, 2, 2,
       "2.565a.conf", -100},
      {"Home restores and closes", 4, {u"RightKey", u"RightKey", u"RightKey", u"Home"}, {5, 6, 7, 4}, 4, 4, "", 0},
      {"Quit restores and closes", 4, {u"leftKey", u"Quit"}, {3, 4}, 4, 4, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store(10, c.stored);
    std::vector<Step> steps = {Until("open", [&] { return TopScreen() == "CBrightnessDlg"; })};
    for (const char16_t* t : c.taps) steps.push_back(TapOn(t));
    std::string bar;
    if (c.code == -100) {
      steps.push_back(Settled([&] { return Backlights().size() == c.backlights.size(); }));
      steps.push_back(Pause(150));
      steps.push_back(Do("look at the bar", [&] { bar = FirstPicture(u"BrightnessBar"); }));
      steps.push_back(Do("end", [&] { TopDlg()->EndDialog(-100); }));
    }
    const int32_t code = RunScreen(u"CBrightnessDlg", steps);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Backlights(), c.backlights);
    EXPECT_EQ(app::Bright_set.load(), c.current);
    EXPECT_EQ(Saved(app::kBrightnessIndex), c.saved);
    EXPECT_EQ(bar, c.bar);
  }
}

// The night row steps the night level, shown on the backlight at once; the
// choice of Auto, Day and Night marks its button and puts its look in force at
// once; OK keeps both in display.ini (the record keeps its 20 bytes), cancel
// and leaving put the kept ones back. The recording device's clock stands at
// 12:30 UTC on the equator's meridian 0: Auto means day.
TEST_F(LevelsTest, NightLevelAndTheDayNightChoice) {
  struct Case {
    const char* what;
    std::vector<const char16_t*> taps;
    std::vector<int> backlights;
    const char* chosen;  // the button shown as chosen at the end
    bool nightLook;      // night.pack in force at the end
    const char* file;    // display.ini afterwards ("" = none written)
    int32_t code;        // -100: still open
  };
  const Case cases[] = {
      {"night steps show at once, OK keeps them", {u"NightLeftKey", u"NightLeftKey", u"OK"}, {2, 1, 6}, "Auto",
       false, "mode=auto\nnight_level=1\n", -100},
      {"night steps stop at 0", {u"NightLeftKey", u"NightLeftKey", u"NightLeftKey", u"NightLeftKey"}, {2, 1, 0},
       "Auto", false, "", -100},
      {"Night shows the night look and level at once", {u"Night"}, {3}, "Night", true, "", -100},
      {"Night kept by OK stays after Quit", {u"Night", u"OK", u"Quit"}, {3, 3, 3}, "", true,
       "mode=night\nnight_level=3\n", 0},
      {"Night then cancel: back to the day", {u"Night", u"cancel"}, {3, 6}, "Auto", false, "", -100},
      {"Day, then Home: the kept Auto again", {u"Day", u"Home"}, {6, 6}, "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(root.root() / "GPSdata/display.ini");
    app::LoadDisplaySettings();
    Store(10, 6);
    KeloChangeResDir(u"res.pack");
    std::vector<Step> steps = {Until("open", [&] { return TopScreen() == "CBrightnessDlg"; })};
    for (const char16_t* t : c.taps) steps.push_back(TapOn(t));
    std::string chosen, nightBar;
    if (c.code == -100) {
      steps.push_back(Settled([&] { return Backlights().size() == c.backlights.size(); }));
      steps.push_back(Pause(150));
      steps.push_back(Do("look", [&] {
        for (const char16_t* b : {u"Auto", u"Day", u"Night"})
          if (U8(ButtonPicture(Layer(b))->GetBitmapCtrl().GetResID()).find("_on") != std::string::npos) chosen = U8(b);
        nightBar = FirstPicture(u"NightBar");
      }));
      steps.push_back(Do("end", [&] { TopDlg()->EndDialog(-100); }));
    }
    EXPECT_EQ(RunScreen(u"CBrightnessDlg", steps), c.code);
    EXPECT_EQ(Backlights(), c.backlights);
    EXPECT_EQ(chosen, c.chosen);
    if (c.code == -100) {
      EXPECT_EQ(nightBar, std::to_string(app::NightBright_set.load()) + ".565a.conf");
    }
    EXPECT_EQ(KeloGetResDir().find(u"night.pack") != std::u16string::npos, c.nightLook);
    const std::string file = root.Read("GPSdata/display.ini");
    EXPECT_EQ(file.empty() ? "" : file.substr(file.find('\n') + 1), c.file);
    EXPECT_EQ(root.Read("GPSdata/config.qmv").size(), app::kAllDataSize);
  }
  KeloChangeResDir(u"res.pack");
}

TEST_F(LevelsTest, VolumeStepsApplyEvenAtTheEndsAndOkStoresAndCloses) {
  struct Case {
    const char* what;
    uint8_t stored;
    std::vector<const char16_t*> taps;
    std::vector<int> volumes;
    uint8_t current;
    uint8_t saved;
    int32_t code;
  };
  const Case cases[] = {
      {"down at 0 applies 0 again", 0, {u"leftKey"}, {0}, 0, 0, -100},
      {"up at 10 applies 10 again", 10, {u"RightKey"}, {10}, 10, 10, -100},
      {"two up, then cancel", 4, {u"RightKey", u"RightKey", u"cancel"}, {5, 6, 4}, 4, 4, -100},
      {"VolumeOK stores and closes", 4, {u"leftKey", u"VolumeOK"}, {3, 3}, 3, 3, 0},
      {"Quit restores and closes", 6, {u"RightKey", u"Quit"}, {7, 6}, 6, 6, 0},
      {"Home restores and goes home", 6, {u"RightKey", u"Home"}, {7, 6}, 6, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store(c.stored, 10);
    std::vector<Step> steps = {Until("open", [&] { return TopScreen() == "CVolumeDlg"; })};
    for (const char16_t* t : c.taps) steps.push_back(TapOn(t));
    if (c.code == -100) {
      steps.push_back(Settled([&] { return Volumes().size() == c.volumes.size(); }));
      steps.push_back(Do("end", [&] { TopDlg()->EndDialog(-100); }));
    }
    EXPECT_EQ(RunScreen(u"CVolumeDlg", steps), c.code);
    EXPECT_EQ(Volumes(), c.volumes);
    EXPECT_EQ(app::Volume_Set.load(), c.current);
    EXPECT_EQ(Saved(app::kVolumeIndex), c.saved);
  }
}

// The menu opens them, and their Home buttons differ: brightness goes back to
// the menu, volume closes the menu as well.
TEST_F(LevelsTest, HomeOfBrightnessReturnsToTheMenuHomeOfVolumeLeavesIt) {
  Store(5, 5);
  std::vector<std::string> afterBrightness;
  const int32_t code = RunScreen(u"CSettingDlg", {
      TapOn(u"Brightness"),
      Until("brightness open", [&] { return TopScreen() == "CBrightnessDlg"; }),
      TapOn(u"RightKey"),
      TapOn(u"Home"),
      Until("back on the menu", [&] { return TopScreen() == "CSettingDlg"; }),
      Do("look", [&] { afterBrightness = OpenScreens(); }),
      TapOn(u"Volume"),
      Until("volume open", [&] { return TopScreen() == "CVolumeDlg"; }),
      TapOn(u"RightKey"),
      TapOn(u"Home"),
      Until("all closed", [&] { return BelowOnly(); }),
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(afterBrightness, (std::vector<std::string>{"CKeloDlg", "CSettingDlg"}));
  EXPECT_EQ(Backlights(), (std::vector<int>{6, 5}));
  EXPECT_EQ(Volumes(), (std::vector<int>{6, 5}));
}

// Home pressed elsewhere (another process's WM_GOHOME) closes the volume
// screen too; the device must not keep the unconfirmed level.
TEST_F(LevelsTest, VolumeClosedFromOutsidePutsTheStoredLevelBack) {
  Store(5, 5);
  RunScreen(u"CVolumeDlg", {
      TapOn(u"RightKey"),
      TapOn(u"RightKey"),
      Settled([&] { return Volumes().size() == 2; }),
      Do("WM_GOHOME from elsewhere", [&] { PostToMainWnd(WM_GOHOME); }),
      Until("closed", [&] { return BelowOnly(); }),
  });
  EXPECT_EQ(Volumes(), (std::vector<int>{6, 7, 5}));
  EXPECT_EQ(app::Volume_Set.load(), 5);
}

// A settings file that cannot be written: the level holds for this run, the
// failure is traced, the screen goes on.
TEST_F(LevelsTest, ReadOnlySettingsFileKeepsTheLevelInMemory) {
  Store(5, 5);
  const std::string before = root.Read("GPSdata/config.qmv");
  ASSERT_EQ(::chmod((root.root() / "GPSdata/config.qmv").c_str(), 0444), 0);
  EXPECT_EQ(RunScreen(u"CVolumeDlg", {TapOn(u"RightKey"), TapOn(u"VolumeOK")}), 0);
  EXPECT_EQ(app::GetVolume(), 6);
  EXPECT_EQ(app::Volume_Set.load(), 6);
  EXPECT_EQ(root.Read("GPSdata/config.qmv"), before);
  EXPECT_TRUE(Traced("setting not saved"));
}

}  // namespace
}  // namespace screen_test
