// DrawText, TextOut and text measurement on drawing contexts.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/error.h"
#include "platform/draw/gdi_internal.h"
#include "platform/draw/line_break.h"
#include "platform/os/text.h"
#include "platform/draw/text_render.h"

namespace platform {

namespace {

using text::LineLayout;
using text::ResolvedFont;

// Builds a text::Surface that points straight into the bitmap's pixel vector, so drawing through
// it writes to the bitmap itself; it stays valid only while that vector is not reallocated.
text::Surface SurfaceOf(GdiBitmap& b) {
  text::Surface s;
  s.bits = b.pixels.data();
  s.stride = b.stride;
  s.width = b.width;
  s.height = b.height;
  s.bitsPerPixel = b.bitsPerPixel;
  s.topDown = b.topDown;
  return s;
}

// When the rectangles do not overlap, the result collapses to zero width or height at its left or
// top instead of going negative, so loops over [left, right) do nothing: {0,0,10,10} with
// {20,0,30,10} gives left 20, right 10 raised to 20.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.left > r.right) r.right = r.left;
  if (r.top > r.bottom) r.bottom = r.top;
  return r;
}

// Coordinates are computed wide and brought back into a range where no later
// sum can overflow; nothing on a screen comes near the limit.
int32_t Clamp32(int64_t v) {
  // With every value held within ±2^30, the sum of any two clamped values still fits in int32_t.
  constexpr int64_t kLimit = int64_t{1} << 30;
  return static_cast<int32_t>(std::clamp(v, -kLimit, kLimit));
}

// A negative count means the string is zero-terminated and measured with StrLen16; a null pointer
// gives an empty view whatever the count.
std::u16string_view TextOf(const char16_t* s, int count) {
  if (!s) return {};
  return count < 0 ? std::u16string_view(s, StrLen16(s)) : std::u16string_view(s, static_cast<size_t>(count));
}

// "&x" marks x for underlining, "&&" is a plain "&"; a lone trailing "&" stays.
std::u16string StripPrefixes(std::u16string_view in, std::vector<size_t>* underlined) {
  // The underlined positions index the stripped output, not the input: "&File" gives "File" with
  // {0}, "A&&B" gives "A&B" with none, and "x&" stays "x&".
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == u'&' && i + 1 < in.size()) {
      ++i;
      if (in[i] != u'&') underlined->push_back(out.size());
    }
    out.push_back(in[i]);
  }
  return out;
}

// Spaces a line drops at its end (they take no room there).
bool IsBreakSpace(char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; }

// Pen position in 26.6 units at the start of unit n, which is the end of unit n - 1; unit 0 starts
// at 0.
int32_t Pos64(const LineLayout& l, size_t n) { return n == 0 ? 0 : l.unitEnd64[n - 1]; }
// Width in whole pixels from unit a to unit b, rounded up: 600/64 becomes (600 + 63) >> 6 = 10.
int32_t Span(const LineLayout& l, size_t a, size_t b) { return (Pos64(l, b) - Pos64(l, a) + 63) >> 6; }

struct Line {
  size_t begin = 0, end = 0;  // units of the display text
};

// Greedy line filling of one paragraph [begin, end) at its break
// opportunities (breaks[i] is the one before unit begin + i). A word wider than
// the line stays whole on its own line (and is clipped), as on the device.
void WrapParagraph(std::u16string_view t, size_t begin, size_t end, const LineLayout& para,
                   const std::vector<text::LineBreak>& breaks, int32_t width, std::vector<Line>* lines) {
  // Each pass builds one line. Break points b run from start + 1 to end, skipping kNone and
  // positions inside a cluster. The width up to b, minus the spaces before b, is measured, and the
  // furthest b that fits is kept. The first candidate is taken even when too wide, and the scan
  // stops there. The next line starts at b, so the trimmed spaces fall between the lines. The pass
  // always ends because FindLineBreaks marks the paragraph end kMandatory. Example at width 50:
  // "one two" has "one" 30 px wide and the whole 70 px, so it gives [0,3) and then starts at 4.
  size_t start = begin;
  while (start < end) {
    size_t best = 0;
    size_t bestTrim = 0;
    for (size_t b = start + 1; b <= end; ++b) {
      const text::LineBreak kind = breaks[b - begin];
      if (kind == text::LineBreak::kNone || (b < end && !para.clusterStart[b - begin])) continue;
      size_t trim = b;
      while (trim > start && IsBreakSpace(t[trim - 1])) --trim;
      const int32_t w = Span(para, start - begin, trim - begin);
      if (w <= width || best == 0) {
        const bool fits = w <= width;
        best = b;
        bestTrim = trim;
        // Stops scanning after an overlong first word, so it sits alone on its line, and after a
        // mandatory break.
        if (!fits || kind == text::LineBreak::kMandatory) break;
      } else {
        break;
      }
    }
    lines->push_back(Line{start, bestTrim});
    start = best;
  }
}

