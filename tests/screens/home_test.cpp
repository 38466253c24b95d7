// The home screen and the settings menu on the real skin: what each entry
// opens, the navigation program's start from NaviPath.txt and its failures,
// and language events from another process.
#include <sys/stat.h>

#include <latch>
#include <thread>

#include "MainDlg.h"
#include "MapMsgBoxDlg.h"
#include "SettingDlg.h"
#include "core/LauncherThreads.h"
#include "platform/os/serial.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

class HomeTest : public ScreenTest {
 protected:
  void NaviPath(const std::string& text) { root.Write("GPSdata/NaviPath.txt", text); }
  // A program of the device that runs until it is asked to end.
  void Program(const std::string& rel, const std::string& body = "while :; do sleep 1; done\n") {
    root.Write(rel, "#!/bin/sh\n" + body);
    ::chmod((root.root() / rel).c_str(), 0755);
  }
  // The top bar's GPS icon and caption.
  std::string GpsGlance() const {
    return BgItemId(u"GpsIcon", u"p_GpsIcon") + " " + BgItemId(u"GpsState", u"p_GpsState");
  }
  int32_t RunHome(std::vector<Step> steps) {
    steps.push_back(Do("end the home screen", [this] { TopDlg()->EndDialog(0); }));
    return Run(u"CMainDlg", std::move(steps));
  }
};

// Every NaviPath.txt that names nothing runnable opens the navigation path
// screen; where a program is named, a box first says why it did not start,
// with its path, and stays until OK. Quit on the path screen brings the home
// screen back.
TEST_F(HomeTest, NaviWithNothingToStartSaysWhyAndOpensThePathScreen) {
  struct Case {
    const char* name;
    std::string path;
    const char* trace;
    const char* box;  // the reason's text ID, or null: no box
  };
  const Case cases[] = {
      {"empty file", "", "no navigation program is configured", nullptr},
      {"no .exe", "\\StorageCard\\readme.txt", "no navigation program is configured", nullptr},
      {"missing program", "\\StorageCard\\Navi\\Gone.exe", "is missing", "NaviNotFound"},
      {"a folder", "\\StorageCard\\Navi\\Folder.exe", "cannot start the navigation program", "NaviCannotStart"},
      {"not executable", "\\StorageCard\\Navi\\Plain.exe", "cannot start the navigation program", "NaviCannotStart"},
  };
  root.Write("StorageCard/Navi/Plain.exe", "not a program");
  std::filesystem::create_directories(root.root() / "StorageCard/Navi/Folder.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NaviPath(c.path);
    std::vector<Step> steps{Do("tap Navi", [&] { TapLayer(u"Navi"); })};
    if (c.box) {
      steps.push_back(Until("the reason", [&] { return TopScreen() == "CMapMsgBoxDlg"; }));
      steps.push_back(Do("read it", [&] {
        auto* box = static_cast<CMapMsgBoxDlg*>(TopDlg());
        EXPECT_EQ(U8(box->GetKey()), c.box);
        EXPECT_EQ(U8(box->GetText()), U8(LauncherText(platform::Utf8ToUtf16(c.box))) + "\n" + c.path);
      }));
      steps.push_back(Pause(400));  // a result stays until OK
      steps.push_back(Do("still there; OK", [&] {
        EXPECT_EQ(TopScreen(), "CMapMsgBoxDlg");
        TapLayer(u"OK");
      }));
    }
    steps.push_back(Until("traced, navigation path screen",
                          [&] { return Traced(c.trace) && TopScreen() == "CNaviPathDlg"; }));
    steps.push_back(Pause(40));
    steps.push_back(Do("quit it", [&] { TapLayer(u"Quit"); }));
    steps.push_back(Until("home in front", [&] { return OpenScreens() == std::vector<std::string>{"CMainDlg"}; }));
    RunHome(std::move(steps));
    EXPECT_EQ(g_NaviRunning.load(), 0u);
    EXPECT_EQ(g_CurScreen.load(), kScreenHome);
  }
}

