// Reference pixel loops for 32-bit rows, channel by channel; Blend32Fast.cpp
// must match them exactly.
#include "inner/Blend32.h"

#include <algorithm>

namespace blend32 {
namespace ref {
namespace {

// Byte i of p, counted from the low end; callers only ask for i = 0..2.
uint32_t Channel(uint32_t p, int i) { return (p >> (8 * i)) & 0xFF; }

// Applies f to the three colour channels and keeps d's X byte.
template <class F>
uint32_t PerChannel(uint32_t d, uint32_t s, F f) {
  // Starts from d's top byte, so every form, full source included, keeps the destination's fourth
  // byte rather than the source's.
  uint32_t out = d & 0xFF000000u;
  for (int i = 0; i < 3; ++i) out |= f(Channel(d, i), Channel(s, i)) << (8 * i);
  return out;
}

uint32_t Div255(uint32_t x) { return (x + 127) / 255; }

// Shared by BlendConst, where s is a source pixel, and MixColor, where s is the constant colour;
// only TQ_ALPHA_GENERAL reads a.
uint32_t MixPixel(uint32_t d, uint32_t s, TqAlphaClass c, uint32_t a) {
  switch (c) {
    case TQ_ALPHA_NONE: return d;
    case TQ_ALPHA_QUARTER: return PerChannel(d, s, [](uint32_t x, uint32_t y) { return (3 * x + y) / 4; });
    case TQ_ALPHA_HALF: return PerChannel(d, s, [](uint32_t x, uint32_t y) { return (x + y) / 2; });
    case TQ_ALPHA_THREE_QUARTERS:
      return PerChannel(d, s, [](uint32_t x, uint32_t y) { return (x + 3 * y) / 4; });
    case TQ_ALPHA_FULL: return PerChannel(d, s, [](uint32_t, uint32_t y) { return y; });
    case TQ_ALPHA_GENERAL: break;
  }
  // Rounded weighting, e.g. y = 200, x = 100, a = 128: (25600 + 12700 + 127) / 255 = 150.
  return PerChannel(d, s, [a](uint32_t x, uint32_t y) { return Div255(y * a + x * (255 - a)); });
}

// Blends toward black, so s is passed as 0 and ignored; TQ_ALPHA_FULL clears the colour channels
// but keeps the top byte.
uint32_t DarkenPixel(uint32_t d, TqAlphaClass c, uint32_t a) {
  switch (c) {
    case TQ_ALPHA_NONE: return d;
    case TQ_ALPHA_QUARTER: return PerChannel(d, 0, [](uint32_t x, uint32_t) { return x - x / 4; });
    case TQ_ALPHA_HALF: return PerChannel(d, 0, [](uint32_t x, uint32_t) { return x / 2; });
    case TQ_ALPHA_THREE_QUARTERS: return PerChannel(d, 0, [](uint32_t x, uint32_t) { return x / 4; });
    case TQ_ALPHA_FULL: return d & 0xFF000000u;
    case TQ_ALPHA_GENERAL: break;
  }
  return PerChannel(d, 0, [a](uint32_t x, uint32_t) { return Div255(x * (255 - a)); });
}

}  // namespace

void BlendConst(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h, int alpha) {
  const TqAlphaClass c = GetAlphaClass(alpha);
  for (int y = 0; y < h; ++y, d += dStride, s += sStride) {
    for (int x = 0; x < w; ++x) d[x] = MixPixel(d[x], s[x], c, static_cast<uint32_t>(alpha));
  }
}

void MixColor(uint32_t* d, int dStride, int w, int h, uint32_t colour, bool black, int alpha) {
  const TqAlphaClass c = GetAlphaClass(alpha);
  const uint32_t a = static_cast<uint32_t>(alpha);
  for (int y = 0; y < h; ++y, d += dStride) {
    for (int x = 0; x < w; ++x) d[x] = black ? DarkenPixel(d[x], c, a) : MixPixel(d[x], colour, c, a);
  }
}

void BlendSrcAlpha(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h) {
  for (int y = 0; y < h; ++y, d += dStride, s += sStride) {
    for (int x = 0; x < w; ++x) {
      // Alpha comes from the source pixel's top byte; 0 skips the pixel and 255 copies the source
      // channels.
      const uint32_t a = s[x] >> 24;
      if (a == 0) continue;
      d[x] = PerChannel(d[x], s[x], [a](uint32_t dc, uint32_t sc) {
        // Premultiplied form capped at 255: a = 128, dc = 200, sc = 100 gives 25400 / 256 = 99,
        // plus 100 = 199.
        return a == 255 ? sc : std::min(dc * (255 - a) / 256 + sc, 255u);
      });
    }
  }
}

void BlendPlane(uint32_t* d, int dStride, const uint32_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h) {
  for (int y = 0; y < h; ++y, d += dStride, s += sStride, a += aStride) {
    for (int x = 0; x < w; ++x) {
      const uint32_t k = a[x];
      if (k == 0) continue;
      d[x] = PerChannel(d[x], s[x], [k](uint32_t dc, uint32_t sc) {
        // Straight form divided by 256: k = 128, dc = 200, sc = 100 gives (25400 + 12800) / 256 =
        // 149.
        return k == 255 ? sc : (dc * (255 - k) + sc * k) / 256;
      });
    }
  }
}

}  // namespace ref

// Each public entry asks TqUsePixelReference on every call and passes the same arguments to either
// the ref loop above or the fast one.
void BlendConst(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h, int alpha) {
  (TqUsePixelReference() ? ref::BlendConst : fast::BlendConst)(d, dStride, s, sStride, w, h, alpha);
}
void MixColor(uint32_t* d, int dStride, int w, int h, uint32_t colour, bool black, int alpha) {
  (TqUsePixelReference() ? ref::MixColor : fast::MixColor)(d, dStride, w, h, colour, black, alpha);
}
void BlendSrcAlpha(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h) {
  (TqUsePixelReference() ? ref::BlendSrcAlpha : fast::BlendSrcAlpha)(d, dStride, s, sStride, w, h);
}
void BlendPlane(uint32_t* d, int dStride, const uint32_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h) {
  (TqUsePixelReference() ? ref::BlendPlane : fast::BlendPlane)(d, dStride, s, sStride, a, aStride, w, h);
}

}  // namespace blend32
