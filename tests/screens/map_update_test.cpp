// The map update on the real skin with real folders: a tree copied onto the
// emptied card byte for byte, the refusals that leave the card alone, and a
// stick pulled out in the middle of the copy.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "MapMsgBoxDlg.h"
#include "MapProgressDlg.h"
#include "MapUpdateDlg.h"
#include "SelectDirDlg.h"
#include "navi_fixture.h"

namespace screen_test {
namespace {

namespace fs = std::filesystem;

class MapUpdateTest : public NaviScreenTest {
 protected:
  MapUpdateTest() {
    SetMapUpdateSettleMs(0);
    g_MapUpdateRunning = 0;
    // The card as an old update left it, with files no one may keep.
    root.Write("StorageCard/Navi/old.map", "old");
    root.Write("StorageCard/Other/readonly.dat", "ro");
    ::chmod((root.root() / "StorageCard/Other/readonly.dat").c_str(), 0444);
    root.Write("StorageCard/.hidden", "h");
    root.Write("GPSdata/MapDir.qmv", "\\USB\\Maps");
  }
  ~MapUpdateTest() override {
    SetMapUpdateSettleMs(5000);
    SetMapUpdateBeforeCheckHook({});
  }
  bool MarkerThere() const { return root.Exists("GPSdata/MapUpdating.qmv"); }
  // Taps "MapUpdate" and waits for the box that stays with its result.
  std::vector<Step> UpdateToResult(const char16_t* result, std::function<void()> look = {}) {
    return Then(StartUpdate(), {
                                   Until("result", [&, result] { return BoxSays(result); }, 60000),
                                   Pause(kSettleMs),
                                   Do("look", [look] {
                                     if (look) look();
                                   }),
                                   Do("tap OK", [&] { TapLayer(u"OK"); }),
                                   Until("back", [&] { return TopScreen() == "CMapUpdateDlg"; }),
                               });
  }

