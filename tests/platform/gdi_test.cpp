// Drawing layer: DIB layout, contexts, and the three blits across 16/24/32 bits.
#include "platform/draw/gdi.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/error.h"

using namespace platform;

namespace {

// Colours that 565 holds exactly, so that every depth stores them unchanged.
COLORREF Pattern(int x, int y) { return ColorFrom565(static_cast<uint16_t>(0x1234 + x * 0x0841 + y * 0x2107)); }
// A colour built from a 565 value, so a 16-bit destination stores it exactly and comparisons
// against it hold at all three depths.
constexpr COLORREF kBackground = ColorFrom565(0x5AEB);

// Members are initialised in declaration order, so if bits came after bitmap its nullptr default
// would overwrite the pointer CreateDib has just written. The destructor takes the bitmap out of
// the context before the members are destroyed (dc first, then bitmap).
struct Canvas {
  void* bits = nullptr;  // first: the bitmap's initialiser fills it
  UniqueBitmap bitmap;
  UniqueDC dc;
  Canvas(int w, int h, int bpp) : bitmap(CreateDib(w, h, bpp, &bits)), dc(CreateCompatibleDC()) {
    EXPECT_TRUE(bitmap);
    SelectObject(dc.get(), bitmap.get());
  }
  ~Canvas() { SelectObject(dc.get(), static_cast<HBITMAP>(nullptr)); }
  HDC hdc() const { return dc.get(); }
  // The rectangle is larger than any canvas used here on purpose: it relies on FillRect clipping
  // to the selected bitmap.
  void Fill(COLORREF c) { FillRect(hdc(), RECT{-5, -5, 10000, 10000}, c); }
  void FillPattern(int w, int h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetPixel(hdc(), x, y, Pattern(x, y));
  }
};

// The destructor switches the fast kernels back on whatever the previous setting was, so the next
// test always starts with them enabled.
struct FastPathMode {
  explicit FastPathMode(bool on) { SetBlitFastPaths(on); }
  ~FastPathMode() { SetBlitFastPaths(true); }
};

constexpr int kDepths[] = {16, 24, 32};

// Rows are padded to a multiple of four bytes: 16 bits at width 5 is 10 bytes and becomes 12, and
// 24 bits at width 5 is 15 bytes and becomes 16. With three rows bottom-up, image row 0 starts at
// byte 2 * stride.
TEST(DibSection, RowsAreAlignedAndBottomUp) {
  struct Case {
    int bpp, width, stride;
  } cases[] = {{16, 5, 12}, {16, 6, 12}, {16, 1, 4}, {24, 1, 4}, {24, 5, 16}, {32, 3, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + " bits, width " + std::to_string(c.width));
    void* bits = nullptr;
    UniqueBitmap b(CreateDib(c.width, 3, c.bpp, &bits));
    ASSERT_TRUE(b);
    BITMAP bm;
    ASSERT_TRUE(GetObject(b.get(), &bm));
    EXPECT_EQ(bm.bmWidth, c.width);
    EXPECT_EQ(bm.bmHeight, 3);
    EXPECT_EQ(bm.bmWidthBytes, c.stride);
    EXPECT_EQ(bm.bmBitsPixel, c.bpp);
    EXPECT_EQ(bm.bmPlanes, 1);
    EXPECT_EQ(bm.bmBits, bits);
    // Image row 0 is the last memory row.
    UniqueDC dc(CreateCompatibleDC());
    ScopedSelect sel(dc.get(), b.get());
    // White puts 0xFF in the pixel's first byte at every depth: the low byte of 0xFFFF at 16 bits,
    // and blue at 24 and 32 bits.
    ASSERT_TRUE(SetPixel(dc.get(), 0, 0, RGB(255, 255, 255)));
    const auto* mem = static_cast<const uint8_t*>(bits);
    EXPECT_EQ(mem[2 * c.stride], 0xFF);
    // Memory row 0 is image row 2, which was never drawn, so the test expects a new bitmap's bits
    // to read zero.
    EXPECT_EQ(mem[0], 0x00);
  }
}

TEST(DibSection, SixteenBitPixelsUse565Fields) {
  void* bits = nullptr;
  UniqueBitmap b(CreateDib(2, 1, 16, &bits));
  UniqueDC dc(CreateCompatibleDC());
  ScopedSelect sel(dc.get(), b.get());
  SetPixel(dc.get(), 0, 0, RGB(255, 0, 0));
  SetPixel(dc.get(), 1, 0, RGB(0, 0, 255));
  const auto* px = static_cast<const uint16_t*>(bits);
  // Red fills the top five bits and blue the bottom five; reading red back as 255 shows that
  // widening maps 31 to full intensity.
  EXPECT_EQ(px[0], 0xF800);
  EXPECT_EQ(px[1], 0x001F);
  EXPECT_EQ(GetPixel(dc.get(), 0, 0), RGB(255, 0, 0));
}

TEST(DibSection, NegativeHeightIsTopDown) {
  BITMAPINFO info;
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = -3;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  UniqueBitmap b(CreateDIBSection(info, &bits));
  ASSERT_TRUE(b);
  EXPECT_TRUE(IsTopDown(b.get()));
  BITMAP bm;
  GetObject(b.get(), &bm);
  // The bitmap reports its height as positive even though it was created top-down.
  EXPECT_EQ(bm.bmHeight, 3);
  UniqueDC dc(CreateCompatibleDC());
  ScopedSelect sel(dc.get(), b.get());
  SetPixel(dc.get(), 1, 0, RGB(1, 2, 3));
  const auto* mem = static_cast<const uint8_t*>(bits);
  // Top-down means image row 0 is memory row 0, and pixel x = 1 at 4 bytes per pixel starts at
  // byte 4.
  EXPECT_EQ(mem[4], 3);  // blue first
  EXPECT_EQ(mem[5], 2);
  EXPECT_EQ(mem[6], 1);
}

TEST(DibSection, RejectsLayoutsItCannotHold) {
  // For BI_BITFIELDS, bmiColors[0..2] act as the red, green and blue masks; only the red mask
  // varies between cases.
  auto make = [](int bpp, uint32_t compression, uint32_t r, int w, int h, int planes) {
    BITMAPINFO info;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biBitCount = static_cast<uint16_t>(bpp);
    info.bmiHeader.biCompression = compression;
    info.bmiHeader.biPlanes = static_cast<uint16_t>(planes);
    info.bmiColors[0] = r;
    info.bmiColors[1] = 0x07E0;
    info.bmiColors[2] = 0x001F;
    return info;
  };
  // The rejected cases are: 8 bits, a red mask other than 0xF800, bit fields at 24 bits, zero
  // width, zero height, two planes, a very wide row, and a height of INT32_MIN, whose negation
  // cannot be represented in an int.
  const BITMAPINFO bad[] = {
      make(8, BI_RGB, 0, 4, 4, 1),              make(16, BI_BITFIELDS, 0x7C00, 4, 4, 1),
      make(24, BI_BITFIELDS, 0xF800, 4, 4, 1),  make(16, BI_BITFIELDS, 0xF800, 0, 4, 1),
      make(16, BI_BITFIELDS, 0xF800, 4, 0, 1),  make(16, BI_BITFIELDS, 0xF800, 4, 4, 2),
      make(32, BI_RGB, 0, 100000, 4, 1),        make(32, BI_RGB, 0, 4, INT32_MIN, 1),
  };
  for (const BITMAPINFO& info : bad) {
    // The pointer starts out non-null so the test can prove that a failed call writes nullptr
    // back.
    void* bits = reinterpret_cast<void*>(1);
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(info, &bits), nullptr) << info.bmiHeader.biBitCount;
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
  void* bits = nullptr;
  // This case differs from the rejected 16-bit ones only in the varied field, so it shows the
  // masks and sizes themselves are accepted.
  UniqueBitmap ok(CreateDIBSection(make(16, BI_BITFIELDS, 0xF800, 4, 4, 1), &bits));
  EXPECT_TRUE(ok);
}

TEST(DrawingContext, ABitmapLivesInOneContextAtATime) {
  UniqueBitmap b(CreateDib(4, 4, 16));
  UniqueDC one(CreateCompatibleDC()), two(CreateCompatibleDC());
  // A successful select returns the previously selected bitmap; a fresh context has none.
  EXPECT_EQ(SelectObject(one.get(), b.get()), nullptr);
  SetLastError(0);
  EXPECT_EQ(SelectObject(two.get(), b.get()), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(GetCurrentBitmap(two.get()), nullptr);
  // Deselecting hands back the bitmap, and only then can the second context take it.
  EXPECT_EQ(SelectObject(one.get(), static_cast<HBITMAP>(nullptr)), b.get());
  EXPECT_EQ(SelectObject(two.get(), b.get()), nullptr);
  EXPECT_EQ(GetCurrentBitmap(two.get()), b.get());
  SelectObject(two.get(), static_cast<HBITMAP>(nullptr));
}

TEST(DrawingContext, DeletingASelectedBitmapWaitsForTheContext) {
  UniqueDC dc(CreateCompatibleDC());
  // This is a raw handle rather than a UniqueBitmap, because ownership ends at DeleteObject while
  // the context still keeps the bitmap alive.
  HBITMAP b = CreateDib(4, 4, 32);
  SelectObject(dc.get(), b);
  EXPECT_TRUE(DeleteObject(b));
  // Still drawable until the context lets go; the sanitizer build catches a free here.
  EXPECT_TRUE(FillRect(dc.get(), RECT{0, 0, 4, 4}, RGB(9, 9, 9)));
  EXPECT_EQ(GetPixel(dc.get(), 3, 3), RGB(9, 9, 9));
  // release() stops UniqueDC from deleting the context a second time after DeleteDC.
  EXPECT_TRUE(DeleteDC(dc.release()));  // frees the bitmap
}

TEST(DrawingContext, FillRectClipsToTheBitmap) {
  for (int bpp : kDepths) {
    SCOPED_TRACE(bpp);
    Canvas c(5, 4, bpp);
    c.Fill(kBackground);
    const COLORREF red = RGB(255, 0, 0);
    // Clipped to the 5 x 4 bitmap, this rectangle covers x 3..4 and y 0..1.
    ASSERT_TRUE(FillRect(c.hdc(), RECT{3, -2, 9, 2}, red));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(GetPixel(c.hdc(), x, y), (x >= 3 && y < 2) ? red : kBackground) << x << "," << y;
    // An inverted rectangle is treated as empty and still reports success.
    EXPECT_TRUE(FillRect(c.hdc(), RECT{4, 4, 2, 2}, red));  // empty: nothing, no failure
    EXPECT_EQ(GetPixel(c.hdc(), 2, 3), kBackground);
  }
}

// Every depth pair, fast kernels on and off: each destination pixel inside the
// target gets its source pixel (or keeps its colour where the source rectangle
// leaves the source bitmap); every pixel outside the target is untouched.
TEST(BitBlt, CopiesAndClipsAcrossDepths) {
  // x, y, w, h describe the destination rectangle; sx, sy give the source origin.
  struct Place {
    int x, y, w, h, sx, sy;
  } places[] = {
      {1, 1, 3, 2, 1, 1},   // inside
      {-2, -1, 4, 3, 0, 0}, // off the destination's top-left
      {6, 4, 5, 5, 0, 0},   // off the destination's bottom-right
      {2, 1, 4, 3, -1, 2},  // source partly outside (left, bottom)
      {0, 0, 8, 6, 0, 0},   // larger than the source
      {9, 9, 2, 2, 0, 0},   // entirely outside
      {1, 1, 0, 3, 0, 0},   // empty
  };
  const int srcW = 5, srcH = 4, dstW = 8, dstH = 6;
  for (bool fast : {true, false}) {
    FastPathMode mode(fast);
    for (int sb : kDepths)
      for (int db : kDepths)
        for (const Place& p : places) {
          SCOPED_TRACE(testing::Message() << "fast " << fast << " " << sb << "->" << db << " at " << p.x << ","
                                          << p.y << " " << p.w << "x" << p.h << " from " << p.sx << "," << p.sy);
          Canvas src(srcW, srcH, sb), dst(dstW, dstH, db);
          src.FillPattern(srcW, srcH);
          dst.Fill(kBackground);
          ASSERT_TRUE(BitBlt(dst.hdc(), p.x, p.y, p.w, p.h, src.hdc(), p.sx, p.sy, SRCCOPY));
          for (int y = 0; y < dstH; ++y)
            for (int x = 0; x < dstW; ++x) {
              COLORREF want = kBackground;
              // For example, place {2, 1, 4, 3, -1, 2} maps destination (3, 2) to source (0, 3),
              // so it gets Pattern(0, 3). Destination (2, 1) maps to source x = -1 and (3, 3) maps
              // to source y = 4; both lie outside the source and keep the background.
              const int sx = p.sx + x - p.x, sy = p.sy + y - p.y;
              if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h && sx >= 0 && sx < srcW && sy >= 0 &&
                  sy < srcH)
                want = Pattern(sx, sy);
              ASSERT_EQ(GetPixel(dst.hdc(), x, y), want) << "pixel " << x << "," << y;
            }
        }
  }
}

TEST(BitBlt, WholeFrameCopyHonoursRowOrder) {
  // Same size, same depth: the whole-frame shortcut must still respect a
  // top-down partner.
  for (bool fast : {true, false}) {
    FastPathMode mode(fast);
    for (int bpp : kDepths)
      for (bool srcTopDown : {false, true})
        for (bool dstTopDown : {false, true}) {
          SCOPED_TRACE(testing::Message() << "fast " << fast << " bpp " << bpp << " " << srcTopDown << dstTopDown);
          auto make = [bpp](bool topDown) {
            BITMAPINFO info;
            info.bmiHeader.biWidth = 5;
            info.bmiHeader.biHeight = topDown ? -3 : 3;
            info.bmiHeader.biBitCount = static_cast<uint16_t>(bpp);
            // The bits pointer is optional here; the pixels are reached only through the context.
            return UniqueBitmap(CreateDIBSection(info, nullptr));
          };
          UniqueBitmap sb = make(srcTopDown), db = make(dstTopDown);
          UniqueDC sdc(CreateCompatibleDC()), ddc(CreateCompatibleDC());
          // The selections are declared after the bitmaps and contexts, so they are released
          // before either is destroyed.
          ScopedSelect s1(sdc.get(), sb.get()), s2(ddc.get(), db.get());
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) SetPixel(sdc.get(), x, y, Pattern(x, y));
          ASSERT_TRUE(BitBlt(ddc.get(), 0, 0, 5, 3, sdc.get(), 0, 0, SRCCOPY));
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_EQ(GetPixel(ddc.get(), x, y), Pattern(x, y)) << x << "," << y;
        }
  }
}

