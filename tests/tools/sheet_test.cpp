// kelo-sheet: pictures land in a grid at their places with their names under
// them, a title goes on top, shrinking averages, and bad input is refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/draw/png.h"
#include "../platform/temp_root.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = KELO_BINARY_DIR "/tools/kelo-sheet";
constexpr int kGap = 12, kLabel = 26, kTitle = 40;
const std::vector<int> kPaper{0x2A, 0x2F, 0x36};

platform::RgbaImage Solid(int w, int h, std::vector<int> rgb) {
  platform::RgbaImage img;
  img.width = w;
  img.height = h;
  for (int i = 0; i < w * h; ++i)
    img.pixels.insert(img.pixels.end(), {static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]),
                                         static_cast<uint8_t>(rgb[2]), 255});
  return img;
}

std::vector<int> Rgb(const platform::RgbaImage& img, int x, int y) {
  const uint8_t* p = img.At(x, y);
  return {p[0], p[1], p[2]};
}

// Pixels of the rectangle that are not the sheet's paper: where a label was drawn.
int Ink(const platform::RgbaImage& img, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) n += Rgb(img, x, y) != kPaper;
  return n;
}

class Sheet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::WritePng(Path("red.png"), Solid(40, 20, {255, 0, 0})));
    ASSERT_TRUE(platform::WritePng(Path("green.png"), Solid(30, 10, {0, 255, 0})));
    // A 2 x 2 checker of black and white: shrunk by 2, one grey pixel.
    platform::RgbaImage checker = Solid(2, 2, {0, 0, 0});
    for (uint8_t* p : {checker.At(1, 0), checker.At(0, 1)}) p[0] = p[1] = p[2] = 255;
    ASSERT_TRUE(platform::WritePng(Path("checker.png"), checker));
  }
  std::string Path(const std::string& name) const { return (temp_.root() / name).string(); }
  int Run(const std::string& args) {
    const int rc = std::system(("'" + kTool + "' " + args + " 2>/dev/null").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  platform::RgbaImage Out() {
    platform::RgbaImage img;
    EXPECT_TRUE(platform::ReadPng(Path("out.png"), &img));
    return img;
  }

  testing_support::TempRoot temp_;
};

TEST_F(Sheet, PicturesSitInRowsWithTheirNamesUnderThem) {
  ASSERT_EQ(Run("--columns 1 " + Path("out.png") + " " + Path("red.png") + " " + Path("green.png")), 0);
  const platform::RgbaImage img = Out();
  // One column as wide as the widest picture; two rows of picture and label.
  EXPECT_EQ(img.width, kGap + 40 + kGap);
  EXPECT_EQ(img.height, kGap + 2 * (20 + kLabel + kGap));
  EXPECT_EQ(Rgb(img, kGap, kGap), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Rgb(img, kGap + 39, kGap + 19), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Rgb(img, kGap + 40, kGap), kPaper);
  const int row2 = kGap + 20 + kLabel + kGap;
  EXPECT_EQ(Rgb(img, kGap, row2), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(Rgb(img, kGap + 30, row2), kPaper);  // narrower than its cell
  EXPECT_GT(Ink(img, kGap, kGap + 20, 40, kLabel), 10) << "no name under the first picture";
  EXPECT_EQ(Ink(img, 0, 0, img.width, kGap), 0);
}

TEST_F(Sheet, TitleGoesOnTopAndShrinkingAverages) {
  ASSERT_EQ(Run("--title 'Deutsch, language 4' --shrink 2 " + Path("out.png") + " " + Path("checker.png") + " " +
                Path("red.png")),
            0);
  const platform::RgbaImage img = Out();
  // Cells of the shrunk red picture (20 x 10), side by side under the title.
  EXPECT_EQ(img.width, kGap + 2 * (20 + kGap));
  EXPECT_EQ(img.height, kTitle + kGap + 10 + kLabel + kGap);
  EXPECT_GT(Ink(img, 0, 0, img.width, kTitle), 10) << "no title";
  const std::vector<int> grey = Rgb(img, kGap, kTitle + kGap);
  EXPECT_NEAR(grey[0], 128, 1);
  EXPECT_EQ(Rgb(img, kGap + 20 + kGap, kTitle + kGap), (std::vector<int>{255, 0, 0}));
}

TEST_F(Sheet, BadInputIsRefused) {
  const struct {
    const char* what;
    std::string args;
    int code;
  } cases[] = {
      {"missing picture", Path("out.png") + " " + Path("gone.png"), 1},
      {"not a PNG", Path("out.png") + " " + KELO_SOURCE_DIR "/README.md", 1},
      {"no picture", Path("out.png"), 2},
      {"bad column count", "--columns 0 " + Path("out.png") + " " + Path("red.png"), 2},
      {"unknown option", "--colour red " + Path("out.png") + " " + Path("red.png"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.args), c.code);
  }
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

}  // namespace