// A program that ends while the loading box is up did not start after all:
// the box closes and a box names its exit code (a signal counts as 128 + its
// number). The watcher clears the running flag, so the next press starts it
// again. A program that keeps running leaves the loading box up for its
// three seconds and says nothing more.
TEST_F(HomeTest, NaviSaysWhenTheProgramEndsWhileLoading) {
  struct Case {
    const char* name;
    const char* body;
    const char* code;  // null: it keeps running
    bool seen;         // it lives long enough for a look at the loading box
  };
  const Case cases[] = {
      {"exit 0", "exit 0\n", "0", false},
      {"exit 3 after a second", "sleep 1; exit 3\n", "3", true},
      {"killed", "kill -9 $$\n", "137", false},
      {"keeps running", "while :; do sleep 1; done\n", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program("StorageCard/Navi/Quick.exe", c.body);
    NaviPath("\\StorageCard\\Navi\\Quick.EXE");
    std::vector<Step> steps{Do("tap Navi", [&] { TapLayer(u"Navi"); })};
    if (c.seen) {
      steps.push_back(Until("loading box", [&] {
        return TopScreen() == "CVnMsgBoxDlg" && BgItemId(u"BackGound", u"bg") == "lang/Loading00.565a.conf";
      }));
    }
    if (c.code) {
      steps.push_back(Until("the reason", [&] { return TopScreen() == "CMapMsgBoxDlg"; }, 6000));
      steps.push_back(Do("read it", [&] {
        auto* box = static_cast<CMapMsgBoxDlg*>(TopDlg());
        EXPECT_EQ(U8(box->GetKey()), "NaviEnded");
        EXPECT_EQ(U8(box->GetText()), "Navigation program ended at once:\n\\StorageCard\\Navi\\Quick.EXE\nExit code " +
                                          std::string(c.code));
      }));
      steps.push_back(Pause(40));
      steps.push_back(Do("OK", [&] { TapLayer(u"OK"); }));
      steps.push_back(Until("home, flag cleared",
                            [&] { return TopScreen() == "CMainDlg" && g_NaviRunning.load() == 0; }));
      steps.push_back(Pause(40));
      steps.push_back(Do("tap Navi again", [&] { TapLayer(u"Navi"); }));
      steps.push_back(Until("the reason again", [&] { return TopScreen() == "CMapMsgBoxDlg"; }, 6000));
      steps.push_back(Pause(40));
      steps.push_back(Do("OK", [&] { TapLayer(u"OK"); }));
    } else {
      steps.push_back(Until("home after the loading box", [&] { return TopScreen() == "CMainDlg"; }, 6000));
      steps.push_back(Pause(300));
      steps.push_back(Do("nothing more", [&] {
        EXPECT_EQ(OpenScreens(), std::vector<std::string>{"CMainDlg"});
        EXPECT_EQ(g_NaviRunning.load(), 1u);
      }));
    }
    steps.push_back(Until("home, flag cleared", [&] {
      return TopScreen() == "CMainDlg" && (!c.code || g_NaviRunning.load() == 0);
    }));
    RunHome(std::move(steps));
    EXPECT_EQ(TraceCount("the navigation program ended at once"), c.code ? 2 : 0);
    if (auto p = g_hNaviProcess.Get(); p && p->IsRunning()) p->Terminate();
    ClearTraces();
  }
}

// The factory program on the card starts when the configured one is missing,
// and is not tracked.
TEST_F(HomeTest, FactoryProgramStandsInAndIsNotTracked) {
  Program("StorageCard/qmv_factory_gps.exe", "exit 0\n");
  NaviPath("\\StorageCard\\Navi\\Gone.exe");
  RunHome({
      Do("tap Navi", [&] { TapLayer(u"Navi"); }),
      Until("loading box", [&] { return TopScreen() == "CVnMsgBoxDlg"; }),
      Do("not tracked", [&] { EXPECT_EQ(g_NaviRunning.load(), 0u); }),
      Until("home", [&] { return TopScreen() == "CMainDlg"; }, 6000),
  });
  EXPECT_TRUE(Traced("started the factory program"));
}

TEST_F(HomeTest, LanguageCodesMapToTheirLanguages) {
  const std::pair<uint32_t, uint8_t> cases[] = {{0, 0},  {2, 6},  {9, 8},  {12, 20}, {16, 2},
                                                {23, 12}, {24, 0}, {999, 0}, {0xFFFFFFFF, 0}};
  for (auto [code, language] : cases) EXPECT_EQ(LanguageFromCode(code), language) << code;
}

// Code 16 from another process: language 2 saved, the settings menu closed,
// and the home captions in language 2.
TEST_F(HomeTest, LanguageEventSavesClosesSettingsAndRefreshesCaptions) {
  RunHome({
      Until("captions of language 0", [&] { return BgItemId(u"Naviword", u"p_NaviIcon") == "lang/Navi00.565a.conf"; }),
      Do("open settings", [&] { TapLayer(u"Setting"); }),
      Until("settings", [&] { return TopScreen() == "CSettingDlg"; }),
      Do("language event", [&] {
        platform::Event e = platform::Event::Open(u"NotifyArmEvent");
        ASSERT_TRUE(e);
        e.SetData(16);
        e.Set();
      }),
      Until("home in front with language 2",
            [&] {
              return TopScreen() == "CMainDlg" && BgItemId(u"Naviword", u"p_NaviIcon") == "lang/Navi02.565a.conf" &&
                     BgItemId(u"Settingword", u"p_SettingIcon") == "lang/Setting02.565a.conf";
            }),
  });
  EXPECT_EQ(app::Lang_Set.load(), 2);
  EXPECT_EQ(root.Read("GPSdata/config.qmv")[app::kLanguageIndex], 2);
}

// A language from another process reaches the engine's texts by ID as the
// language screen's OK does: the menu that opens next reads language 2 in its
// title and its entries drawn as text; the language file is loaded once
// however many home screens are open.
TEST_F(HomeTest, LanguageEventReloadsTheTextsById) {
  std::string menuTitle, menuEntry, builtBefore;
  RunHome({
      Do("open a second home screen", [&] {
        CKeloDlg* second = Ctrl()->CreateDlg(u"CMainDlg");
        ASSERT_TRUE(second);
        second->DoModal();
        Ctrl()->DeleteLayer(second);
      }),
      Until("two home screens", [&] { return OpenScreens().size() == 2; }),
      Do("language event", [&] {
        platform::Event e = platform::Event::Open(u"NotifyArmEvent");
        ASSERT_TRUE(e);
        e.SetData(16);
        e.Set();
      }),
      Until("home captions of language 2", [&] { return BgItemId(u"Naviword", u"p_NaviIcon") == "lang/Navi02.565a.conf"; }),
      Do("close the second", [&] { TopDlg()->EndDialog(0); }),
      Until("one home screen", [&] { return OpenScreens().size() == 1; }),
      Pause(40),
      Do("open settings", [&] { TapLayer(u"Setting"); }),
      Until("settings", [&] { return TopScreen() == "CSettingDlg"; }),
      Do("look", [&] {
        menuTitle = U8(Layer(u"Title")->GetText());
        menuEntry = U8(Layer(u"Brightnessword")->GetText());
      }),
      Do("close it", [&] { TopDlg()->EndDialog(0); }),
      Until("home", [&] { return TopScreen() == "CMainDlg"; }),
  });
  EXPECT_EQ(menuTitle, "設定");
  EXPECT_EQ(menuEntry, "亮度");
  EXPECT_EQ(U8(KeloGetLanguageFilePath()), "language/lang2.ini");
  EXPECT_EQ(TraceCount("cannot be loaded"), 0);
}

// A second home screen opened on top and deleted again (the program picker
// has a home button that does so): a later language event reaches only the
// home screen that is still there, and starts no second set of threads.
TEST_F(HomeTest, LanguageEventAfterASecondHomeScreenWasDeleted) {
  auto signal = [](uint32_t code) {
    platform::Event e = platform::Event::Open(u"NotifyArmEvent");
    ASSERT_TRUE(e);
    e.SetData(code);
    e.Set();
  };
  RunHome({
      Do("open a second home screen", [&] {
        CKeloDlg* second = Ctrl()->CreateDlg(u"CMainDlg");
        ASSERT_TRUE(second);
        second->DoModal();
        Ctrl()->DeleteLayer(second);
      }),
      Until("two home screens", [&] { return OpenScreens().size() == 2; }),
      Do("code 1 while both are open", [&] { signal(1); }),
      Until("both show language 1", [&] {
        auto open = KeloOpenScreens();
        return open.size() == 2 && app::Lang_Set.load() == 1 &&
               FindBgItem(open[0], u"Naviword", u"p_NaviIcon")->GetBitmapCtrl().GetResID() == u"lang/Navi01.565a.conf" &&
               FindBgItem(open[1], u"Naviword", u"p_NaviIcon")->GetBitmapCtrl().GetResID() == u"lang/Navi01.565a.conf";
      }),
      Do("close the second", [&] { TopDlg()->EndDialog(0); }),
      Until("one home screen", [&] { return OpenScreens().size() == 1; }),
      Do("code 15 after it was deleted", [&] { signal(15); }),
      Until("the first shows language 5", [&] { return BgItemId(u"Naviword", u"p_NaviIcon") == "lang/Navi05.565a.conf"; }),
  });
  EXPECT_EQ(TraceCount("language code"), 2);
}

// A stick with maps arriving (its folder renamed into place, as a mount
// shows it at once) is offered while the home screen or the settings menu is
// in front. "Update" opens the map update, Cancel leaves things as they were,
// and a stick pulled while the box asks takes the box with it.
TEST_F(HomeTest, AStickWithMapsIsOffered) {
  struct Case {
    const char* name;
    bool overMenu;
    const char* answer;  // "Update", "Cancel", or null: the stick is pulled
    const char* after;   // the screen in front once the box is gone
  };
  const Case cases[] = {
      {"home, Cancel", false, "Cancel", "CMainDlg"},
      {"home, Update", false, "Update", "CMapUpdateDlg"},
      {"menu, Update", true, "Update", "CMapUpdateDlg"},
      {"menu, pulled while asking", true, nullptr, "CSettingDlg"},
  };
  root.Write("USB.out/Navi/map.dat", "maps");
  const auto stick = root.root() / "USB", away = root.root() / "USB.out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps{Pause(400)};  // the watch is up
    if (c.overMenu) {
      steps.push_back(Do("open settings", [&] { TapLayer(u"Setting"); }));
      steps.push_back(Until("settings", [&] { return TopScreen() == "CSettingDlg"; }));
    }
    steps.push_back(Do("stick in", [&] { std::filesystem::rename(away, stick); }));
    steps.push_back(Until("offered", [&] {
      return TopScreen() == "CAskMapUpdateDlg" && BgItemId(u"Question", u"p_Question") == "lang/AskMapUpdate00.565a.conf";
    }));
    steps.push_back(Pause(40));
    if (c.answer)
      steps.push_back(Do("answer", [&] { TapLayer(platform::Utf8ToUtf16(c.answer)); }));
    else
      steps.push_back(Do("stick out", [&] { std::filesystem::rename(stick, away); }));
    steps.push_back(Until("after", [&] { return TopScreen() == c.after; }));
    if (c.after == std::string("CMapUpdateDlg")) {
      steps.push_back(Pause(40));
      steps.push_back(Do("quit it", [&] { TapLayer(u"Quit"); }));
      steps.push_back(Until("back", [&] { return TopScreen() == (c.overMenu ? "CSettingDlg" : "CMainDlg"); }));
    }
    if (c.overMenu) {
      steps.push_back(Pause(40));
      steps.push_back(Do("home", [&] { TapLayer(u"Home"); }));
      steps.push_back(Until("home screen", [&] { return OpenScreens() == std::vector<std::string>{"CMainDlg"}; }));
    }
    RunHome(std::move(steps));
    if (std::filesystem::exists(stick)) std::filesystem::rename(stick, away);
    // The watch belongs to the process: the next case starts without a stick.
    StopLauncherThreads();
    g_HomeThreadsStarted = 0;
    g_NotifyArmEvent.Close();
  }
}

