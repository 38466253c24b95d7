#pragma once
// Runs one settings screen the way the launcher does: above another screen
// (a plain one here), so that the host window keeps the size of the screen
// below and Home leaves that screen standing.
#include "screen_fixture.h"

namespace screen_test {

class SettingsScreenTest : public ScreenTest {
 protected:
  static constexpr uint32_t kSettleMs = 40;

  SettingsScreenTest() { WritePlainScreen("Below"); }

  // Opens the screen by class name above the plain one and runs the steps
  // while it is open; they must close it. Returns its DoModal code (-100
  // when it could not be created).
  int32_t RunScreen(const char16_t* className, std::vector<Step> steps) {
    int32_t code = -100;
    std::vector<Step> all;
    all.push_back(Do("open " + U8(className), [this, className, &code] {
      CKeloDlg* dlg = Ctrl()->CreateDlg(className);
      ASSERT_TRUE(dlg) << U8(className);
      code = dlg->DoModal();
      Ctrl()->DeleteLayer(dlg);
    }));
    all.push_back(Pause(kSettleMs));
    for (Step& s : steps) all.push_back(std::move(s));
    all.push_back(Until("closed", [this] { return BelowOnly(); }));
    all.push_back(Do("end the screen below", [this] { TopDlg()->EndDialog(0); }));
    Run(u"\\NFlash\\APP\\TestWnd\\Below.dlg.xml", std::move(all), u"\\NFlash\\APP\\TestWnd\\Below.style.xml");
    return code;
  }
  // Taps a layer of the top screen once that screen has shown it for a
  // moment: a touch in the same tick as the end of a screen's animation
  // counts as given during the animation, and is dropped.
  Step TapOn(const char16_t* name) {
    auto seen = std::make_shared<std::pair<CKeloDlg*, std::chrono::steady_clock::time_point>>();
    return Until("tap " + U8(name), [this, name, seen] {
      CKeloDlg* top = TopDlg();
      if (!top || !FindIn(top, name)) {
        seen->first = nullptr;
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (seen->first != top) {
        *seen = {top, now};
        return false;
      }
      if (now - seen->second < std::chrono::milliseconds(kSettleMs)) return false;
      TapLayer(name);
      return true;
    });
  }
  // Only the screen below is open.
  bool BelowOnly() const { return OpenScreens() == std::vector<std::string>{"CKeloDlg"}; }
};

}  // namespace screen_test
