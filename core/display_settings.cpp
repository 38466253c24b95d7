/*
 * Keeps the day and night mode, the night backlight level and the last GPS position in one
 * process-wide Stored record behind its mutex, and mirrors them to the display settings file.
 * LoadDisplaySettings parses the file into that record and into the working atomics.
 * SetDisplaySettings and NotePosition change the record and save it while still holding the same
 * lock, so saves never overlap. Saving formats the whole record and writes it through
 * WriteSettingsFile; reading falls back to the ".new" file. ReadSky and NightInForce turn the
 * stored position and a time into day or night.
 */
#include "core/display_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/settings_store.h"
#include "core/sun.h"
#include "core/trace.h"
#include "platform/os/atomic_file.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace app {

// In this file only LoadDisplaySettings writes this and NightBright_set; SetDisplaySettings leaves
// them to its caller.
std::atomic<uint8_t> DayNight_Set{static_cast<uint8_t>(DayNightMode::kAuto)};
std::atomic<uint8_t> NightBright_set{kDefaultNightLevel};

namespace {

// A move smaller than this changes dusk by a few minutes at most.
constexpr double kPositionSaveDegrees = 1.0;
// Half-width of NightInForce's band: around -6 degrees it runs from -6.25 to -5.75.
constexpr double kDuskBand = 0.25;

struct Stored {
  std::mutex mutex;  // the stored values, the positions, and every save
  DayNightMode mode = DayNightMode::kAuto;
  uint8_t nightLevel = kDefaultNightLevel;
  std::optional<GeoPosition> position;       // newest fix
  std::optional<GeoPosition> savedPosition;  // what the file holds
};

// A function-local static is built on first use, so the mutex exists whatever order globals are
// initialised in.
Stored& TheStored() {
  static Stored s;
  return s;
}

std::string Narrow(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be one finite number in [lo, hi], else false with *out untouched:
// "3" passes; "3x", "+3" and "inf" fail.
bool ParseDouble(std::string_view s, double lo, double hi, double* out) {
  s = Trim(s);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Caller holds the lock.
bool SaveLocked(Stored& s) {
  // The text is built from the stored values, so the file always holds the mode, the level and the
  // position together.
  const std::string text = FormatDisplaySettings(s.mode, s.nightLevel, s.position);
  if (!WriteSettingsFile(kDisplaySettingsPath, text)) return false;
  // Updated only after a successful write, so a failed save makes the next NotePosition try again.
  s.savedPosition = s.position;
  return true;
}

}  // namespace

std::string FormatDisplaySettings(DayNightMode mode, uint8_t nightLevel, const std::optional<GeoPosition>& position) {
  static constexpr const char* kModes[] = {"auto", "day", "night"};
  std::string text = "# Day and night of the screen; the launcher writes this file.\n";
  // A mode outside the three names is written as "auto".
  text += std::string("mode=") + kModes[static_cast<size_t>(mode) < 3 ? static_cast<size_t>(mode) : 0] + "\n";
  text += "night_level=" + std::to_string(nightLevel) + "\n";
  if (position) {
    char line[64];
    // Five decimals, about a metre; the longest line is 31 characters, well inside 64.
    std::snprintf(line, sizeof line, "position=%.5f,%.5f\n", position->latitude, position->longitude);
    text += line;
  }
  return text;
}

ParsedDisplaySettings ParseDisplaySettings(std::string_view text) {
  ParsedDisplaySettings out;
  int lineNo = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = Trim(text.substr(0, nl));
    // A last line without '\n' is still read, then the loop ends.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    // A line with no '=' is counted as bad, since ok starts false.
    const std::string_view key = eq == std::string_view::npos ? line : Trim(line.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(eq + 1));
    bool ok = eq != std::string_view::npos;
    if (ok && key == "mode") {
      if (value == "auto") out.mode = DayNightMode::kAuto;
      else if (value == "day") out.mode = DayNightMode::kDay;
      else if (value == "night") out.mode = DayNightMode::kNight;
      else ok = false;
    } else if (ok && key == "night_level") {
      double level = 0;
      // Only whole levels pass: "3" and "3.0" give 3; "3.5" and "11" keep the default. A repeated
      // key takes its last readable line.
      ok = ParseDouble(value, 0, kMaxLevel, &level) && level == std::floor(level);
      if (ok) out.nightLevel = static_cast<uint8_t>(level);
    } else if (ok && key == "position") {
      const size_t comma = value.find(',');
      GeoPosition p;
      // "52.1,4.3" gives latitude 52.1 and longitude 4.3; out.position is set only when both
      // halves parse.
      ok = comma != std::string_view::npos && ParseDouble(value.substr(0, comma), -90, 90, &p.latitude) &&
           ParseDouble(value.substr(comma + 1), -180, 180, &p.longitude);
      if (ok) out.position = p;
    } else {
      ok = false;
    }
    if (!ok) {
      ++out.badLines;
      // The line is a view without a terminator, so the precision bounds the print to at most 40
      // characters.
      DebugTrace("%s line %d (\"%.*s\") cannot be read; its default stands", Narrow(kDisplaySettingsPath).c_str(),
                 lineNo, static_cast<int>(std::min<size_t>(line.size(), 40)), line.data());
    }
  }
  return out;
}

bool LoadDisplaySettings() {
  Stored& s = TheStored();
  std::lock_guard lock(s.mutex);
  std::string text;
  const bool found = ReadSettingsFile(kDisplaySettingsPath, &text);
  // With no file the defaults are auto, level 3 and no position.
  const ParsedDisplaySettings p = found ? ParseDisplaySettings(text) : ParsedDisplaySettings{};
  s.mode = p.mode;
  s.nightLevel = p.nightLevel;
  // Both are set from the file, so the first fix is compared with what the file holds.
  s.position = s.savedPosition = p.position;
  DayNight_Set = static_cast<uint8_t>(p.mode);
  NightBright_set = p.nightLevel;
  return found;
}

DayNightMode GetDayNightMode() {
  std::lock_guard lock(TheStored().mutex);
  return TheStored().mode;
}

uint8_t GetNightBrightness() {
  std::lock_guard lock(TheStored().mutex);
  return TheStored().nightLevel;
}

bool SetDisplaySettings(DayNightMode mode, uint8_t nightLevel) {
  Stored& s = TheStored();
  std::lock_guard lock(s.mutex);
  s.mode = mode;
  // Clamped to kMaxLevel: 200 becomes 10.
  s.nightLevel = nightLevel > kMaxLevel ? kMaxLevel : nightLevel;
  return SaveLocked(s);
}

void NotePosition(GeoPosition position) {
  Stored& s = TheStored();
  std::lock_guard lock(s.mutex);
  s.position = position;
  // Saved 52.0 with a fix at 52.9 is not saved; 53.1 is. A failed save is only traced.
  const bool moved = !s.savedPosition ||
                     std::fabs(s.savedPosition->latitude - position.latitude) > kPositionSaveDegrees ||
                     std::fabs(s.savedPosition->longitude - position.longitude) > kPositionSaveDegrees;
  if (moved) SaveLocked(s);
}

std::optional<GeoPosition> LastPosition() {
  std::lock_guard lock(TheStored().mutex);
  return TheStored().position;
}

bool WriteSettingsFile(std::u16string_view path, std::string_view bytes) {
  // Replaced whole like every settings file: a save cut off leaves the old
  // file or the new one, never neither.
  if (!platform::WriteFileAtomic(path, bytes)) {
    DebugTrace("cannot write %s, error %u", Narrow(path).c_str(), platform::GetLastError());
    return false;
  }
  // The beside-file an earlier version's cut-off save may have left.
  platform::DeleteFile(std::u16string(path) + u".new");
  return true;
}

void DeleteDisplaySettings() {
  // The lock keeps any save from running between the two deletes; the values in memory stay.
  std::lock_guard lock(TheStored().mutex);
  platform::DeleteFile(kDisplaySettingsPath);
  platform::DeleteFile(std::u16string(kDisplaySettingsPath) + u".new");
}

bool ReadSettingsFile(std::u16string_view path, std::string* bytes) {
  // The first of the two files that opens wins, even if it is empty.
  for (const std::u16string& p : {std::u16string(path), std::u16string(path) + u".new"}) {
    platform::File f = platform::File::Open(p, platform::kRead, platform::Disposition::kOpenExisting);
    if (!f.IsOpen()) continue;
    bytes->clear();
    char buf[1024];
    uint32_t got = 0;
    // Our own file is a few lines; more than this is not ours.
    while (bytes->size() < 16 * 1024 && f.Read(buf, sizeof buf, &got) && got > 0) bytes->append(buf, got);
    return true;
  }
  return false;
}

SkyReading ReadSky(int64_t utcMs, int32_t timeZoneBias) {
  SkyReading r;
  if (std::optional<GeoPosition> p = LastPosition()) {
    r.at = *p;
    r.fromFix = true;
  } else {
    // Bias is in minutes with local + bias = UTC, and the sun moves a degree in 4 minutes: UTC+1
    // has bias -60, giving longitude 15.
    r.at = GeoPosition{0, std::clamp(-timeZoneBias / 4.0, -180.0, 180.0)};
  }
  r.elevation = SolarElevation(r.at.latitude, r.at.longitude, utcMs);
  return r;
}

bool NightInForce(DayNightMode mode, double elevation, bool nightNow) {
  switch (mode) {
    case DayNightMode::kDay: return false;
    case DayNightMode::kNight: return true;
    case DayNightMode::kAuto: break;
  }
  // With the band, -6.3 is night, -5.7 is day, and -6.1 keeps nightNow.
  if (elevation < kCivilDuskElevation - kDuskBand) return true;
  if (elevation > kCivilDuskElevation + kDuskBand) return false;
  return nightNow;
}

}  // namespace app
