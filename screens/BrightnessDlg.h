#pragma once
// The brightness screen: an eleven-step bar with a step down and a step up,
// each applied to the backlight at once; "OK" stores the level and stays,
// "cancel" puts the stored level back. Home and Quit put the stored level back
// and return to the settings menu (not a CDirectDlg: Home of the other screens
// does not close it).
#include "KeloDlg.h"

class CBrightnessDlg : public CKeloDlg {
 public:
  CBrightnessDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;

 private:
  void UpdateBar();
};
