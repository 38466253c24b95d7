// Pixel loops: exact results of each alpha class and blend form, and the fast
// loops against the reference ones on random and UI-like planes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "inner/Blend32.h"
#include "inner/Blend565.h"

namespace {

using blend565::Pack;

// Each narrow class is a window of eight either side of 64, 128 or 192 (56–72, 120–136, 184–200).
// NONE covers 0–8 and FULL covers 247–255. The table checks both edges of every window and the
// first GENERAL value past it, so moving any boundary by one fails here.
TEST(AlphaClass, BoundariesOfEachClass) {
  struct Case {
    int alpha;
    TqAlphaClass want;
  } cases[] = {
      {0, TQ_ALPHA_NONE},     {5, TQ_ALPHA_NONE},       {8, TQ_ALPHA_NONE},
      {9, TQ_ALPHA_GENERAL},  {55, TQ_ALPHA_GENERAL},   {56, TQ_ALPHA_QUARTER},
      {60, TQ_ALPHA_QUARTER}, {72, TQ_ALPHA_QUARTER},   {73, TQ_ALPHA_GENERAL},
      {100, TQ_ALPHA_GENERAL}, {119, TQ_ALPHA_GENERAL}, {120, TQ_ALPHA_HALF},
      {136, TQ_ALPHA_HALF},   {137, TQ_ALPHA_GENERAL},  {184, TQ_ALPHA_THREE_QUARTERS},
      {200, TQ_ALPHA_THREE_QUARTERS}, {201, TQ_ALPHA_GENERAL}, {246, TQ_ALPHA_GENERAL},
      {247, TQ_ALPHA_FULL},   {250, TQ_ALPHA_FULL},     {255, TQ_ALPHA_FULL},
  };
  for (const Case& c : cases) EXPECT_EQ(GetAlphaClass(c.alpha), c.want) << "alpha " << c.alpha;
}

// Both implementations of each loop, so every pixel table runs through both.
struct Impl565 {
  const char* name;
  decltype(&blend565::ref::BlendConst) blendConst;
  decltype(&blend565::ref::MixColor) mixColor;
  decltype(&blend565::ref::BlendPlane) blendPlane;
};
// Each exact-result test below walks both rows, and impl.name in the failure message tells which
// loop produced the wrong pixel.
const Impl565 kImpl565[] = {
    {"ref", blend565::ref::BlendConst, blend565::ref::MixColor, blend565::ref::BlendPlane},
    {"fast", blend565::fast::BlendConst, blend565::fast::MixColor, blend565::fast::BlendPlane},
};
struct Impl32 {
  const char* name;
  decltype(&blend32::ref::BlendConst) blendConst;
  decltype(&blend32::ref::MixColor) mixColor;
  decltype(&blend32::ref::BlendSrcAlpha) blendSrcAlpha;
  decltype(&blend32::ref::BlendPlane) blendPlane;
};
const Impl32 kImpl32[] = {
    {"ref", blend32::ref::BlendConst, blend32::ref::MixColor, blend32::ref::BlendSrcAlpha,
     blend32::ref::BlendPlane},
    {"fast", blend32::fast::BlendConst, blend32::fast::MixColor, blend32::fast::BlendSrcAlpha,
     blend32::fast::BlendPlane},
};

// Rows long enough for the vector loops and their scalar ends.
constexpr int kRun = 37;

// Pack takes red, green and blue with green on the 6-bit scale, so 40 is a valid green while 31 is
// the top for red and blue.
const uint16_t kD565 = Pack(20, 40, 10);
const uint16_t kS565 = Pack(4, 8, 30);

// Worked quarter case: red (3·20 + 4)/4 = 16, green (3·40 + 8)/4 = 32, blue (3·10 + 30)/4 = 15. In
// the general case alpha 100 becomes 25 on the 6-bit scale, and the destination weight is 63 − 25
// = 38 with truncation. Red: (4·25 + 20·38)/64 = 860/64 = 13.
TEST(Blend565, ConstantAlphaForms) {
  struct Case {
    int alpha;
    uint16_t want;
  } cases[] = {
      {5, kD565},               // nothing
      {60, Pack(16, 32, 15)},   // quarter: (3d + s) / 4
      {128, Pack(12, 24, 20)},  // half
      {192, Pack(8, 16, 25)},   // three quarters: (d + 3s) / 4
      {250, kS565},             // plain copy
      {100, Pack(13, 26, 17)},  // general, a6 = 25: (s 25 + d 38) / 64
  };
  for (const Impl565& impl : kImpl565) {
    for (const Case& c : cases) {
      std::vector<uint16_t> d(kRun, kD565), s(kRun, kS565);
      // The arguments are destination and stride, source and stride, width kRun, height 1, and
      // alpha. MixColor blends one colour instead of a source row, so with that colour equal to
      // kS565 both calls must match for every class.
      impl.blendConst(d.data(), kRun, s.data(), kRun, kRun, 1, c.alpha);
      for (uint16_t p : d) ASSERT_EQ(p, c.want) << impl.name << " alpha " << c.alpha;
      std::vector<uint16_t> m(kRun, kD565);
      impl.mixColor(m.data(), kRun, kRun, 1, kS565, false, c.alpha);
      for (uint16_t p : m) ASSERT_EQ(p, c.want) << impl.name << " colour mix, alpha " << c.alpha;
    }
  }
}

// Quarter uses d − d/4, and that differs from (3d)/4 in blue: 10 − 10/4 = 8 against 30/4 = 7. For
// alpha 100, red comes to 20·38/64 = 760/64 = 11, with truncation.
TEST(Blend565, DarkeningFormsForBlack) {
  struct Case {
    int alpha;
    uint16_t want;
  } cases[] = {
      {5, kD565},
      {60, Pack(15, 30, 8)},   // d - d/4, not (3d + 0) / 4
      {128, Pack(10, 20, 5)},  // d / 2
      {192, Pack(5, 10, 2)},   // d / 4
      {250, 0},
      {100, Pack(11, 23, 5)},  // d 38 / 64
  };
  for (const Impl565& impl : kImpl565) {
    for (const Case& c : cases) {
      std::vector<uint16_t> d(kRun, kD565);
      // Colour 0 together with the black flag true is what selects the darkening forms.
      impl.mixColor(d.data(), kRun, kRun, 1, 0, true, c.alpha);
      for (uint16_t p : d) ASSERT_EQ(p, c.want) << impl.name << " alpha " << c.alpha;
    }
  }
}

// Plane values run 0..63. For the straight form at 32, each channel adds its top value (31, or 63
// for green) before dividing. Red: (4·32 + 20·31 + 31)/64 = 779/64 = 12; without the added 31 it
// would be 11. For the premultiplied form, blue is 10·31/64 + 30 = 4 + 30 = 34, which is held at
// 31.
TEST(Blend565, PerPixelAlphaForms) {
  struct Case {
    uint8_t a;
    bool straight;
    uint16_t want;
  } cases[] = {
      {0, true, kD565},           {0, false, kD565},  // transparent keeps d, even premultiplied
      {63, true, kS565},          {63, false, kS565},
      {200, false, kS565},        // a damaged plane value counts as opaque
      {32, true, Pack(12, 24, 20)},   // (s 32 + d 31 + max) / 64
      {32, false, Pack(13, 27, 31)},  // d 31 / 64 + s, blue held at 31
  };
  for (const Impl565& impl : kImpl565) {
    for (const Case& c : cases) {
      std::vector<uint16_t> d(kRun, kD565), s(kRun, kS565);
      std::vector<uint8_t> a(kRun, c.a);
      impl.blendPlane(d.data(), kRun, s.data(), kRun, a.data(), kRun, kRun, 1, c.straight);
      for (uint16_t p : d)
        ASSERT_EQ(p, c.want) << impl.name << " a " << int(c.a) << " straight " << c.straight;
    }
  }
}

// The byte layout is a top byte, then red, green and blue. Every constant-alpha result below keeps
// AA on top even though the source carries 55.
const uint32_t kD32 = 0xAAC86414;  // X AA, R 200, G 100, B 20
const uint32_t kS32 = 0x552850F0;  // X 55, R 40, G 80, B 240

// Quarter red: (3·200 + 40)/4 = 160 = 0xA0. The general case rounds on a 255 scale: red (40·100 +
// 200·155)/255 = 35000/255 ≈ 137.3, giving 137 = 0x89.
TEST(Blend32, ConstantAlphaFormsKeepDestinationAlphaByte) {
  struct Case {
    int alpha;
    uint32_t want;
  } cases[] = {
      {5, kD32},         {60, 0xAAA05F4B}, {128, 0xAA785A82},
      {192, 0xAA5055B9}, {250, 0xAA2850F0}, {100, 0xAA895C6A},  // round((s 100 + d 155) / 255)
  };
  for (const Impl32& impl : kImpl32) {
    for (const Case& c : cases) {
      std::vector<uint32_t> d(kRun, kD32), s(kRun, kS32);
      impl.blendConst(d.data(), kRun, s.data(), kRun, kRun, 1, c.alpha);
      for (uint32_t p : d) ASSERT_EQ(p, c.want) << impl.name << " alpha " << c.alpha;
      std::vector<uint32_t> m(kRun, kD32);
      // The colour's top byte is masked to zero, yet the result still carries AA, so that byte
      // comes from the destination.
      impl.mixColor(m.data(), kRun, kRun, 1, kS32 & 0xFFFFFF, false, c.alpha);
      for (uint32_t p : m) ASSERT_EQ(p, c.want) << impl.name << " colour mix, alpha " << c.alpha;
    }
  }
}

// Alpha 100 rounds here, where the 565 form truncates. Green: 100·155/255 ≈ 60.8, giving 61 =
// 0x3D. Red: 31000/255 ≈ 121.6, giving 122 = 0x7A.
TEST(Blend32, DarkeningFormsForBlack) {
  struct Case {
    int alpha;
    uint32_t want;
  } cases[] = {
      {5, kD32}, {60, 0xAA964B0F}, {128, 0xAA64320A}, {192, 0xAA321905}, {250, 0xAA000000},
      {100, 0xAA7A3D0C},  // round(d 155 / 255)
  };
  for (const Impl32& impl : kImpl32) {
    for (const Case& c : cases) {
      std::vector<uint32_t> d(kRun, kD32);
      impl.mixColor(d.data(), kRun, kRun, 1, 0, true, c.alpha);
      for (uint32_t p : d) ASSERT_EQ(p, c.want) << impl.name << " alpha " << c.alpha;
    }
  }
}

// The premultiplied weight is 255 − a over 256. Alpha byte 0x80 gives red 200·127/256 = 99, plus
// 40, which is 139 = 0x8B. The straight plane value 128 gives red (200·127 + 40·128)/256 =
// 30520/256 = 119 = 0x77. In the straight cases, kS32's own top byte plays no part: plane 0 leaves
// d unchanged.
TEST(Blend32, PerPixelForms) {
  struct Case {
    uint32_t s;
    uint8_t plane;
    bool premultiplied;
    uint32_t want;
  } cases[] = {
      {0x002850F0, 0, true, kD32},          // source alpha byte 0 keeps d
      {0xFF2850F0, 0, true, 0xAA2850F0},    // 255 copies, d's alpha byte stays
      {0x802850F0, 0, true, 0xAA8B81F9},    // d 127 / 256 + s
      {0x80FFFFFF, 0, true, 0xAAFFFFFF},    // an over-bright source is held at 255
      {kS32, 0, false, kD32},
      {kS32, 255, false, 0xAA2850F0},
      {kS32, 128, false, 0xAA775981},       // (d 127 + s 128) / 256
  };
  for (const Impl32& impl : kImpl32) {
    for (const Case& c : cases) {
      std::vector<uint32_t> d(kRun, kD32), s(kRun, c.s);
      // The plane is filled for the premultiplied rows too; BlendSrcAlpha just takes no plane
      // argument.
      std::vector<uint8_t> a(kRun, c.plane);
      if (c.premultiplied) {
        impl.blendSrcAlpha(d.data(), kRun, s.data(), kRun, kRun, 1);
      } else {
        impl.blendPlane(d.data(), kRun, s.data(), kRun, a.data(), kRun, kRun, 1);
      }
      for (uint32_t p : d) ASSERT_EQ(p, c.want) << impl.name << std::hex << " s " << c.s;
    }
  }
}

// ---- Fast against reference ---------------------------------------------------

// Alpha planes the two loops are compared on.
enum class PlaneKind { kRandom, kUiLike, kDamaged };

// Runs like a rounded button over a shadow: transparent margins, soft edges of
// a few pixels, opaque inside, and a wide half-transparent shadow band.
std::vector<uint8_t> MakePlane(PlaneKind kind, int w, int h, int opaque, std::mt19937& rng) {
  // w is passed the stride by every caller, so padding columns get plane values as well. With
  // opaque 63, a UI-like row is 0 for x % 97 below 11. It ramps 12, 25, 37, 50 over 11–14, stays
  // 63 over 15–79, ramps 50 down to 12 over 80–83, and is 21 + (y & 3) = 21..24 in the band from
  // 84 to 96.
  std::vector<uint8_t> a(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t v;
      switch (kind) {
        // rng() % (opaque + 1) keeps random values inside 0..opaque, while the damaged kind takes
        // any byte, which includes values above 63 on a 6-bit plane.
        case PlaneKind::kRandom: v = static_cast<uint8_t>(rng() % (opaque + 1)); break;
        case PlaneKind::kDamaged: v = static_cast<uint8_t>(rng()); break;
        case PlaneKind::kUiLike:
        default: {
          const int cx = x % 97;  // one "button" every 97 pixels
          if (cx < 11) v = 0;
          else if (cx < 15) v = static_cast<uint8_t>((cx - 10) * opaque / 5);
          else if (cx < 80) v = static_cast<uint8_t>(opaque);
          else if (cx < 84) v = static_cast<uint8_t>((84 - cx) * opaque / 5);
          else v = static_cast<uint8_t>(opaque / 3 + (y & 3));
        }
      }
      a[static_cast<size_t>(y) * w + x] = v;
    }
  }
  return a;
}

