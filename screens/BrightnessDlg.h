#pragma once
// The brightness screen: the day and night choice (Auto follows the sun, Day
// and Night stay), and two eleven-step bars, the day level (the settings
// record's brightness) and the night level (display_settings.h). Every step
// is applied to the backlight at once, so the level shows before it is kept;
// a new choice puts its look in force at once. "OK" keeps the levels and the
// choice and stays; "cancel" puts the kept ones back. Home and Quit put the
// kept ones back and return to the settings menu (not a CDirectDlg: Home of
// the other screens does not close it). Leaving, cancel and OK leave the
// backlight at the level in force (the day level by day, the night level by
// night).
#include "KeloDlg.h"

class CBrightnessDlg : public CKeloDlg {
 public:
  CBrightnessDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  KeloLResult OnWndMsg(uint32_t msg, KeloWParam wParam, KeloLParam lParam) override;

 private:
  void UpdateBar();
  void UpdateModes();
  // Puts the kept levels and choice back as the working ones, and the look
  // and level they give in force.
  void Restore();
};
