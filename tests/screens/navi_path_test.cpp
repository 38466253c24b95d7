// The navigation program screen on the real skin: browsing the SD card in and
// out of folders, what the program list shows, choosing and saving the
// program, the auto-start switch and the ways out; the minimal picker.
#include <sys/stat.h>

#include <filesystem>

#include "BrowseFileList.h"
#include "KeloSText.h"
#include "NaviPathDlg.h"
#include "KeloStyle.h"
#include "navi_fixture.h"

namespace screen_test {
namespace {

namespace fs = std::filesystem;

class NaviPathTest : public NaviScreenTest {
 protected:
  NaviPathTest() {
    // Root rows: A, B, C, Navi (row 3), then the programs.
    for (const char* d : {"A", "B", "C"}) fs::create_directories(root.root() / "StorageCard" / d);
    root.Write("StorageCard/Navi/navi.exe", "program");
    root.Write("StorageCard/Navi/Data/x.dat", "");
    root.Write("StorageCard/setup.exe", "");
    root.Write("GPSdata/NaviPath.txt", "\\StorageCard\\Old.exe");
  }
  int32_t RunNaviPath(std::vector<Step> steps) { return RunAbove(u"CNaviPathDlg", std::move(steps)); }
  CExeFileList* List() const { return static_cast<CExeFileList*>(Layer(u"file_list")); }
  std::string PathField() const {
    CKeloLayer* path = Layer(u"Path");
    return path ? U8(path->GetText()) : std::string("<no Path>");
  }
  // Taps the row showing item index, scrolled into view first.
  void TapRow(int32_t index) {
    CExeFileList* list = List();
    ASSERT_TRUE(list);
    list->EnsureVisible(index);
    CvnSwipeButton* cell = list->FindCell(index);
    ASSERT_TRUE(cell) << "no cell shows row " << index;
    const KeloRect r = cell->GetClipRect();
    Tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  // The switch's picture: the first background item of "AutoNavi".
  std::string SwitchPicture() const {
    CKeloLayer* l = Layer(u"AutoNavi");
    CKeloBgItem* bg = ButtonPicture(l);
    return bg ? U8(bg->GetBitmapCtrl().GetResID()) : std::string();
  }
  std::vector<std::string> Names(const std::vector<BrowseEntry>& entries) const {
    std::vector<std::string> out;
    for (const BrowseEntry& e : entries) out.push_back(U8(e.name));
    return out;
  }
};

// Into a folder from row 3 and back: the root comes back with row 3
// selected; "back" at the root reads it again and keeps no history.
TEST_F(NaviPathTest, BackReturnsToTheRowAFolderWasEnteredFrom) {
  RunNaviPath({
      Until("listed", [&] { return List() && List()->GetCount() == 5; }),
      Do("path shown", [&] { EXPECT_EQ(PathField(), " - \\StorageCard\\"); }),
      Do("tap Navi", [&] { TapRow(3); }),
      Until("in Navi", [&] { return U8(List()->GetCurPath()) == "\\StorageCard\\Navi\\"; }),
      Do("Navi's rows", [&] {
        EXPECT_EQ(Names(List()->GetFolders()), std::vector<std::string>{"Data"});
        EXPECT_EQ(Names(List()->GetFiles()), std::vector<std::string>{"\\StorageCard\\Navi\\navi.exe"});
        EXPECT_EQ(List()->GetHistory(), std::vector<int32_t>{3});
        EXPECT_EQ(PathField(), " - \\StorageCard\\Navi\\");
      }),
      Do("tap Data, then back twice", [&] { TapRow(0); }),
      Until("in Data", [&] { return U8(List()->GetCurPath()) == "\\StorageCard\\Navi\\Data\\"; }),
      Do("back", [&] { TapLayer(u"back"); }),
      Until("in Navi again, Data selected",
            [&] { return U8(List()->GetCurPath()) == "\\StorageCard\\Navi\\" && List()->GetCurSel() == 0; }),
      Do("back", [&] { TapLayer(u"back"); }),
      Until("root, row 3 selected", [&] { return List()->IsRootDir() && List()->GetCurSel() == 3; }),
      Do("a new program appears", [&] {
        EXPECT_TRUE(List()->GetHistory().empty());
        root.Write("StorageCard/new.exe", "");
        TapLayer(u"back");
      }),
      Until("re-read", [&] { return List()->GetCount() == 6; }),
      Do("still the root, no history", [&] {
        EXPECT_TRUE(List()->IsRootDir());
        EXPECT_TRUE(List()->GetHistory().empty());
        EXPECT_EQ(List()->GetCurSel(), -1);
      }),
  });
}

// What the program list shows of a folder: folders first, then the files
// whose extension is exe in any case, by full path; nothing a link leading
// off the device points to. A folder of thousands shows through four cells.
TEST_F(NaviPathTest, ListsFoldersThenProgramsOfAnyCaseAndName) {
  const char* files[] = {"Navi.EXE",     "tool.exe.bak", "exe",       "My Program.exe", "导航.exe",
                         "แผนที่.exe",   "case.exe",     "CASE.exe",  ".hidden.exe",     "readme.txt",
                         "ro.exe",       "noext"};
  for (const char* f : files) root.Write(fs::path("StorageCard/Mix") / f, "x");
  ::chmod((root.root() / "StorageCard/Mix/ro.exe").c_str(), 0444);
  fs::create_directories(root.root() / "StorageCard/Mix/Sub Folder");
  fs::create_directories(root.outside() / "elsewhere");
  fs::create_directory_symlink(root.outside() / "elsewhere", root.root() / "StorageCard/Mix/escape");
  for (int i = 0; i < 3000; ++i) root.Write("StorageCard/Many/p" + std::to_string(10000 + i) + ".exe", "");

  RunNaviPath({
      Until("listed", [&] { return List() && List()->GetCount() > 0; }),
      Do("Mix", [&] {
        List()->InitList(u"\\StorageCard\\Mix\\");
        EXPECT_EQ(Names(List()->GetFolders()), std::vector<std::string>{"Sub Folder"});
        const std::string base = "\\StorageCard\\Mix\\";
        EXPECT_EQ(Names(List()->GetFiles()),
                  (std::vector<std::string>{base + ".hidden.exe", base + "CASE.exe", base + "case.exe",
                                            base + "My Program.exe", base + "Navi.EXE", base + "ro.exe",
                                            base + "แผนที่.exe", base + "导航.exe"}));
      }),
      Do("Many", [&] {
        List()->InitList(u"\\StorageCard\\Many\\");
        ASSERT_EQ(List()->GetCount(), 3000);
        List()->EnsureVisible(2999);
      }),
      Until("last row drawn", [&] {
        CvnSwipeButton* cell = List()->FindCell(2999);
        return cell && cell->IsLayerShow() && U8(cell->GetText()) == "p12999.exe";
      }),
      Do("four cells only", [&] { EXPECT_EQ(List()->GetCells().size(), 4u); }),
  });
}

// A tap on a program shows it in the Path field, and "confirm" saves exactly
// that path; with a folder as the path "confirm" saves nothing. Both close.
TEST_F(NaviPathTest, ConfirmSavesTheChosenProgramOnly) {
  struct Case {
    const char* name;
    bool pickProgram;
    std::string expectFile;
  };
  const Case cases[] = {
      {"program chosen", true, "\\StorageCard\\Navi\\navi.exe"},
      {"folder only", false, "\\StorageCard\\Old.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.Write("GPSdata/NaviPath.txt", "\\StorageCard\\Old.exe");
    std::vector<Step> steps{
        Until("listed", [&] { return List() && List()->GetCount() == 5; }),
        Do("tap Navi", [&] { TapRow(3); }),
        Until("in Navi", [&] { return List()->GetCount() == 2; }),
    };
    if (c.pickProgram) {
      steps.push_back(Do("tap navi.exe", [&] { TapRow(1); }));
      steps.push_back(Until("chosen", [&] { return PathField() == " - \\StorageCard\\Navi\\navi.exe"; }));
      steps.push_back(Do("caret at the end", [&] {
        auto* field = static_cast<CKeloSText*>(Layer(u"Path"));
        EXPECT_EQ(field->GetCaretPos(), static_cast<int32_t>(field->GetText().size()));
        // The list shows the chosen program alone.
        EXPECT_EQ(Names(List()->GetFiles()), std::vector<std::string>{"\\StorageCard\\Navi\\navi.exe"});
      }));
    }
    steps.push_back(Do("confirm", [&] { TapLayer(u"confirm"); }));
    steps.push_back(Until("closed", [&] { return UnderOnly(); }));
    EXPECT_EQ(RunNaviPath(std::move(steps)), 0);
    EXPECT_EQ(root.Read("GPSdata/NaviPath.txt"), c.expectFile);
  }
}

// "AutoNavi" twice: picture, working copy and saved bit go there and back,
// and each press saves the record.
TEST_F(NaviPathTest, AutoNaviSwitchesAndSavesEachTime) {
  WriteSettings(0x02 | 0x04 | 0x80, 0);  // other bits must stay
  app::LoadConfig();
  auto savedFlags = [&] { return static_cast<uint8_t>(root.Read("GPSdata/config.qmv").at(0)); };
  RunNaviPath({
      Until("open", [&] { return List() != nullptr; }),
      Do("off at first", [&] { EXPECT_EQ(SwitchPicture(), "navi/AutoNavi.565.conf"); }),
      Do("tap", [&] { TapLayer(u"AutoNavi"); }),
      Until("on", [&] { return app::bAutoNavi.load() == 1; }),
      Do("saved on", [&] {
        EXPECT_EQ(savedFlags(), 0x02 | 0x04 | 0x80 | 0x01);
        EXPECT_EQ(SwitchPicture(), "navi/AutoNavi_p.565.conf");
        EXPECT_EQ(BgItemId(u"AutoNaviword", u"p_AutoNaviIcon"), "lang/AutorunNavi00.565a.conf");
      }),
      Do("tap again", [&] { TapLayer(u"AutoNavi"); }),
      Until("off", [&] { return app::bAutoNavi.load() == 0; }),
      Do("saved off", [&] {
        EXPECT_EQ(savedFlags(), 0x02 | 0x04 | 0x80);
        EXPECT_EQ(SwitchPicture(), "navi/AutoNavi.565.conf");
      }),
  });
}

// The ways out, and the screen number each leaves behind.
TEST_F(NaviPathTest, QuitAndHomeCloseTheScreen) {
  for (const char16_t* button : {u"Quit", u"Home"}) {
    SCOPED_TRACE(U8(button));
    EXPECT_EQ(RunNaviPath({
                  Until("open, set up", [&] { return List() && g_CurScreen.load() == kScreenHome; }),
                  Do("tap", [&] { TapLayer(button); }),
                  Until("closed", [&] { return UnderOnly(); }),
              }),
              0);
    EXPECT_EQ(g_CurScreen.load(), kScreenNaviPathLeft);
  }
}

// "Maps" opens the map update; back from it the card is listed afresh.
TEST_F(NaviPathTest, MapsOpensTheMapUpdate) {
  RunNaviPath({
      Until("listed", [&] { return List() && List()->GetCount() == 5; }),
      Do("tap Maps", [&] { TapLayer(u"Maps"); }),
      Until("map update", [&] { return TopScreen() == "CMapUpdateDlg"; }),
      Pause(kSettleMs),
      Do("the card changes meanwhile", [&] { root.Write("StorageCard/Navi2/n.exe", ""); }),
      Do("quit", [&] { TapLayer(u"Quit"); }),
      Until("back, listed afresh", [&] { return TopScreen() == "CNaviPathDlg" && List()->GetCount() == 6; }),
  });
}

// The minimal picker: "return" goes up, and at the root closes it.
TEST_F(NaviPathTest, MinimalPickerReturnsUpThenCloses) {
  CExeFileList* list = nullptr;
  EXPECT_EQ(RunAbove(u"CExeFileListDlg",
                {
                    Until("listed", [&] {
                      list = static_cast<CExeFileList*>(Layer(u"file_list"));
                      return list && list->GetCount() == 5;
                    }),
                    Do("into Navi", [&] { list->InitList(u"\\StorageCard\\Navi\\"); }),
                    Do("return", [&] { TapLayer(u"return"); }),
                    Until("root", [&] { return list->IsRootDir() && list->GetCount() == 5; }),
                    Do("return at the root", [&] { TapLayer(u"return"); }),
                    Until("closed", [&] { return UnderOnly(); }),
                }),
            0);
}

}  // namespace
}  // namespace screen_test
