/*
 * Blends or tints 24-bit B, G, R rows in place, one byte at a time, so all three channels go
 * through the same formula. BlendConst and MixColor class their alpha once through GetAlphaClass.
 * MixChannel or DarkenChannel then takes a shortcut for each class and uses the general form only
 * for TQ_ALPHA_GENERAL. BlendPlane reads its weight from a separate per-pixel plane instead.
 */
#include "inner/Blend24.h"

#include <algorithm>

namespace blend24 {
namespace {

// Rounds to nearest rather than down: x = 38400 gives 151, where x / 255 gives 150.
uint32_t Div255(uint32_t x) { return (x + 127) / 255; }

uint8_t MixChannel(uint32_t d, uint32_t s, TqAlphaClass c, uint32_t a) {
  switch (c) {
    case TQ_ALPHA_NONE: return static_cast<uint8_t>(d);
    case TQ_ALPHA_QUARTER: return static_cast<uint8_t>((3 * d + s) / 4);
    case TQ_ALPHA_HALF: return static_cast<uint8_t>((d + s) / 2);
    case TQ_ALPHA_THREE_QUARTERS: return static_cast<uint8_t>((d + 3 * s) / 4);
    case TQ_ALPHA_FULL: return static_cast<uint8_t>(s);
    case TQ_ALPHA_GENERAL: break;
  }
  // General weight, e.g. s = 200, d = 100, a = 128: 25600 + 12700 = 38300, rounded to 150.
  return static_cast<uint8_t>(Div255(s * a + d * (255 - a)));
}

uint8_t DarkenChannel(uint32_t d, TqAlphaClass c, uint32_t a) {
  switch (c) {
    case TQ_ALPHA_NONE: return static_cast<uint8_t>(d);
    // Darkening blends toward zero, so the quarter class keeps three quarters of d.
    case TQ_ALPHA_QUARTER: return static_cast<uint8_t>(d - d / 4);
    case TQ_ALPHA_HALF: return static_cast<uint8_t>(d / 2);
    case TQ_ALPHA_THREE_QUARTERS: return static_cast<uint8_t>(d / 4);
    case TQ_ALPHA_FULL: return 0;
    case TQ_ALPHA_GENERAL: break;
  }
  return static_cast<uint8_t>(Div255(d * (255 - a)));
}

}  // namespace

void BlendConst(uint8_t* d, int dStride, const uint8_t* s, int sStride, int w, int h, int alpha) {
  const TqAlphaClass c = GetAlphaClass(alpha);
  for (int y = 0; y < h; ++y, d += dStride, s += sStride) {
    for (int i = 0; i < w * 3; ++i) d[i] = MixChannel(d[i], s[i], c, static_cast<uint32_t>(alpha));
  }
}

void MixColor(uint8_t* d, int dStride, int w, int h, uint32_t colour, bool black, int alpha) {
  const TqAlphaClass c = GetAlphaClass(alpha);
  // Split so that bgr[i % 3] follows a row's byte order: 0x00FF8000 gives {0x00, 0x80, 0xFF}.
  const uint8_t bgr[3] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                          static_cast<uint8_t>(colour >> 16)};
  for (int y = 0; y < h; ++y, d += dStride) {
    for (int i = 0; i < w * 3; ++i) {
      d[i] = black ? DarkenChannel(d[i], c, static_cast<uint32_t>(alpha))
                   : MixChannel(d[i], bgr[i % 3], c, static_cast<uint32_t>(alpha));
    }
  }
}

void BlendPlane(uint8_t* d, int dStride, const uint8_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h, bool straight) {
  for (int y = 0; y < h; ++y, d += dStride, s += sStride, a += aStride) {
    for (int x = 0; x < w; ++x) {
      const uint32_t k = a[x];
      // A zero weight leaves all three bytes of the pixel untouched.
      if (k == 0) continue;
      for (int i = 3 * x; i < 3 * x + 3; ++i) {
        if (k == 255) d[i] = s[i];
        else if (straight) d[i] = static_cast<uint8_t>((d[i] * (255 - k) + s[i] * k) / 256);
        else d[i] = static_cast<uint8_t>(std::min(d[i] * (255 - k) / 256 + s[i], 255u));
      }
    }
  }
}

}  // namespace blend24
