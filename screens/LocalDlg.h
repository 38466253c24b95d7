#pragma once
// The time-zone screen: the 34 zones in a list with one marked entry; a tap
// marks another, "confirm" applies the marked zone to the device (UTC kept),
// stores it and tells the device's other programs.
#include "DirectDlg.h"

class CMyListCtrl;

class CLocalDlg : public CDirectDlg {
 public:
  CLocalDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;

  // Null when the screen file has no list "mylist".
  CMyListCtrl* GetList() const { return m_pList; }

 private:
  CMyListCtrl* m_pList = nullptr;
};