// Where an offer does not belong it is not made: a stick already there at
// start, a settings screen in front, the navigation program running.
TEST_F(HomeTest, AStickWithMapsIsNotOfferedOutOfPlace) {
  root.Write("USB/Navi/map.dat", "maps");
  root.Write("USB2/Navi/map.dat", "maps");
  const auto stick = root.root() / "USB", away = root.root() / "USB.out", other = root.root() / "USB2";
  Program("StorageCard/Navi/Run.exe");
  RunHome({
      Pause(1500),
      Do("none for the stick there at start", [&] { EXPECT_EQ(TopScreen(), "CMainDlg"); }),
      Do("stick out", [&] { std::filesystem::rename(stick, away); }),
      Until("noticed", [&] { return Traced("USB stick's map folder \\USB\\Navi went"); }),
      Do("open settings", [&] { TapLayer(u"Setting"); }),
      Until("settings", [&] { return TopScreen() == "CSettingDlg"; }),
      Pause(40),
      Do("open information", [&] { TapLayer(u"Information"); }),
      Until("information", [&] { return TopScreen() == "CInformationDlg"; }),
      Do("stick in", [&] { std::filesystem::rename(away, stick); }),
      Until("not offered", [&] { return Traced("not offered over CInformationDlg"); }),
      Pause(40),
      Do("home", [&] { TapLayer(u"Home"); }),
      Until("home screen", [&] { return OpenScreens() == std::vector<std::string>{"CMainDlg"}; }),
      Do("program runs", [&] {
        auto p = platform::Process::Start(u"\\StorageCard\\Navi\\Run.exe");
        ASSERT_TRUE(p);
        g_hNaviProcess.Started(std::move(*p));
        std::filesystem::rename(stick, away);
      }),
      Until("went", [&] { return TraceCount("went") == 2; }),
      Do("another stick in", [&] { std::filesystem::rename(other, stick); }),
      Until("not offered", [&] { return Traced("not offered while the navigation program runs"); }),
      Pause(200),
      Do("nothing open", [&] { EXPECT_EQ(OpenScreens(), std::vector<std::string>{"CMainDlg"}); }),
  });
  EXPECT_EQ(TraceCount("maps on the USB stick: update"), 0);
}

