// Day and night: the sun's elevation at known places and times, the choice
// between day and night with its band around civil dusk, the clock's text by
// each language's pattern, and the display settings file.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "core/clock_format.h"
#include "core/display_settings.h"
#include "core/sun.h"
#include "core/trace.h"
#include "tests/core/core_fixture.h"

namespace {

using namespace app;

int64_t UtcMs(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return static_cast<int64_t>(timegm(&t)) * 1000;
}

constexpr GeoPosition kOslo{59.9139, 10.7522};
constexpr GeoPosition kSingapore{1.3521, 103.8198};
constexpr GeoPosition kLongyearbyen{78.2232, 15.6267};  // polar night and midnight sun
constexpr GeoPosition kTromso{69.6492, 18.9553};        // no sunrise in December, yet twilight at noon
constexpr GeoPosition kSydney{-33.8688, 151.2093};

TEST(Sun, ElevationAtKnownPlacesAndTimes) {
  struct Case {
    const char* what;
    GeoPosition at;
    int64_t utcMs;
    double low, high;  // degrees
    bool night;        // below civil dusk
  } cases[] = {
      // 21 December: Oslo's noon sun stands 90 - 59.9 - 23.4 = 6.6 degrees high.
      {"Oslo, winter noon", kOslo, UtcMs(2024, 12, 21, 11, 20), 6.3, 6.9, false},
      // Sunset 15:12 local; civil dusk about an hour later.
      {"Oslo, winter sunset", kOslo, UtcMs(2024, 12, 21, 14, 12), -1.3, -0.3, false},
      {"Oslo, winter 16:00 local", kOslo, UtcMs(2024, 12, 21, 15, 0), -5.6, -4.5, false},
      {"Oslo, winter evening 17:00 local", kOslo, UtcMs(2024, 12, 21, 16, 0), -12, -10.5, true},
      // At the equinox the sun passes 90 - 1.35 = 88.65 degrees high at solar
      // noon, 13:12 local (the equation of time puts it 7 minutes late).
      {"Singapore, noon (13:12 local)", kSingapore, UtcMs(2024, 3, 20, 5, 12), 88.3, 88.9, false},
      // 7.8 hours past solar noon is 117 degrees of hour angle: the sun is
      // 27 degrees down, long past civil dusk.
      {"Singapore, 21:00 local", kSingapore, UtcMs(2024, 3, 20, 13, 0), -28, -26, true},
      {"Sydney, summer 21:00 local", kSydney, UtcMs(2024, 12, 21, 10, 0), -12, -6.5, true},
      {"Sydney, summer noon", kSydney, UtcMs(2024, 12, 21, 2, 0), 75, 80, false},
      // At noon the December sun stays below Tromso's horizon, but not by 6 degrees.
      {"Tromso, December noon", kTromso, UtcMs(2024, 12, 21, 10, 45), -3.6, -2.6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double e = SolarElevation(c.at.latitude, c.at.longitude, c.utcMs);
    EXPECT_GE(e, c.low);
    EXPECT_LE(e, c.high);
    EXPECT_EQ(e < kCivilDuskElevation, c.night);
  }
}

TEST(Sun, CivilDuskInOsloComesAnHourAfterSunset) {
  // Published for 21 December 2024: civil twilight ends at 16:12 local (15:12 UTC).
  int64_t dusk = 0;
  for (int64_t t = UtcMs(2024, 12, 21, 14, 0); t < UtcMs(2024, 12, 21, 17, 0); t += 60000)
    if (SolarElevation(kOslo.latitude, kOslo.longitude, t) < kCivilDuskElevation) {
      dusk = t;
      break;
    }
  EXPECT_GE(dusk, UtcMs(2024, 12, 21, 15, 7));
  EXPECT_LE(dusk, UtcMs(2024, 12, 21, 15, 16));
}

TEST(Sun, PolarNightAndMidnightSunHoldAllDay) {
  for (int hour = 0; hour < 24; ++hour) {
    SCOPED_TRACE(hour);
    // Longyearbyen in December: night every hour (the noon sun stays 11.7 degrees down).
    EXPECT_LT(SolarElevation(kLongyearbyen.latitude, kLongyearbyen.longitude, UtcMs(2024, 12, 21, hour, 0)),
              kCivilDuskElevation);
    // And in June: day every hour, midnight included.
    EXPECT_GT(SolarElevation(kLongyearbyen.latitude, kLongyearbyen.longitude, UtcMs(2024, 6, 21, hour, 0)), 10);
  }
  // The poles themselves: the formulas stay finite.
  for (double lat : {90.0, -90.0}) {
    const double e = SolarElevation(lat, 0, UtcMs(2024, 6, 21, 12, 0));
    EXPECT_NEAR(std::abs(e), 23.4, 0.2);
    EXPECT_EQ(e > 0, lat > 0);
  }
}

TEST(DayNight, ModeAndTheBandAroundCivilDusk) {
  struct Case {
    DayNightMode mode;
    double elevation;
    bool nightNow, night;
  } cases[] = {
      {DayNightMode::kAuto, 10, true, false},
      {DayNightMode::kAuto, -20, false, true},
      // Inside the band the period in force stays.
      {DayNightMode::kAuto, -6.1, false, false},
      {DayNightMode::kAuto, -6.1, true, true},
      {DayNightMode::kAuto, -5.9, true, true},
      {DayNightMode::kAuto, -5.9, false, false},
      {DayNightMode::kAuto, -6.3, false, true},
      {DayNightMode::kAuto, -5.7, true, false},
      // Day and Night do not look at the sun.
      {DayNightMode::kDay, -40, true, false},
      {DayNightMode::kNight, 60, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " at " + std::to_string(c.elevation));
    EXPECT_EQ(NightInForce(c.mode, c.elevation, c.nightNow), c.night);
  }
}

TEST(ClockText, EachLanguagesPattern) {
  struct Case {
    std::u16string pattern;
    int hour, minute;
    std::u16string text;
  } cases[] = {
      {u"HH:mm", 7, 5, u"07:05"},    {u"HH:mm", 23, 59, u"23:59"}, {u"H:mm", 7, 5, u"7:05"},
      {u"H.mm", 0, 0, u"0.00"},      {u"h:mm a", 0, 30, u"12:30 AM"}, {u"h:mm a", 12, 0, u"12:00 PM"},
      {u"h:mm a", 13, 7, u"1:07 PM"}, {u"ah:mm", 9, 41, u"AM9:41"},  {u"hh:mm", 15, 0, u"03:00"},
      // Out-of-range values wrap rather than print nonsense.
      {u"HH:mm", 24, 60, u"00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatClock(c.pattern, c.hour, c.minute, u"AM", u"PM"), c.text);
  EXPECT_EQ(FormatClock(u"ah:mm", 14, 5, u"上午", u"下午"), u"下午2:05");
}

class DisplaySettingsTest : public app_testing::AppTest {
 protected:
  DisplaySettingsTest() {
    std::filesystem::create_directories(root.root() / "GPSdata");
    SetTraceMirror([this](const std::string& line) { traces += line + "\n"; });
  }
  ~DisplaySettingsTest() override { SetTraceMirror({}); }
  std::string traces;
};

TEST_F(DisplaySettingsTest, MissingFileGivesTheDefaults) {
  SetDisplaySettings(DayNightMode::kNight, 1);  // whatever came before
  DeleteDisplaySettings();
  EXPECT_FALSE(LoadDisplaySettings());
  EXPECT_EQ(GetDayNightMode(), DayNightMode::kAuto);
  EXPECT_EQ(GetNightBrightness(), kDefaultNightLevel);
  EXPECT_EQ(DayNight_Set.load(), static_cast<uint8_t>(DayNightMode::kAuto));
  EXPECT_EQ(NightBright_set.load(), kDefaultNightLevel);
  EXPECT_FALSE(LastPosition());
}

TEST_F(DisplaySettingsTest, SavedValuesComeBackAndTheFileIsWholeAfterEachSave) {
  ASSERT_TRUE(SetDisplaySettings(DayNightMode::kDay, 2));
  EXPECT_FALSE(root.Exists("GPSdata/display.ini.new"));
  EXPECT_EQ(root.Read("GPSdata/display.ini"), FormatDisplaySettings(DayNightMode::kDay, 2, std::nullopt));
  NotePosition({59.91, 10.75});
  DayNight_Set = 0;
  ASSERT_TRUE(LoadDisplaySettings());
  EXPECT_EQ(GetDayNightMode(), DayNightMode::kDay);
  EXPECT_EQ(GetNightBrightness(), 2);
  EXPECT_EQ(DayNight_Set.load(), static_cast<uint8_t>(DayNightMode::kDay));
  ASSERT_TRUE(LastPosition());
  EXPECT_NEAR(LastPosition()->latitude, 59.91, 1e-6);
  EXPECT_NEAR(LastPosition()->longitude, 10.75, 1e-6);
  // A level above 10 is never stored.
  ASSERT_TRUE(SetDisplaySettings(DayNightMode::kNight, 200));
  EXPECT_EQ(GetNightBrightness(), 10);
}

TEST_F(DisplaySettingsTest, ASaveCutOffBetweenItsStepsIsReadFromTheNewFile) {
  // Power lost after the old file went and before the new one took its name.
  root.Write("GPSdata/display.ini.new", "mode=night\nnight_level=4\n");
  ASSERT_TRUE(LoadDisplaySettings());
  EXPECT_EQ(GetDayNightMode(), DayNightMode::kNight);
  EXPECT_EQ(GetNightBrightness(), 4);
  // Lost while the new file was written: the old one stands.
  root.Write("GPSdata/display.ini", "mode=day\n");
  root.Write("GPSdata/display.ini.new", "mode=ni");
  ASSERT_TRUE(LoadDisplaySettings());
  EXPECT_EQ(GetDayNightMode(), DayNightMode::kDay);
  // The next save replaces both.
  ASSERT_TRUE(SetDisplaySettings(DayNightMode::kAuto, 5));
  EXPECT_FALSE(root.Exists("GPSdata/display.ini.new"));
}

TEST_F(DisplaySettingsTest, DamagedLinesKeepTheirDefaultsAndAreTraced) {
  struct Case {
    const char* text;
    DayNightMode mode;
    uint8_t level;
    bool position;
    int badLines;
  } cases[] = {
      {"mode=night\nnight_level=7\nposition=1.5,-2.25\n", DayNightMode::kNight, 7, true, 0},
      {"# comment\n\n  mode = day \r\nnight_level=0\r\n", DayNightMode::kDay, 0, false, 0},
      {"mode=dusk\nnight_level=7\n", DayNightMode::kAuto, 7, false, 1},
      {"mode=night\nnight_level=11\n", DayNightMode::kNight, kDefaultNightLevel, false, 1},
      {"night_level=-1\nnight_level=2.5\nnight_level=x\n", DayNightMode::kAuto, kDefaultNightLevel, false, 3},
      {"position=91,0\nposition=10\nposition=1,200\nposition=nan,1\n", DayNightMode::kAuto, kDefaultNightLevel,
       false, 4},
      {"garbage\n\x01\x02\xff\nsize=12\n", DayNightMode::kAuto, kDefaultNightLevel, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    traces.clear();
    const ParsedDisplaySettings p = ParseDisplaySettings(c.text);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.nightLevel, c.level);
    EXPECT_EQ(p.position.has_value(), c.position);
    EXPECT_EQ(p.badLines, c.badLines);
    EXPECT_EQ(c.badLines > 0, traces.find("cannot be read") != std::string::npos) << traces;
  }
  // Through the file: the readable line stands, the rest take their defaults.
  root.Write("GPSdata/display.ini", std::string("mode=night\nnight_level=\xff\xfe\n"));
  ASSERT_TRUE(LoadDisplaySettings());
  EXPECT_EQ(GetDayNightMode(), DayNightMode::kNight);
  EXPECT_EQ(GetNightBrightness(), kDefaultNightLevel);
}

TEST_F(DisplaySettingsTest, APositionIsSavedFirstAndThenOnlyWhenItMovedADegree) {
  ASSERT_FALSE(LoadDisplaySettings());
  EXPECT_FALSE(root.Exists("GPSdata/display.ini"));
  NotePosition({59.90, 10.70});
  ASSERT_TRUE(root.Exists("GPSdata/display.ini"));
  const std::string first = root.Read("GPSdata/display.ini");
  EXPECT_NE(first.find("position=59.90000,10.70000"), std::string::npos) << first;
  NotePosition({60.5, 11.2});  // half a degree: in memory only
  EXPECT_EQ(root.Read("GPSdata/display.ini"), first);
  EXPECT_NEAR(LastPosition()->latitude, 60.5, 1e-9);
  NotePosition({61.0, 10.70});  // 1.1 degrees from the saved one
  EXPECT_NE(root.Read("GPSdata/display.ini").find("position=61.00000,10.70000"), std::string::npos);
}

TEST_F(DisplaySettingsTest, TheSkyIsReadAtTheLastFixElseOnTheTimeZonesMeridian) {
  ASSERT_FALSE(LoadDisplaySettings());
  // UTC+8 (bias -480): 120 degrees east on the equator. At 12:00 UTC it is
  // 20:00 there, after dusk; at 04:00 UTC it is noon.
  SkyReading r = ReadSky(UtcMs(2024, 3, 20, 12, 0), -480);
  EXPECT_FALSE(r.fromFix);
  EXPECT_DOUBLE_EQ(r.at.longitude, 120);
  EXPECT_DOUBLE_EQ(r.at.latitude, 0);
  EXPECT_LT(r.elevation, kCivilDuskElevation);
  EXPECT_GT(ReadSky(UtcMs(2024, 3, 20, 4, 0), -480).elevation, 80);
  // A fix in Oslo: 16:00 UTC in December is night whatever the time zone says.
  NotePosition(kOslo);
  r = ReadSky(UtcMs(2024, 12, 21, 16, 0), 600);
  EXPECT_TRUE(r.fromFix);
  EXPECT_LT(r.elevation, kCivilDuskElevation);
}

}  // namespace