TEST(BitBlt, ThirtyTwoBitCopiesKeepTheFourthByte) {
  Canvas src(2, 1, 32), dst(2, 1, 32);
  // Byte 3 is the fourth byte of source pixel 0. Byte 7 is the fourth byte of destination pixel 1,
  // whose source counterpart is still zero. The copy must carry both bytes across, so the whole
  // 32-bit word moves, not just the colour channels.
  static_cast<uint8_t*>(src.bits)[3] = 0x80;
  static_cast<uint8_t*>(dst.bits)[7] = 0x55;
  ASSERT_TRUE(BitBlt(dst.hdc(), 0, 0, 2, 1, src.hdc(), 0, 0, SRCCOPY));
  EXPECT_EQ(static_cast<uint8_t*>(dst.bits)[3], 0x80);
  EXPECT_EQ(static_cast<uint8_t*>(dst.bits)[7], 0x00);
}

TEST(BitBlt, OverlappingCopyInOneBitmapReadsTheOriginal) {
  for (bool fast : {true, false}) {
    FastPathMode mode(fast);
    for (int bpp : kDepths) {
      SCOPED_TRACE(testing::Message() << "fast " << fast << " bpp " << bpp);
      Canvas c(6, 3, bpp);
      c.FillPattern(6, 3);
      // The source and destination overlap inside one bitmap. Destination (2, 2) must get
      // Pattern(1, 1), yet (1, 1) is itself overwritten with Pattern(0, 0). Copying row 1 before
      // row 2, without preserving the original, would therefore show the wrong colour.
      ASSERT_TRUE(BitBlt(c.hdc(), 1, 1, 5, 2, c.hdc(), 0, 0, SRCCOPY));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
          const bool moved = x >= 1 && y >= 1;
          ASSERT_EQ(GetPixel(c.hdc(), x, y), moved ? Pattern(x - 1, y - 1) : Pattern(x, y)) << x << "," << y;
        }
    }
  }
}