// The menu: each entry's screen, the captions after a screen returns, Home,
// the calibration entry and the close-navigation box.
// The top bar shows the device's local time by each language's custom, and
// follows the clock within the screen's one-second tick.
TEST_F(HomeTest, TopBarClockFollowsTheDeviceClockInEachLanguagesCustom) {
  struct Case {
    uint8_t language;
    int32_t bias;  // minutes, local + bias = UTC
    uint16_t hour, minute;
    const char* text;
    const char* nextMinute;
  } cases[] = {
      {0, -60, 8, 5, "09:05", "09:06"},             // English, 24 hours
      {2, -480, 6, 7, "下午2:07", "下午2:08"},      // Traditional Chinese, 12 hours with the mark first
      {3, -480, 1, 30, "9:30 PG", "9:31 PG"},       // Malay
      {13, -120, 9, 59, "11.59", "12.00"},          // Finnish, a dot
      {14, -120, 21, 59, "11:59 μ.μ.", "12:00 π.μ."},  // Greek, over midnight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteSettings(0x02, c.language);
    app::LoadConfig();
    StartEngine();
    device->timeZone.Bias = c.bias;
    device->clock.wHour = c.hour;
    device->clock.wMinute = c.minute;
    std::string shown, next;
    RunHome({
        Until("clock", [&] { return Layer(u"Clock") && !Layer(u"Clock")->GetText().empty(); }),
        Do("look", [&] { shown = U8(Layer(u"Clock")->GetText()); }),
        Do("a minute later", [&] { ++device->clock.wMinute; if (device->clock.wMinute == 60) { device->clock.wMinute = 0; ++device->clock.wHour; } }),
        Until("the next minute shows", [&] { return U8(Layer(u"Clock")->GetText()) != shown; }, 2500),
        Do("look", [&] { next = U8(Layer(u"Clock")->GetText()); }),
    });
    EXPECT_EQ(shown, c.text);
    EXPECT_EQ(next, c.nextMinute);
  }
}

