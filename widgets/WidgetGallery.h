#pragma once
// The widget gallery: a developer's screen with one of each widget, so that
// a person can try them with the mouse in the simulator and a script can
// drive them headless (kelo-view --screens assets/gallery Gallery).
//
// Its layer "status" shows what the last notification was ("click button",
// "static down", "static double tap", "hbar 45", "swipe item 12", "paged
// item 3", ...), so a script can check a gesture with expect-text.
#include <cstdint>
#include <string>

#include "KeloDlg.h"
#include "platform/os/events.h"
#include "vnListCtrl.h"
#include "vnSwipeVList.h"

// 100 items "Item 1" .. "Item 100"; the selected one takes the style "cellsel".
class CGallerySwipeList : public CvnSwipeGenericVList {
 public:
  static constexpr int32_t kItems = 100;
  CGallerySwipeList();
  void OnDrawItem(int32_t index, CvnSwipeButton* pCell) override;
};

// 34 rows "Row 1" .. "Row 34"; a clicked row is reported to the dialog.
class CGalleryListCtrl : public CvnListCtrl {
 public:
  static constexpr int32_t kItems = 34;
  CGalleryListCtrl();
  void OnDrawItem(int32_t index, CKeloLayer* pCell) override;
  void OnItemClicked(int32_t index, CKeloLayer* pCell) override;
};

class CWidgetGalleryDlg : public CKeloDlg {
 public:
  CWidgetGalleryDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  void OnStaticDown(CKeloLayer* pLayer, uint32_t flags, int32_t x, int32_t y) override;
  void OnStaticUp(CKeloLayer* pLayer, uint32_t flags, int32_t x, int32_t y) override;
  void OnStaticDblClk(CKeloLayer* pLayer, uint32_t flags, int32_t x, int32_t y) override;
  void OnHScrollPageLeft(CKeloLayer* pScroll) override;
  void OnHScrollPageRight(CKeloLayer* pScroll) override;
  void OnHScrollTrack(CKeloLayer* pScroll) override;
  void OnHScrollThumbPos(CKeloLayer* pScroll) override;
  void OnHScrollLineLeft(CKeloLayer* pScroll) override;
  void OnHScrollLineRight(CKeloLayer* pScroll) override;
  KeloLResult OnChildNotify(uint32_t code, KeloWParam wParam, KeloLParam lParam) override;

 private:
  void Status(const std::u16string& text);
  void ScrollBy(CKeloLayer* pScroll, int32_t delta);
  void ScrollToThumb(CKeloLayer* pScroll);
  void ShowScroll(CKeloLayer* pScroll);
};

// The touch keys: a screen as large as a taller touch panel (800 x 480), one
// button over all of it, and touch-key test mode on while it is open. Its
// "status" shows the code each press signalled ("touch key 2", or "no touch
// key"). Open it with a device whose device.ini says screen=800x480 and whose
// kelo.xml gives the same size.
class CTouchKeyGalleryDlg : public CKeloDlg {
 public:
  CTouchKeyGalleryDlg();
  ~CTouchKeyGalleryDlg() override;

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;

 private:
  platform::Event m_event;
};