template <class T>
std::vector<T> RandomPixels(size_t n, std::mt19937& rng) {
  std::vector<T> v(n);
  // Each 32-bit draw is truncated to the pixel width.
  for (T& p : v) p = static_cast<T>(rng());
  return v;
}

struct Shape {
  // Three shapes have a stride wider than w, which leaves padding columns. The whole buffers r and
  // f are compared, so a loop that wrote into the padding differently from the other would fail.
  // The widths sit at and either side of multiples of 16.
  int w, h, stride;  // stride == w exercises the flat whole-bitmap loop
};
const Shape kShapes[] = {{1, 3, 1}, {7, 5, 8}, {16, 2, 16}, {17, 4, 20}, {33, 3, 33}, {480, 4, 480}, {479, 3, 480}};

TEST(Blend565FastMatchesReference, ConstantAlphaAndColourMixAtEveryAlpha) {
  // A fixed seed makes every failing case repeat with the same pixels.
  std::mt19937 rng(565);
  for (const Shape& sh : kShapes) {
    const size_t n = static_cast<size_t>(sh.stride) * sh.h;
    const auto dst = RandomPixels<uint16_t>(n, rng), src = RandomPixels<uint16_t>(n, rng);
    const uint16_t colour = static_cast<uint16_t>(rng());
    for (int alpha = 0; alpha <= 255; ++alpha) {
      // r and f start from one copy of dst. Walking alpha 0..255 covers every class boundary and
      // every general weight.
      auto r = dst, f = dst;
      blend565::ref::BlendConst(r.data(), sh.stride, src.data(), sh.stride, sh.w, sh.h, alpha);
      blend565::fast::BlendConst(f.data(), sh.stride, src.data(), sh.stride, sh.w, sh.h, alpha);
      ASSERT_EQ(r, f) << "blend w " << sh.w << " alpha " << alpha;
      for (bool black : {false, true}) {
        r = dst, f = dst;
        blend565::ref::MixColor(r.data(), sh.stride, sh.w, sh.h, black ? 0 : colour, black, alpha);
        blend565::fast::MixColor(f.data(), sh.stride, sh.w, sh.h, black ? 0 : colour, black, alpha);
        ASSERT_EQ(r, f) << "mix w " << sh.w << " alpha " << alpha << " black " << black;
      }
    }
  }
}