// Filled by PrepareFont: the DC, its resolved font and the LOGFONT it came from.
struct DrawState {
  GdiDc* dc;
  ResolvedFont* font;
  const LOGFONT* logFont;
};

// The underline sits underlineOffset below the baseline but no lower than descent - thickness, and
// at least 1 px below: with descent 4, thickness 1 and offset 2, that is min(2, 3) = 2. Strikeout
// is strikeOffset above the baseline with the same thickness. Prefix underlines cover their own
// cluster, with ends rounded to the nearest pixel.
void DrawDecorations(const DrawState& st, const text::Surface& s, const RECT& clip, const LineLayout& layout,
                     int32_t x, int32_t top, const std::vector<size_t>& underlined) {
  const text::Metrics& m = st.font->metrics();
  const int32_t baseline = top + m.ascent;
  const COLORREF c = st.dc->textColor;
  const int32_t uy = baseline + std::min(m.underlineOffset, std::max<int32_t>(1, m.descent - m.underlineThickness));
  if (st.logFont->lfUnderline)
    text::FillSurface(s, RECT{x, uy, x + layout.Width(), uy + m.underlineThickness}, clip, c);
  if (st.logFont->lfStrikeOut) {
    const int32_t sy = baseline - m.strikeOffset;
    text::FillSurface(s, RECT{x, sy, x + layout.Width(), sy + m.underlineThickness}, clip, c);
  }
  for (size_t u : underlined) {
    // Skips indices past the laid-out text, such as those cut off behind an ellipsis.
    if (u >= layout.unitEnd64.size()) continue;
    size_t start = u;
    while (start > 0 && !layout.clusterStart[start]) --start;
    const int32_t x0 = x + ((Pos64(layout, start) + 32) >> 6);
    const int32_t x1 = x + ((layout.unitEnd64[u] + 32) >> 6);
    text::FillSurface(s, RECT{x0, uy, x1, uy + m.underlineThickness}, clip, c);
  }
}

// Order matters: the opaque background first (layout width plus overhang, full cell height), then
// glyphs on the baseline, then decorations on top of both.
void DrawLine(const DrawState& st, GdiBitmap& bmp, const RECT& clip, const LineLayout& layout, int32_t x,
              int32_t top, const std::vector<size_t>& underlined) {
  const text::Surface s = SurfaceOf(bmp);
  const text::Metrics& m = st.font->metrics();
  if (st.dc->bkMode == OPAQUE)
    text::FillSurface(s, RECT{x, top, x + layout.Width() + m.overhang, top + m.Height()}, clip, st.dc->bkColor);
  st.font->Render(layout, x, top + m.ascent, s, clip, st.dc->textColor);
  DrawDecorations(st, s, clip, layout, x, top, underlined);
}

// A null DC sets kErrorInvalidHandle. If the font does not resolve, this returns false without
// setting an error here.
bool PrepareFont(HDC dc, DrawState* st) {
  if (!dc) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  GdiFont* font = gdi_detail::DcFont(dc);
  st->dc = dc;
  st->font = gdi_detail::Resolve(font);
  st->logFont = &font->logFont;
  return st->font != nullptr;
}

}  // namespace

