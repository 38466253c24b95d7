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
  ~MapUpdateTest() override { SetMapUpdateSettleMs(5000); }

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
// comes out on it as \StorageCard\Navi byte for byte; the result box stays
// until OK.
TEST_F(MapUpdateTest, CopiesTheTreeOntoTheEmptiedCard) {
  WriteMaps();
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
       MapUpdateRefusal::kNoSource, u"MapNoSource"},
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
    g_NaviRunning = 0;
    fs::remove_all(root.root() / "USB");
    fs::remove(root.root() / "device.ini");
    root.Write("GPSdata/MapDir.qmv", "\\USB\\Maps");
  }
}

// The stick pulled in the pause before the copy or while files are copied:
// the update ends with the failure box naming the stick's folder, never with
// success over an empty or partial card. A thread beside the screen pulls it
// the moment the card shows the stage, however fast the copy runs.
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
        if (c.pullNow()) return (void)fs::remove_all(root.root() / "USB", ec);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    RunAbove(u"CMapUpdateDlg",
             Then(StartUpdate(), {
                                     Until("failure", [&] { return BoxSays(u"MapFailed"); }, 60000),
                                     Do("it names the stick's folder", [&] {
                                       EXPECT_NE(Box()->GetText().find(u"\\USB\\Maps"), std::u16string::npos);
                                       TapLayer(u"OK");
                                     }),
                                     Until("back", [&] { return TopScreen() == "CMapUpdateDlg"; }),
                                 }));
    stop = true;
    puller.join();
    EXPECT_EQ(g_MapUpdateRunning.load(), 0u);
    EXPECT_TRUE(Traced("map update failed at"));
  }
}

}  // namespace
}  // namespace screen_test