  // A map tree with nested folders, odd names and files of every size.
  void WriteMaps(int files = 40) {
    std::mt19937 random(7);
    const char* folders[] = {"", "Region A/", "Region A/Sub/", "地图/", "แผนที่/"};
    for (int i = 0; i < files; ++i) {
      std::string body(static_cast<size_t>(random() % 40000), '\0');
      for (char& c : body) c = static_cast<char>(random());
      root.Write("USB/Maps/" + std::string(folders[i % 5]) + "part " + std::to_string(i) + ".qmv", body);
    }
    root.Write("USB/Maps/empty.qmv", "");
  }
  // Every regular file below dir by its path relative to dir, with its bytes.
  std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[fs::relative(e.path(), dir).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
  CMapUpdateDlg* UpdateDlg() const {
    for (CKeloDlg* d : KeloOpenScreens())
      if (d->IsKindOf(u"CMapUpdateDlg")) return static_cast<CMapUpdateDlg*>(d);
    return nullptr;
  }
  CMapMsgBoxDlg* Box() const {
    CKeloDlg* top = TopDlg();
    return top && top->IsKindOf(u"CMapMsgBoxDlg") ? static_cast<CMapMsgBoxDlg*>(top) : nullptr;
  }
  // The message box is up with the text of id in front (up to its first field).
  bool BoxSays(std::u16string_view id) const {
    std::u16string text = LauncherText(id);
    text = text.substr(0, text.find(u'{'));
    return Box() && Box()->GetText().compare(0, text.size(), text) == 0;
  }
  // Taps "MapUpdate", closes the notice that the update starts (it would
  // close itself after three seconds).
  std::vector<Step> StartUpdate() {
    return {
        Do("tap MapUpdate", [&] { TapLayer(u"MapUpdate"); }),
        Until("notice", [&] { return BoxSays(u"msginfo3"); }),
        Do("close the notice", [&] { Box()->EndDialog(0); }),
    };
  }
  std::vector<Step> Then(std::vector<Step> a, std::vector<Step> b) {
    for (Step& s : b) a.push_back(std::move(s));
    return a;
  }
};

// The card is emptied, read-only and hidden files too, and the map folder
// comes out on it as \StorageCard\Navi byte for byte, its program still a
// program; the result box stays until OK. While the card's maps are
// incomplete the marker says so; it goes once every file is checked.
TEST_F(MapUpdateTest, CopiesTheTreeOntoTheEmptiedCard) {
  WriteMaps();
  root.Write("USB/Maps/Navi.exe", "#!/bin/sh\n");
  ::chmod((root.root() / "USB/Maps/Navi.exe").c_str(), 0755);
  bool markerWhileCopying = false;
  SetMapUpdateBeforeCheckHook([&] { markerWhileCopying = MarkerThere(); });
  RunAbove(u"CMapUpdateDlg",
           Then(StartUpdate(), {
                                   Until("done", [&] { return BoxSays(u"MapDone"); }, 60000),
                                   Pause(kSettleMs),
                                   Do("tap OK", [&] { TapLayer(u"OK"); }),
                                   Until("back on the update screen", [&] { return TopScreen() == "CMapUpdateDlg"; }),
                                   Do("running no more", [&] { EXPECT_EQ(g_MapUpdateRunning.load(), 0u); }),
                               }));
  EXPECT_EQ(Tree(root.root() / "StorageCard/Navi"), Tree(root.root() / "USB/Maps"));
  EXPECT_FALSE(fs::exists(root.root() / "StorageCard/Other"));
  EXPECT_FALSE(fs::exists(root.root() / "StorageCard/.hidden"));
  EXPECT_FALSE(fs::exists(root.root() / "USB/CheckUSBFile.qmv"));
  struct stat st;
  ASSERT_EQ(::stat((root.root() / "StorageCard/Navi/Navi.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(markerWhileCopying);
  EXPECT_FALSE(MarkerThere());
}

// "Checked" means read back from the card: a file the card mangled after the
// copy is found, copied again, and the box can still say the maps are
// checked because they now are.
TEST_F(MapUpdateTest, TheCheckReadsBackWhatTheCardHolds) {
  WriteMaps(10);
  SetMapUpdateBeforeCheckHook([&] {
    std::fstream f(root.root() / "StorageCard/Navi/part 0.qmv", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('!');
    f.put('!');
  });
  RunAbove(u"CMapUpdateDlg", UpdateToResult(u"MapDone"));
  EXPECT_EQ(Tree(root.root() / "StorageCard/Navi"), Tree(root.root() / "USB/Maps"));
  EXPECT_TRUE(Traced("differs from what was copied"));
}

// No folder chosen (the file missing, or empty, which read as it stands would
// name the device's root and the card with it): the stick's root is copied.
TEST_F(MapUpdateTest, NoFolderChosenMeansTheWholeStick) {
  for (const char* how : {"missing", "empty"}) {
    SCOPED_TRACE(how);
    root.Write("USB/Maps/a.qmv", "a");
    if (std::string(how) == "missing") fs::remove(root.root() / "GPSdata/MapDir.qmv");
    else root.Write("GPSdata/MapDir.qmv", "");
    RunAbove(u"CMapUpdateDlg", UpdateToResult(u"MapDone"));
    EXPECT_EQ(Tree(root.root() / "StorageCard/Navi"), Tree(root.root() / "USB"));
    EXPECT_FALSE(fs::exists(root.root() / "StorageCard/Navi/NFlash"));
    EXPECT_EQ(g_strMapDir.Get(), u"\\USB");
  }
}

// A card that cannot be emptied (a folder whose entries may not be deleted)
// ends the update with the failure box naming what stuck; nothing is copied
// onto the half-emptied card and the marker stays.
TEST_F(MapUpdateTest, ACardThatCannotBeEmptiedIsAFailure) {
  WriteMaps(5);
  root.Write("StorageCard/Locked/keep.dat", "k");
  ::chmod((root.root() / "StorageCard/Locked").c_str(), 0555);
  std::u16string text;
  RunAbove(u"CMapUpdateDlg", UpdateToResult(u"MapFailed", [&] { text = Box()->GetText(); }));
  EXPECT_NE(text.find(u"\\StorageCard\\Locked\\keep.dat"), std::u16string::npos) << U8(text);
  EXPECT_FALSE(fs::exists(root.root() / "StorageCard/Navi/part 0.qmv"));
  EXPECT_TRUE(MarkerThere());
  ::chmod((root.root() / "StorageCard/Locked").c_str(), 0755);
}

// A long path in a result box is shortened in its middle to fit one line of
// the box: the stick's folder at its start, the file's name at its end.
TEST_F(MapUpdateTest, ALongFailedPathIsShortenedInTheMiddle) {
  const std::string deep = "USB/Maps/" + std::string(40, 'a') + "/" + std::string(40, 'b') + "/" +
                           std::string(40, 'c') + "/";
  root.Write(deep + "Tile.qmv", "upper");
  root.Write(deep + "tile.qmv", "lower");
  std::u16string text;
  RunAbove(u"CMapUpdateDlg", UpdateToResult(u"MapFailed", [&] { text = Box()->GetText(); }));
  const std::u16string shown = text.substr(text.rfind(u'\n') + 1);
  EXPECT_EQ(shown.find(u"\\USB\\Maps\\"), 0u) << U8(shown);
  EXPECT_NE(shown.find(u"\u2026"), std::u16string::npos) << U8(shown);
  EXPECT_TRUE(shown.ends_with(u"ile.qmv")) << U8(shown);
  EXPECT_LT(shown.size(), 60u);
}

// The middle of a path goes first, a third of what is kept from its start;
// pairs of UTF-16 units stay whole; a path that fits stays as it is.
TEST(ElideMiddleTest, KeepsTheStartAndMoreOfTheEnd) {
  const auto units = [](std::u16string_view s) { return static_cast<int32_t>(s.size()); };
  struct Case {
    const char16_t* path;
    int32_t width;
    const char16_t* shown;
  } cases[] = {
      {u"\\USB\\a.map", 40, u"\\USB\\a.map"},
      {u"\\USB\\Maps\\Europe\\tile.map", 13, u"\\USB\u2026tile.map"},
      {u"\\USB\\\U0001F5FA\U0001F5FA\\x.map", 12, u"\\US\u2026\U0001F5FA\\x.map"},
      // Eleven would end in the middle of a pair: ten it is.
      {u"\\USB\\\U0001F5FA\U0001F5FA\\x.map", 11, u"\\US\u2026\\x.map"},
      {u"\\USB\\abc", 1, u"\u2026"},
  };
  for (const Case& c : cases) {
    const std::u16string shown = ElideMiddle(c.path, c.width, units);
    EXPECT_EQ(shown, c.shown) << U8(shown);
    EXPECT_LE(units(shown), c.width);
  }
}

// The bar shows the work done, copying and checking; it is full only when
// every file is copied and checked, and stays where a failure stopped it.
TEST(MapProgressBarTest, FullOnlyWhenEverythingIsCopiedAndChecked) {
  struct Case {
    const char* what;
    uint32_t phase;
    uint64_t copied, checked;
    bool succeeded;
    int32_t step;
  } cases[] = {
      {"emptying the card", MapUpdateProgress::kDeleting, 0, 0, false, 0},
      {"half copied", MapUpdateProgress::kCopying, 500, 0, false, 4},
      {"copied, not yet checked", MapUpdateProgress::kFlushing, 1000, 0, false, 8},
      {"checking", MapUpdateProgress::kChecking, 1000, 500, false, 9},
      {"stick pulled half way", MapUpdateProgress::kDone, 500, 0, false, 4},
      {"a check failed at the end", MapUpdateProgress::kDone, 1000, 990, false, 9},
      {"done", MapUpdateProgress::kDone, 1000, 1000, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapUpdateProgress p;
    p.phase = c.phase;
    p.bytesTotal = 1000;
    p.bytesDone = c.copied;
    p.bytesChecked = c.checked;
    p.succeeded = c.succeeded;
    EXPECT_EQ(CMapProgressDlg::BarStep(p), c.step);
  }
}

// The chosen folder that cannot be stored is said so, from "confirm" and from
// a tap on a file alike.
TEST_F(MapUpdateTest, AChoiceThatCannotBeStoredIsSaid) {
  root.Write("USB/Maps/a.qmv", "a");
  ::chmod((root.root() / "GPSdata").c_str(), 0555);
  RunAbove(u"CSelectDirDlg", {
                                 Do("confirm", [&] { TapLayer(u"confirm"); }),
                                 Until("said", [&] { return BoxSays(u"MapDirNotSaved"); }),
                                 Do("OK", [&] { TapLayer(u"OK"); }),
                             });
  ::chmod((root.root() / "GPSdata").c_str(), 0755);
  EXPECT_TRUE(Traced("can not write the map folder file"));
}

// An update cut short leaves the marker: the offer at start-up asks, and
// tells which answer was given.
TEST_F(MapUpdateTest, AnUnfinishedUpdateIsOfferedAgain) {
  for (const char16_t* answer : {u"Update", u"Cancel"}) {
    SCOPED_TRACE(U8(answer));
    root.Write("GPSdata/MapUpdating.qmv", "\\USB\\Maps");
    bool chosen = false;
    std::u16string text;
    RunAbove(u"CMapUpdateDlg", {
                                   Do("offer", [&] { chosen = OfferUnfinishedMapUpdate(Ctrl()); }),
                                   Until("asked", [&] { return TopScreen() == "CMapAskDlg"; }),
                                   Pause(kSettleMs + 200),
                                   Do("answer", [&] {
                                     text = Box()->GetText();
                                     TapLayer(answer);
                                   }),
                                   Until("closed", [&] { return TopScreen() == "CMapUpdateDlg"; }),
                               });
    EXPECT_EQ(chosen, std::u16string_view(answer) == u"Update");
    EXPECT_EQ(text, LauncherText(u"MapIncomplete"));
    EXPECT_TRUE(MarkerThere());  // only a finished update removes it
  }
  fs::remove(root.root() / "GPSdata/MapUpdating.qmv");
  bool chosen = true;
  RunAbove(u"CMapUpdateDlg", {Do("offer", [&] { chosen = OfferUnfinishedMapUpdate(Ctrl()); })});
  EXPECT_FALSE(chosen);
}

// Each check that fails says so and deletes nothing on the card.
TEST_F(MapUpdateTest, RefusalsLeaveTheCardAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    MapUpdateRefusal refusal;
    const char16_t* text;
  };
  const Case cases[] = {
      {"navigation running", [&] { g_NaviRunning = 1; }, MapUpdateRefusal::kNaviRunning, u"msginfo4"},
      // The check file's name taken by a folder: the stick cannot be written.
      {"stick not writable", [&] { fs::create_directories(root.root() / "USB/CheckUSBFile.qmv"); },
       MapUpdateRefusal::kUsbNotWritable, u"msginfo5"},
      {"no source", [&] { root.Write("GPSdata/MapDir.qmv", "\\USB\\Gone"); }, MapUpdateRefusal::kNoSource,
       u"MapNoSource"},
      {"source on the card", [&] { root.Write("GPSdata/MapDir.qmv", "\\StorageCard\\Navi"); },
       MapUpdateRefusal::kSourceOnCard, u"MapSourceOnCard"},
      // The device's root holds the card: copied into it after wiping it, it
      // would fill the card with the device, itself included.
      {"source above the card", [&] { root.Write("GPSdata/MapDir.qmv", "\\"); }, MapUpdateRefusal::kSourceOnCard,
       u"MapSourceOnCard"},
      {"source reaching the card through ..", [&] { root.Write("GPSdata/MapDir.qmv", "\\USB\\..\\StorageCard"); },
       MapUpdateRefusal::kSourceOnCard, u"MapSourceOnCard"},
      {"source linked to the card",
       [&] {
         fs::create_directory_symlink(root.root() / "StorageCard", root.root() / "USB/card");
         root.Write("GPSdata/MapDir.qmv", "\\USB\\card");
       },
       MapUpdateRefusal::kSourceOnCard, u"MapSourceOnCard"},
      {"source linked to the device's root",
       [&] {
         fs::create_directory_symlink("..", root.root() / "USB/top");
         root.Write("GPSdata/MapDir.qmv", "\\USB\\top");
       },
       MapUpdateRefusal::kSourceOnCard, u"MapSourceOnCard"},
      {"a name that leaves its folder", [&] { root.Write("USB/Maps/..\\..\\NFlash\\APP\\Wnd.pack", ""); },
       MapUpdateRefusal::kUncopyable, u"MapCannotCopy"},
      {"a named pipe", [&] { ::mkfifo((root.root() / "USB/Maps/Region A/pipe.qmv").c_str(), 0644); },
       MapUpdateRefusal::kUncopyable, u"MapCannotCopy"},
      {"a link", [&] { fs::create_symlink("part 0.qmv", root.root() / "USB/Maps/link.qmv"); },
       MapUpdateRefusal::kUncopyable, u"MapCannotCopy"},
      {"a card that holds a name that leaves its folder",
       [&] { root.Write("StorageCard/Other/..\\..\\GPSdata\\config.qmv", ""); }, MapUpdateRefusal::kUndeletable,
       u"MapCannotDelete"},
      {"empty source", [&] { fs::create_directories(root.root() / "USB/Empty/Sub"); root.Write("GPSdata/MapDir.qmv", "\\USB\\Empty"); },
       MapUpdateRefusal::kEmptySource, u"MapEmpty"},
      {"source is a file", [&] { root.Write("USB/one.qmv", "x"); root.Write("GPSdata/MapDir.qmv", "\\USB\\one.qmv"); },
       MapUpdateRefusal::kEmptySource, u"MapEmpty"},
      {"no space", [&] { WriteMaps(); root.Write("device.ini", "capacity_StorageCard=64K\n"); },
       MapUpdateRefusal::kNoSpace, u"MapNoSpace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteMaps();
    c.arrange();
    const auto before = Tree(root.root() / "StorageCard");
    MapUpdateRefusal seen = MapUpdateRefusal::kNone;
    RunAbove(u"CMapUpdateDlg", {
                                   Do("tap MapUpdate", [&] { TapLayer(u"MapUpdate"); }),
                                   Until("refused", [&] { return BoxSays(c.text); }),
                                   Do("close", [&] {
                                     seen = UpdateDlg()->GetLastRefusal();
                                     Box()->EndDialog(0);
                                   }),
                                   Until("back", [&] { return TopScreen() == "CMapUpdateDlg"; }),
                               });
    EXPECT_EQ(seen, c.refusal);
    EXPECT_EQ(Tree(root.root() / "StorageCard"), before);
    EXPECT_EQ(g_MapUpdateRunning.load(), 0u);
    EXPECT_FALSE(MarkerThere());
    fs::remove(root.root() / "StorageCard/Other/..\\..\\GPSdata\\config.qmv");
    g_NaviRunning = 0;
    fs::remove_all(root.root() / "USB");
    fs::remove(root.root() / "device.ini");
    root.Write("GPSdata/MapDir.qmv", "\\USB\\Maps");
  }
}

// The stick pulled in the pause before the copy or while files are copied:
// the update ends with the box saying the stick was removed, never with
// success over an empty or partial card, and the marker stays. A thread
// beside the screen pulls it the moment the card shows the stage, however
// fast the copy runs.
TEST_F(MapUpdateTest, StickPulledEndsInTheFailureBox) {
  struct Case {
    const char* name;
    uint32_t settleMs;
    std::function<bool()> pullNow;
  };
  const fs::path card = root.root() / "StorageCard";
  const Case cases[] = {
      {"in the pause before the copy", 400, [&] { return !fs::exists(card / "Navi/old.map"); }},
      {"mid-copy", 0, [&] { return fs::exists(card / "Navi/D0") && !fs::is_empty(card / "Navi/D0"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Many small files, so the copy is still running when the stick goes.
    for (int i = 0; i < 3000; ++i)
      root.Write("USB/Maps/D" + std::to_string(i % 10) + "/f" + std::to_string(i), std::string(8192, 'm'));
    root.Write("StorageCard/Navi/old.map", "old");
    SetMapUpdateSettleMs(c.settleMs);
    std::atomic<bool> stop{false};
    std::thread puller([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!stop && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // All of the stick at once, as an unmount takes it: a removal file
        // by file would leave its folder standing while its files go.
        if (c.pullNow()) return (void)fs::rename(root.root() / "USB", root.root() / "pulled", ec);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    RunAbove(u"CMapUpdateDlg", UpdateToResult(u"MapStickRemoved"));
    stop = true;
    puller.join();
    fs::remove_all(root.root() / "pulled");
    EXPECT_EQ(g_MapUpdateRunning.load(), 0u);
    EXPECT_TRUE(Traced("the USB stick was removed"));
    EXPECT_TRUE(MarkerThere());
  }
}

}  // namespace
}  // namespace screen_test
