#pragma once
// Pixel loops on 24-bit rows (bytes B, G, R), written plainly: the device draws
// in 565 and 24-bit bitmaps are rare, so there is no fast version. Strides are
// in bytes. Same alpha classes and rounding as the 32-bit loops (Blend32.h);
// the per-pixel plane holds 0..255.
#include <cstdint>

#include "inner/Blend565.h"

namespace blend24 {

void BlendConst(uint8_t* d, int dStride, const uint8_t* s, int sStride, int w, int h, int alpha);
// colour is 0x00RRGGBB; black uses the darkening forms.
void MixColor(uint8_t* d, int dStride, int w, int h, uint32_t colour, bool black, int alpha);
// a = 0 keeps d, a = 255 writes s; straight: (d (255 - a) + s a) / 256,
// premultiplied: d (255 - a) / 256 + s kept within 255.
void BlendPlane(uint8_t* d, int dStride, const uint8_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h, bool straight);

}  // namespace blend24