// Without a receiver on COM3 the top bar says so (the port is tried again now
// and then, not every tick).
TEST_F(HomeTest, TopBarSaysWhenThereIsNoGpsReceiver) {
  std::string none;
  RunHome({
      Until("drawn", [&] { return !BgItemId(u"GpsIcon", u"p_GpsIcon").empty(); }),
      Pause(2500),
      Do("look", [&] { none = GpsGlance(); }),
  });
  EXPECT_EQ(none, "main/gps_none.565a.conf lang/HomeGpsNone00.565a.conf");
  EXPECT_EQ(TraceCount("no GPS receiver on COM3"), 1);
}

class HomeGpsTest : public HomeTest {
 protected:
  HomeGpsTest() {
    pty.Create();
    pty.LinkSlave((root.root() / ".kelo/com3").string());
    root.Write("device.ini", "COM3=.kelo/com3\n");
  }
  platform::PseudoTerminal pty;
};

// With a receiver: searching until a sentence with a position comes, then
// found. The port is let go while another screen is in front, so the GPS
// monitor can open it, and held again back home.
TEST_F(HomeGpsTest, TopBarShowsTheReceiversStateAndLetsThePortGo) {
  const std::string fix = "$GPRMC,081542.000,A,5954.8340,N,01045.1320,E,0.00,45.3,211224,,,A*00\r\n";
  const std::string noFix = "$GPRMC,081542.000,V,,,,,,,211224,,,N*00\r\n";
  bool searching = false, found = false, freeInSettings = false, heldBack = false;
  RunHome({
      Until("searching",
            [&] { return searching = GpsGlance() == "main/gps_search.565a.conf lang/HomeGpsSearch00.565a.conf"; }),
      // A sentence is read once the next one begins.
      Do("no fix yet", [&] { pty.Write(noFix); }),
      Pause(700),
      Do("a fix", [&] { pty.Write(fix); }),
      Pause(300),
      Do("the next sentence begins", [&] { pty.Write("$GPRMC"); }),
      Until("found",
            [&] { return found = GpsGlance() == "main/gps_fix.565a.conf lang/HomeGpsFix00.565a.conf"; }, 4000),
      Do("settings", [&] { TapLayer(u"Setting"); }),
      Until("menu", [&] { return TopScreen() == "CSettingDlg"; }),
      Until("the port is free", [&] { return freeInSettings = platform::CommPort::Open(u"COM3:").IsOpen(); }),
      Do("home", [&] { TapLayer(u"Home"); }),
      Until("home again", [&] { return TopScreen() == "CMainDlg"; }),
      Until("held again", [&] { return heldBack = !platform::CommPort::Open(u"COM3:").IsOpen(); }, 3000),
  });
  EXPECT_TRUE(searching);
  EXPECT_TRUE(found);
  EXPECT_TRUE(freeInSettings);
  EXPECT_TRUE(heldBack);
}

