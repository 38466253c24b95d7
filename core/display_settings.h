#pragma once
// The launcher's day and night: whether the screen follows the sun (auto) or
// stays in its day or night look, the backlight level at night, and the last
// position a GPS fix gave. They live in a file of their own beside the 20-byte
// record, which keeps its layout: \GPSdata\display.ini, UTF-8, one key=value a
// line, "#" comments:
//   mode=auto | day | night
//   night_level=0..10
//   position=LATITUDE,LONGITUDE   degrees, north and east positive; absent
//                                 until the first fix
// A missing file gives the defaults (auto, night level 3, no position). A line
// that cannot be read is traced and its key keeps its default; the others
// stand. A factory restore deletes the file.
//
// Night is when the sun's centre is more than 6 degrees below the horizon
// (civil dusk to civil dawn) at the last position; before any fix, on the time
// zone's meridian at the equator (dusk and dawn about 18:20 and 05:40 solar
// time), which is the best guess a clock and a time zone allow.
//
// Threads: the working values are atomics; the position sits behind a lock.
// Saves are serialised.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

enum class DayNightMode : uint8_t { kAuto = 0, kDay = 1, kNight = 2 };
constexpr uint8_t kDefaultNightLevel = 3;

inline constexpr std::u16string_view kDisplaySettingsPath = u"\\GPSdata\\display.ini";

struct GeoPosition {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
};

// Working values, as the brightness screen shows them; the stored ones are
// what the file holds (GetDayNightMode, GetNightBrightness).
extern std::atomic<uint8_t> DayNight_Set;     // a DayNightMode
extern std::atomic<uint8_t> NightBright_set;  // 0..10

// Reads the file into the stored and the working values. False when there is
// no file (defaults); a damaged line is traced and the rest read.
bool LoadDisplaySettings();
DayNightMode GetDayNightMode();
uint8_t GetNightBrightness();
// Stores both values and saves the file; false (traced) when it cannot be
// written, the values then stand in memory until the program ends.
bool SetDisplaySettings(DayNightMode mode, uint8_t nightLevel);

// The position of the newest fix. Kept in memory at once; saved when there is
// none saved yet or it moved more than a degree from the saved one, so a car
// on the move does not wear the flash.
void NotePosition(GeoPosition position);
std::optional<GeoPosition> LastPosition();

// The file's text for the values given, and back: what Load and Save use.
std::string FormatDisplaySettings(DayNightMode mode, uint8_t nightLevel, const std::optional<GeoPosition>& position);
struct ParsedDisplaySettings {
  DayNightMode mode = DayNightMode::kAuto;
  uint8_t nightLevel = kDefaultNightLevel;
  std::optional<GeoPosition> position;
  int badLines = 0;  // lines that could not be read (each traced)
};
ParsedDisplaySettings ParseDisplaySettings(std::string_view text);

// Writes a settings file whole: a reader finds the old content or the new,
// never a part. The one place a settings file of ours is written.
bool WriteSettingsFile(std::u16string_view path, std::string_view bytes);
// Deletes the file (a factory restore): the defaults hold from the next start.
void DeleteDisplaySettings();
// Reads what WriteSettingsFile wrote, or the beside-file ".new" that an
// earlier version's save cut off between its steps left. False when there is
// no file.
bool ReadSettingsFile(std::u16string_view path, std::string* bytes);

// ---- Day or night ------------------------------------------------------------------------

// The sun's elevation at the last position, or when there is none on the
// time zone's meridian (bias in minutes, local + bias = UTC) at the equator.
struct SkyReading {
  double elevation = 0;
  GeoPosition at;
  bool fromFix = false;
};
SkyReading ReadSky(int64_t utcMs, int32_t timeZoneBias);

// Whether night is in force for a mode: auto follows the sun, switching at
// civil dusk and dawn with a band of a quarter degree either side (about a
// minute) inside which the period in force stays, so a reading near the line
// does not flicker the screen.
bool NightInForce(DayNightMode mode, double elevation, bool nightNow);

}  // namespace app
