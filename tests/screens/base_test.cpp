// The pieces every settings screen shares: the screen base that Home closes,
// and the self-closing message box.
#include <chrono>

#include "VnMsgBoxDlg.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

using kelo_test::Utf16File;

// A plain screen to open others on, and a CDirectDlg with in and out animations.
class BaseTest : public ScreenTest {
 protected:
  // The constructor writes two pairs of screen files into the test root as UTF-16 XML. One is a
  // plain CKeloDlg base. The other is a CDirectDlg whose style also carries an in and an out blend
  // animation, each two frames of length 10, so the flags tested below have real animations to
  // switch off.
  BaseTest() {
    root.Write("NFlash/APP/TestWnd/Base.dlg.xml",
               Utf16File("<kelo><body type=\"CKeloDlg\" name=\"Base\" windowrect=\"0 0 480 272\">"
                         "<layer type=\"CKeloLayer\" name=\"BaseBg\" style=\"bg\"/></body></kelo>"));
    root.Write("NFlash/APP/TestWnd/Base.style.xml",
               Utf16File("<kelo><style><bg><position rect=\"0 0 480 272\"/><background color=\"0x203040\"/></bg>"
                         "</style></kelo>"));
    root.Write("NFlash/APP/TestWnd/Direct.dlg.xml",
               Utf16File("<kelo><body type=\"CDirectDlg\" name=\"Direct\" windowrect=\"0 0 480 272\">"
                         "<layer type=\"CKeloLayer\" name=\"DirectBg\" style=\"bg\"/></body></kelo>"));
    root.Write("NFlash/APP/TestWnd/Direct.style.xml",
               Utf16File("<kelo><style><bg><position rect=\"0 0 480 272\"/><background color=\"0x806040\"/></bg>"
                         "</style><animate><in type=\"CKeloBlendAni\" frame-count=\"2\" frame-length=\"10\"/>"
                         "<out type=\"CKeloBlendAni\" frame-count=\"2\" frame-length=\"10\"/></animate></kelo>"));
  }

  // The appended step ends whatever dialog is on top, so every test's own steps must finish with
  // the base screen in front again.
  int32_t RunBase(std::vector<Step> steps) {
    steps.push_back(Do("end the base screen", [this] { TopDlg()->EndDialog(0); }));
    return Run(u"\\NFlash\\APP\\TestWnd\\Base.dlg.xml", std::move(steps), u"\\NFlash\\APP\\TestWnd\\Base.style.xml");
  }
  // The cast holds because Direct.dlg.xml declares its body type as CDirectDlg.
  CDirectDlg* CreateDirect() {
    return static_cast<CDirectDlg*>(
        Ctrl()->CreateDlg(u"\\NFlash\\APP\\TestWnd\\Direct.dlg.xml", u"\\NFlash\\APP\\TestWnd\\Direct.style.xml"));
  }
};

// Home three screens deep: WM_GOHOME ends both settings screens, each without
// its out-animation, and the screen below them stays.
TEST_F(BaseTest, GoHomeClosesEveryDirectDlgAndKeepsTheScreenBelow) {
  // Each field starts at the opposite of what Home must produce, so an expectation passes only if
  // the closed screen really wrote it.
  struct Result {
    int32_t code = -100;
    bool byHome = false;
    bool outAnimation = true;
  } first, second;
  // The code and both flags are read from the dialog after DoModal returns and before DeleteLayer
  // removes it.
  auto openDirect = [this](Result* r) {
    CDirectDlg* dlg = CreateDirect();
    ASSERT_TRUE(dlg);
    r->code = dlg->DoModal();
    r->byHome = dlg->IsClosedByHome();
    r->outAnimation = dlg->GetPlayOutAnimation();
    Ctrl()->DeleteLayer(dlg);
  };
  // The test waits for three open screens (the base and two direct ones) before posting WM_GOHOME,
  // so the message meets both settings screens at once.
  RunBase({
      Do("open the first", [&] { openDirect(&first); }),
      Do("open the second", [&] { openDirect(&second); }),
      Until("three open", [&] { return OpenScreens().size() == 3; }),
      Do("post WM_GOHOME", [&] { PostToMainWnd(WM_GOHOME); }),
      Until("only the base is left", [&] { return OpenScreens() == std::vector<std::string>{"CKeloDlg"}; }),
  });
  // Both screens are judged alike: code 0, closed by Home, and the out animation turned off.
  for (const Result* r : {&first, &second}) {
    EXPECT_EQ(r->code, 0);
    EXPECT_TRUE(r->byHome);
    EXPECT_FALSE(r->outAnimation);
  }
}

// The base's own animation hook, and what each flag switches off.
TEST_F(BaseTest, AnimationFlagsSwitchOffTheirDirectionOnly) {
  // inFlag and outFlag are the values that get set; in and out are the results PlayAnimate is
  // expected to give.
  struct Case {
    bool inFlag, outFlag;
    bool in, out;  // PlayAnimate(true) / PlayAnimate(false)
  };
  // The four rows cover every combination of the two flags, and each direction follows only its
  // own flag. For example, {false, true} plays the out animation but not the in one.
  const Case cases[] = {
      {true, true, true, true},
      {false, true, false, true},
      {true, false, true, false},
      {false, false, false, false},
  };
  RunBase({Do("check every case", [&] {
    for (const Case& c : cases) {
      CDirectDlg* dlg = CreateDirect();
      ASSERT_TRUE(dlg);
      dlg->SetPlayInAnimation(c.inFlag);
      dlg->SetPlayOutAnimation(c.outFlag);
      // Streaming both flags into the message names the failing row, for example "01" for in off
      // and out on.
      EXPECT_EQ(dlg->PlayAnimate(true), c.in) << c.inFlag << c.outFlag;
      EXPECT_EQ(dlg->PlayAnimate(false), c.out) << c.inFlag << c.outFlag;
      Ctrl()->DeleteLayer(dlg);
    }
  })});
}