TEST_F(HomeTest, SettingsMenuEntries) {
  const std::pair<const char16_t*, const char*> built[] = {
      {u"Brightness", "CBrightnessDlg"}, {u"Information", "CInformationDlg"}, {u"Language", "CLanguageDlg"},
      {u"Volume", "CVolumeDlg"},         {u"Monitor", "CMonitorDlg"},         {u"Local", "CLocalDlg"},
      {u"Maps", "CMapUpdateDlg"},
  };
  const std::pair<const char16_t*, const char*> notYet[] = {
      {u"NaviPath", "CNaviPathDlg"},
  };
  std::vector<Step> steps{
      Do("open settings", [&] { TapLayer(u"Setting"); }),
      Until("settings", [&] { return TopScreen() == "CSettingDlg" && g_CurScreen.load() == kScreenSetting; }),
      Do("captions", [&] {
        EXPECT_EQ(BgItemId(u"Localword", u"p_LocalIcon"), "lang/zome00.565a.conf");
        EXPECT_EQ(BgItemId(u"Calibrationword", u"p_CaliIcon"), "lang/Cali00.565a.conf");
        EXPECT_EQ(BgItemId(u"Mapsword", u"p_MapsIcon"), "lang/Maps00.565a.conf");
      }),
  };
  // A touch in the tick a screen's animation ends is dropped: let each settle.
  for (auto [layer, screen] : built) {
    steps.push_back(Pause(40));
    steps.push_back(Do("tap", [this, layer = layer] { TapLayer(layer); }));
    steps.push_back(Until(std::string(screen) + " open", [this, screen = screen] { return TopScreen() == screen; }));
    steps.push_back(Pause(40));
    steps.push_back(Do("quit", [this] { TapLayer(u"Quit"); }));
    steps.push_back(Until("menu again", [this] { return TopScreen() == "CSettingDlg"; }));
  }
  steps.push_back(Pause(40));
  for (auto [layer, screen] : notYet) {
    // A screen this launcher has opens and Quit returns to the menu; one it
    // lacks is traced.
    steps.push_back(Do("tap", [this, layer = layer] { TapLayer(layer); }));
    steps.push_back(Until(std::string(screen) + " open or traced", [this, screen = screen] {
      return TopScreen() == screen || Traced(std::string(screen) + " is not part of this launcher yet");
    }));
    steps.push_back(Pause(40));
    steps.push_back(Do("quit", [this, screen = screen] {
      if (TopScreen() == screen) TapLayer(u"Quit");
    }));
    steps.push_back(Until("menu again", [this] { return TopScreen() == "CSettingDlg"; }));
  }
  steps.push_back(Do("calibrate", [&] { TapLayer(u"Calibration"); }));
  steps.push_back(Until("calibrated and flushed", [&] {
    return DeviceCalls("TouchCalibrate") == 1 && DeviceCalls("RegFlushKey(0x80000002)") == 1;
  }));
  // A running program, as RunNavi leaves it (the watcher would clear a bare flag).
  Program("StorageCard/Navi/Run.exe");
  steps.push_back(Do("program runs", [&] {
    auto p = platform::Process::Start(u"\\StorageCard\\Navi\\Run.exe");
    ASSERT_TRUE(p);
    g_hNaviProcess.Set(std::move(p));
    SetNaviRunning(true);
  }));
  steps.push_back(Do("tap NaviPath", [&] { TapLayer(u"NaviPath"); }));
  steps.push_back(Until("close-navigation box", [&] {
    return TopScreen() == "CVnMsgBoxDlg" && BgItemId(u"BackGound", u"bg") == "lang/CloseNavi00.565a.conf";
  }));
  steps.push_back(Until("menu again", [&] { return TopScreen() == "CSettingDlg"; }, 6000));
  steps.push_back(Do("program ends", [&] { g_hNaviProcess.Get()->Terminate(); }));
  steps.push_back(Until("watcher noticed", [&] { return g_NaviRunning.load() == 0; }));
  steps.push_back(Do("home", [&] { TapLayer(u"Home"); }));
  steps.push_back(Until("home screen", [&] { return TopScreen() == "CMainDlg" && g_CurScreen.load() == kScreenHome; }));
  RunHome(std::move(steps));
  EXPECT_EQ(g_CurScreen.load(), kScreenHome);
}