TEST(Blits, ExtremeRectanglesClipWithoutOverflow) {
  Canvas src(4, 4, 16), dst(6, 6, 16);
  src.FillPattern(4, 4);
  dst.Fill(kBackground);
  // kMin + kMax is zero, so every extreme rectangle below ends at coordinate 0. The blits
  // therefore draw nothing visible, but their clipping arithmetic must not overflow; only the
  // FillRect covers the canvas.
  constexpr int kMin = INT32_MIN + 1, kMax = INT32_MAX;
  EXPECT_TRUE(BitBlt(dst.hdc(), kMin, kMin, kMax, kMax, src.hdc(), 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(dst.hdc(), 0, 0, kMax, kMax, src.hdc(), kMin, kMin, SRCCOPY));
  EXPECT_TRUE(StretchBlt(dst.hdc(), kMin, 0, kMax, 6, src.hdc(), 0, 0, 4, 4, SRCCOPY));
  EXPECT_TRUE(TransparentBlt(dst.hdc(), 0, 0, 6, 6, src.hdc(), kMin, kMin, kMax, kMax, 0));
  EXPECT_TRUE(FillRect(dst.hdc(), RECT{kMin, kMin, kMax, kMax}, RGB(1, 2, 3)) );
  // The canvas is 16-bit, so the expected colour goes through the same 565 rounding.
  EXPECT_EQ(GetPixel(dst.hdc(), 5, 5), ColorFrom565(ColorTo565(RGB(1, 2, 3))));
}

TEST(BitBlt, RefusesWhatItCannotDo) {
  Canvas a(2, 2, 16);
  UniqueDC empty(CreateCompatibleDC());
  SetLastError(0);
  // A source context with no bitmap selected counts as an invalid handle.
  EXPECT_FALSE(BitBlt(a.hdc(), 0, 0, 2, 2, empty.get(), 0, 0, SRCCOPY));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(BitBlt(empty.get(), 0, 0, 2, 2, a.hdc(), 0, 0, SRCCOPY));
  // Any raster operation other than SRCCOPY is refused as unsupported.
  EXPECT_FALSE(BitBlt(a.hdc(), 0, 0, 2, 2, a.hdc(), 0, 0, 0x00EE0086));
  EXPECT_EQ(GetLastError(), kErrorNotSupported);
  SetLastError(0);
  // A zero destination width is an error for StretchBlt. BitBlt, by contrast, treats zero width as
  // an empty copy that succeeds.
  EXPECT_FALSE(StretchBlt(a.hdc(), 0, 0, 0, 2, a.hdc(), 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(TransparentBlt(a.hdc(), 0, 0, 2, 2, a.hdc(), 0, 0, 2, -1, 0));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// One-row stretches: which source column each destination column shows.
TEST(StretchBlt, PicksTheSourcePixelUnderEachPixelCentre) {
  // The columns follow floor((d + 0.5) * srcW / dstW), where d counts from the unclipped
  // destination origin. For 3 -> 7, d = 2 gives 2.5 * 3 / 7 = 1.07, so source column 1. For the
  // clipped case at x = -1, column 0 is d = 1 and gives 0.75, so source column 0.
  struct Case {
    int srcW, dstX, dstW;
    std::vector<int> want;  // source column per destination column 0..7, -1 = untouched
  } cases[] = {
      {2, 0, 4, {0, 0, 1, 1, -1, -1, -1, -1}},
      {3, 0, 2, {0, 2, -1, -1, -1, -1, -1, -1}},
      {4, 0, 2, {1, 3, -1, -1, -1, -1, -1, -1}},
      {3, 0, 7, {0, 0, 1, 1, 1, 2, 2, -1}},
      {1, 2, 3, {-1, -1, 0, 0, 0, -1, -1, -1}},
      // Clipped on the left: the mapping stays anchored at the unclipped origin.
      {2, -1, 4, {0, 1, 1, -1, -1, -1, -1, -1}},
      // Clipped on the right.
      {2, 6, 4, {-1, -1, -1, -1, -1, -1, 0, 0}},
  };
  for (bool fast : {true, false}) {
    FastPathMode mode(fast);
    for (int sb : kDepths)
      for (int db : kDepths)
        for (const Case& c : cases) {
          SCOPED_TRACE(testing::Message() << "fast " << fast << " " << sb << "->" << db << " " << c.srcW << "->"
                                          << c.dstW << " at " << c.dstX);
          // Only row 1 is drawn; rows 0 and 2 catch any spill above or below.
          Canvas src(c.srcW, 1, sb), dst(8, 3, db);
          src.FillPattern(c.srcW, 1);
          dst.Fill(kBackground);
          ASSERT_TRUE(StretchBlt(dst.hdc(), c.dstX, 1, c.dstW, 1, src.hdc(), 0, 0, c.srcW, 1, SRCCOPY));
          for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(GetPixel(dst.hdc(), x, 0), kBackground);
            EXPECT_EQ(GetPixel(dst.hdc(), x, 2), kBackground);
            const COLORREF want = c.want[x] < 0 ? kBackground : Pattern(c.want[x], 0);
            EXPECT_EQ(GetPixel(dst.hdc(), x, 1), want) << "column " << x;
          }
        }
  }
}

TEST(StretchBlt, ScalesBothAxesFromASubRectangle) {
  // The 2x2 block at (1,1) of a 4x4 source doubled into a 4x4 area at (1,1).
  for (int db : kDepths) {
    Canvas src(4, 4, 16), dst(6, 6, db);
    src.FillPattern(4, 4);
    dst.Fill(kBackground);
    ASSERT_TRUE(StretchBlt(dst.hdc(), 1, 1, 4, 4, src.hdc(), 1, 1, 2, 2, SRCCOPY));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool in = x >= 1 && x < 5 && y >= 1 && y < 5;
        // Each source pixel becomes a 2 x 2 block; for example, destination (4, 2) shows
        // Pattern(2, 1).
        const COLORREF want = in ? Pattern(1 + (x - 1) / 2, 1 + (y - 1) / 2) : kBackground;
        ASSERT_EQ(GetPixel(dst.hdc(), x, y), want) << db << " " << x << "," << y;
      }
  }
}

TEST(TransparentBlt, SkipsTheKeyAsTheSourceStoresIt) {
  const COLORREF key = RGB(255, 0, 255);
  // A 16-bit source stores this colour exactly like the key, while 24- and 32-bit sources keep the
  // two apart.
  const COLORREF nearKey = RGB(254, 1, 253);  // the same 565 value as the key
  const COLORREF ink = RGB(0, 128, 0);
  for (bool fast : {true, false}) {
    FastPathMode mode(fast);
    for (int sb : kDepths)
      for (int db : kDepths) {
        SCOPED_TRACE(testing::Message() << "fast " << fast << " " << sb << "->" << db);
        Canvas src(3, 1, sb), dst(8, 1, db);
        SetPixel(src.hdc(), 0, 0, key);
        SetPixel(src.hdc(), 1, 0, ink);
        SetPixel(src.hdc(), 2, 0, nearKey);
        dst.Fill(kBackground);
        // Stretched 3 -> 6 at x = 1.
        ASSERT_TRUE(TransparentBlt(dst.hdc(), 1, 0, 6, 1, src.hdc(), 0, 0, 3, 1, key));
        // The expectations are read back from the source, so they reflect the stored form of each
        // colour rather than the requested one.
        const COLORREF nearStored = GetPixel(src.hdc(), 2, 0);
        const bool nearIsKey = sb == 16;
        const COLORREF nearDrawn = nearIsKey ? kBackground : nearStored;
        const COLORREF want[8] = {kBackground, kBackground, kBackground, GetPixel(src.hdc(), 1, 0),
                                  GetPixel(src.hdc(), 1, 0), nearDrawn, nearDrawn, kBackground};
        for (int x = 0; x < 8; ++x) {
          COLORREF w = want[x];
          // A 16-bit destination rounds every drawn colour through 565, while untouched background
          // pixels are already exact.
          if (w != kBackground && db == 16) w = ColorFrom565(ColorTo565(w));
          EXPECT_EQ(GetPixel(dst.hdc(), x, 0), w) << "column " << x;
        }
      }
  }
}

TEST(BitBlt, SixteenToThirtyTwoBitsGivesTheReferenceBytesForEveryPixelValue) {
  // All 65536 values, one per pixel, copied whole and in runs whose lengths
  // and starts leave every remainder of the vector loops.
  Canvas src(256, 256, 16);
  // A 256-pixel row at 2 bytes is 512 bytes with no padding, so index i walks every pixel once in
  // memory order.
  auto* px = static_cast<uint16_t*>(src.bits);
  for (int i = 0; i < 65536; ++i) px[i] = static_cast<uint16_t>(i);
  struct Run {
    int x, y, w, h, sx, sy;
  } runs[] = {{0, 0, 256, 256, 0, 0}, {3, 1, 37, 5, 11, 200}, {0, 2, 27, 3, 229, 7}, {250, 0, 9, 4, 0, 0}};
  for (const Run& r : runs) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " at " << r.x << "," << r.y);
    Canvas fast(256, 256, 32), ref(256, 256, 32);
    std::memset(fast.bits, 0xA5, 256 * 256 * 4);
    // Both destinations start from the same filler, so bytes outside a run and every fourth byte
    // must also agree between the fast kernels and the reference path.
    std::memset(ref.bits, 0xA5, 256 * 256 * 4);
    {
      FastPathMode mode(true);
      ASSERT_TRUE(BitBlt(fast.hdc(), r.x, r.y, r.w, r.h, src.hdc(), r.sx, r.sy, SRCCOPY));
    }
    {
      FastPathMode mode(false);
      ASSERT_TRUE(BitBlt(ref.hdc(), r.x, r.y, r.w, r.h, src.hdc(), r.sx, r.sy, SRCCOPY));
    }
    const auto* a = static_cast<const uint8_t*>(fast.bits);
    const auto* b = static_cast<const uint8_t*>(ref.bits);
    for (size_t i = 0; i < 256 * 256 * 4; ++i) ASSERT_EQ(a[i], b[i]) << "byte " << i;
  }
}

