#pragma once
// Runs the navigation program screen and the map update the way the launcher
// does: above another screen (a plain full-screen one here), so the host
// window keeps that screen's size and Home leaves it standing.
#include "screen_fixture.h"

namespace screen_test {

class NaviScreenTest : public ScreenTest {
 protected:
  // A touch in the same tick as the end of a screen's opening animation
  // counts as given during it and is dropped: taps wait this long after a
  // screen came up.
  static constexpr uint32_t kSettleMs = 40;

  NaviScreenTest() { WritePlainScreen("Under"); }

  // Opens the screen by class name above the plain one, lets it settle and
  // runs the steps while it is open; a screen the steps left open is ended.
  // Returns its DoModal code (-100 when it could not be created).
  int32_t RunAbove(const char16_t* className, std::vector<Step> steps) {
    int32_t code = -100;
    const std::string name = U8(className);
    std::vector<Step> all;
    all.push_back(Do("open " + name, [this, className, &code] {
      CKeloDlg* dlg = Ctrl()->CreateDlg(className);
      ASSERT_TRUE(dlg) << U8(className);
      code = dlg->DoModal();
      Ctrl()->DeleteLayer(dlg);
    }));
    all.push_back(Pause(kSettleMs));
    for (Step& s : steps) all.push_back(std::move(s));
    all.push_back(Do("end " + name + " if open", [this, name] {
      if (TopScreen() == name) TopDlg()->EndDialog(0);
    }));
    all.push_back(Until("only the screen below", [this] { return UnderOnly(); }));
    all.push_back(Do("end the screen below", [this] { TopDlg()->EndDialog(0); }));
    Run(u"\\NFlash\\APP\\TestWnd\\Under.dlg.xml", std::move(all), u"\\NFlash\\APP\\TestWnd\\Under.style.xml");
    return code;
  }
  bool UnderOnly() const { return OpenScreens() == std::vector<std::string>{"CKeloDlg"}; }
};

}  // namespace screen_test
