// The two language pages: each page's own mark, what OK applies, and where
// each way out leads.
#include "LanguageDlg.h"
#include "settings_fixture.h"

namespace screen_test {
namespace {

class LanguageTest : public SettingsScreenTest {
 protected:
  // Reloading the config after writing makes app::Lang_Set take the stored value before the screen
  // opens.
  void StoreLanguage(uint8_t language) {
    WriteSettings(0x02, language);
    app::LoadConfig();
  }
  // .at throws if the file is shorter than kLanguageIndex + 1 bytes, rather than reading past its
  // end.
  uint8_t SavedLanguage() const {
    return static_cast<uint8_t>(root.Read("GPSdata/config.qmv").at(app::kLanguageIndex));
  }
  // Flags of the top screen that show their marked picture.
  std::vector<std::string> MarkedFlags() const {
    std::vector<std::string> out;
    CKeloDlg* top = TopDlg();
    // A flag counts as marked only when its button shows that flag's marked resource; when there
    // is no top dialog, no layers are looked up.
    for (const LanguageFlag& f : kLanguageFlags) {
      CKeloLayer* l = top ? top->GetChildByName(f.layer) : nullptr;
      CKeloBgItem* bg = ButtonPicture(l);
      if (bg && bg->GetBitmapCtrl().GetResID() == f.marked) out.push_back(U8(f.layer));
    }
    return out;
  }
};

TEST_F(LanguageTest, EachPageMarksItsOwnFlagAndOkAppliesThatPagesMark) {
  struct Case {
    const char* what;
    uint8_t current;
    std::vector<const char16_t*> taps;
    const char* top;  // "": every screen closed
    std::vector<std::string> marked;
    uint8_t language;  // Lang_Set and the file afterwards
  };
  // Language 15 lies on the second page and Thai is 20; 3 lies on the first page, so OK on the
  // second page, which has no mark of its own, keeps 3 even after Dutch was tapped.
  const Case cases[] = {
      {"a second-page language marks nothing on the first", 15, {}, "CLanguageDlg", {}, 15},
      {"and shows on the second", 15, {u"NextPage"}, "CLanguageDlg2", {"Indonesia"}, 15},
      {"a tap moves the mark", 0, {u"German", u"French"}, "CLanguageDlg", {"French"}, 0},
      {"Quit leaves the language", 0, {u"German", u"French", u"Quit"}, "", {}, 0},
      {"Thai and OK", 0, {u"NextPage", u"Thai", u"OK"}, "", {}, 20},
      {"the first page's mark is not carried over", 3, {u"Dutch", u"NextPage"}, "CLanguageDlg2", {}, 3},
      {"OK on the second page applies its own mark", 3, {u"Dutch", u"NextPage", u"OK"}, "", {}, 3},
      {"the first page keeps its mark under the second", 3, {u"German", u"NextPage", u"NextPage"}, "CLanguageDlg",
       {"German"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreLanguage(c.current);
    // Every run opens on the first page; the taps follow in order.
    std::vector<Step> steps = {Until("open", [&] { return TopScreen() == "CLanguageDlg"; })};
    for (const char16_t* t : c.taps) steps.push_back(TapOn(t));
    std::vector<std::string> marked;
    if (*c.top) {
      steps.push_back(Until("on the page", [&] { return TopScreen() == c.top; }));
      steps.push_back(Pause(50));
      steps.push_back(Do("look", [&] { marked = MarkedFlags(); }));
      // Pages are ended directly rather than through OK or Quit, so only the taps in the case can
      // have changed the language.
      steps.push_back(Do("end every page", [&] {
        for (CKeloDlg* d : KeloOpenScreens())
          if (d->IsKindOf(u"CDirectDlg")) d->EndDialog(-2);
      }));
    } else {
      steps.push_back(Until("all closed", [&] { return BelowOnly(); }));
    }
    RunScreen(u"CLanguageDlg", steps);
    EXPECT_EQ(marked, c.marked);
    // Lang_Set in memory and the byte in the settings file must both match.
    EXPECT_EQ(app::Lang_Set.load(), c.language);
    EXPECT_EQ(SavedLanguage(), c.language);
  }
}

// The whole way from the home screen: the menu, both pages, Thai, OK; the
// home screen and then the menu show their captions, pictures and texts by
// ID alike, in the new language.
TEST_F(LanguageTest, OkReturnsHomeWithCaptionsOfTheNewLanguage) {
  // Starting from language 0 makes the switch to Thai, 20, visible in every resource ID and text.
  StoreLanguage(0);
  std::string homeCaption, menuCaption, menuTitle, menuEntry;
  Run(u"CMainDlg", {
      TapOn(u"Setting"),
      TapOn(u"Language"),
      TapOn(u"NextPage"),
      TapOn(u"Thai"),
      TapOn(u"OK"),
      Until("home", [&] { return OpenScreens() == std::vector<std::string>{"CMainDlg"}; }),
      Do("look", [&] { homeCaption = BgItemId(u"Naviword", u"p_NaviIcon"); }),
      TapOn(u"Setting"),
      Until("menu", [&] { return TopScreen() == "CSettingDlg"; }),
      Do("look", [&] {
        menuCaption = BgItemId(u"Languageword", u"p_LanguageIcon");
        menuTitle = U8(Layer(u"Title")->GetText());
        menuEntry = U8(Layer(u"Brightnessword")->GetText());
      }),
      Do("end", [&] {
        // Ending every open screen, home included, lets Run return.
        for (CKeloDlg* d : KeloOpenScreens()) d->EndDialog(0);
      }),
  });
  // Pictures named by ID carry the new language's suffix, 20, on both the home screen and the
  // menu.
  EXPECT_EQ(homeCaption, "lang/Navi20.565a.conf");
  EXPECT_EQ(menuCaption, "lang/Language20.565a.conf");
  // Texts are expected in Thai, too, which shows they were looked up again in the new language.
  EXPECT_EQ(menuTitle, "ตั้งค่า");
  EXPECT_EQ(menuEntry, "ความสว่าง");
  EXPECT_EQ(SavedLanguage(), 20);
}

}  // namespace
}  // namespace screen_test