// Starts that meet (a press, another process's request, the auto-start) start
// one copy; every other brings it to the front.
TEST_F(HomeTest, StartsAtOnceStartOneCopy) {
  Program("StorageCard/Navi/Run.exe");
  NaviPath("\\StorageCard\\Navi\\Run.exe");
  constexpr int kStarters = 4;
  std::latch go(kStarters);
  std::vector<std::thread> starters;
  for (int i = 0; i < kStarters; ++i)
    starters.emplace_back([&] {
      go.arrive_and_wait();
      EXPECT_TRUE(CMainDlg::RunNavi());
    });
  for (std::thread& t : starters) t.join();
  EXPECT_EQ(TraceCount("started the navigation program"), 1);
  EXPECT_EQ(TraceCount("runs already"), kStarters - 1);
  EXPECT_EQ(g_NaviRunning.load(), 1u);
  auto running = g_hNaviProcess.Get();
  ASSERT_TRUE(running && running->IsRunning());
  EXPECT_EQ(g_NaviProcessId.load(), running->Id());
  // Once it has ended, the next start starts it again, before the watcher
  // has even looked.
  running->Terminate();
  ASSERT_TRUE(running->Wait(5000));
  CMainDlg::NaviStart again;
  EXPECT_TRUE(CMainDlg::RunNavi(&again));
  EXPECT_FALSE(again.raised);
  EXPECT_TRUE(again.process && again.process->IsRunning());
  EXPECT_EQ(TraceCount("started the navigation program"), 2);
}

// The watcher clears the running flag for the copy it watched only: a copy
// started after that one ended keeps it up.
TEST_F(HomeTest, TheRunningFlagStaysWhileACopyStartedLaterRuns) {
  Program("StorageCard/Navi/Run.exe");
  auto first = platform::Process::Start(u"\\StorageCard\\Navi\\Run.exe");
  auto second = platform::Process::Start(u"\\StorageCard\\Navi\\Run.exe");
  ASSERT_TRUE(first && second);
  g_hNaviProcess.Started(*first);
  const std::optional<platform::Process> watched = g_hNaviProcess.Get();
  g_hNaviProcess.Started(*second);
  EXPECT_FALSE(g_hNaviProcess.EndedIf(watched));
  EXPECT_EQ(g_NaviRunning.load(), 1u);
  EXPECT_EQ(g_NaviProcessId.load(), second->Id());
  EXPECT_TRUE(g_hNaviProcess.EndedIf(second));
  EXPECT_EQ(g_NaviRunning.load(), 0u);
  EXPECT_FALSE(g_hNaviProcess.Get().has_value());
  for (auto* p : {&first, &second}) {
    (*p)->Terminate();
    (*p)->Wait(5000);
  }
}

}  // namespace
}  // namespace screen_test
