// Reference pixel loops for RGB565 and the run-time switch. These are written
// channel by channel for clarity; Blend565Fast.cpp must match them exactly.
#include "inner/Blend565.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

// Values between the bands (9..55, 73..119, 137..183, 201..246) fall to the general class.
// Examples: 64 gives quarter, 100 gives general with a6 = 25, and any negative value gives none.
TqAlphaClass GetAlphaClass(int alpha) {
  if (alpha <= 8) return TQ_ALPHA_NONE;
  if (alpha >= 56 && alpha <= 72) return TQ_ALPHA_QUARTER;
  if (alpha >= 120 && alpha <= 136) return TQ_ALPHA_HALF;
  if (alpha >= 184 && alpha <= 200) return TQ_ALPHA_THREE_QUARTERS;
  if (alpha >= 247) return TQ_ALPHA_FULL;
  return TQ_ALPHA_GENERAL;
}

namespace {
// -1 unknown, 0 fast, 1 reference.
std::atomic<int> g_reference{-1};
}  // namespace

bool TqUsePixelReference() {
  // The first call reads the environment and caches 0 or 1. Two first calls that race both read it
  // and store the same value. Only a value starting with '1' picks the reference loops, so "10"
  // does too.
  int v = g_reference.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* env = std::getenv("KELO_PIXEL_REFERENCE");
    v = (env && env[0] == '1') ? 1 : 0;
    g_reference.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

// Once this has run, the cached value is no longer -1, so the environment is never consulted
// again.
void TqSetPixelReference(bool reference) { g_reference.store(reference ? 1 : 0); }

namespace blend565 {
namespace ref {
namespace {

// Channels are held unscaled, as 5, 6 and 5-bit values.
struct Rgb {
  uint32_t r, g, b;
};
Rgb Split(uint16_t p) { return {static_cast<uint32_t>(p >> 11), (p >> 5) & 63u, p & 31u}; }
uint16_t Join(Rgb c) { return Pack(c.r, c.g, c.b); }

// One pixel of a constant-alpha blend or colour mix of class c.
uint16_t MixPixel(uint16_t dp, uint16_t sp, TqAlphaClass c, uint32_t a6) {
  const Rgb d = Split(dp), s = Split(sp);
  switch (c) {
    case TQ_ALPHA_NONE:
      return dp;
    case TQ_ALPHA_QUARTER:
      return Join({(3 * d.r + s.r) / 4, (3 * d.g + s.g) / 4, (3 * d.b + s.b) / 4});
    case TQ_ALPHA_HALF:
      return Join({(d.r + s.r) / 2, (d.g + s.g) / 2, (d.b + s.b) / 2});
    case TQ_ALPHA_THREE_QUARTERS:
      return Join({(d.r + 3 * s.r) / 4, (d.g + 3 * s.g) / 4, (d.b + 3 * s.b) / 4});
    case TQ_ALPHA_FULL:
      return sp;
    case TQ_ALPHA_GENERAL:
      break;
  }
  // The general class truncates, and the weights sum to 63, not 64. Example alpha 100: a6 = 25,
  // s.r = 31 and d.r = 0 give 775 / 64 = 12.
  return Join({(s.r * a6 + d.r * (63 - a6)) / 64, (s.g * a6 + d.g * (63 - a6)) / 64,
               (s.b * a6 + d.b * (63 - a6)) / 64});
}

uint16_t DarkenPixel(uint16_t dp, TqAlphaClass c, uint32_t a6) {
  const Rgb d = Split(dp);
  switch (c) {
    case TQ_ALPHA_NONE:
      return dp;
    case TQ_ALPHA_QUARTER:
      return Join({d.r - d.r / 4, d.g - d.g / 4, d.b - d.b / 4});
    case TQ_ALPHA_HALF:
      return Join({d.r / 2, d.g / 2, d.b / 2});
    case TQ_ALPHA_THREE_QUARTERS:
      return Join({d.r / 4, d.g / 4, d.b / 4});
    case TQ_ALPHA_FULL:
      return 0;
    case TQ_ALPHA_GENERAL:
      break;
  }
  // This is the general mix with a black source.
  return Join({d.r * (63 - a6) / 64, d.g * (63 - a6) / 64, d.b * (63 - a6) / 64});
}

uint16_t PlanePixel(uint16_t dp, uint16_t sp, uint32_t a, bool straight) {
  // Plane values above 63 are clamped before the end cases are tested.
  a = std::min<uint32_t>(a, 63);
  if (a == 0) return dp;
  if (a == 63) return sp;
  const Rgb d = Split(dp), s = Split(sp);
  if (straight) {
    // Adding the channel maximum before dividing by 64 makes both ends exact. Example: a = 32, s.r
    // = 31 and d.r = 0 give (992 + 31) / 64 = 15.
    return Join({(s.r * a + d.r * (63 - a) + 31) / 64, (s.g * a + d.g * (63 - a) + 63) / 64,
                 (s.b * a + d.b * (63 - a) + 31) / 64});
  }
  // Premultiplied: the destination is scaled by (63 - a) / 64, then s is added and the sum capped
  // at 31 or 63 per channel.
  return Join({std::min(d.r * (63 - a) / 64 + s.r, 31u), std::min(d.g * (63 - a) / 64 + s.g, 63u),
               std::min(d.b * (63 - a) / 64 + s.b, 31u)});
}

}  // namespace

void BlendConst(uint16_t* d, int dStride, const uint16_t* s, int sStride, int w, int h, int alpha) {
  const TqAlphaClass c = GetAlphaClass(alpha);
  // a6 is used only by the general class. Alpha 255 would give 63, but it falls in the full class.
  const uint32_t a6 = static_cast<uint32_t>(alpha) / 4;
  for (int y = 0; y < h; ++y, d += dStride, s += sStride) {
    for (int x = 0; x < w; ++x) d[x] = MixPixel(d[x], s[x], c, a6);
  }
}

void MixColor(uint16_t* d, int dStride, int w, int h, uint16_t colour, bool black, int alpha) {
  const TqAlphaClass c = GetAlphaClass(alpha);
  const uint32_t a6 = static_cast<uint32_t>(alpha) / 4;
  for (int y = 0; y < h; ++y, d += dStride) {
    for (int x = 0; x < w; ++x) d[x] = black ? DarkenPixel(d[x], c, a6) : MixPixel(d[x], colour, c, a6);
  }
}

void BlendPlane(uint16_t* d, int dStride, const uint16_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h, bool straight) {
  for (int y = 0; y < h; ++y, d += dStride, s += sStride, a += aStride) {
    for (int x = 0; x < w; ++x) d[x] = PlanePixel(d[x], s[x], a[x], straight);
  }
}

void Fill(uint16_t* d, int dStride, int w, int h, uint16_t colour) {
  for (int y = 0; y < h; ++y, d += dStride)
    for (int x = 0; x < w; ++x) d[x] = colour;
}

void BlendCoverage(uint16_t* d, int dStride, const uint8_t* cov, int covStride, int w, int h, uint8_t r8,
                   uint8_t g8, uint8_t b8) {
  // Rounded division by 255: at a = 255 it returns sc, and at a = 0 it returns dc.
  auto mix = [](uint32_t dc, uint32_t sc, uint32_t a) { return (dc * (255 - a) + sc * a + 127) / 255; };
  for (int y = 0; y < h; ++y, d += dStride, cov += covStride) {
    for (int x = 0; x < w; ++x) {
      const uint32_t a = cov[x];
      // Skipping zero coverage changes nothing: mix returns dc there, and widening then shifting
      // back gives the same 5 or 6 bits.
      if (a == 0) continue;
      const Rgb p = Split(d[x]);
      // Widens each channel to 8 bits by repeating its top bits, so 31 becomes 255 and 16 becomes
      // 132.
      const uint32_t rd = (p.r << 3) | (p.r >> 2), gd = (p.g << 2) | (p.g >> 4), bd = (p.b << 3) | (p.b >> 2);
      d[x] = Pack(mix(rd, r8, a) >> 3, mix(gd, g8, a) >> 2, mix(bd, b8, a) >> 3);
    }
  }
}

}  // namespace ref

// Each call asks TqUsePixelReference, so a TqSetPixelReference takes effect on the next call. Both
// branches share one signature, so the conditional picks a function pointer.
void BlendConst(uint16_t* d, int dStride, const uint16_t* s, int sStride, int w, int h, int alpha) {
  (TqUsePixelReference() ? ref::BlendConst : fast::BlendConst)(d, dStride, s, sStride, w, h, alpha);
}

void MixColor(uint16_t* d, int dStride, int w, int h, uint16_t colour, bool black, int alpha) {
  (TqUsePixelReference() ? ref::MixColor : fast::MixColor)(d, dStride, w, h, colour, black, alpha);
}

void BlendPlane(uint16_t* d, int dStride, const uint16_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h, bool straight) {
  (TqUsePixelReference() ? ref::BlendPlane : fast::BlendPlane)(d, dStride, s, sStride, a, aStride,
                                                              w, h, straight);
}

void Fill(uint16_t* d, int dStride, int w, int h, uint16_t colour) {
  (TqUsePixelReference() ? ref::Fill : fast::Fill)(d, dStride, w, h, colour);
}

void BlendCoverage(uint16_t* d, int dStride, const uint8_t* cov, int covStride, int w, int h, uint8_t r8,
                   uint8_t g8, uint8_t b8) {
  (TqUsePixelReference() ? ref::BlendCoverage : fast::BlendCoverage)(d, dStride, cov, covStride, w, h, r8, g8, b8);
}

}  // namespace blend565
