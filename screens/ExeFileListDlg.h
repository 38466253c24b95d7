#pragma once
// The minimal program picker: the SD card's program browser with "return"
// (one folder up; at the root it closes) and "home". The class registry can
// create it by name; the launcher itself opens CNaviPathDlg instead.
#include "KeloDlg.h"

class CExeFileList;

class CExeFileListDlg : public CKeloDlg {
 public:
  CExeFileListDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;

 private:
  CExeFileList* m_pFileList = nullptr;
};
