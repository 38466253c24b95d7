// The kelo-bmp tool: PNG -> engine BMP + ".alpha" -> PNG keeps the picture,
// and the files it writes are the ones the engine loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "KeloBitmap.h"
#include "platform/os/device_root.h"
#include "platform/draw/png.h"
#include "platform/os/text.h"

namespace fs = std::filesystem;

namespace {

class KeloBmpTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test processes apart, and remove_all first clears
    // anything left by an earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("kelo_bmp_tool_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  int Run(const std::string& args) {
    // stderr is discarded. A tool that exits normally returns its own status, which the last test
    // shows is 2 for usage errors and 1 for file errors. A tool killed by a signal yields -1.
    const std::string cmd = std::string(KELO_BINARY_DIR) + "/tools/kelo-bmp " + args + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// 7 x 3 (odd width): alpha across the row from transparent to opaque.
platform::RgbaImage Picture() {
  platform::RgbaImage img;
  img.width = 7;
  img.height = 3;
  img.pixels.resize(7 * 3 * 4);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = static_cast<uint8_t>(40 * x);
      p[1] = static_cast<uint8_t>(250 - 60 * y);
      p[2] = static_cast<uint8_t>(17 * (x + y));
      // Alpha x·255/6 gives 0, 42, 85, 127, 170, 212, 255 across each row.
      p[3] = static_cast<uint8_t>(x * 255 / 6);
    }
  }
  return img;
}

TEST_F(KeloBmpTool, RoundTripKeepsThePictureInBothAlphaForms) {
  ASSERT_TRUE(platform::WritePng(P("in.png"), Picture()));
  for (bool straight : {false, true}) {
    ASSERT_EQ(Run(std::string("from-png ") + (straight ? "--straight " : "") + P("in.png") + " " + P("pic.bmp")), 0);
    // Each row is 7 pixels · 2 bytes = 14, padded to 16, for three rows, after 14 + 56 header
    // bytes. The ".alpha" file is written beside the BMP with rows padded from 7 to 8 bytes.
    EXPECT_EQ(fs::file_size(P("pic.bmp")), 14u + 56u + 8u * 2 * 3);
    EXPECT_EQ(fs::file_size(P("pic.alpha")), 8u * 3);
    ASSERT_EQ(Run(std::string("topng ") + (straight ? "--straight-alpha " : "--alpha ") + P("pic.alpha") + " " +
                  P("pic.bmp") + " " + P("out.png")),
              0);
    platform::RgbaImage back;
    ASSERT_TRUE(platform::ReadPng(P("out.png"), &back));
    const platform::RgbaImage in = Picture();
    ASSERT_EQ(back.width, 7);
    ASSERT_EQ(back.height, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 7; ++x) {
        const uint8_t *a = in.At(x, y), *b = back.At(x, y);
        // A tolerance of 3 absorbs the round trip of alpha through the 64-step plane.
        EXPECT_NEAR(b[3], a[3], 3) << x << "," << y;
        // Colour survives within 565 steps wherever the pixel is not nearly
        // transparent (premultiplied colour keeps little there).
        if (a[3] >= 120 || straight) {
          for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], a[c], straight ? 5 : 12) << x << "," << y << " c" << c;
        }
      }
    }
  }
}

TEST_F(KeloBmpTool, WrittenFilesLoadInTheEngineAsPremultiplied565) {
  ASSERT_TRUE(platform::WritePng(P("in.png"), Picture()));
  ASSERT_EQ(Run("from-png " + P("in.png") + " " + P("pic.bmp")), 0);
  // The device root is dir_, so the engine path \pic.bmp names the file just written.
  ASSERT_TRUE(platform::SetDeviceRoot(dir_));
  auto bmp = KeloLoadBmpFromFile(u"\\pic.bmp", true, u"\\pic.alpha", false);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->GetBitsPixel(), 16);
  EXPECT_EQ(bmp->GetWidth(), 7);
  const uint8_t* plane = bmp->GetAlphaBits();
  // Image row 0 is the last memory row; x = 0 transparent, x = 6 opaque.
  EXPECT_EQ(plane[2 * 8 + 0], 0);
  EXPECT_EQ(plane[2 * 8 + 6], 63);
  // Premultiplied: a transparent pixel has no colour left.
  const auto* row0 = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(bmp->GetBitMapInfo().bmBits) +
                                                       2 * bmp->GetRowLength());
  EXPECT_EQ(row0[0], 0);
}

TEST_F(KeloBmpTool, BadArgumentsAndFilesFail) {
  EXPECT_EQ(Run(""), 2);
  EXPECT_EQ(Run("topng"), 2);
  EXPECT_EQ(Run("frobnicate a b"), 2);
  // in.png does not exist in this test, yet the answer is 2 rather than 1, so the output name is
  // checked before any input is read.
  EXPECT_EQ(Run("from-png " + P("in.png") + " " + P("out.txt")), 2);
  EXPECT_EQ(Run("topng " + P("missing.bmp") + " " + P("x.png")), 1);
  EXPECT_EQ(Run("from-png " + P("missing.png") + " " + P("x.bmp")), 1);
}

}  // namespace
