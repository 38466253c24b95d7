// kelo-view as a user runs it: a screen from Wnd.pack or a host folder, driven
// by a script (tap-layer, dump, expect-*, shot), and its failures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/draw/png.h"
#include "tests/keloui/res/test_support.h"
#include "tests/platform/temp_root.h"

namespace {

using kelo_test::Bmp565;
using kelo_test::Utf16File;
namespace fs = std::filesystem;

// Both tools run as separate processes through the shell, which is why Run and the pack test wrap
// these paths in single quotes.
const std::string kView = KELO_BINARY_DIR "/tools/kelo-view";
const std::string kPack = KELO_BINARY_DIR "/tools/kelo-pack";

// Packs 8-bit channels into one RGB565 word: five bits of red, six of green, five of blue. For
// example, k565(0, 0, 128) keeps 128 >> 3 = 16 in the blue bits, so the word is 16.
constexpr uint16_t k565(int r, int g, int b) { return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }

// A screen "CViewDlg": a dark blue background picture, an opaque red panel
// with a text, a half-transparent white box and a hidden layer.
constexpr const char* kDlg = R"(<dialog><body type="CKeloDlg" name="view" windowrect="0 0 480 272" style="screen">
  <layer type="CKeloLayer" name="panel" style="panel">
    <layer type="CKeloLayer" name="ok" style="ok"/>
  </layer>
  <layer type="CKeloLayer" name="box" style="box"/>
  <layer type="CKeloLayer" name="secret" style="secret"/>
</body></dialog>)";
// The "ok" rectangle is relative to its parent "panel", so the dump shows it at 30 80 (20 + 10, 20
// + 60). The "box" filter draws white at opacity 128 over the blue picture, and "secret" is laid
// out but not shown.
constexpr const char* kStyle = R"(<styles><style>
  <screen><position rect="0 0 480 272"/><background><bg id="bg.565a.conf"/></background></screen>
  <panel><position rect="20 20 200 100"/><background color="0xFF0000"/></panel>
  <ok><position way="relative" rect="10 60 80 30"/><text res-id="7" color="0xFFFFFF"/></ok>
  <box><position rect="300 100 100 100"/><background color="0xFFFFFF"/><filters><alpha enabled="true" opacity="128"/></filters></box>
  <secret><position rect="0 200 50 50"/><layout visibility="false"/></secret>
</style></styles>)";

// Each test gets its own temporary device tree with a picture, two language files and the CViewDlg
// screen files in a host folder beside the device.
class View : public ::testing::Test {
 protected:
  void SetUp() override {
    // The style's bg id names this conf file, and its "src" line points at the bitmap next to it.
    m_root.Write("NFlash/APP/res.pack/bitmap/bg.565a.conf", Utf16File("src = bg.bmp\n"));
    m_root.Write("NFlash/APP/res.pack/bitmap/bg.bmp", Bmp565(480, 272, [](int, int) { return k565(0, 0, 128); }));
    // Text id 7 is what the "ok" layer shows: "Start here" from lang0 when no --lang is given, and
    // "Hier" from lang2 with --lang 2.
    m_root.Write("NFlash/APP/language/lang0.ini", Utf16File("7=Start here\n"));
    m_root.Write("NFlash/APP/language/lang2.ini", Utf16File("7=Hier\n"));
    Screens("CViewDlg", kDlg, kStyle);
  }
  // Screen files in the host folder outside the device.
  void Screens(const std::string& name, const std::string& dlg, const std::string& style) {
    // The folder lies outside the device root and reaches kelo-view only through --screens.
    fs::create_directories(Outside());
    // Both files are written as UTF-16 in binary mode, so the stream translates none of their
    // bytes.
    std::ofstream(Outside() / (name + ".dlg.xml"), std::ios::binary) << Utf16File(dlg);
    std::ofstream(Outside() / (name + ".style.xml"), std::ios::binary) << Utf16File(style);
  }
  fs::path Outside() const { return m_root.outside() / "screens"; }
  fs::path Tmp(const std::string& name) const { return m_root.outside() / name; }

