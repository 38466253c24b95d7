#pragma once
// The settings menu: eight entries, each opening its screen modally (the
// calibration entry runs the device's touch calibration instead), and the
// map update's entry ("Maps"). Home and Quit both go home, as the menu lies
// right above the home screen.
#include "DirectDlg.h"

class CKeloBgItem;

class CSettingDlg : public CDirectDlg {
 public:
  CSettingDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  // Shows the translated captions of Lang_Set and redraws the menu.
  virtual void RefreshLangBitmaps();

 private:
  // Opens the screen of an entry; when it has closed, the captions follow the
  // language and the menu is the screen in front again.
  void OpenScreen(const char16_t* className);

  static constexpr int kCaptionCount = 7;
  CKeloBgItem* m_pCaptions[kCaptionCount] = {};
};