TEST(Blend565FastMatchesReference, PerPixelAlphaOnRandomUiAndDamagedPlanes) {
  std::mt19937 rng(63);
  for (const Shape& sh : kShapes) {
    const size_t n = static_cast<size_t>(sh.stride) * sh.h;
    const auto dst = RandomPixels<uint16_t>(n, rng), src = RandomPixels<uint16_t>(n, rng);
    for (PlaneKind kind : {PlaneKind::kRandom, PlaneKind::kUiLike, PlaneKind::kDamaged}) {
      // 63 is the top of the 565 plane scale, so kDamaged here really does contain out-of-range
      // values.
      const auto plane = MakePlane(kind, sh.stride, sh.h, 63, rng);
      for (bool straight : {false, true}) {
        auto r = dst, f = dst;
        blend565::ref::BlendPlane(r.data(), sh.stride, src.data(), sh.stride, plane.data(), sh.stride,
                                  sh.w, sh.h, straight);
        blend565::fast::BlendPlane(f.data(), sh.stride, src.data(), sh.stride, plane.data(),
                                   sh.stride, sh.w, sh.h, straight);
        ASSERT_EQ(r, f) << "w " << sh.w << " plane " << int(kind) << " straight " << straight;
      }
    }
  }
}

TEST(Blend32FastMatchesReference, EveryLoop) {
  std::mt19937 rng(32);
  for (const Shape& sh : kShapes) {
    const size_t n = static_cast<size_t>(sh.stride) * sh.h;
    const auto dst = RandomPixels<uint32_t>(n, rng);
    // src is not const because the plane loop below rewrites its top bytes for each plane kind.
    auto src = RandomPixels<uint32_t>(n, rng);
    const uint32_t colour = rng() & 0xFFFFFF;
    for (int alpha = 0; alpha <= 255; ++alpha) {
      auto r = dst, f = dst;
      blend32::ref::BlendConst(r.data(), sh.stride, src.data(), sh.stride, sh.w, sh.h, alpha);
      blend32::fast::BlendConst(f.data(), sh.stride, src.data(), sh.stride, sh.w, sh.h, alpha);
      ASSERT_EQ(r, f) << "blend w " << sh.w << " alpha " << alpha;
      for (bool black : {false, true}) {
        r = dst, f = dst;
        blend32::ref::MixColor(r.data(), sh.stride, sh.w, sh.h, black ? 0 : colour, black, alpha);
        blend32::fast::MixColor(f.data(), sh.stride, sh.w, sh.h, black ? 0 : colour, black, alpha);
        ASSERT_EQ(r, f) << "mix w " << sh.w << " alpha " << alpha << " black " << black;
      }
    }
    // kDamaged is left out: with a 0..255 plane every byte is valid, so a damaged plane would
    // differ in nothing from a random one.
    for (PlaneKind kind : {PlaneKind::kRandom, PlaneKind::kUiLike}) {
      const auto plane = MakePlane(kind, sh.stride, sh.h, 255, rng);
      // The source's own alpha byte follows the plane for the premultiplied loop.
      for (size_t i = 0; i < n; ++i) src[i] = (src[i] & 0xFFFFFF) | (uint32_t{plane[i]} << 24);
      auto r = dst, f = dst;
      blend32::ref::BlendSrcAlpha(r.data(), sh.stride, src.data(), sh.stride, sh.w, sh.h);
      blend32::fast::BlendSrcAlpha(f.data(), sh.stride, src.data(), sh.stride, sh.w, sh.h);
      ASSERT_EQ(r, f) << "source alpha w " << sh.w << " plane " << int(kind);
      r = dst, f = dst;
      blend32::ref::BlendPlane(r.data(), sh.stride, src.data(), sh.stride, plane.data(), sh.stride,
                               sh.w, sh.h);
      blend32::fast::BlendPlane(f.data(), sh.stride, src.data(), sh.stride, plane.data(), sh.stride,
                                sh.w, sh.h);
      ASSERT_EQ(r, f) << "plane w " << sh.w << " plane " << int(kind);
    }
  }
}

