#pragma once
// Pixel loops on RGB565 rows (red 0xF800, green 0x07E0, blue 0x001F).
//
// Every loop comes twice: a plain reference version (namespace blend565::ref),
// written for clarity, and a fast version (blend565::fast) using vector code,
// run skipping and packed-word forms. Both must give exactly the same pixels;
// the unprefixed functions pick one at run time (TqUsePixelReference).
//
// A region is given by its first row, a stride in pixels and a size. Rows are
// walked in memory order: the loops are pointwise, so a bottom-up bitmap's
// region is simply passed from its lowest memory row. When every stride equals
// the width the region is contiguous and is run as one flat loop.
// Callers must clip: the loops touch exactly w x h pixels of each plane.
#include <cstdint>

// Effect of a constant alpha 0..255 on a pixel (d = destination, s = source).
enum TqAlphaClass : int {
  TQ_ALPHA_NONE,            // 0..8: d
  TQ_ALPHA_QUARTER,         // 56..72: (3d + s) / 4
  TQ_ALPHA_HALF,            // 120..136: (d + s) / 2
  TQ_ALPHA_THREE_QUARTERS,  // 184..200: (d + 3s) / 4
  TQ_ALPHA_FULL,            // 247..255: s
  TQ_ALPHA_GENERAL,         // a6 = alpha / 4: (s a6 + d (63 - a6)) / 64
};
TqAlphaClass GetAlphaClass(int alpha);

// Run-time choice between the reference and the fast loops. The default is the
// fast one unless the environment has KELO_PIXEL_REFERENCE=1.
bool TqUsePixelReference();
void TqSetPixelReference(bool reference);

namespace blend565 {

// 565 from/to 8-bit channels.
constexpr uint16_t Pack(uint32_t r5, uint32_t g6, uint32_t b5) {
  return static_cast<uint16_t>((r5 << 11) | (g6 << 5) | b5);
}

// Constant-alpha blend of s over d by the alpha classes.
void BlendConst(uint16_t* d, int dStride, const uint16_t* s, int sStride, int w, int h, int alpha);
// Mixes a colour in by the alpha classes. Black (the caller's colour had RGB 0)
// uses the darkening forms: quarter d - d/4, half d/2, three quarters d/4,
// full 0, general d (63 - a6) / 64.
void MixColor(uint16_t* d, int dStride, int w, int h, uint16_t colour, bool black, int alpha);
// Per-pixel alpha from a 0..63 plane; values above 63 count as 63. a = 0 keeps
// d, a = 63 writes s. Straight: (s a + d (63 - a) + max) / 64 per channel, max
// being 31 or 63; premultiplied: d (63 - a) / 64 + s, kept within the channel.
void BlendPlane(uint16_t* d, int dStride, const uint16_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h, bool straight);
// Every pixel set to colour.
void Fill(uint16_t* d, int dStride, int w, int h, uint16_t colour);
// Text coverage (0..255 a pixel) in the colour r8, g8, b8, as the text
// drawing of the platform blends a glyph: each channel widened to 8 bits,
// (d (255 - a) + s a + 127) / 255, then cut back to 5-6-5.
void BlendCoverage(uint16_t* d, int dStride, const uint8_t* cov, int covStride, int w, int h, uint8_t r8,
                   uint8_t g8, uint8_t b8);

namespace ref {
void BlendConst(uint16_t* d, int dStride, const uint16_t* s, int sStride, int w, int h, int alpha);
void MixColor(uint16_t* d, int dStride, int w, int h, uint16_t colour, bool black, int alpha);
void BlendPlane(uint16_t* d, int dStride, const uint16_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h, bool straight);
void Fill(uint16_t* d, int dStride, int w, int h, uint16_t colour);
void BlendCoverage(uint16_t* d, int dStride, const uint8_t* cov, int covStride, int w, int h, uint8_t r8,
                   uint8_t g8, uint8_t b8);
}  // namespace ref

namespace fast {
void BlendConst(uint16_t* d, int dStride, const uint16_t* s, int sStride, int w, int h, int alpha);
void MixColor(uint16_t* d, int dStride, int w, int h, uint16_t colour, bool black, int alpha);
void BlendPlane(uint16_t* d, int dStride, const uint16_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h, bool straight);
void Fill(uint16_t* d, int dStride, int w, int h, uint16_t colour);
void BlendCoverage(uint16_t* d, int dStride, const uint8_t* cov, int covStride, int w, int h, uint8_t r8,
                   uint8_t g8, uint8_t b8);
}  // namespace fast

}  // namespace blend565
