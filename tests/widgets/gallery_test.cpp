// The widget gallery as a developer uses it: kelo-view opens the screens of
// assets/gallery headless and a script drives every widget through the
// scripted input, including the touch keys of a taller panel.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/keloui/res/test_support.h"
#include "tests/platform/temp_root.h"

namespace {

using kelo_test::Utf16File;
namespace fs = std::filesystem;

// Both paths are fixed at build time from the binary and source directory macros, so the test runs
// the kelo-view that was built beside it, against the gallery screens in the source tree.
const std::string kView = KELO_BINARY_DIR "/tools/kelo-view";
const std::string kGallery = KELO_SOURCE_DIR "/assets/gallery";

// Each test gets its own TempRoot, and SetUp writes an empty UTF-16 language file into it before
// any run.
class Gallery : public ::testing::Test {
 protected:
  void SetUp() override { m_root.Write("NFlash/APP/language/lang0.ini", Utf16File("")); }

  // A taller panel: the display and the engine both 800 x 480.
  void TallPanel() {
    // TallPanel must be called before Run, because kelo-view reads device.ini and kelo.xml from
    // the root at start-up; without it, the root keeps the 480 x 272 reference panel.
    m_root.Write("device.ini", "screen=800x480\n");
    m_root.Write("NFlash/APP/kelo.xml", Utf16File(R"(<kelo width="800" height="480" bitspixel="16"/>)"));
  }

  // Run writes the script beside the captured stdout and stderr files under m_root.outside(),
  // starts kelo-view through the shell with every path in single quotes, and reads both files back
  // even when the run fails, so assertions can print m_err.
  int Run(const std::string& screen, const std::string& script) {
    // std::ofstream does not create directories, so the directory must exist before the script is
    // written into it.
    fs::create_directories(m_root.outside());
    const fs::path scriptPath = m_root.outside() / "script.txt";
    std::ofstream(scriptPath) << script;
    const fs::path out = m_root.outside() / "out.txt", err = m_root.outside() / "err.txt";
    const std::string cmd = "'" + kView + "' --device-root '" + m_root.root().string() +
                            "' --display headless --screens '" + kGallery + "' --script '" + scriptPath.string() +
                            "' " + screen + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    m_out = Read(out);
    m_err = Read(err);
    // A process ended by a signal has no exit status, so it reports -1, a value no normal exit
    // returns.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The dump line of a layer: its tab-separated fields.
  std::vector<std::string> DumpOf(const std::string& name) const {
    std::istringstream lines(m_out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream f(line);
      for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
      // The layer name is the third tab-separated field; the first line that matches wins, and an
      // empty vector means no such layer was dumped.
      if (fields.size() > 2 && fields[2] == name) return fields;
    }
    return {};
  }

  testing_support::TempRoot m_root;
  std::string m_out, m_err;
};

TEST_F(Gallery, EveryWidgetAnswersTheScriptedInput) {
  const std::string script = R"(expect-screen CWidgetGalleryDlg
# A button: a click; pressed and slid off: none.
tap-layer button
expect-text status click button
tap 160 49
wait 400
down 50 49
move 300 49
up 300 49
expect-text status static down
# The static: two quick taps, then one after a pause.
tap 160 49
tap 160 49
expect-text status static double tap
wait 400
tap 160 49
expect-text status static down
# The scroll bar: its arrows, its track, its thumb dragged.
tap 198 82
expect-text status hbar 1
tap 150 82
expect-text status hbar 11
tap 18 82
expect-text status hbar 10
down 49 82
move 120 82
up 120 82
expect-text status hbar 55
# The single-line edit: a tap at its start, two letters.
tap 15 114
key h
key i
expect-text sline hiSingle line: edit me
# The swipe list: a tap on the first item, then a fling upwards.
tap 276 48
expect-text status swipe item 1
down 276 250
move 276 230
move 276 60
up 276 60
wait 800
# The paged list: a row, a line down, a page down.
tap 400 48
expect-text status paged item 1
tap-layer down
tap 400 48
expect-text status paged item 2
tap 465 200
tap 400 48
expect-text status paged item 8
dump
tap-layer quit
)";
  // ASSERT rather than EXPECT, so that after a failed run the dump is never parsed.
  ASSERT_EQ(Run("Gallery", script), 0) << m_err;
  // The fling carried the list on by more than a screen and came to rest in range.
  const std::vector<std::string> swipe = DumpOf("swipe");
  ASSERT_GE(swipe.size(), 7u) << m_out;
  // The fifth field is read as the list's top; std::stoi throws if it is not a number.
  const int top = std::stoi(swipe[4]);
  // 32 - 232 = -200: the top must lie more than 232 pixels above its resting place of 32.
  EXPECT_LT(top, 32 - 232);
  // 32 + 232 - 100 * 32 = -2936: the lowest top that 100 rows of 32 pixels allow in the view.
  EXPECT_GE(top, 32 + 232 - 100 * 32);
  // at(7) throws if the line has fewer than eight fields, for example when swipe_vscroll was not
  // dumped, and gtest records that as a failure.
  EXPECT_EQ(DumpOf("swipe_vscroll").at(7), "shown");
}

TEST_F(Gallery, TouchKeysOfATallerPanelAreScripted) {
  TallPanel();
  const std::string script = R"(expect-screen CTouchKeyGalleryDlg
tap 286 431
expect-text status touch key 1
tap 721 469
expect-text status touch key 2
tap 51 421
expect-text status touch key 3
tap 500 450
expect-text status no touch key
tap 390 470
expect-text status no touch key
quit
)";
  EXPECT_EQ(Run("TouchKeys", script), 0) << m_err;
}

TEST_F(Gallery, TheReferencePanelCannotReachTheTouchKeys) {
  // 480 x 272: a press at y 450 lies outside the screen, and the script says so.
  EXPECT_EQ(Run("TouchKeys", "tap 300 450\nquit\n"), 3);
  EXPECT_NE(m_err.find("outside the screen"), std::string::npos) << m_err;
}

}  // namespace