TEST(Blits, ConvertColoursBetweenDepths) {
  // A 24-bit colour that 565 cannot hold is rounded down per channel, and
  // widening replicates the top bits (full white stays white).
  Canvas c24(2, 1, 24), c16(2, 1, 16), c32(2, 1, 32);
  SetPixel(c24.hdc(), 0, 0, RGB(0x87, 0x43, 0x21));
  SetPixel(c24.hdc(), 1, 0, RGB(255, 255, 255));
  ASSERT_TRUE(BitBlt(c16.hdc(), 0, 0, 2, 1, c24.hdc(), 0, 0, SRCCOPY));
  // 0x87 >> 3 = 0x10, 0x43 >> 2 = 0x10 and 0x21 >> 3 = 0x04: each channel simply drops its low
  // bits.
  EXPECT_EQ(static_cast<uint16_t*>(c16.bits)[0], (0x87 >> 3) << 11 | (0x43 >> 2) << 5 | (0x21 >> 3));
  ASSERT_TRUE(BitBlt(c32.hdc(), 0, 0, 2, 1, c16.hdc(), 0, 0, SRCCOPY));
  // Widening repeats the top bits into the low bits: red 10000 becomes 10000100 (0x84), green
  // 010000 becomes 01000001 (0x41), and blue 00100 becomes 00100001 (0x21).
  EXPECT_EQ(GetPixel(c32.hdc(), 0, 0), RGB(0x84, 0x41, 0x21));
  EXPECT_EQ(GetPixel(c32.hdc(), 1, 0), RGB(255, 255, 255));
}

}  // namespace
