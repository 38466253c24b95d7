#include "BrightnessDlg.h"

#include <chrono>
#include <thread>

#include "LevelBar.h"
#include "core/controls.h"
#include "core/settings_store.h"

KELO_DYNCREATE_BEGIN(CBrightnessDlg, CKeloDlg)
KELO_DYNCREATE_END(CBrightnessDlg)

namespace {
// Spaces out repeated presses.
constexpr auto kButtonPause = std::chrono::milliseconds(100);
}  // namespace

CBrightnessDlg::CBrightnessDlg() { SetClassName(KELO_CLASS_NAME(CBrightnessDlg)); }

void CBrightnessDlg::OnInitDialog() { UpdateBar(); }

void CBrightnessDlg::UpdateBar() { UpdateLevelBar(this, u"BrightnessBar", app::Bright_set.load()); }

void CBrightnessDlg::OnClick(CKeloLayer* pLayer) {
  uint8_t level = app::Bright_set.load();
  if (pLayer->IsEqualName(u"Home") || pLayer->IsEqualName(u"Quit")) {
    level = app::GetBrightness();
    app::Bright_set = level;
    app::ApplyBacklight(level);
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
  } else if (pLayer->IsEqualName(u"OK")) {
    app::ApplyBacklight(level);
    app::SetBrightness(level);
  } else if (pLayer->IsEqualName(u"cancel")) {
    level = app::GetBrightness();
    app::Bright_set = level;
    app::ApplyBacklight(level);
    UpdateBar();
  } else {
    return;
  }
  std::this_thread::sleep_for(kButtonPause);
}
