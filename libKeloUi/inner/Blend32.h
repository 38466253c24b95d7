#pragma once
// Pixel loops on 32-bit rows (bytes B, G, R, X; as a word 0xXXRRGGBB). Every
// loop keeps the destination's own X (alpha) byte. Same structure as
// Blend565.h: blend32::ref is the plain version, blend32::fast the vector one,
// and the unprefixed functions pick by TqUsePixelReference. Regions are given
// by first row, stride in pixels and size; callers must clip.
#include <cstdint>

#include "inner/Blend565.h"

namespace blend32 {

// Constant alpha by the alpha classes with 8-bit channels; the general class is
// round((s alpha + d (255 - alpha)) / 255).
void BlendConst(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h, int alpha);
// Colour (0x00RRGGBB pixel value) mixed in by the alpha classes; black uses the
// darkening forms: quarter d - d/4, half d/2, three quarters d/4, full 0,
// general round(d (255 - alpha) / 255).
void MixColor(uint32_t* d, int dStride, int w, int h, uint32_t colour, bool black, int alpha);
// Premultiplied source weighted by its own alpha byte A: A = 0 keeps d,
// A = 255 writes s, else d (255 - A) / 256 + s per channel, kept within 255.
void BlendSrcAlpha(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h);
// Straight source weighted by a separate 0..255 plane: a = 0 keeps d, a = 255
// writes s, else (d (255 - a) + s a) / 256 per channel.
void BlendPlane(uint32_t* d, int dStride, const uint32_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h);

namespace ref {
void BlendConst(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h, int alpha);
void MixColor(uint32_t* d, int dStride, int w, int h, uint32_t colour, bool black, int alpha);
void BlendSrcAlpha(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h);
void BlendPlane(uint32_t* d, int dStride, const uint32_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h);
}  // namespace ref

namespace fast {
void BlendConst(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h, int alpha);
void MixColor(uint32_t* d, int dStride, int w, int h, uint32_t colour, bool black, int alpha);
void BlendSrcAlpha(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h);
void BlendPlane(uint32_t* d, int dStride, const uint32_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h);
}  // namespace fast

}  // namespace blend32