// Close ends the screen with code 0 whatever its argument, and is no Home.
TEST_F(BaseTest, CloseEndsWithCodeZero) {
  // Both values start opposite to what Close must produce.
  int32_t code = -100;
  bool byHome = true;
  RunBase({
      Do("open", [&] {
        CDirectDlg* dlg = CreateDirect();
        ASSERT_TRUE(dlg);
        // DoModal returns only once the later "close with 7" step has run, so both values are read
        // after the close.
        code = dlg->DoModal();
        byHome = dlg->IsClosedByHome();
        Ctrl()->DeleteLayer(dlg);
      }),
      Until("open", [&] { return TopScreen() == "CDirectDlg"; }),
      Do("close with 7", [&] { static_cast<CDirectDlg*>(TopDlg())->Close(7); }),
      Until("closed", [&] { return TopScreen() == "CKeloDlg"; }),
  });
  // Close was given 7, yet the expected code is 0.
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(byHome);
}

// The box picks its picture by kind in the current language, ignores touches
// and closes itself after three seconds.
TEST_F(BaseTest, MessageBoxShowsItsKindAndClosesItselfAfterThreeSeconds) {
  // For each kind, picture is the resource ID expected on the bg item of the BackGound layer.
  struct Case {
    uint32_t kind;
    const char* picture;
  };
  // The two named kinds pick language pictures ending in the language number set below; kind 36
  // keeps the picture named in the screen file.
  const Case cases[] = {
      {CVnMsgBoxDlg::kKindLoading, "lang/Loading03.565a.conf"},
      {CVnMsgBoxDlg::kKindCloseNavi, "lang/CloseNavi03.565a.conf"},
      {36, "msg/wait.565a.conf"},  // the screen file's own picture
  };
  // Language 3 is why the expected pictures end in 03.
  app::Lang_Set = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string shown;
    int32_t code = -100;
    std::chrono::milliseconds took{};
    std::u16string key;
    RunBase({
        Do("show", [&] {
          auto* box = static_cast<CVnMsgBoxDlg*>(Ctrl()->CreateDlg(u"CVnMsgBoxDlg"));
          ASSERT_TRUE(box);
          const auto start = std::chrono::steady_clock::now();
          // The key is longer than kMaxKeyLength, so GetKey must return it cut to exactly that
          // length. ShowMessage returns only after the box has closed itself.
          code = box->ShowMessage(u"msginfo1-and-a-key-far-longer-than-the-sixty-three-characters-it-keeps", 1, c.kind);
          took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
          key = box->GetKey();
          Ctrl()->DeleteLayer(box);
        }),
        Until("box up", [&] { return TopScreen() == "CVnMsgBoxDlg"; }),
        Do("look", [&] { shown = BgItemId(u"BackGound", u"bg"); }),
        Do("tap it", [&] { TapLayer(u"BackGound"); }),
        Pause(500),
        Until("still up after a tap", [&] { return TopScreen() == "CVnMsgBoxDlg"; }, 0),
        Until("closed by itself", [&] { return TopScreen() == "CKeloDlg"; }, 4000),
    });
    EXPECT_EQ(shown, c.picture);
    EXPECT_EQ(code, 0);
    // A lower bound of 2900 ms checks the three-second close with 100 ms of slack.
    EXPECT_GE(took.count(), 2900);
    EXPECT_EQ(key.size(), CVnMsgBoxDlg::kMaxKeyLength);
  }
}

// The Box files declare a CVnMsgBoxDlg with no layers and an empty style, so its picture layer is
// missing. The box must still close by itself with code 0 and trace the failed style lookup.
TEST_F(BaseTest, MessageBoxWithoutItsPictureLayerTracesAndStillCloses) {
  root.Write("NFlash/APP/TestWnd/Box.dlg.xml",
             Utf16File("<kelo><body type=\"CVnMsgBoxDlg\" name=\"Box\" windowrect=\"0 0 480 272\"/></kelo>"));
  root.Write("NFlash/APP/TestWnd/Box.style.xml", Utf16File("<kelo><style/></kelo>"));
  int32_t code = -100;
  RunBase({
      Do("show", [&] {
        auto* box = static_cast<CVnMsgBoxDlg*>(
            Ctrl()->CreateDlg(u"\\NFlash\\APP\\TestWnd\\Box.dlg.xml", u"\\NFlash\\APP\\TestWnd\\Box.style.xml"));
        ASSERT_TRUE(box);
        code = box->ShowMessage(u"msginfo1", 1, CVnMsgBoxDlg::kKindLoading);
        Ctrl()->DeleteLayer(box);
      }),
      Until("closed", [&] { return TopScreen() == "CKeloDlg"; }, 4000),
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Traced("get main style failed!"));
}

}  // namespace
}  // namespace screen_test
