/*
 * Rasterises the pieces of a skin into 8-bit images and masks and encodes them for the engine.
 * Text is drawn by the platform text engine white on black into a padded bitmap, and its green
 * byte becomes coverage. Place then moves the inked pixels into the target box. FitText memoises
 * Fit, which walks sizes downward and tries one line, then balanced or engine-wrapped lines. SVG
 * art comes through librsvg and cairo, and EncodeBitmap turns premultiplied RGBA into a 565 BMP
 * plus an optional 0..63 alpha plane.
 */
#include "tools/skin/raster.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <cstring>

#include "inner/BmpFile.h"
#include "platform/os/text.h"

namespace skin {

namespace {

// Rgb packs red in bits 16..23, green in 8..15 and blue in 0..7; the casts keep only the low byte
// after the shift.
uint8_t R(Rgb c) { return static_cast<uint8_t>(c >> 16); }
uint8_t G(Rgb c) { return static_cast<uint8_t>(c >> 8); }
uint8_t B(Rgb c) { return static_cast<uint8_t>(c); }

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right, bottom exclusive
  bool empty() const { return right <= left || bottom <= top; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// Starts inverted ({w, h, 0, 0}), so a mask with no nonzero coverage comes back with right <= left
// and reports empty().
Box InkBox(const Mask& m) {
  Box b{m.w, m.h, 0, 0};
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (m.At(x, y)) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
  return b;
}

platform::LOGFONT MakeFont(const TextStyle& style) {
  platform::LOGFONT lf;
  // A negative LOGFONT height asks for a character height rather than a cell height, so style.px
  // is the em size.
  lf.lfHeight = -style.px;
  lf.lfWeight = style.weight;
  lf.lfItalic = style.italic ? 1 : 0;
  lf.lfCharSet = style.charset;
  // At most LF_FACESIZE - 1 characters of the face name are copied; longer names are cut.
  const size_t n = std::min<size_t>(style.face.size(), platform::LF_FACESIZE - 1);
  std::copy_n(style.face.begin(), n, lf.lfFaceName);
  return lf;
}

// A drawn text: coverage with a margin around it, where the text's layout
// cell (what DrawText calls the text's rectangle) lies, and its line height.
struct Drawn {
  Mask mask;
  Box cell;
  int lineHeight = 0;
};

// White on black into a 32-bit bitmap, so the coverage keeps 8 bits.
bool Draw(const std::u16string& text, const TextStyle& style, uint32_t flags, int rectW, Drawn* out) {
  platform::UniqueFont font(platform::CreateFontIndirect(MakeFont(style)));
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  if (!font || !dc) return false;
  platform::SelectObject(dc.get(), font.get());
  platform::TEXTMETRIC tm;
  platform::GetTextMetrics(dc.get(), &tm);
  out->lineHeight = tm.tmHeight;

  // DT_CALCRECT only measures. Without a box width a 16384-pixel width stands in as unbounded, so
  // a single line is never limited.
  platform::RECT calc{0, 0, rectW > 0 ? rectW : 16384, 0};
  platform::DrawText(dc.get(), text, &calc, flags | platform::DT_CALCRECT);
  // The cell is at least rectW wide, so DT_CENTER or DT_RIGHT align within the whole box width,
  // and at least one line tall even for empty text.
  const int cw = std::max<int>(calc.right, rectW), ch = std::max<int>(calc.bottom, tm.tmHeight);
  // Room for ink outside the cell: overhangs, marks above and below the line.
  const int pad = style.px + 4;
  const int W = cw + 2 * pad, H = ch + 2 * pad;
  void* bits = nullptr;
  platform::UniqueBitmap bitmap(platform::CreateDib(W, H, 32, &bits));
  if (!bitmap) return false;
  {
    platform::ScopedSelect select(dc.get(), bitmap.get());
    platform::FillRect(dc.get(), platform::RECT{0, 0, W, H}, platform::RGB(0, 0, 0));
    platform::SetTextColor(dc.get(), platform::RGB(255, 255, 255));
    platform::SetBkMode(dc.get(), platform::TRANSPARENT);
    platform::RECT r{pad, pad, pad + cw, pad + ch};
    // DT_NOCLIP lets overhanging ink reach into the padding instead of being cut at the cell.
    platform::DrawText(dc.get(), text, &r, flags | platform::DT_NOCLIP);
  }
  platform::SelectObject(dc.get(), static_cast<platform::HFONT>(nullptr));
  const int stride = platform::DibStride(W, 32);
  const auto* p = static_cast<const uint8_t*>(bits);
  out->mask.w = W;
  out->mask.h = H;
  out->mask.a.resize(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y) {
    // The DIB is stored bottom-up, so mask row y reads bitmap row H - 1 - y. Only byte 1 of each
    // 4-byte pixel is kept as coverage.
    const uint8_t* row = p + static_cast<size_t>(H - 1 - y) * stride;  // bottom-up
    for (int x = 0; x < W; ++x) out->mask.a[static_cast<size_t>(y) * W + x] = row[x * 4 + 1];
  }
  out->cell = Box{pad, pad, pad + cw, pad + ch};
  return true;
}

// Places a drawn text into a w x h box: horizontally by its ink and the
// alignment, vertically with its cell centred, then moved so that no ink
// touches the margin. False when the ink does not fit.
bool Place(const Drawn& d, int w, int h, Align align, Mask* out) {
  constexpr int kMargin = 1;
  const Box ink = InkBox(d.mask);
  if (ink.empty()) return false;
  // The ink must leave one empty pixel on each side. Example: a 20-wide box admits ink at most 18
  // wide.
  if (ink.width() > w - 2 * kMargin || ink.height() > h - 2 * kMargin) return false;
  int dx = 0;
  switch (align) {
    case Align::kLeft: dx = kMargin - ink.left; break;
    case Align::kRight: dx = w - kMargin - ink.right; break;
    // Example: w 100 and ink from x 10 to 50 give dx = (100 - 40) / 2 - 10 = 20, so the ink lands
    // on columns 30..69.
    case Align::kCenter: dx = (w - ink.width()) / 2 - ink.left; break;
  }
  // The cell, not the ink, is centred so captions of one size share a baseline. The two clamps
  // then pull ink off the margin, the bottom clamp winning if both apply.
  int dy = (h - d.cell.height()) / 2 - d.cell.top;
  if (ink.top + dy < kMargin) dy = kMargin - ink.top;
  if (ink.bottom + dy > h - kMargin) dy = h - kMargin - ink.bottom;
  out->w = w;
  out->h = h;
  out->a.assign(static_cast<size_t>(w) * h, 0);
  // Only the ink box is copied; the fit checks above keep every shifted index inside the w x h
  // mask.
  for (int y = ink.top; y < ink.bottom; ++y)
    for (int x = ink.left; x < ink.right; ++x)
      out->a[static_cast<size_t>(y + dy) * w + (x + dx)] = d.mask.At(x, y);
  return true;
}

// DrawText horizontal flag for multi-line text; the single-line draw in Fit always uses DT_LEFT
// and lets Place do the aligning.
uint32_t AlignFlag(Align a) {
  switch (a) {
    case Align::kLeft: return platform::DT_LEFT;
    case Align::kRight: return platform::DT_RIGHT;
    case Align::kCenter: return platform::DT_CENTER;
  }
  return platform::DT_LEFT;
}

}  // namespace

// Example: coverage 128 painting white (255) over a zero channel gives (255 * 128 + 127) / 255 =
// 128, rounded to nearest.
void PaintMask(Image& dst, const Mask& mask, int x0, int y0, Rgb colour) {
  for (int y = 0; y < mask.h; ++y) {
    const int ty = y0 + y;
    if (ty < 0 || ty >= dst.h) continue;
    for (int x = 0; x < mask.w; ++x) {
      const int tx = x0 + x;
      const unsigned a = mask.At(x, y);
      if (tx < 0 || tx >= dst.w || a == 0) continue;
      uint8_t* d = dst.At(tx, ty);
      const uint8_t s[4] = {R(colour), G(colour), B(colour), 255};
      // Alpha takes the same blend with source 255, so painted pixels stay premultiplied.
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
    }
  }
}

// Premultiplied source-over: each channel becomes s + d * (255 - sa) / 255. A source alpha of 0
// leaves dst unchanged, and 255 replaces it.
void Over(Image& dst, const Image& src, int x0, int y0) {
  for (int y = 0; y < src.h; ++y) {
    const int ty = y0 + y;
    if (ty < 0 || ty >= dst.h) continue;
    for (int x = 0; x < src.w; ++x) {
      const int tx = x0 + x;
      if (tx < 0 || tx >= dst.w) continue;
      const uint8_t* s = src.At(x, y);
      uint8_t* d = dst.At(tx, ty);
      const unsigned inv = 255 - s[3];
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(s[c] + (d[c] * inv + 127) / 255);
    }
  }
}

// Every pixel becomes opaque, so the colour needs no premultiplying.
void Fill(Image& img, Rgb colour) {
  for (size_t i = 0; i < img.px.size(); i += 4) {
    img.px[i] = R(colour);
    img.px[i + 1] = G(colour);
    img.px[i + 2] = B(colour);
    img.px[i + 3] = 255;
  }
}

namespace {

// Break points a caption offers when the table gives them: spaces, U+200B
// between words of scripts written without spaces (Thai), U+00AD inside a
// long compound (German). Positions of those characters.
constexpr char16_t kZeroWidthSpace = 0x200B, kSoftHyphen = 0x00AD;

// The first and last characters are never taken, so no break can leave an empty first or last
// line.
std::vector<size_t> BreakPoints(const std::u16string& text) {
  std::vector<size_t> at;
  for (size_t i = 1; i + 1 < text.size(); ++i)
    if (text[i] == u' ' || text[i] == kZeroWidthSpace || text[i] == kSoftHyphen) at.push_back(i);
  return at;
}

// The lines of text broken at the given break points: a space or zero-width
// space goes, a soft hyphen shows as "-"; the hints elsewhere go.
std::vector<std::u16string> BreakAt(const std::u16string& text, const std::vector<size_t>& at) {
  // The break positions must be ascending, as BreakPoints yields them. Hint characters not chosen
  // are dropped, while unchosen spaces stay in the text.
  std::vector<std::u16string> lines(1);
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (next < at.size() && i == at[next]) {
      if (text[i] == kSoftHyphen) lines.back() += u'-';
      lines.emplace_back();
      ++next;
    } else if (text[i] != kZeroWidthSpace && text[i] != kSoftHyphen) {
      lines.back() += text[i];
    }
  }
  return lines;
}

// The best way to set text in `lines` lines no wider than w at the style's
// size, from its own break points: the fewest words hyphenated, then the most
// even; empty when there is none.
std::u16string BalancedLines(const std::u16string& text, const TextStyle& style, int w, int lines) {
  const std::vector<size_t> points = BreakPoints(text);
  // n lines need n - 1 distinct break points. With fewer, there is no setting and the empty string
  // is returned.
  if (points.size() + 1 < static_cast<size_t>(lines)) return {};
  std::u16string best;
  // bestWidth starts above w only as a sentinel; best.empty() decides the first accepted setting.
  int bestHyphens = 0, bestWidth = w + 1;
  std::vector<size_t> choice(static_cast<size_t>(lines - 1));
  // Every choice of lines - 1 points, in order (captions are short).
  std::vector<size_t> idx(choice.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // Enumerates index combinations in lexicographic order. Example: 4 points and 3 lines visit
  // {0,1} {0,2} {0,3} {1,2} {1,3} {2,3}.
  while (true) {
    int hyphens = 0;
    for (size_t i = 0; i < idx.size(); ++i) {
      choice[i] = points[idx[i]];
      hyphens += text[choice[i]] == kSoftHyphen;
    }
    int widest = 0;
    std::u16string joined;
    for (const std::u16string& line : BreakAt(text, choice)) {
      widest = std::max(widest, MeasureText(line, style));
      joined += (joined.empty() ? u"" : u"\n") + line;
    }
    // Candidates wider than w are rejected outright. Among the rest, fewer soft-hyphen breaks beat
    // a narrower widest line.
    if (widest <= w && (best.empty() || hyphens < bestHyphens || (hyphens == bestHyphens && widest < bestWidth))) {
      bestHyphens = hyphens;
      bestWidth = widest;
      best = joined;
    }
    // Next combination.
    int k = static_cast<int>(idx.size()) - 1;
    while (k >= 0 && idx[static_cast<size_t>(k)] == points.size() - idx.size() + static_cast<size_t>(k)) --k;
    if (k < 0) break;
    ++idx[static_cast<size_t>(k)];
    for (size_t i = static_cast<size_t>(k) + 1; i < idx.size(); ++i) idx[i] = idx[i - 1] + 1;
  }
  return best;
}

}  // namespace

// With no chosen break points the text stays one line: U+200B and U+00AD vanish and spaces remain.
std::u16string PlainText(const std::u16string& text) { return BreakAt(text, {}).front(); }

namespace {

std::optional<FittedText> Fit(const std::u16string& text, const TextStyle& style, int minPx, int w, int h,
                              Align align, int maxLines);

}  // namespace

// The cache key joins every argument and style field with U+001F separators, so equal requests
// share one result, including a cached nullopt. The static map is shared by all calls and never
// emptied.
std::optional<FittedText> FitText(const std::u16string& text, const TextStyle& style, int minPx, int w, int h,
                                  Align align, int maxLines) {
  // The night look sets every caption again in other colours: the same fit.
  static std::map<std::u16string, std::optional<FittedText>> fitted;
  std::u16string key = text;
  for (int v : {minPx, w, h, static_cast<int>(align), maxLines, style.px, style.weight, style.italic ? 1 : 0,
                static_cast<int>(style.charset)})
    key += u'\x1F' + platform::Utf8ToUtf16(std::to_string(v));
  key += u'\x1F' + style.face;
  auto it = fitted.find(key);
  if (it == fitted.end()) it = fitted.emplace(key, Fit(text, style, minPx, w, h, align, maxLines)).first;
  return it->second;
}

namespace {

std::optional<FittedText> Fit(const std::u16string& text, const TextStyle& style, int minPx, int w, int h,
                              Align align, int maxLines) {
  // The single-line attempt is drawn left-aligned; Place positions it by its ink for every
  // alignment.
  const uint32_t single = platform::DT_SINGLELINE | platform::DT_NOPREFIX | platform::DT_LEFT | platform::DT_TOP;
  const uint32_t lines = platform::DT_NOPREFIX | AlignFlag(align) | platform::DT_TOP;
  const uint32_t wrapped = lines | platform::DT_WORDBREAK;
  const std::u16string plain = PlainText(text);
  const bool ownBreaks = !BreakPoints(text).empty();
  // Sizes are tried from style.px downward, and at each size one line comes before any broken
  // setting. A larger size on more lines therefore beats a smaller size on one line.
  for (int px = style.px; px >= minPx; --px) {
    TextStyle s = style;
    s.px = px;
    FittedText fit;
    fit.px = px;
    Drawn d;
    if (Draw(plain, s, single, 0, &d) && Place(d, w, h, align, &fit.mask)) return fit;
    if (maxLines < 2) continue;
    if (ownBreaks) {
      // At the caption's own break points, as evenly as they allow, fewest lines first.
      for (int n = 2; n <= maxLines; ++n) {
        // w - 2 keeps the one-pixel margin Place demands on each side.
        const std::u16string set = BalancedLines(text, s, w - 2, n);
        if (!set.empty() && Draw(set, s, lines, w - 2, &d) && Place(d, w, h, align, &fit.mask)) {
          fit.lines = n;
          fit.set = set;
          return fit;
        }
      }
    } else if (Draw(plain, s, wrapped, w - 2, &d)) {
      // Where the Unicode rules allow, as the engine breaks text at run time.
      fit.lines = (d.cell.height() + d.lineHeight / 2) / std::max(1, d.lineHeight);
      if (fit.lines <= maxLines && Place(d, w, h, align, &fit.mask)) return fit;
    }
  }
  return std::nullopt;
}

}  // namespace

int MeasureText(const std::u16string& text, const TextStyle& style) {
  platform::UniqueFont font(platform::CreateFontIndirect(MakeFont(style)));
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  // Returns 0 when the font or DC cannot be made, which BalancedLines then takes as a line that
  // fits.
  if (!font || !dc) return 0;
  platform::SelectObject(dc.get(), font.get());
  platform::SIZE size;
  platform::GetTextExtentPoint32(dc.get(), text.data(), static_cast<int>(text.size()), &size);
  platform::SelectObject(dc.get(), static_cast<platform::HFONT>(nullptr));
  return size.cx;
}

std::optional<Mask> IconMask(char32_t codepoint, const std::u16string& face, int size) {
  // Only code points that fit in one UTF-16 unit are drawn; anything beyond the BMP is refused.
  if (codepoint > 0xFFFF) return std::nullopt;
  const std::u16string text(1, static_cast<char16_t>(codepoint));
  TextStyle style;
  style.face = face;
  style.px = size;
  // An icon font's glyphs advance by exactly one em; a fallback's replacement
  // box does not.
  const int advance = MeasureText(text, style);
  // Accepts an advance within one pixel of size. Example: size 24 accepts 23..25.
  if (std::abs(advance - size) > 1) return std::nullopt;
  Drawn d;
  if (!Draw(text, style, platform::DT_SINGLELINE | platform::DT_NOPREFIX, 0, &d)) return std::nullopt;
  const Box ink = InkBox(d.mask);
  if (ink.empty() || ink.width() > size || ink.height() > size) return std::nullopt;
  Mask out;
  out.w = out.h = size;
  out.a.assign(static_cast<size_t>(size) * size, 0);
  // Centres the ink itself in the square. Example: size 24 and ink 18 wide from x 20 give dx = 3 -
  // 20 = -17, so the ink occupies columns 3..20.
  const int dx = (size - ink.width()) / 2 - ink.left, dy = (size - ink.height()) / 2 - ink.top;
  for (int y = ink.top; y < ink.bottom; ++y)
    for (int x = ink.left; x < ink.right; ++x) out.a[static_cast<size_t>(y + dy) * size + x + dx] = d.mask.At(x, y);
  return out;
}

bool RenderSvg(const std::string& svg, int w, int h, Image* out, std::string* error) {
  GError* err = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  if (!handle) {
    *error = err ? err->message : "not an SVG document";
    if (err) g_error_free(err);
    return false;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  // The viewport is the whole w x h surface; librsvg fits the document into it.
  RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &err);
  if (!ok) {
    *error = err ? err->message : "cannot render";
    if (err) g_error_free(err);
  }
  cairo_destroy(cr);
  // Flushing finishes pending cairo drawing before the pixel data is read directly.
  cairo_surface_flush(surface);
  if (ok) {
    *out = Image(w, h);
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < w; ++x) {
        // Reading whole 32-bit words keeps the channel shifts right on either byte order. The
        // colour stays premultiplied, matching Image.
        const uint32_t p = row[x];  // premultiplied, native 0xAARRGGBB
        uint8_t* d = out->At(x, y);
        d[0] = static_cast<uint8_t>(p >> 16);
        d[1] = static_cast<uint8_t>(p >> 8);
        d[2] = static_cast<uint8_t>(p);
        d[3] = static_cast<uint8_t>(p >> 24);
      }
    }
  }
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return ok;
}

