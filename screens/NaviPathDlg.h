#pragma once
// The navigation program screen: walk the SD card in "file_list", tap the
// program's ".exe", "confirm" to store it as the program the home screen
// starts; the switch "AutoNavi" turns the program's start at power-up on and
// off (saved at once). "Maps" opens the map update, which refills the card.
#include "DirectDlg.h"

class CExeFileList;
class CKeloBgItem;

class CNaviPathDlg : public CDirectDlg {
 public:
  CNaviPathDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  // Shows the auto-start caption of Lang_Set and redraws the screen.
  virtual void RefreshLangBitmaps();

  CExeFileList* GetFileList() const { return m_pFileList; }

 private:
  void ShowAutoNavi();
  void OpenMapUpdate();

  CExeFileList* m_pFileList = nullptr;
  CKeloBgItem* m_pAutoNaviCaption = nullptr;
};

// Turns "back" into one folder up (a refresh at the root), unless a finger is
// on the list. Shared with the minimal picker.
void FileListBack(CExeFileList* pList);