int DrawText(HDC dc, const char16_t* textPtr, int count, RECT* rect, uint32_t format) {
  DrawState st{};
  // A failure returns 0, the same value as a height of zero.
  if (!PrepareFont(dc, &st)) return 0;
  if (!rect) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  // DT_CALCRECT only measures, so no bitmap is needed for it.
  const bool calc = format & DT_CALCRECT;
  if (!calc && !dc->bitmap) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  std::vector<size_t> underlined;
  const std::u16string t = (format & DT_NOPREFIX) ? std::u16string(TextOf(textPtr, count))
                                                   : StripPrefixes(TextOf(textPtr, count), &underlined);
  const text::Metrics& m = st.font->metrics();
  const int32_t lineHeight = m.Height();
  // A reversed rectangle gives a negative width; every wrap candidate then fails, so each break
  // opportunity starts a new line.
  const int32_t width = Clamp32(int64_t{rect->right} - rect->left);
  const bool single = format & DT_SINGLELINE;

  // Lines: paragraphs split at CR LF / CR / LF, then wrapped.
  std::vector<Line> lines;
  LineLayout layout;
  std::vector<text::LineBreak> breaks;
  if (single) {
    // DT_SINGLELINE keeps CR and LF inside the single line; the layout gives control characters no
    // width.
    lines.push_back(Line{0, t.size()});
  } else {
    // CR LF counts as one separator. An empty paragraph still adds an empty line, and a trailing
    // separator adds a last empty line: "a\r\nb\n" gives "a", "b" and "". Empty text gives one
    // empty line.
    size_t p = 0;
    while (true) {
      size_t e = p;
      while (e < t.size() && t[e] != u'\r' && t[e] != u'\n') ++e;
      if ((format & DT_WORDBREAK) && e > p) {
        const std::u16string_view para = std::u16string_view(t).substr(p, e - p);
        st.font->Layout(para, &layout);
        // Break rules are chosen from the font's character set, and the widths come from a layout
        // of the whole paragraph.
        text::FindLineBreaks(para, text::LanguageOfCharset(st.logFont->lfCharSet), &breaks);
        WrapParagraph(t, p, e, layout, breaks, width, &lines);
      } else {
        lines.push_back(Line{p, e});
      }
      if (e >= t.size()) break;
      p = e + ((t[e] == u'\r' && e + 1 < t.size() && t[e + 1] == u'\n') ? 2 : 1);
      if (p >= t.size()) {
        lines.push_back(Line{p, p});
        break;
      }
    }
  }

  // Shape each line; shorten overlong ones with an ellipsis when asked.
  struct Shaped {
    LineLayout layout;
    std::vector<size_t> underlined;
  };
  std::vector<Shaped> shaped(lines.size());
  int32_t maxWidth = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::u16string_view lineText = std::u16string_view(t).substr(lines[i].begin, lines[i].end - lines[i].begin);
    Shaped& sh = shaped[i];
    st.font->Layout(lineText, &sh.layout);
    // Turns text-wide underline indices into indices within this line.
    for (size_t u : underlined)
      if (u >= lines[i].begin && u < lines[i].end) sh.underlined.push_back(u - lines[i].begin);
    // Finds the largest cluster boundary n where ExtentOf(n) plus the ellipsis width fits, drops
    // trailing spaces, and lays out the prefix plus the ellipsis again. When even one cluster does
    // not fit, n reaches 0 and only the ellipsis remains.
    if ((format & DT_END_ELLIPSIS) && sh.layout.Width() > width) {
      static constexpr std::u16string_view kEllipsis = u"\u2026";
      LineLayout ell;
      st.font->Layout(kEllipsis, &ell);
      size_t n = lineText.size();
      while (n > 0 && (!sh.layout.clusterStart[n] || sh.layout.ExtentOf(n) + ell.Width() > width)) --n;
      while (n > 0 && IsBreakSpace(lineText[n - 1])) --n;
      std::u16string cut(lineText.substr(0, n));
      cut += kEllipsis;
      st.font->Layout(cut, &sh.layout);
      // Underlines in the removed part are dropped; the ellipsis at index n is never underlined.
      std::erase_if(sh.underlined, [n](size_t u) { return u >= n; });
    }
    maxWidth = std::max(maxWidth, sh.layout.Width());
  }
  const int32_t total = Clamp32(int64_t{lineHeight} * static_cast<int64_t>(lines.size()));

  if (calc) {
    // The reported width is the widest line, except that wrapped text of several lines keeps at
    // least the given width. The return value is the total height.
    const bool keepWidth = (format & DT_WORDBREAK) && lines.size() > 1;
    rect->right = Clamp32(int64_t{rect->left} + (keepWidth ? std::max(width, maxWidth) : maxWidth));
    rect->bottom = Clamp32(int64_t{rect->top} + total);
    return total;
  }

  int32_t y = Clamp32(rect->top);
  // Vertical centring and bottom alignment apply only to single-line text: top 0, bottom 30 and
  // line height 16 give y = 7.
  if (single && (format & DT_VCENTER)) y = Clamp32(rect->top + (int64_t{rect->bottom} - rect->top - lineHeight) / 2);
  else if (single && (format & DT_BOTTOM)) y = Clamp32(int64_t{rect->bottom} - lineHeight);
  GdiBitmap& bmp = *dc->bitmap;
  const RECT bounds{0, 0, bmp.width, bmp.height};
  // Drawing is clipped to the rectangle within the bitmap, or only to the bitmap with DT_NOCLIP.
  const RECT clip = (format & DT_NOCLIP) ? bounds : Intersect(*rect, bounds);
  for (size_t i = 0; i < shaped.size(); ++i) {
    const int32_t lw = shaped[i].layout.Width();
    int32_t x = Clamp32(rect->left);
    // Each line is aligned on its own: centred within the rectangle's width or set against its
    // right edge.
    if (format & DT_CENTER) x = Clamp32(rect->left + (int64_t{width} - lw) / 2);
    else if (format & DT_RIGHT) x = Clamp32(int64_t{rect->right} - lw);
    const int32_t top = Clamp32(y + int64_t{lineHeight} * static_cast<int64_t>(i));
    // Lines lie in order from top to bottom, so the first line below the clip ends the loop, while
    // lines above it are skipped.
    if (top >= clip.bottom) break;
    if (top + lineHeight <= clip.top) continue;
    DrawLine(st, bmp, clip, shaped[i].layout, x, top, shaped[i].underlined);
  }
  // Returns the bottom of the text measured from rect->top, including any vertical offset: with y
  // = 7 and a total of 16 it returns 23. A result that is not positive falls back to the total
  // height.
  const int64_t used = int64_t{y} + total - rect->top;
  return used > 0 ? Clamp32(used) : total;
}