EngineBitmap EncodeBitmap(const Image& img, bool withAlpha) {
  // 4x4 ordered dither for opaque pictures, so gradients do not band in 565.
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int stride = platform::DibStride(img.w, 16);
  // Alpha rows are padded to even width. Example: width 5 gives 6 bytes a row.
  const int alphaStride = (img.w + 1) & ~1;
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * img.h, 0);
  std::vector<uint8_t> alpha;
  if (withAlpha) alpha.assign(static_cast<size_t>(alphaStride) * img.h, 0);
  for (int y = 0; y < img.h; ++y) {
    const int row = img.h - 1 - y;  // bottom-up
    for (int x = 0; x < img.w; ++x) {
      const uint8_t* s = img.At(x, y);
      unsigned r5, g6, b5;
      if (withAlpha) {
        // Scales alpha to 0..63 with rounding. Example: 128 becomes (128 * 63 + 127) / 255 = 32.
        const unsigned a6 = (s[3] * 63u + 127) / 255;
        alpha[static_cast<size_t>(row) * alphaStride + x] = static_cast<uint8_t>(a6);
        // The engine blends premultiplied pixels as d * (63 - a) / 64 + s: keep
        // s low enough that no channel can overflow into the next.
        auto channel = [&](unsigned v, unsigned max) {
          if (a6 == 0) return 0u;
          const unsigned c = (v * max + 127) / 255;
          // Example: a6 32 on a 5-bit channel caps colour at 31 - (31 * 31) / 64 = 16; the largest
          // background term, 31 * 31 / 64 = 15, plus 16 stays within 31.
          return std::min(c, max - (max * (63 - a6)) / 64);
        };
        r5 = channel(s[0], 31);
        g6 = channel(s[1], 63);
        b5 = channel(s[2], 31);
      } else {
        // t runs 1..31, an offset in (0, 1) of an output step. Example: v 128 on red is 15.56
        // steps, so threshold 1 gives 15 and threshold 31 gives 16.
        const unsigned t = 2 * kBayer[y & 3][x & 3] + 1;
        auto channel = [&](unsigned v, unsigned max) {
          // Alpha is ignored here; with premultiplied colour that is the picture over opaque
          // black.
          return std::min(max, (v * max * 32 + t * 255) / (255 * 32));
        };
        r5 = channel(s[0], 31);
        g6 = channel(s[1], 63);
        b5 = channel(s[2], 31);
      }
      // Each pixel is packed as 565 and stored low byte first.
      const uint16_t p = static_cast<uint16_t>((r5 << 11) | (g6 << 5) | b5);
      uint8_t* d = pixels.data() + static_cast<size_t>(row) * stride + x * 2;
      d[0] = static_cast<uint8_t>(p);
      d[1] = static_cast<uint8_t>(p >> 8);
    }
  }
  EngineBitmap out;
  out.bmp = TqBuildBmpFile(pixels.data(), img.w, img.h, 16);
  out.alpha = std::move(alpha);
  return out;
}

double Contrast(Rgb a, Rgb b) {
  auto lum = [](Rgb c) {
    auto lin = [](uint8_t v) {
      const double s = v / 255.0;
      // Linearises sRGB with the 0.03928 threshold of the WCAG relative-luminance formula.
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(R(c)) + 0.7152 * lin(G(c)) + 0.0722 * lin(B(c));
  };
  const double la = lum(a), lb = lum(b);
  // The ratio always puts the lighter colour on top, so it runs from 1 (equal) to 21 (black on
  // white), whichever order the arguments come in.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace skin
