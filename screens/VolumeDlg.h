#pragma once
// The volume screen: an eleven-step bar with a step down and a step up, each
// applied to the sound output at once (also at the ends of the range);
// "VolumeOK" stores the level and closes, "cancel" puts the stored level back.
// Leaving any other way puts the stored level back: Quit returns to the
// settings menu, Home to the home screen.
#include "DirectDlg.h"

class CVolumeDlg : public CDirectDlg {
 public:
  CVolumeDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  // Home pressed on another screen, or another process's WM_GOHOME, closes
  // this one too: the device goes back to the stored level first.
  void Close(int32_t arg) override;

 private:
  void UpdateBar();
  // The stored level becomes the current one and reaches the device.
  void RestoreStored();
};
