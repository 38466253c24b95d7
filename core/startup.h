#pragma once
// The launcher's start-up, before the engine and the host window: settings
// working copies, load, volume and time zone, and the language file's name.
#include <string>

namespace app {

// "language/lang%d.ini" for a language number (language 7: language/lang7.ini).
std::u16string LanguageFilePath(unsigned language);

struct StartupResult {
  bool settingsRead = false;    // false: no settings file could be read, defaults used
  std::u16string languageFile;  // for the engine's start
};

// Prepares the working copies, loads the settings and the day and night
// settings, applies the volume and the time zone (the backlight keeps its own
// level) and names the language file.
// Failures are traced; start-up always goes on.
StartupResult RunStartup();

}  // namespace app
