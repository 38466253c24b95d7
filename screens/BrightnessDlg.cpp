/*
 * Works on the settings held in app::Bright_set, NightBright_set and DayNight_Set. The arrow
 * buttons step a level and send each step to the backlight straight away. The mode buttons change
 * the choice, and UpdateDayNight(true) puts it in force. OK stores the values through
 * SetBrightness and SetDisplaySettings, and Restore reloads the stored ones. UpdateBar and
 * UpdateModes redraw the two bars and the three mode faces from the held values.
 */
#include "BrightnessDlg.h"

#include <chrono>
#include <thread>

#include "DayNight.h"
#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "LevelBar.h"
#include "core/controls.h"
#include "core/display_settings.h"
#include "core/settings_store.h"

KELO_DYNCREATE_BEGIN(CBrightnessDlg, CKeloDlg)
KELO_DYNCREATE_END(CBrightnessDlg)

namespace {
// Spaces out repeated presses.
constexpr auto kButtonPause = std::chrono::milliseconds(100);

// One mode button: its layer name, the mode it picks, and the picture paths, resolved by
// LangResPath, for its plain and chosen faces.
struct ModeButton {
  const char16_t* layer;
  app::DayNightMode mode;
  const char* face;    // not chosen
  const char* chosen;  // chosen
};
// UpdateModes and OnClick both walk this table, so a mode added here gets a face and a click
// handler.
constexpr ModeButton kModes[] = {
    {u"Auto", app::DayNightMode::kAuto, "lang/ModeAuto%02d.565a.conf", "lang/ModeAuto_on%02d.565a.conf"},
    {u"Day", app::DayNightMode::kDay, "lang/ModeDay%02d.565a.conf", "lang/ModeDay_on%02d.565a.conf"},
    {u"Night", app::DayNightMode::kNight, "lang/ModeNight%02d.565a.conf", "lang/ModeNight_on%02d.565a.conf"},
};
}  // namespace

CBrightnessDlg::CBrightnessDlg() { SetClassName(KELO_CLASS_NAME(CBrightnessDlg)); }

void CBrightnessDlg::OnInitDialog() {
  RegisterMsg(WM_LAUNCHER_DAYNIGHT);
  UpdateBar();
  UpdateModes();
}

void CBrightnessDlg::UpdateBar() {
  UpdateLevelBar(this, u"BrightnessBar", app::Bright_set.load());
  UpdateLevelBar(this, u"NightBar", app::NightBright_set.load());
}

// DayNight_Set holds the mode's underlying value. With Night chosen, Night shows its _on picture
// and Auto and Day show their plain ones. A button without a picture is skipped.
void CBrightnessDlg::UpdateModes() {
  const uint8_t chosen = app::DayNight_Set.load();
  for (const ModeButton& b : kModes) {
    CKeloLayer* button = GetChildByName(b.layer);
    if (CKeloBgItem* face = ButtonPicture(button)) {
      face->GetBitmapCtrl().SetBitmapFromRes(LangResPath(chosen == static_cast<uint8_t>(b.mode) ? b.chosen : b.face));
      button->InvalidateRect(nullptr);
    }
  }
}

KeloLResult CBrightnessDlg::OnWndMsg(uint32_t msg, KeloWParam, KeloLParam) {
  // The look changed under the screen (dusk came, or a choice here): the bars
  // and faces were reloaded in place; they only need drawing.
  if (msg == WM_LAUNCHER_DAYNIGHT) InvalidateRect(nullptr);
  return 0;
}

// The caller redraws afterwards: cancel does, while Home and Quit close the screen instead.
void CBrightnessDlg::Restore() {
  app::Bright_set = app::GetBrightness();
  app::NightBright_set = app::GetNightBrightness();
  app::DayNight_Set = static_cast<uint8_t>(app::GetDayNightMode());
  UpdateDayNight(true);
}

// Both levels are read once, so each arrow branch steps a local copy and writes it back. At day
// level 0, leftKey sends nothing to the backlight but still redraws the bar.
void CBrightnessDlg::OnClick(CKeloLayer* pLayer) {
  uint8_t level = app::Bright_set.load();
  uint8_t night = app::NightBright_set.load();
  if (pLayer->IsEqualName(u"Home") || pLayer->IsEqualName(u"Quit")) {
    Restore();
    EndDialog(0);
  } else if (pLayer->IsEqualName(u"leftKey")) {
    if (level != 0) {
      app::Bright_set = --level;
      app::ApplyBacklight(level);
    }
    UpdateBar();
  } else if (pLayer->IsEqualName(u"RightKey")) {
    if (level < app::kMaxLevel) {
      app::Bright_set = ++level;
      app::ApplyBacklight(level);
    }
    UpdateBar();
  } else if (pLayer->IsEqualName(u"NightLeftKey")) {
    if (night != 0) {
      app::NightBright_set = --night;
      app::ApplyBacklight(night);
    }
    UpdateBar();
  } else if (pLayer->IsEqualName(u"NightRightKey")) {
    if (night < app::kMaxLevel) {
      app::NightBright_set = ++night;
      app::ApplyBacklight(night);
    }
    UpdateBar();
  } else if (pLayer->IsEqualName(u"OK")) {
    // The screen stays open. UpdateDayNight then sets the backlight to the level for the current
    // time of day, which may not be the level last stepped.
    app::SetBrightness(level);
    app::SetDisplaySettings(static_cast<app::DayNightMode>(app::DayNight_Set.load()), night);
    UpdateDayNight(true);
  } else if (pLayer->IsEqualName(u"cancel")) {
    Restore();
    UpdateBar();
    UpdateModes();
  } else {
    // A layer that matches no mode returns at once and skips the pause.
    bool mode = false;
    for (const ModeButton& b : kModes) {
      if (!pLayer->IsEqualName(b.layer)) continue;
      app::DayNight_Set = static_cast<uint8_t>(b.mode);
      mode = true;
    }
    if (!mode) return;
    UpdateDayNight(true);
    UpdateModes();
  }
  // Every handled click waits here, including Home and Quit after EndDialog.
  std::this_thread::sleep_for(kButtonPause);
}
