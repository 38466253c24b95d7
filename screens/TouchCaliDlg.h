#pragma once
// The touch calibration drawn with the skin: the target moves to each
// calibration point in turn, under it the instruction and how far along the
// user is. Every touch comes to the screen (it holds the capture), raw as the
// panel gives it; the fit and where it is kept are the platform's
// (platform/display/touch_calibration.h), which calls Collect through the
// hook the host window installs.
#include <cstdint>
#include <span>

#include "KeloDlg.h"
#include "platform/draw/gdi.h"

class CKeloLayerCtrl;

class CTouchCaliDlg : public CKeloDlg {
 public:
  CTouchCaliDlg();

  // Shows the screen on pCtrl's window until every target was touched once;
  // raw gets the touches in the targets' order. False when the screen could
  // not be built or ended first (the program is quitting). UI thread.
  static bool Collect(CKeloLayerCtrl* pCtrl, std::span<const platform::POINT> targets,
                      std::span<platform::POINT> raw);

  void OnInitDialog() override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnCancelMode() override;
  KeloLResult OnWndMsg(uint32_t msg, KeloWParam wParam, KeloLParam lParam) override;

 private:
  // Puts the target's centre on target `m_nNext` and says which one it is.
  void ShowTarget();

  std::span<const platform::POINT> m_targets;
  std::span<platform::POINT> m_raw;
  size_t m_nNext = 0;
};
