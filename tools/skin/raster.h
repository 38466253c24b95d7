#pragma once
// Pictures of the pipeline: straight 8-bit RGBA images, text drawn with the
// device's own text engine (FreeType, HarfBuzz, fontconfig), icons from an
// icon font, SVG art through librsvg, and the engine's 565 + alpha files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/draw/gdi.h"
#include "tools/skin/sources.h"

namespace skin {

// Premultiplied RGBA, rows top to bottom.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // 4 * w * h: r, g, b, a (colour premultiplied)
  Image() = default;
  Image(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4, 0) {}
  uint8_t* At(int x, int y) { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
  const uint8_t* At(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
};

// Coverage 0..255, rows top to bottom.
struct Mask {
  int w = 0, h = 0;
  std::vector<uint8_t> a;
  uint8_t At(int x, int y) const { return a[static_cast<size_t>(y) * w + x]; }
};

// Paints colour through a coverage mask onto dst at (x, y) ("over").
void PaintMask(Image& dst, const Mask& mask, int x, int y, Rgb colour);
// Composites src over dst at (x, y).
void Over(Image& dst, const Image& src, int x, int y);
// Fills with an opaque colour.
void Fill(Image& img, Rgb colour);

// ---- Text ------------------------------------------------------------------

struct TextStyle {
  std::u16string face;
  int px = 16;          // character height in pixels
  int weight = 400;
  bool italic = false;
  uint8_t charset = 0;  // picks the script's fallback font (CJK variants, Thai)
};

enum class Align { kLeft, kCenter, kRight };

// A text laid into a box: its coverage at box size, or nothing when it does not fit.
struct FittedText {
  Mask mask;   // box-sized
  int px = 0;  // size used
  int lines = 1;
  std::u16string set;  // the lines, "\n" between, when broken at the text's own break points
};

// Draws text into a w x h box at the largest size from style.px down to minPx
// at which its ink (not only its advance) fits with a margin of one pixel on
// every side. With maxLines above 1 a line too long is broken before the size
// shrinks: at the text's own break points (spaces, and the hints U+200B
// between words of scripts written without spaces and U+00AD inside a long
// word, shown as "-" when broken there), hyphenating as few words as it can
// and then as evenly as the breaks allow; a text without any, where the
// drawing layer's DrawText breaks it (the Unicode line breaking rules: between
// CJK characters, between Thai words).
// nullopt when even minPx does not fit.
std::optional<FittedText> FitText(const std::u16string& text, const TextStyle& style, int minPx, int w, int h,
                                  Align align, int maxLines);

// The text on one line: the break hints U+200B and U+00AD removed.
std::u16string PlainText(const std::u16string& text);

// Width of one line of text at the style's size, as the engine will measure it.
int MeasureText(const std::u16string& text, const TextStyle& style);

// An icon font glyph centred in a size x size box; nullopt when the font does
// not have it (the face fell back, or the glyph is empty).
std::optional<Mask> IconMask(char32_t codepoint, const std::u16string& face, int size);

// ---- SVG ---------------------------------------------------------------------

// Renders SVG text into a w x h image (scaled to fit, aspect kept). An error
// text on failure.
bool RenderSvg(const std::string& svg, int w, int h, Image* out, std::string* error);

// ---- Engine files -----------------------------------------------------------

// The engine's bitmap of an image: a 16-bit BMP and, when alpha is wanted, the
// ".alpha" plane (0..63 a pixel, rows of even width, bottom-up) with colours
// premultiplied. Without alpha the image is put on opaque black first.
struct EngineBitmap {
  std::vector<uint8_t> bmp;
  std::vector<uint8_t> alpha;  // empty without alpha
};
EngineBitmap EncodeBitmap(const Image& img, bool withAlpha);

// WCAG contrast ratio of two colours.
double Contrast(Rgb a, Rgb b);

}  // namespace skin
