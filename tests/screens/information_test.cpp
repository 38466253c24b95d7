// The information screen: the two lines of Info.txt from files of every
// shape, the touch-key test and its thread, the factory test sounds and the
// factory restore.
#include "InformationDlg.h"
#include "WidgetSupport.h"
#include "platform/controls/device_backends.h"
#include "platform/controls/sound.h"
#include "settings_fixture.h"
#include "tests/platform/wave_file.h"

namespace screen_test {
namespace {

TEST(InfoText, TakesTheFirstTwoLinesAsTheyShouldShow) {
  // A150 is longer than the 99 bytes a line keeps, so both of its lines come back cut to 99 'a';
  // a98 leaves room for exactly one more byte, so a two-byte character placed after it straddles
  // the limit.
  const std::string a150(150, 'a');
  const std::string a98(98, 'a');
  struct Case {
    const char* what;
    std::string file;
    int lines;
    std::u16string line1, line2;
  };
  // Worked limit cases: 98 'a' plus the two bytes C3 A9 make 100 bytes, and keeping 99 would split
  // the é, so only the 98 'a' survive; dropping one 'a' gives 97 + 2 = 99 bytes, which fit with
  // the é whole.
  const Case cases[] = {
      {"two lines", "NV-430 unit\nLauncher 1.0", 2, u"NV-430 unit", u"Launcher 1.0"},
      {"line ends after both", "NV-430\nLauncher\n", 2, u"NV-430", u"Launcher"},
      {"CR LF line ends", "NV-430\r\nLauncher\r\n", 2, u"NV-430", u"Launcher"},
      {"a third line is not read", "one\ntwo\nthree\n", 2, u"one", u"two"},
      {"one line", "NV-430", 1, u"NV-430", u""},
      {"one line with its end", "NV-430\n", 1, u"NV-430", u""},
      {"an empty second line", "NV-430\n\n", 2, u"NV-430", u""},
      {"empty", "", 0, u"", u""},
      {"long lines keep 99 bytes", a150 + "\n" + a150, 2, std::u16string(99, u'a'), std::u16string(99, u'a')},
      {"a character is never cut", a98 + "\xC3\xA9" + "\nx", 2, std::u16string(98, u'a'), u"x"},
      {"99 bytes ending in a whole character", a98.substr(1) + "\xC3\xA9", 1, std::u16string(97, u'a') + u"\u00E9",
       u""},
      {"a NUL ends the text", std::string("NV\0junk\nL", 9), 2, u"NV", u"L"},
      {"Chinese", "\xE5\xAF\xBC\xE8\x88\xAA\n\xE8\xBD\xAF\xE4\xBB\xB6", 2, u"\u5BFC\u822A", u"\u8F6F\u4EF6"},
  };
  // Each expectation streams the case's label so a failure names which file shape broke.
  for (const Case& c : cases) {
    std::u16string l1, l2;
    EXPECT_EQ(ParseInfoText(c.file, &l1, &l2), c.lines) << c.what;
    EXPECT_EQ(l1, c.line1) << c.what;
    EXPECT_EQ(l2, c.line2) << c.what;
  }
  // Bytes that are no text still give one line of replacement characters.
  std::u16string l1, l2;
  // The bytes FF, FE and a lone 80 are not valid UTF-8; the count is still 2 and each line must
  // contain at least one U+FFFD, without fixing how many.
  EXPECT_EQ(ParseInfoText("NV\xFF\xFE-430\n\x80", &l1, &l2), 2);
  EXPECT_EQ(l1.substr(0, 2), u"NV");
  EXPECT_NE(l1.find(u'\uFFFD'), std::u16string::npos);
  EXPECT_NE(l2.find(u'\uFFFD'), std::u16string::npos);
}

// Clearing both globals in the constructor keeps texts from an earlier test from being taken for
// the "previous texts" that a screen without Info.txt keeps showing.
class InformationTest : public SettingsScreenTest {
 protected:
  InformationTest() {
    g_InfoText1.clear();
    g_InfoText2.clear();
  }
  // Setting the touch-key mode back to 0 stops a test that left the device in mode 2 from
  // affecting the next one.
  ~InformationTest() override { KeloSetTouchKeyMode(0); }
  // Returns null unless the top dialog is a CInformationDlg, so it serves both as the
  // wait-until-open check and as proof that the screen has gone.
  CInformationDlg* Screen() const {
    CKeloDlg* top = TopDlg();
    return top && top->IsKindOf(u"CInformationDlg") ? static_cast<CInformationDlg*>(top) : nullptr;
  }
  // Reads the resource ID of the restore button's picture, or an empty string when the layer or
  // picture is missing, so comparisons still run.
  std::string RestorePicture() const {
    CKeloLayer* l = Layer(u"backpic2");
    CKeloBgItem* bg = ButtonPicture(l);
    return bg ? U8(bg->GetBitmapCtrl().GetResID()) : std::string();
  }
  // A missing layer yields the marker "(no layer)", so the expectation fails with a readable value
  // rather than dereferencing null.
  std::string Text(std::u16string_view layer) const {
    CKeloLayer* l = Layer(layer);
    return l ? U8(l->GetText()) : "(no layer)";
  }
  // Signals the named touch-key event with the key code attached, as the device would.
  static void SendTouchKey(uint32_t code) {
    platform::Event e = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
    e.SetData(code);
    e.Set();
  }
};

// The texts come from the file at every opening; a file that lost them keeps
// what the screen showed before.
TEST_F(InformationTest, ShowsTheFileAndKeepsThePreviousTextsWithoutIt) {
  struct Case {
    const char* what;
    const char* file;  // null: no file
    const char* text1;
    const char* text2;
  };
  // The cases run in order and depend on each other: "missing" must still show the texts of "two
  // lines", "one line" replaces only the first text, and "empty" changes neither.
  const Case cases[] = {
      {"two lines", "Kelo NV-430\r\nLauncher 1.0", "Kelo NV-430", "Launcher 1.0"},
      {"missing", nullptr, "Kelo NV-430", "Launcher 1.0"},
      {"one line", "Kelo NV-431", "Kelo NV-431", "Launcher 1.0"},
      {"empty", "", "Kelo NV-431", "Launcher 1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file first keeps the previous case's Info.txt from standing in for the
    // "missing" case.
    std::filesystem::remove(root.root() / "NFlash/APP/Info.txt");
    if (c.file) root.Write("NFlash/APP/Info.txt", c.file);
    std::string t1, t2;
    RunScreen(u"CInformationDlg", {
        Until("open", [&] { return Screen() != nullptr; }),
        Do("look", [&] {
          t1 = Text(u"Infor3Text");
          t2 = Text(u"Infor4Text");
        }),
        Do("quit", [&] { TapLayer(u"Quit"); }),
    });
    EXPECT_EQ(t1, c.text1);
    EXPECT_EQ(t2, c.text2);
  }
  // Only the "missing" case can have produced this trace.
  EXPECT_TRUE(Traced("Info.txt cannot be opened"));
}

TEST_F(InformationTest, TouchKeyThreeShowsTheRestoreButtonPressedInTheLanguage) {
  // Language 5 is stored, so the pictures looked up below carry the suffix 05.
  WriteSettings(0x02, 5);
  app::LoadConfig();
  std::string atStart, afterOneAndTwo, afterThree, product;
  // Waiting for the thread as well as the screen makes sure the keys below are not sent before
  // anything listens for them.
  RunScreen(u"CInformationDlg", {
      Until("open", [&] { return Screen() && Screen()->IsTouchKeyThreadRunning(); }),
      Do("look", [&] {
        atStart = RestorePicture();
        product = BgItemId(u"Infor1Text", u"p_ProductIcon");
      }),
      Do("keys 1 and 2", [&] { SendTouchKey(1); }),
      Pause(50),
      Do("key 2", [&] { SendTouchKey(2); }),
      Pause(100),
      Do("look", [&] { afterOneAndTwo = RestorePicture(); }),
      Do("key 3", [&] { SendTouchKey(3); }),
      Until("pressed", [&] { return RestorePicture() != atStart; }),
      Do("look", [&] { afterThree = RestorePicture(); }),
      Do("quit", [&] { TapLayer(u"Quit"); }),
  });
  // After Quit, the recorded current screen is still expected to be the information screen's
  // value.
  EXPECT_EQ(g_CurScreen.load(), kScreenInformation);
  EXPECT_EQ(atStart, "lang/ClearSetting05.565a.conf");
  EXPECT_EQ(product, "lang/Product05.565a.conf");
  // Keys 1 and 2 leave the restore picture unchanged; only key 3 swaps it.
  EXPECT_EQ(afterOneAndTwo, atStart);
  // The "_p" picture of the same language is the pressed look.
  EXPECT_EQ(afterThree, "lang/ClearSetting_p05.565a.conf");
}

// Home, Quit, and Home pressed elsewhere: the thread has ended with the
// screen, so a touch key sent afterwards stays unclaimed, and the buttons no
// longer send touch keys.
TEST_F(InformationTest, EveryWayOutEndsTheTouchKeyThread) {
  // "WM_GOHOME" is posted to the main window rather than tapped, standing for Home pressed outside
  // this screen.
  for (const char* way : {"Home", "Quit", "WM_GOHOME"}) {
    SCOPED_TRACE(way);
    uint8_t modeWhileOpen = 0;
    RunScreen(u"CInformationDlg", {
        Until("open", [&] { return Screen() && Screen()->IsTouchKeyThreadRunning(); }),
        Do("mode", [&] { modeWhileOpen = KeloGetTouchKeyMode(); }),
        Do(way, [&] {
          if (std::string_view(way) == "WM_GOHOME")
            PostToMainWnd(WM_GOHOME);
          else
            TapLayer(platform::Utf8ToUtf16(way));
        }),
        Until("closed", [&] { return BelowOnly(); }),
    });
    // Mode 2 while the screen is open and 0 after it closes, whichever way out was taken.
    EXPECT_EQ(modeWhileOpen, 2);
    EXPECT_EQ(KeloGetTouchKeyMode(), 0);
    // The test opens its own handle before signalling; a waiter left behind by the closed screen
    // would consume the signal within the 100 ms sleep, and this zero-timeout wait would then not
    // return kWaitObject0.
    platform::Event touchKey = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
    SendTouchKey(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(touchKey.Wait(0), platform::kWaitObject0) << "a thread of the closed screen took the touch key";
  }
}

TEST_F(InformationTest, FactoryTestCornersPlayTheirSoundWhenThere) {
  // Only the SD card holds a sound; the USB folder exists but has no qmv_factory_test1.wav, so
  // that corner only traces.
  root.Write("StorageCard/qmv_factory_test.wav", testing_support::MakeWave({}, testing_support::Samples16({1, 2})));
  root.Write("USB/readme.txt", "no sound here");
  RunScreen(u"CInformationDlg", {
      Until("open", [&] { return Screen() != nullptr; }),
      Do("SD corner", [&] { TapLayer(u"factorytest"); }),
      Do("USB corner", [&] { TapLayer(u"factoryusbtest"); }),
      Do("SD corner again", [&] { TapLayer(u"factorytest"); }),
      Until("played twice", [&] { return DeviceCalls("PlaySound(") == 2; }),
      Do("quit", [&] { TapLayer(u"Quit"); }),
  });
  // Two SD taps must give exactly two PlaySound calls, both with this path and these flags.
  EXPECT_EQ(DeviceCalls("PlaySound(\\StorageCard\\qmv_factory_test.wav, 0x00020001)"), 2);
  EXPECT_TRUE(Traced("FactorytestSound exist!"));
  EXPECT_TRUE(Traced("FactoryUsbtestSound doesn't exist!"));
  EXPECT_FALSE(Traced("FactoryUSBtestSound exist!"));
}

// On the simulated device a file that is no wave does not play: a trace,
// and the screen goes on.
TEST_F(InformationTest, AWaveThatIsNoWaveIsOnlyTraced) {
  // The file has a RIFF/WAVE header but no valid wave data, and with no audio output the simulated
  // device cannot play it.
  root.Write("device.ini", "audio=none\n");
  root.Write("USB/qmv_factory_test1.wav", "RIFF....WAVEnothing of the sort");
  // SetDevice and SetSoundOutput return what they replace; both are restored after the run, in
  // reverse order.
  auto recording = platform::SetDevice(platform::MakeSimulatorDevice());
  auto output = platform::SetSoundOutput(nullptr);
  const int32_t code = RunScreen(u"CInformationDlg", {
      Until("open", [&] { return Screen() != nullptr; }),
      Do("USB corner", [&] { TapLayer(u"factoryusbtest"); }),
      Until("traced", [&] { return Traced("PlaySound FactoryUsbtestSound failed!"); }),
      Do("quit", [&] { TapLayer(u"Quit"); }),
  });
  platform::SetSoundOutput(std::move(output));
  platform::SetDevice(std::move(recording));
  // The screen must still end normally after the failed play.
  EXPECT_EQ(code, 0);
  // The existence check is traced before the play fails, so both traces appear.
  EXPECT_TRUE(Traced("FactoryUSBtestSound exist!"));
}

// The restore button asks first. Every answer but "Restore" leaves the
// settings as they were: Cancel, the keys Return and Escape, and Home from
// another process (which also closes the screen). A second tap where the
// restore button was lands on neither of the box's buttons.
TEST_F(InformationTest, RestoreAsksAndOnlyRestoreRestores) {
  struct Case {
    const char* name;
    std::function<void()> answer;
    bool screenStays;
  };
  const Case cases[] = {
      {"Cancel", [&] { TapLayer(u"Cancel"); }, true},
      {"Return", [&] { PressKey(platform::VK_RETURN); }, true},
      {"Escape", [&] { PressKey(platform::VK_ESCAPE); }, true},
      {"Home", [&] { PostToMainWnd(WM_GOHOME); }, false},
  };
  // The settings file is read once before the loop; every case, Home included, must leave it byte
  // for byte the same.
  const std::string settings = root.Read("GPSdata/config.qmv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string question;
    RunScreen(u"CInformationDlg", {
        Until("open", [&] { return Screen() != nullptr; }),
        Pause(40),
        Do("restore", [&] { TapLayer(u"backpic2"); }),
        Until("asked", [&] { return TopScreen() == "CAskRestoreDlg"; }),
        Pause(40),
        Do("look, tap the restore button's place again", [&] {
          question = BgItemId(u"Question", u"p_Question");
          // Tapping the middle of where the restore button lies, while the box is open, must hit
          // neither button, so the box is still on top below.
          const KeloRect r = Layer(u"backpic2")->GetWindowRect();
          Tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        }),
        Pause(100),
        Do("still asking; answer", [&] {
          EXPECT_EQ(TopScreen(), "CAskRestoreDlg");
          c.answer();
        }),
        Until("box gone", [&] { return TopScreen() != "CAskRestoreDlg"; }),
        Do("where", [&] {
          // Home closes the information screen along with the box; the other answers return to it
          // and it is quit here.
          EXPECT_EQ(Screen() != nullptr, c.screenStays) << TopScreen();
          if (c.screenStays) TapLayer(u"Quit");
        }),
    });
    EXPECT_EQ(question, "lang/AskRestore00.565a.conf");
    // No reset was requested in any case.
    EXPECT_EQ(DeviceCalls("SetSystemPowerState("), 0);
    EXPECT_EQ(root.Read("GPSdata/config.qmv"), settings);
    EXPECT_TRUE(Traced("factory restore: not confirmed"));
  }
}

TEST_F(InformationTest, RestorePutsTheFactoryCopiesBackAndResets) {
  // A 20-byte factory copy with distinct bytes, so its restoration can be told apart from the
  // current settings.
  root.Write("NFlash/APP/ORGconfig.qmv", std::string("\x01\0\0\0\0\0\0\0\0\0\x07\x08\x09\x0a\0\0\0\0\0\0", 20));
  root.Write("NFlash/APP/ORGNaviPath.txt", "\\StorageCard\\Factory\\Navi.exe");
  // The current path differs from the factory one so that the restore's effect on NaviPath.txt is
  // visible.
  root.Write("GPSdata/NaviPath.txt", "\\StorageCard\\Mine\\Mine.exe");
  RunScreen(u"CInformationDlg", {
      Until("open", [&] { return Screen() != nullptr; }),
      Do("restore", [&] { TapLayer(u"backpic2"); }),
      Until("asked", [&] { return TopScreen() == "CAskRestoreDlg"; }),
      Pause(40),
      Do("confirm", [&] { TapLayer(u"Restore"); }),
      Until("reset asked", [&] { return DeviceCalls("SetSystemPowerState(") == 1; }),
      Until("box gone", [&] { return TopScreen() == "CInformationDlg"; }),
      Do("quit", [&] { TapLayer(u"Quit"); }),
  });
  // Exactly one reset request, with these arguments.
  EXPECT_EQ(DeviceCalls("SetSystemPowerState(null, 0x00800000, 0x00001000)"), 1);
  EXPECT_EQ(root.Read("GPSdata/config.qmv"), root.Read("NFlash/APP/ORGconfig.qmv"));
  EXPECT_EQ(root.Read("GPSdata/NaviPath.txt"), "\\StorageCard\\Factory\\Navi.exe");
}

}  // namespace
}  // namespace screen_test
