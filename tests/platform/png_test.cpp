// PNG files: round trip, the 565 + alpha conversion and refusal of bad files.
#include "platform/draw/png.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/os/error.h"
#include "tests/platform/temp_root.h"

using namespace platform;
using testing_support::TempRoot;

namespace {

// The 3x2 image has 6 pixels of 4 bytes, so 24 bytes; values i*11 run from 0 to 253, so every byte
// differs and any moved, dropped or altered byte fails the last comparison.
TEST(Png, WritesAndReadsBackEveryByte) {
  TempRoot tmp;
  RgbaImage image;
  image.width = 3;
  image.height = 2;
  for (int i = 0; i < 24; ++i) image.pixels.push_back(static_cast<uint8_t>(i * 11));
  const auto path = tmp.root() / "a.png";
  ASSERT_TRUE(WritePng(path, image));
  RgbaImage back;
  ASSERT_TRUE(ReadPng(path, &back));
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, image.pixels);
}

// Each refusal returns false, and most also set the last error: an image with no pixels is an
// invalid parameter, a missing file is file not found, and a file that is not a real PNG is an
// invalid parameter again.
TEST(Png, RefusesBadImagesAndFiles) {
  TempRoot tmp;
  RgbaImage empty;
  EXPECT_FALSE(WritePng(tmp.root() / "e.png", empty));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  RgbaImage shortData;
  shortData.width = 2;
  shortData.height = 2;
  // A 2x2 RGBA image needs 2*2*4 = 16 bytes, so 15 is one short and the write must be refused.
  shortData.pixels.resize(15);
  EXPECT_FALSE(WritePng(tmp.root() / "s.png", shortData));
  RgbaImage out;
  EXPECT_FALSE(ReadPng(tmp.root() / "missing.png", &out));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // The junk starts with the standard eight-byte PNG signature, so the refusal has to come from
  // the bytes after it.
  tmp.Write("junk.png", "\x89PNG\r\n\x1a\nnot really a png");
  EXPECT_FALSE(ReadPng(tmp.root() / "junk.png", &out));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(WritePng(tmp.root() / "no-such-dir" / "x.png", shortData));
}

// 0x001F, 0x07E0 and 0xF800 are pure blue, green and red in 565; 0x8410 has red 16, green 32 and
// blue 16, which widen to 132, 130 and 132. The fourth pixel and the fourth alpha byte of each row
// are padding and never read.
TEST(Png, Converts565AndAlphaFromBottomUpRows) {
  // 3x2 image, rows of 4 pixels (8 bytes) and alpha rows of 4 bytes, bottom-up:
  // memory row 0 is image row 1.
  const uint16_t px[8] = {0x001F, 0x07E0, 0xF800, 0, 0xFFFF, 0x0000, 0x8410, 0};
  // Alpha runs from 0 to 63 and is scaled to 0 to 255: 63 becomes 255, and 32 becomes 130
  // (32*255/63 is about 129.5).
  const uint8_t alpha[8] = {0, 63, 32, 0, 63, 63, 63, 0};
  const RgbaImage img = RgbaFrom565(px, 3, 2, 8, true, alpha, 4);
  const uint8_t want[2][3][4] = {
      {{255, 255, 255, 255}, {0, 0, 0, 255}, {132, 130, 132, 255}},
      {{0, 0, 255, 0}, {0, 255, 0, 255}, {255, 0, 0, 130}},
  };
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(img.At(x, y)[k], want[y][x][k]) << x << "," << y << " " << k;
}

// For each depth, red set at (1,0) through the DC must appear in the top row of the RGBA image,
// and alpha is 255 even for depths without an alpha channel.
TEST(Png, BitmapsOfEveryDepthComeOutUpright) {
  for (int bpp : {16, 24, 32}) {
    UniqueBitmap b(CreateDib(2, 2, bpp));
    UniqueDC dc(CreateCompatibleDC());
    {
      // The selection lasts only for this block, so the bitmap is out of the DC again before
      // RgbaFromBitmap reads it.
      ScopedSelect sel(dc.get(), b.get());
      FillRect(dc.get(), RECT{0, 0, 2, 2}, RGB(0, 0, 0));
      SetPixel(dc.get(), 1, 0, RGB(255, 0, 0));
    }
    RgbaImage img;
    ASSERT_TRUE(RgbaFromBitmap(b.get(), &img));
    EXPECT_EQ(img.At(1, 0)[0], 255) << bpp;
    EXPECT_EQ(img.At(1, 0)[2], 0) << bpp;
    EXPECT_EQ(img.At(1, 1)[0], 0) << bpp;
    EXPECT_EQ(img.At(0, 0)[3], 255) << bpp;
  }
}

// This is the reverse conversion: red, green and blue become 0xF800, 0x07E0 and 0x001F, and alpha
// 255, 128 and 0 become 63, 32 and 0 (128*63/255 is about 31.6). The alpha plane for a 3-wide row
// takes 4 bytes.
TEST(Png, RgbaBecomes565WithAnAlphaPlane) {
  RgbaImage img;
  img.width = 3;
  img.height = 1;
  img.pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};
  std::vector<uint8_t> alpha;
  UniqueBitmap b(BitmapFromRgba(img, &alpha));
  ASSERT_TRUE(b);
  BITMAP bm;
  GetObject(b.get(), &bm);
  const auto* px = static_cast<const uint16_t*>(bm.bmBits);
  EXPECT_EQ(px[0], 0xF800);
  EXPECT_EQ(px[1], 0x07E0);
  EXPECT_EQ(px[2], 0x001F);
  ASSERT_EQ(alpha.size(), 4u);  // rows of even width
  EXPECT_EQ(alpha[0], 63);
  EXPECT_EQ(alpha[1], 32);
  EXPECT_EQ(alpha[2], 0);
}

}  // namespace
