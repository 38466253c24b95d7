#pragma once
// The map folder choice: the USB stick's folder browser with "back" (one
// folder up), "confirm" (keep the current folder as the map source) and
// "Quit". A tap on a ".qmv" file keeps that file at once.
#include "KeloDlg.h"

class CMapDirList;

class CSelectDirDlg : public CKeloDlg {
 public:
  CSelectDirDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;

  CMapDirList* GetFileList() const { return m_pFileList; }

 private:
  CMapDirList* m_pFileList = nullptr;
};