TEST(PixelLoopSwitch, DispatchFollowsTheSwitch) {
  // Alpha 60 falls in the quarter class, so dispatch through the reference loop must give the (16,
  // 32, 15) result of ConstantAlphaForms. The switch is turned back off at the end so it does not
  // stay set for tests that follow.
  TqSetPixelReference(true);
  EXPECT_TRUE(TqUsePixelReference());
  std::vector<uint16_t> d(kRun, kD565), s(kRun, kS565);
  blend565::BlendConst(d.data(), kRun, s.data(), kRun, kRun, 1, 60);
  EXPECT_EQ(d[0], Pack(16, 32, 15));
  TqSetPixelReference(false);
  EXPECT_FALSE(TqUsePixelReference());
}

}  // namespace

namespace {

// Fills, and text coverage blended as the platform blends glyphs: random
// coverage, text-like coverage (mostly empty, soft edges, solid strokes), and
// coverage walked bottom-up as the engine walks a bitmap's rows.
TEST(Blend565FastMatchesReference, FillsAndTextCoverage) {
  std::mt19937 rng(255);
  for (const Shape& sh : kShapes) {
    const size_t n = static_cast<size_t>(sh.stride) * sh.h;
    const auto dst = RandomPixels<uint16_t>(n, rng);
    const uint16_t colour = static_cast<uint16_t>(rng());
    auto r = dst, f = dst;
    // Fill is compared on its own before any coverage blend reuses r and f.
    blend565::ref::Fill(r.data(), sh.stride, sh.w, sh.h, colour);
    blend565::fast::Fill(f.data(), sh.stride, sh.w, sh.h, colour);
    ASSERT_EQ(r, f) << "fill w " << sh.w;
    for (PlaneKind kind : {PlaneKind::kRandom, PlaneKind::kUiLike, PlaneKind::kDamaged}) {
      const auto cov = MakePlane(kind, sh.stride, sh.h, 255, rng);
      const uint8_t rgb[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
      for (bool bottomUp : {false, true}) {
        // Bottom-up starts at the plane's last row and steps back by a negative stride, so the
        // same plane is read in reverse row order.
        const uint8_t* start = bottomUp ? cov.data() + static_cast<size_t>(sh.h - 1) * sh.stride : cov.data();
        const int covStride = bottomUp ? -sh.stride : sh.stride;
        r = dst, f = dst;
        blend565::ref::BlendCoverage(r.data(), sh.stride, start, covStride, sh.w, sh.h, rgb[0], rgb[1], rgb[2]);
        blend565::fast::BlendCoverage(f.data(), sh.stride, start, covStride, sh.w, sh.h, rgb[0], rgb[1], rgb[2]);
        ASSERT_EQ(r, f) << "coverage w " << sh.w << " kind " << int(kind) << " bottom-up " << bottomUp;
      }
    }
  }
}

// Coverage 0 keeps the pixel, 255 gives the colour, and in between the
// channels widen to 8 bits, mix with rounding and cut back.
TEST(Blend565, TextCoverageForms) {
  // Widening repeats the top bits: 31 becomes 248 + 7 = 255, and 16 becomes 128 + 4 = 132.
  const uint16_t d = Pack(31, 0, 16);  // widened: 255, 0, 132
  struct Case {
    uint8_t a;
    uint16_t want;
  } cases[] = {
      {0, d},
      {255, Pack(0, 63, 4)},                     // the colour (0, 255, 34)
      {128, Pack((255 * 127 + 127) / 255 >> 3,  // r: (255 (255 - 128) + 0 + 127) / 255
                 (255 * 128 + 127) / 255 >> 2, (132 * 127 + 34 * 128 + 127) / 255 >> 3)},
  };
  // At coverage 128: red 32512/255 = 127, shifted right by 3 gives 15. Green 32767/255 = 128,
  // shifted right by 2 gives 32. Blue (16764 + 4352 + 127)/255 = 21243/255 = 83, shifted right by
  // 3 gives 10.
  for (const Case& c : cases) {
    for (auto* blend : {blend565::ref::BlendCoverage, blend565::fast::BlendCoverage}) {
      std::vector<uint16_t> px(kRun, d);
      const std::vector<uint8_t> cov(kRun, c.a);
      blend(px.data(), kRun, cov.data(), kRun, kRun, 1, 0, 255, 34);
      for (uint16_t p : px) ASSERT_EQ(p, c.want) << "coverage " << int(c.a);
    }
  }
}

}  // namespace
