#pragma once
// The base of the settings screens: a screen that "Home" closes. The host
// window calls GoHome on every open CDirectDlg when it gets WM_GOHOME, which
// unwinds their nested modal runs one after the other, without out-animations,
// back to the home screen.
#include <cstdint>

#include "KeloDlg.h"

class CDirectDlg : public CKeloDlg {
 public:
  CDirectDlg();

  // No animation is prepared (FALSE) when the flag of that direction is off.
  bool PlayAnimate(bool bIn) override;

  // Ends the dialog with code 0; the argument is ignored.
  virtual void Close(int32_t arg);
  // Marks the screen as closed by Home, drops its out-animation and closes it.
  void GoHome();

  bool IsClosedByHome() const { return m_bClosedByHome != 0; }
  void SetPlayInAnimation(bool on) { m_bPlayInAnimation = on; }
  void SetPlayOutAnimation(bool on) { m_bPlayOutAnimation = on; }
  bool GetPlayInAnimation() const { return m_bPlayInAnimation != 0; }
  bool GetPlayOutAnimation() const { return m_bPlayOutAnimation != 0; }

 protected:
  uint32_t m_bPlayInAnimation = 1;
  uint32_t m_bPlayOutAnimation = 1;
  uint32_t m_bClosedByHome = 0;
};

// GoHome on every open CDirectDlg of the layer controller's root, in order.
// Returns how many screens it closed.
class CKeloLayerCtrl;
int CloseDirectDlgs(CKeloLayerCtrl* pCtrl);