// (x, y) is the top-left of the text cell. The text is one line with no prefix handling, clipped
// only by the bitmap.
bool TextOut(HDC dc, int x, int y, const char16_t* text, int count) {
  DrawState st{};
  if (!PrepareFont(dc, &st)) return false;
  if (!dc->bitmap) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  LineLayout layout;
  st.font->Layout(TextOf(text, count), &layout);
  GdiBitmap& bmp = *dc->bitmap;
  DrawLine(st, bmp, RECT{0, 0, bmp.width, bmp.height}, layout, Clamp32(x), Clamp32(y), {});
  return true;
}

// size gets the layout width and the cell height. dx, when given, must hold one entry per UTF-16
// unit and gets each unit's end pen position rounded up to pixels. fit gets the largest cluster
// boundary n with ExtentOf(n) <= maxExtent. A null pointer with count <= 0 is measured as empty
// text.
bool GetTextExtentExPoint(HDC dc, const char16_t* textPtr, int count, int maxExtent, int* fit, int* dx,
                          SIZE* size) {
  DrawState st{};
  if (!PrepareFont(dc, &st)) return false;
  if (!textPtr && count > 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::u16string_view t = TextOf(textPtr, count);
  LineLayout layout;
  st.font->Layout(t, &layout);
  if (size) *size = SIZE{layout.Width(), st.font->metrics().Height()};
  if (dx)
    for (size_t i = 0; i < t.size(); ++i) dx[i] = (layout.unitEnd64[i] + 63) >> 6;
  if (fit) {
    size_t n = t.size();
    while (n > 0 && (!layout.clusterStart[n] || layout.ExtentOf(n) > maxExtent)) --n;
    *fit = static_cast<int>(n);
  }
  return true;
}

bool GetTextExtentPoint32(HDC dc, const char16_t* text, int count, SIZE* size) {
  return GetTextExtentExPoint(dc, text, count, 0, nullptr, nullptr, size);
}

// Weight, italic, underline, strikeout, pitch and charset are copied from the requested LOGFONT,
// with a weight <= 0 reported as FW_NORMAL. Sizes come from the resolved metrics, and fields not
// set here stay zero.
bool GetTextMetrics(HDC dc, TEXTMETRIC* out) {
  DrawState st{};
  if (!PrepareFont(dc, &st)) return false;
  if (!out) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const text::Metrics& m = st.font->metrics();
  const LOGFONT& lf = *st.logFont;
  *out = TEXTMETRIC{};
  out->tmHeight = m.Height();
  out->tmAscent = m.ascent;
  out->tmDescent = m.descent;
  out->tmInternalLeading = m.internalLeading;
  out->tmAveCharWidth = m.aveCharWidth;
  out->tmMaxCharWidth = m.maxCharWidth;
  out->tmWeight = lf.lfWeight <= 0 ? FW_NORMAL : lf.lfWeight;
  out->tmOverhang = m.overhang;
  out->tmItalic = lf.lfItalic ? 1 : 0;
  out->tmUnderlined = lf.lfUnderline ? 1 : 0;
  out->tmStruckOut = lf.lfStrikeOut ? 1 : 0;
  out->tmPitchAndFamily = lf.lfPitchAndFamily;
  out->tmCharSet = lf.lfCharSet;
  return true;
}

}  // namespace platform