  // Runs kelo-view with a script; stdout and stderr are kept.
  int Run(const std::string& args, const std::string& script = "") {
    // The headless display lets kelo-view draw and take shots without a real screen.
    std::string cmd = "'" + kView + "' --device-root '" + m_root.root().string() + "' --display headless " + args;
    // With an empty script no --script is passed, so kelo-view only loads the screen, as the
    // failure cases without a script need.
    if (!script.empty()) {
      std::ofstream(Tmp("script.txt")) << script;
      cmd += " --script '" + Tmp("script.txt").string() + "'";
    }
    // Output goes to files and is read back even when the run fails, so assertions can print
    // m_err.
    cmd += " >'" + Tmp("out.txt").string() + "' 2>'" + Tmp("err.txt").string() + "'";
    const int rc = std::system(cmd.c_str());
    m_out = Read(Tmp("out.txt"));
    m_err = Read(Tmp("err.txt"));
    // std::system returns a wait status, so a child ended by a signal gives -1, which cannot match
    // the exit codes 0 to 3 the tests expect.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(m_out);
    // A trailing newline does not produce an empty last element.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The trailing space lets a screen name be appended directly.
  std::string ScreensArg() const { return "--screens '" + Outside().string() + "' "; }

  testing_support::TempRoot m_root;
  std::string m_out, m_err;
};

TEST_F(View, ScriptTapsDumpsAndShootsTheScreen) {
  const std::string shot = Tmp("shot.png").string();
  ASSERT_EQ(Run(ScreensArg() + "CViewDlg",
                "expect-screen CKeloDlg\nexpect-text ok Start here\ntap-layer ok\ndump\nshot " + shot + "\nquit\n"),
            0)
      << m_err;
  // Each dump line holds the depth, class, name, x, y, width, height, shown or hidden, enabled and
  // the text, separated by tabs. The order is depth first, so "ok" follows its parent "panel", and
  // the hidden "secret" is still listed.
  EXPECT_EQ(OutLines(), (std::vector<std::string>{
                            "0\tCKeloDlg\tview\t0\t0\t480\t272\tshown\tenabled\t",
                            "1\tCKeloLayer\tpanel\t20\t20\t200\t100\tshown\tenabled\t",
                            "2\tCKeloLayer\tok\t30\t80\t80\t30\tshown\tenabled\tStart here",
                            "1\tCKeloLayer\tbox\t300\t100\t100\t100\tshown\tenabled\t",
                            "1\tCKeloLayer\tsecret\t0\t200\t50\t50\thidden\tenabled\t",
                        }));
  platform::RgbaImage img;
  ASSERT_TRUE(platform::ReadPng(shot, &img));
  ASSERT_EQ(img.width, 480);
  ASSERT_EQ(img.height, 272);
  // ReadPng gives RGBA bytes, so only the first three bytes of a pixel are compared.
  auto rgb = [&](int x, int y) {
    const uint8_t* p = img.At(x, y);
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // Blue is 132 rather than 128: the picture keeps only the five-bit value 16, and the shot widens
  // it back to eight bits.
  EXPECT_EQ(rgb(5, 5), (std::vector<int>{0, 0, 132}));      // the background picture
  EXPECT_EQ(rgb(25, 25), (std::vector<int>{255, 0, 0}));    // the panel
  // Half of white 255 over blue 132 gives about 128 red and (255 + 132) / 2 ≈ 194 blue. The
  // tolerance of 8 allows for rounding in the blend; green is not checked.
  const std::vector<int> box = rgb(350, 150);               // white at half over blue
  EXPECT_NEAR(box[0], 128, 8);
  EXPECT_NEAR(box[2], 194, 8);
  // The loop scans the "ok" rectangle, x 30 to 110 and y 80 to 110, for pure white pixels. More
  // than 20 of them shows the text was drawn in the panel's child.
  int white = 0;  // the text, drawn in the panel's child
  for (int y = 80; y < 110; ++y)
    for (int x = 30; x < 110; ++x) white += rgb(x, y) == std::vector<int>{255, 255, 255};
  EXPECT_GT(white, 20);
}

TEST_F(View, ScreensComeFromThePackUnlessAFolderIsGiven) {
  // Wnd.pack made by the pack tool with the device's password.
  fs::create_directories(Tmp("packsrc"));
  std::ofstream(Tmp("packsrc") / "CViewDlg.dlg.xml", std::ios::binary) << Utf16File(kDlg);
  std::ofstream(Tmp("packsrc") / "CViewDlg.style.xml", std::ios::binary) << Utf16File(kStyle);
  // No --screens is given to the run below, so kelo-view must find the screen in this pack inside
  // the device tree.
  const std::string pack = (m_root.root() / "NFlash/APP/Wnd.pack").string();
  ASSERT_EQ(std::system(("'" + kPack + "' --device-root '" + m_root.root().string() + "' create '" + pack + "' '" +
                         Tmp("packsrc").string() + "' >/dev/null")
                            .c_str()),
            0);
  // This also shows that --lang 2 picks lang2.ini when screens come from the pack.
  ASSERT_EQ(Run("--lang 2 CViewDlg", "expect-text ok Hier\nquit\n"), 0) << m_err;
  // Loading from the pack must not produce any error or warning line, only the text check.
  EXPECT_EQ(m_err.find("error:"), std::string::npos) << m_err;
  EXPECT_EQ(m_err.find("warning:"), std::string::npos) << m_err;
}

// Exit codes as checked here: 1 when the engine cannot build the screen, 2 for a bad command line,
// 3 for a failed script line, and 0 when only a note is printed.
TEST_F(View, FailuresPrintTheEngineLinesAndExitWithTheirCode) {
  // This body has no windowrect, and its style file defines no styles.
  Screens("CNoRectDlg", R"(<d><body type="CKeloDlg"/></d>)", "<s/>");
  Screens("CNoPictureDlg", R"(<d><body type="CKeloDlg" windowrect="0 0 480 272" style="s"/></d>)",
          R"(<x><style><s><position rect="0 0 480 272"/><background><i id="gone.565a.conf"/></background></s></style></x>)");
  // This style file is cut off before its elements close, so it cannot be parsed.
  Screens("CBadStyleDlg", R"(<d><body type="CKeloDlg" windowrect="0 0 480 272"/></d>)", "<x><style>");
  // The body names a class kelo-view lacks; expect-screen still passes because the declared class
  // name is kept.
  Screens("CStrangeDlg", R"(<d><body type="CStrangeDlg" name="s" windowrect="0 0 480 272"/></d>)", "<s/>");
  struct Case {
    const char* what;
    std::string args;
    std::string script;
    int code;
    std::vector<std::string> err;
  } cases[] = {
      {"missing screen", ScreensArg() + "CGoneDlg", "", 1, {"CKeloLayerCtrl::CreateDlg, load", "CGoneDlg.dlg.xml failed"}},
      {"no window rectangle", ScreensArg() + "CNoRectDlg", "", 1,
       {"kelo-view: the screen gives no \"windowrect\", so its window would be empty"}},
      {"broken style file", ScreensArg() + "CBadStyleDlg", "", 1, {"In CKeloDlg::Init, can not load style file"}},
      {"missing picture", ScreensArg() + "CNoPictureDlg", "", 1, {"gone.565a.conf"}},
      {"unknown screen class", ScreensArg() + "CStrangeDlg", "expect-screen CStrangeDlg\nquit\n", 0,
       {"kelo-view: note: this program has no class CStrangeDlg; a CKeloDlg stands in"}},
      {"hidden layer cannot be tapped", ScreensArg() + "CViewDlg", "tap-layer secret\nquit\n", 3,
       {"script line 1: no shown, enabled layer named secret"}},
      {"wrong text", ScreensArg() + "CViewDlg", "expect-text ok Start\nquit\n", 3,
       {"layer ok shows \"Start here\", not \"Start\""}},
      {"two screens", "CViewDlg COtherDlg", "", 2, {"kelo-view: one screen only"}},
      {"no screen", "", "", 2, {"kelo-view: which screen?"}},
  };
  // Each Run overwrites m_out and m_err, so every case sees only its own output. Expected lines
  // are matched as substrings of stderr.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.args, c.script), c.code) << m_err;
    for (const std::string& line : c.err) EXPECT_NE(m_err.find(line), std::string::npos) << line << "\n" << m_err;
  }
}

// The launcher's own classes are not in kelo-view: its screens are still shown,
// in the language asked for, with sample items in their lists.
TEST_F(View, StandInsShowScreensWhoseClassesLiveElsewhere) {
  // The style below names only Word00 (red). The test expects the green Word02 with --lang 2, so
  // the caption picture follows the chosen language.
  m_root.Write("NFlash/APP/res.pack/bitmap/lang/Word00.565a.conf", Utf16File("src = Word00.bmp\n"));
  m_root.Write("NFlash/APP/res.pack/bitmap/lang/Word00.bmp", Bmp565(40, 20, [](int, int) { return k565(255, 0, 0); }));
  m_root.Write("NFlash/APP/res.pack/bitmap/lang/Word02.565a.conf", Utf16File("src = Word02.bmp\n"));
  m_root.Write("NFlash/APP/res.pack/bitmap/lang/Word02.bmp", Bmp565(40, 20, [](int, int) { return k565(0, 255, 0); }));
  // The list shows 3 rows of 30 pixels in a 200 by 60 visible area, with one cell layer per item.
  Screens("CLauncherDlg", R"(<d><body type="CLauncherDlg" name="main" windowrect="0 0 480 272" style="screen">
      <layer type="CCaptionLayer" name="word" style="word"/>
      <layer type="CFileList" name="files" style="list" way="v" visual-rect="0 100 200 60" row="3" col="1" width="200" height="30">
        <layer type="CvnSwipeButton" name="item1" style="cell"/>
        <layer type="CvnSwipeButton" name="item2" style="cell"/>
        <layer type="CvnSwipeButton" name="item3" style="cell"/>
      </layer>
    </body></d>)",
          R"(<x><style>
      <screen><position rect="0 0 480 272"/></screen>
      <word><position rect="10 10 40 20"/><background color="transparent"><i name="caption" id="lang/Word00.565a.conf"/></background></word>
      <list><position rect="0 100 200 60"/></list>
      <cell><position rect="0 0 200 30"/><text color="0xFFFFFF"/></cell>
    </style></x>)");
  const std::string shot = Tmp("stand-in.png").string();
  ASSERT_EQ(Run("--lang 2 " + ScreensArg() + "CLauncherDlg", "dump\nshot " + shot + "\nquit\n"), 0) << m_err;
  for (const char* note : {"no class CLauncherDlg; a CKeloDlg stands in", "no class CCaptionLayer; a CKeloLayer stands in",
                           "no class CFileList; a CvnSwipeGenericVList stands in"})
    EXPECT_NE(m_err.find(note), std::string::npos) << note << "\n" << m_err;
  const std::vector<std::string> lines = OutLines();
  ASSERT_GE(lines.size(), 6u) << m_out;
  EXPECT_EQ(lines[0].rfind("0\tCLauncherDlg\tmain\t", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("1\tCCaptionLayer\tword\t", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("1\tCFileList\tfiles\t", 0), 0u) << lines[2];
  // Returns true when some line ends with a tab followed by text, meaning the last column equals
  // text exactly. The size check keeps the start offset from going below zero.
  auto shows = [&](const std::string& text) {
    for (const std::string& l : lines)
      if (l.size() > text.size() && l.compare(l.size() - text.size() - 1, std::string::npos, "\t" + text) == 0) return true;
    return false;
  };
  EXPECT_TRUE(shows("Item 1")) << m_out;
  EXPECT_TRUE(shows("Item 2")) << m_out;
  platform::RgbaImage img;
  ASSERT_TRUE(platform::ReadPng(shot, &img));
  // (30, 20) lies inside the caption layer at 10 10 40 20.
  const uint8_t* p = img.At(30, 20);  // the caption of language 2, not 0
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0, 255, 0}));
}

}  // namespace
