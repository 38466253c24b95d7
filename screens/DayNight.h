#pragma once
// Day and night of the launcher: the backlight at the day level (the
// brightness of the settings record) or at the night level, and the skin's
// day look (res.pack) or its night look (night.pack, the same pictures and
// colours drawn darker). Which one is in force follows the sun at the last GPS
// position (display_settings.h) or the brightness screen's choice.
//
// The host window checks once a minute; the brightness screen checks at once
// when its choice changes. A change reloads the skin's pictures and colours in
// place, repaints every window and tells the screens (WM_LAUNCHER_DAYNIGHT).
// UI thread.
#include <cstdint>

// The resource pack of a look, as KeloInit and KeloChangeResDir take it.
const char16_t* SkinPackOf(bool night);
// True when the night look can be shown: its pack is in the program folder.
bool NightSkinPresent();

// Decides day or night now (from the working mode, so the brightness screen's
// choice shows before it is stored) and puts a change in force; with force,
// applies the backlight and the look even when nothing changed. Returns
// whether night is in force.
bool UpdateDayNight(bool force = false);
// Night in force (as last decided); at start-up, as the start decided.
bool IsNightInForce();
// At start-up, before the engine starts: decides day or night, puts the
// night level on the backlight when night is in force (by day the backlight
// keeps its own level, as it always did at start-up) and returns the pack
// the engine starts with.
const char16_t* StartDayNight();
// The backlight level outside the brightness screen's steps: the working day
// level (Bright_set) by day, the working night level by night.
uint8_t BacklightInForce();
// The newest GPS fix's position, if any, into the stored last position.
void NoteLastFix();
