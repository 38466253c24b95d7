/*
 * Runs start-up in a fixed order: working copies are prepared before LoadConfig reads them, and
 * the volume, key click and language file come from working values that LoadConfig fills.
 */
#include "core/startup.h"

#include <cstdio>

#include "core/controls.h"
#include "core/display_settings.h"
#include "core/settings_store.h"
#include "platform/controls/device_controls.h"
#include "platform/os/text.h"

namespace app {

std::u16string LanguageFilePath(unsigned language) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "language/lang%u.ini", language);
  return platform::Utf8ToUtf16(buf);
}

StartupResult RunStartup() {
  StartupResult r;
  PrepareWorkingCopies();
  r.settingsRead = LoadConfig();
  LoadDisplaySettings();
  ApplyVolume(Volume_Set.load());
  ApplyTimeZone();
  // The record's key tone is the unit's screen-tap click.
  platform::SetKeyClick(KeyTone.load() != 0);
  // Lang_Set 7 gives language/lang7.ini.
  r.languageFile = LanguageFilePath(Lang_Set.load());
  return r;
}

}  // namespace app
