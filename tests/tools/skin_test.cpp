// kelo-skin: a tiny skin (two screens, two languages) builds to the same bytes
// twice; each kind of fault stops the build with a message that names where it
// is; and every caption bitmap of the real skin keeps its ink inside its edges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "KeloFile.h"
#include "inner/BmpFile.h"
#include "inner/TqPackedFile.h"
#include "platform/os/device_root.h"
#include "platform/os/text.h"
#include "../platform/temp_root.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = KELO_BINARY_DIR "/tools/kelo-skin";
// The same password goes to kelo-skin on every run and, widened to UTF-16, to CTqPackedFile when
// the real skin's pack is read back in the last test.
const char* kPassword = "52043817";

// Reads the whole file in binary mode, so UTF-16 language files and pack bytes arrive unchanged. A
// file that cannot be opened yields an empty string rather than an error.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent folders are made first, so paths such as screens/CMainDlg.style.xml can be written into a
// fresh src tree. An existing file is replaced whole, which is how Edit and the restore in the
// fault test put text back.
void WriteAll(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Two screens (a home screen with a per-language caption, and a menu with a
// text drawn at run time), two languages, one SVG frame and one caption.
std::map<std::string, std::string> TinySkin() {
  // Keys are paths relative to the source root and values their exact text. The numbers here are
  // the ones the fault messages quote: the caption box 120 x 40 with min 12 px, and the button
  // rect 16,56,96,48 that the touch-target case shrinks to 96 x 40.
  return {
      {"skin.xml",
       "<skin>\n"
       "  <screen width=\"480\" height=\"272\" bitspixel=\"16\"/>\n"
       "  <classes dialogs=\"CMainDlg CSettingDlg\" layers=\"CKeloLayer CKeloButton\" buttons=\"CKeloButton\"\n"
       "           animations=\"CKeloBlendAni\"/>\n"
       "  <languages>\n"
       "    <language n=\"0\" code=\"en\" charset=\"0\"/>\n"
       "    <language n=\"1\" code=\"de\" charset=\"0\"/>\n"
       "  </languages>\n"
       "  <art>\n"
       "    <bitmap id=\"tile\" w=\"96\" h=\"48\" svg=\"frame.svg\"/>\n"
       "  </art>\n"
       "  <captions min=\"12\">\n"
       "    <caption bitmap=\"lang/Navi\" text=\"Navi\" w=\"120\" h=\"40\" font=\"body.conf\" color=\"text\"\n"
       "             behind=\"bg\"/>\n"
       "  </captions>\n"
       "  <require>\n"
       "    <bitmap id=\"lang/Navi%02d.565a.conf\" each=\"language\"/>\n"
       "  </require>\n"
       "  <screens>\n"
       "    <screen class=\"CMainDlg\" first=\"true\" layers=\"Navi Naviword\"/>\n"
       "  </screens>\n"
       "</skin>\n"},
      {"captions.txt",
       "[Navi]\nen = Navigation\nde = Navigation\n\n"
       "[Volume]\nen = Volume\nde = Lautstärke\n\n"
       "[Root]\n* = \\USB\n"},
      {"color/kelo.color", "; colours\nbg=10141A\ntext=F2F5F9\n"},
      {"font/body.conf", "height=-18\nweight=400\nfacename=DejaVu Sans\n"},
      {"frame.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{w}\" height=\"{h}\">"
       "<rect x=\"1\" y=\"1\" width=\"{w-2}\" height=\"{h-2}\" rx=\"6\" fill=\"{bg}\"/></svg>\n"},
      {"screens/common.style.xml", "<dlg>\n  <position rect=\"0,0,480,272\"/>\n  <layout container=\"true\"/>\n</dlg>\n"},
      {"screens/CMainDlg.dlg.xml",
       "<kelo>\n"
       "  <body type=\"CMainDlg\" style=\"dlg\" windowrect=\"0,0,480,272\">\n"
       "    <layer type=\"CKeloButton\" name=\"Navi\" style=\"tile\" down.style=\"tile_p\"/>\n"
       "    <layer type=\"CKeloLayer\" name=\"Naviword\" style=\"word\"/>\n"
       "  </body>\n"
       "</kelo>\n"},
      {"screens/CMainDlg.style.xml",
       "<kelo>\n"
       "  <style>\n"
       "    #include_xml \"common.style.xml\"\n"
       "    <tile>\n"
       "      <position rect=\"16,56,96,48\"/>\n"
       "      <background color=\"transparent\"><item id=\"tile.565a.conf\"/></background>\n"
       "    </tile>\n"
       "    <tile_p overwrite=\"tile\"><filters><mixcolor enabled=\"true\" color=\"0x4BA3FF\" opacity=\"72\"/></filters></tile_p>\n"
       "    <tile_dis overwrite=\"tile\"><layout disability=\"true\"/></tile_dis>\n"
       "    <word>\n"
       "      <position rect=\"16,120,120,40\"/>\n"
       "      <background color=\"transparent\"><item name=\"p_NaviIcon\" id=\"lang/Navi00.565a.conf\"/></background>\n"
       "    </word>\n"
       "  </style>\n"
       "  <animate><in type=\"CKeloBlendAni\" frame-count=\"4\"/></animate>\n"
       "</kelo>\n"},
      {"screens/CSettingDlg.dlg.xml",
       "<kelo>\n"
       "  <body type=\"CSettingDlg\" style=\"dlg\">\n"
       "    <layer type=\"CKeloLayer\" name=\"Title\" style=\"title\"/>\n"
       "  </body>\n"
       "</kelo>\n"},
      {"screens/CSettingDlg.style.xml",
       "<kelo>\n"
       "  <style>\n"
       "    #include_xml \"common.style.xml\"\n"
       "    <title>\n"
       "      <position rect=\"56,0,368,48\"/>\n"
       "      <text res-id=\"Volume\" color=\"text\" behind=\"bg\"><font id=\"body.conf\"/></text>\n"
       "    </title>\n"
       "  </style>\n"
       "</kelo>\n"},
  };
}

// Each test gets its own TempRoot with the tiny skin under src, and build outputs go to sibling
// folders in the same root.
class SkinToolTest : public ::testing::Test {
 protected:
  // Every test starts from TinySkin's text, and edits within one test stack up until a file is
  // written back.
  void SetUp() override {
    for (const auto& [name, text] : TinySkin()) WriteAll(Src() / name, text);
  }
  fs::path Src() const { return temp_.root() / "src"; }
  // The tool's stdout and stderr both land in out.txt and then in out_, so a message searched for
  // with find may come from either stream. Returns the exit code, or -1 when the tool did not exit
  // normally.
  int Run(const std::string& args) {
    const std::string cmd = "'" + kTool + "' --password " + kPassword + " " + args + " >'" +
                            (temp_.root() / "out.txt").string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    out_ = ReadAll(temp_.root() / "out.txt");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // Replaces the first occurrence of `from` in a source file.
  void Edit(const std::string& file, const std::string& from, const std::string& to) {
    std::string text = ReadAll(Src() / file);
    const size_t at = text.find(from);
    // A fatal assertion here returns only from Edit, without writing; the test then fails but
    // carries on with the file unchanged.
    ASSERT_NE(at, std::string::npos) << from;
    // replace returns the edited string, so replacing "16,56,96,48" by "16,56,96,40" writes the
    // style file back with only that rect changed.
    WriteAll(Src() / file, text.replace(at, from.size(), to));
  }

  testing_support::TempRoot temp_;
  std::string out_;
};

// Keys are relative paths with forward slashes, e.g. "language/lang1.ini", and values are whole
// contents. Comparing two such maps therefore compares names and bytes together.
std::map<std::string, std::string> FilesUnder(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).generic_string()] = ReadAll(e.path());
  return files;
}

// Two builds into separate folders must agree byte for byte, and the language output is then
// checked as UTF-16.
TEST_F(SkinToolTest, SameSourcesGiveTheSameBytes) {
  const fs::path a = temp_.root() / "a", b = temp_.root() / "b";
  ASSERT_EQ(Run("build '" + Src().string() + "' '" + a.string() + "'"), 0) << out_;
  ASSERT_EQ(Run("build '" + Src().string() + "' '" + b.string() + "'"), 0) << out_;
  const auto first = FilesUnder(a), second = FilesUnder(b);
  for (const char* f : {"Wnd.pack", "res.pack", "kelo.xml", "language/lang0.ini", "language/lang1.ini"})
    EXPECT_TRUE(first.count(f)) << f;
  // Exactly five files: the names above and no others, so an extra output also fails.
  EXPECT_EQ(first.size(), 5u);
  EXPECT_TRUE(first == second) << "two builds of the same sources differ";

  // The language files are the engine's: UTF-16 with a byte-order mark.
  const std::string de = first.at("language/lang1.ini");
  ASSERT_GE(de.size(), 2u);
  // "\xFF\xFE" is the UTF-16 little-endian byte-order mark.
  EXPECT_EQ(de.substr(0, 2), "\xFF\xFE");
  // The char16_t count is half the bytes after the two-byte mark.
  const std::u16string wide(reinterpret_cast<const char16_t*>(de.data() + 2), (de.size() - 2) / 2);
  // Each entry is written as key=text with a CRLF ending; the German Volume text comes from
  // captions.txt.
  EXPECT_NE(wide.find(u"Volume=Lautstärke\r\n"), std::u16string::npos);

  // A changed source changes the output.
  Edit("color/kelo.color", "bg=10141A", "bg=10141B");
  const fs::path c = temp_.root() / "c";
  ASSERT_EQ(Run("build '" + Src().string() + "' '" + c.string() + "'"), 0) << out_;
  EXPECT_NE(FilesUnder(c).at("res.pack"), first.at("res.pack"));
}

// Each case makes one edit and then expects check to exit 1 with a message naming file and line. A
// build must also exit 1 without writing res.pack, and then the file is restored.
TEST_F(SkinToolTest, FaultsStopTheBuildNamingWhereTheyAre) {
  struct Case {
    const char* what;
    std::string file, from, to;
    std::string message;
  } cases[] = {
      {"missing translation", "captions.txt", "de = Lautstärke\n", "",
       "captions.txt:5: text ID Volume has no de text (language 1)"},
      {"caption too long", "captions.txt", "de = Navigation\n", "de = Navigationsprogrammauswahlbildschirm\n",
       "skin.xml:13: caption Navi in de (\"Navigationsprogrammauswahlbildschirm\") does not fit 120 x 40 even at 12 px"},
      {"runtime text too long", "captions.txt", "en = Volume\n",
       "en = Volume of the loudspeakers in the front and in the back of the car\n",
       "screens/CSettingDlg.style.xml:4: text Volume in en is too long"},
      {"missing bitmap", "screens/CMainDlg.style.xml", "tile.565a.conf", "tiles.565a.conf",
       "screens/CMainDlg.style.xml:6: bitmap tiles.565a.conf does not exist"},
      {"unknown style", "screens/CMainDlg.dlg.xml", "style=\"word\"", "style=\"words\"",
       "screens/CMainDlg.dlg.xml:4: style words is not in screens/CMainDlg.style.xml"},
      {"unknown text ID", "screens/CSettingDlg.style.xml", "res-id=\"Volume\"", "res-id=\"Volumes\"",
       "screens/CSettingDlg.style.xml:6: text ID Volumes is not in captions.txt"},
      {"layer the code needs", "screens/CMainDlg.dlg.xml", "name=\"Naviword\"", "name=\"Naviwort\"",
       "screens/CMainDlg.dlg.xml:2: CMainDlg needs a layer named Naviword"},
      {"small touch target", "screens/CMainDlg.style.xml", "16,56,96,48", "16,56,96,40",
       "screens/CMainDlg.dlg.xml:3: button Navi is 96 x 40, below the 48 x 48 touch target"},
      {"no pressed look", "screens/CMainDlg.dlg.xml", " down.style=\"tile_p\"", "",
       "screens/CMainDlg.dlg.xml:3: button Navi has no pressed look (down.style)"},
      {"no disabled look", "screens/CMainDlg.style.xml",
       "<tile_dis overwrite=\"tile\"><layout disability=\"true\"/></tile_dis>", "",
       "screens/CMainDlg.dlg.xml:3: button Navi has no disabled look (style tile_dis)"},
      {"syntax", "screens/CSettingDlg.dlg.xml", "</body>", "</bodi>",
       "screens/CSettingDlg.dlg.xml: error: CKeloXmlDoc::ParseXmlTag, () syntax error 025"},
  };
  // The pristine copy lets each case restore just the file it changed, so every case sees only its
  // own fault.
  const std::map<std::string, std::string> pristine = TinySkin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit(c.file, c.from, c.to);
    EXPECT_EQ(Run("check '" + Src().string() + "'"), 1);
    EXPECT_NE(out_.find(c.message), std::string::npos) << out_;
    // A failed build writes nothing.
    const fs::path out = temp_.root() / "failed";
    // The same folder name serves every case; since a failed build writes nothing, res.pack must
    // be absent each time.
    EXPECT_EQ(Run("build '" + Src().string() + "' '" + out.string() + "'"), 1);
    EXPECT_FALSE(fs::exists(out / "res.pack"));
    WriteAll(Src() / c.file, pristine.at(c.file));
  }
  // After all cases the sources equal the tiny skin again, so check passes.
  EXPECT_EQ(Run("check '" + Src().string() + "'"), 0) << out_;
  // build given no output folder exits with 2, set apart from the 1 used for faults in the
  // sources.
  EXPECT_EQ(Run("build '" + Src().string() + "'"), 2);
}

