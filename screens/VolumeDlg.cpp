/*
 * Volume_Set holds the live level and GetVolume the stored one. Clicks move the live level and
 * apply it to the device at once. Only VolumeOK stores it through SetVolume, and every other way
 * out restores the stored level.
 */
#include "VolumeDlg.h"

#include <chrono>
#include <thread>

#include "LauncherGlobals.h"
#include "LevelBar.h"
#include "core/controls.h"
#include "core/settings_store.h"

KELO_DYNCREATE_BEGIN(CVolumeDlg, CDirectDlg)
KELO_DYNCREATE_END(CVolumeDlg)

namespace {
// Spaces out repeated presses.
constexpr auto kButtonPause = std::chrono::milliseconds(100);
}  // namespace

CVolumeDlg::CVolumeDlg() { SetClassName(KELO_CLASS_NAME(CVolumeDlg)); }

void CVolumeDlg::OnInitDialog() { UpdateBar(); }

void CVolumeDlg::UpdateBar() { UpdateLevelBar(this, u"VolumeBar", app::Volume_Set.load()); }

void CVolumeDlg::RestoreStored() {
  const uint8_t level = app::GetVolume();
  app::Volume_Set = level;
  app::ApplyVolume(level);
}

void CVolumeDlg::Close(int32_t arg) {
  // This is skipped when the live level equals the stored one, for example after VolumeOK, so
  // nothing is applied again.
  if (app::Volume_Set.load() != app::GetVolume()) RestoreStored();
  CDirectDlg::Close(arg);
}

void CVolumeDlg::OnClick(CKeloLayer* pLayer) {
  uint8_t level = app::Volume_Set.load();
  if (pLayer->IsEqualName(u"Home")) {
    RestoreStored();
    PostToMainWnd(WM_GOHOME);
    return;
  }
  if (pLayer->IsEqualName(u"Quit")) {
    RestoreStored();
    EndDialog(0);
  } else if (pLayer->IsEqualName(u"leftKey")) {
    // At 0 the level stays 0, yet it is still applied to the device again.
    if (level != 0) app::Volume_Set = --level;
    app::ApplyVolume(level);
    UpdateBar();
  } else if (pLayer->IsEqualName(u"RightKey")) {
    if (level < app::kMaxLevel) app::Volume_Set = ++level;
    app::ApplyVolume(level);
    UpdateBar();
  } else if (pLayer->IsEqualName(u"VolumeOK")) {
    app::ApplyVolume(level);
    app::SetVolume(level);
    // VolumeOK pauses too, but ends the dialog and returns before the shared pause below.
    std::this_thread::sleep_for(kButtonPause);
    EndDialog(0);
    return;
  } else if (pLayer->IsEqualName(u"cancel")) {
    RestoreStored();
    UpdateBar();
  } else {
    // Clicks on other layers return without the pause.
    return;
  }
  std::this_thread::sleep_for(kButtonPause);
}
