/*
 * Decides whether night is in force from the sun's elevation and the stored day-night mode. It
 * then sets the backlight level and, when a night pack exists, switches the engine's resource
 * pack. StartDayNight runs once before the engine starts and marks the decision as made. After
 * that, UpdateDayNight acts only on a change unless it is forced. g_nightInForce holds the current
 * decision for IsNightInForce and BacklightInForce.
 */
#include "DayNight.h"

#include <atomic>

#include "KeloInit.h"
#include "KeloRealWnd.h"
#include "LauncherGlobals.h"
#include "core/controls.h"
#include "core/display_settings.h"
#include "core/settings_store.h"
#include "core/sun.h"
#include "core/trace.h"
#include "gps/GpsDevice.h"
#include "platform/controls/device_controls.h"
#include "platform/os/device_root.h"
#include "platform/os/files.h"

namespace {

std::atomic<bool> g_nightInForce{false};
bool g_decided = false;  // UI thread

// The engine reads night.pack: the night look shows.
bool LookIsNight() { return KeloGetResDir().find(SkinPackOf(true)) != std::u16string::npos; }

// A failed clock read or conversion gives 0 ms, which ReadSky then receives as the time;
// DeviceBias likewise falls back to 0.
int64_t DeviceUtcMs() {
  platform::SystemTime utc;
  int64_t ms = 0;
  if (!platform::Device().GetSystemTime(&utc) || !platform::FromSystemTime(utc, &ms)) return 0;
  return ms;
}

int32_t DeviceBias() {
  platform::TimeZoneInformation tz;
  return platform::Device().GetTimeZoneInformation(&tz) ? tz.Bias : 0;
}

}  // namespace

const char16_t* SkinPackOf(bool night) { return night ? u"night.pack" : u"res.pack"; }

bool NightSkinPresent() { return platform::IsFile(platform::ProgramDir() + SkinPackOf(true)); }

bool IsNightInForce() { return g_nightInForce.load(); }

const char16_t* StartDayNight() {
  const auto mode = static_cast<app::DayNightMode>(app::DayNight_Set.load());
  const app::SkyReading sky = app::ReadSky(DeviceUtcMs(), DeviceBias());
  // With no earlier decision, the previous-state argument is whether the sun is below the civil
  // dusk elevation.
  const bool night = app::NightInForce(mode, sky.elevation, sky.elevation < app::kCivilDuskElevation);
  g_nightInForce = night;
  g_decided = true;
  // By day the backlight is left at its own level at start-up.
  if (night) app::ApplyBacklight(BacklightInForce());
  // Night without night.pack still starts the day pack, while g_nightInForce records night.
  return SkinPackOf(night && NightSkinPresent());
}

uint8_t BacklightInForce() { return g_nightInForce.load() ? app::NightBright_set.load() : app::Bright_set.load(); }

void NoteLastFix() {
  GpsFixRecord fix;
  double lat = 0, lon = 0;
  if (CopyLastGpsFix(&fix) && FixPosition(fix, &lat, &lon)) app::NotePosition({lat, lon});
}

bool UpdateDayNight(bool force) {
  const auto mode = static_cast<app::DayNightMode>(app::DayNight_Set.load());
  const app::SkyReading sky = app::ReadSky(DeviceUtcMs(), DeviceBias());
  const bool was = g_nightInForce.load();
  const bool night = app::NightInForce(mode, sky.elevation, was);
  // When a decision already exists, nothing changed and force is off, nothing is reapplied and the
  // decision is simply returned.
  if (!force && g_decided && night == was) return night;
  g_decided = true;
  g_nightInForce = night;
  app::ApplyBacklight(BacklightInForce());
  const bool lookNight = night && NightSkinPresent();
  if (night && !lookNight) app::DebugTrace("this skin has no night look (night.pack): the day look stays");
  // The pack is switched only when the wanted look differs from the loaded one, which is read from
  // the resource directory's name.
  if (lookNight != LookIsNight()) {
    // Pictures, fonts and colours reload in place: every layer keeps its own.
    if (!KeloChangeResDir(SkinPackOf(lookNight))) app::DebugTrace("the skin's look did not change fully");
    KeloInvalidateAllWindows();
  }
  app::DebugTrace("%s: the sun at %.1f degrees (%s %.2f, %.2f), mode %u", night ? "night" : "day", sky.elevation,
                  sky.fromFix ? "last fix" : "time zone", sky.at.latitude, sky.at.longitude,
                  static_cast<unsigned>(mode));
  // Screens are told after every applied decision, including a forced one that changed nothing.
  PostToMainWnd(WM_LAUNCHER_DAYNIGHT);
  return night;
}