// A long word breaks where the table marks it ("\-", drawn as a hyphen), and
// only there, and only when no space gives lines that fit; "*" gives every
// language the same text. Language files get the words whole.
TEST_F(SkinToolTest, CaptionsBreakWhereTheTableAllows) {
  // lines="2" lets the Navi caption use two lines inside its 120 x 40 box.
  Edit("skin.xml", "behind=\"bg\"/>", "behind=\"bg\" lines=\"2\"/>");
  // In the source file "\\-" is a backslash followed by a hyphen, the table's break mark inside
  // Kartenaktualisierung.
  Edit("captions.txt", "de = Navigation\n", "de = Karten\\-aktualisierung\n");
  // "Ziel-" over "führung A" would be more even, but a hyphen only where it must.
  Edit("captions.txt", "en = Navigation\n", "en = Ziel\\-führung A\n");
  const fs::path out = temp_.root() / "out";
  // With --verbose the tool reports how each caption was laid out, which the finds below read.
  ASSERT_EQ(Run("--verbose build '" + Src().string() + "' '" + out.string() + "'"), 0) << out_;
  EXPECT_NE(out_.find("2 line(s): \"Karten-\" / \"aktualisierung\""), std::string::npos) << out_;
  // The en text breaks at its space, so the mark is dropped with no hyphen, giving "Zielführung"
  // over "A".
  EXPECT_NE(out_.find("lang/Navi in en: 18 px of 18, 2 line(s): \"Zielführung\" / \"A\""), std::string::npos)
      << out_;
  for (const char* lang : {"lang0.ini", "lang1.ini"}) {
    const std::string bytes = ReadAll(out / "language" / lang);
    // Skips the two-byte mark before reading UTF-16 units.
    const std::u16string wide(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    // "* = \\USB" in captions.txt gives Root=\USB to every language file.
    EXPECT_NE(wide.find(u"Root=\\USB\r\n"), std::u16string::npos) << lang;
    if (std::string(lang) == "lang1.ini") {
      // The language file gets the German word whole, without the break mark.
      EXPECT_NE(wide.find(u"Navi=Kartenaktualisierung\r\n"), std::u16string::npos);
    }
  }
  // Without the mark the word has nowhere to break and cannot fit.
  Edit("captions.txt", "Karten\\-aktualisierung", "Kartenaktualisierung");
  EXPECT_EQ(Run("check '" + Src().string() + "'"), 1);
  EXPECT_NE(out_.find("caption Navi in de (\"Kartenaktualisierung\") does not fit"), std::string::npos) << out_;
  // A text without spaces that needs two lines says where it may break.
  Edit("captions.txt", "Kartenaktualisierung", "ナビゲーションを起動しています");
  EXPECT_EQ(Run("check '" + Src().string() + "'"), 1);
  EXPECT_NE(out_.find("caption Navi in de (\"ナビゲーションを起動しています\") would break between characters"),
            std::string::npos) << out_;
  // "\\|" marks a break point that draws no hyphen, as the lines expected below show.
  Edit("captions.txt", "ナビゲーションを起動しています", "ナビゲーションを\\|起動しています");
  EXPECT_EQ(Run("--verbose check '" + Src().string() + "'"), 0) << out_;
  EXPECT_NE(out_.find("\"ナビゲーションを\" / \"起動しています\""), std::string::npos) << out_;
}

// Every caption bitmap of the real skin, in every language: no ink in its
// outermost columns and rows, so nothing was cut where the box ends.
TEST(RealSkin, NoCaptionIsCutAtItsEdges) {
  // Reads the real skin's res.pack produced by the build, not the tiny skin.
  const fs::path pack = fs::path(KELO_BINARY_DIR) / "skin" / "res.pack";
  ASSERT_TRUE(fs::exists(pack)) << "the build makes " << pack;
  ASSERT_TRUE(platform::SetDeviceRoot("/"));
  std::u16string packPath = platform::Utf8ToUtf16(pack.string());
  // Slashes become backslashes and every other character is case-folded, e.g. "/a/B/res.pack"
  // becomes "\a\b\res.pack".
  for (char16_t& ch : packPath) ch = ch == u'/' ? u'\\' : platform::FoldCase(ch);
  CTqPackedFile file(packPath);
  const std::u16string password = platform::Utf8ToUtf16(kPassword);
  // Loads the pack's item list with the password; items are then reached by index and read by
  // name.
  ASSERT_TRUE(file.LoadDirectory(password.c_str()));
  int checked = 0;
  for (int i = 0; i < file.GetItemCount(); ++i) {
    const std::u16string name = file.GetItemInfo(i).name;
    const bool caption = name.rfind(u"bitmap\\lang\\", 0) == 0 || name.rfind(u"bitmap\\language\\", 0) == 0;
    // Only .alpha items are taken, each paired with the .bmp of the same stem, so each caption is
    // checked once.
    if (!caption || name.size() < 6 || name.compare(name.size() - 6, 6, u".alpha") != 0) continue;
    const std::u16string stem = name.substr(0, name.size() - 6);
    uint32_t bmpSize = 0, alphaSize = 0;
    auto bmp = file.ReadItem(stem + u".bmp", &bmpSize, password.c_str());
    auto alpha = file.ReadItem(name, &alphaSize, password.c_str());
    ASSERT_TRUE(bmp && alpha) << platform::Utf16ToUtf8(name);
    platform::BITMAPINFO info;
    const uint8_t* pixels = nullptr;
    ASSERT_TRUE(GetBitmapInfoFromBuffer(bmp.get(), bmpSize, &info, &pixels));
    // Alpha rows are padded to an even width: w 7 gives stride 8, and w 8 stays 8.
    const int w = info.bmiHeader.biWidth, h = info.bmiHeader.biHeight, stride = (w + 1) & ~1;
    // The alpha buffer must hold exactly stride x h bytes; for example, a 121 x 40 caption needs
    // 122 x 40 = 4880.
    ASSERT_EQ(alphaSize, static_cast<uint32_t>(stride * h));
    bool inked = false, edge = false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Ink is any nonzero alpha, and edge is set by ink in the outermost row or column.
        const uint8_t a = alpha[static_cast<size_t>(y) * stride + x];
        inked |= a != 0;
        // Flag tiles and button faces fill their box; only the text's own
        // edges count there, so the plain captions are the ones checked here.
        if (a && (x == 0 || x == w - 1 || y == 0 || y == h - 1)) edge = true;
      }
    // Every caption, filled box or not, must have at least one inked pixel.
    EXPECT_TRUE(inked) << platform::Utf16ToUtf8(name) << " is empty";
    // Language flags, the GPS and clear-setting buttons and the mode buttons fill their whole box,
    // so only their emptiness is checked.
    const bool filledBox = name.find(u"language\\") != std::u16string::npos ||
                           name.find(u"opengps") != std::u16string::npos ||
                           name.find(u"closegps") != std::u16string::npos ||
                           name.find(u"clearsetting") != std::u16string::npos ||
                           name.find(u"lang\\mode") != std::u16string::npos;  // day/night mode buttons
    if (!filledBox) {
      EXPECT_FALSE(edge) << platform::Utf16ToUtf8(name) << " has ink on its edge";
    }
    ++checked;
  }
  // At least one caption must be found, so a change in item naming cannot let the loop pass by
  // skipping everything.
  EXPECT_GT(checked, 0);
}

}  // namespace
