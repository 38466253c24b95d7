#pragma once
// Font engine behind the drawing layer's text calls: face lookup with per-
// character fallback (fontconfig), shaping (HarfBuzz), glyph rasterising with a
// cache (FreeType) and antialiased blending onto 16/24/32-bit pixels.
// Internal to the platform layer; every call is safe from any thread (one lock).
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/draw/gdi.h"

namespace platform::text {

struct Metrics {
  int32_t ascent = 0;   // pixels above the baseline
  int32_t descent = 0;  // pixels below the baseline
  int32_t emPixels = 0;
  int32_t internalLeading = 0;
  int32_t aveCharWidth = 0;
  int32_t maxCharWidth = 0;
  int32_t overhang = 0;            // extra advance of synthetic bold
  int32_t underlineOffset = 0;     // below the baseline
  int32_t underlineThickness = 1;
  int32_t strikeOffset = 0;        // above the baseline
  bool syntheticBold = false;
  bool syntheticItalic = false;
  int32_t Height() const { return ascent + descent; }
};

struct SizedFace;

struct LaidGlyph {
  int32_t face = -1;  // index into LineLayout::faces; -1 = replacement box
  uint32_t glyph = 0;
  int32_t x64 = 0;    // origin from the line start, 1/64 pixel
  int32_t y64 = 0;    // offset upward from the baseline, 1/64 pixel
};

// One line of text, shaped. Positions are in 1/64 pixel from the line start.
struct LineLayout {
  std::vector<std::shared_ptr<SizedFace>> faces;
  std::vector<LaidGlyph> glyphs;
  // Per UTF-16 unit: extent from the line start to the end of the unit's cluster.
  std::vector<int32_t> unitEnd64;
  // Size = units + 1: true where a cluster (a unit a line may end before) starts.
  std::vector<bool> clusterStart;
  int32_t width64 = 0;
  int32_t boxWidth64 = 0;
  int32_t boxHeight = 0;

  int32_t Width() const { return (width64 + 63) >> 6; }
  // Extent of units [0, n).
  int32_t ExtentOf(size_t n) const { return n == 0 ? 0 : (unitEnd64[n - 1] + 63) >> 6; }
};

// Pixels to draw into; callers must clip to `clip`, which must lie inside the surface.
struct Surface {
  uint8_t* bits = nullptr;
  int32_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  int bitsPerPixel = 16;
  bool topDown = false;
  uint8_t* Row(int32_t y) const {
    return bits + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
  }
};

class ResolvedFont {
 public:
  virtual ~ResolvedFont() = default;
  virtual const Metrics& metrics() const = 0;
  virtual void Layout(std::u16string_view text, LineLayout* out) = 0;
  // Draws a laid-out line whose start is at x with the baseline at y.
  virtual void Render(const LineLayout& line, int32_t x, int32_t baseline, const Surface& surface,
                      const RECT& clip, COLORREF colour) = 0;
};

// Never null: with no usable font file at all, every character draws as a box.
std::shared_ptr<ResolvedFont> ResolveFont(const LOGFONT& logFont);

// Solid rectangle, clipped (for backgrounds, underlines and boxes).
void FillSurface(const Surface& surface, const RECT& rect, const RECT& clip, COLORREF colour);

// Glyph cache statistics for benchmarks: number of rasterised glyphs so far.
uint64_t GlyphsRasterised();
void ClearGlyphCache();

}  // namespace platform::text
