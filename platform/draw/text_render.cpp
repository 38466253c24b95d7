// Font engine: fontconfig picks the faces, HarfBuzz shapes, FreeType draws.
#include "platform/draw/text_render.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/os/text.h"

namespace platform::text {

namespace {

// Strong enough to read, light enough to keep counters open at 12 pixels.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;
// When full, a face's glyph cache is emptied all at once rather than trimmed.
constexpr size_t kMaxGlyphsPerFace = 4096;
// Once these maps reach their limits, only entries no longer held outside the cache are evicted;
// if every entry is in use, the map grows past the limit.
constexpr size_t kMaxSizedFaces = 64;
constexpr size_t kMaxResolvedFonts = 128;

// One face from fontconfig's sorted fallback list: file, face index and an owned copy of its
// coverage set. The synthetic flags are set when the face lacks the requested weight or slant.
struct Candidate {
  std::string file;
  int index = 0;
  FcCharSet* charset = nullptr;  // owned
  bool synthBold = false;
  bool synthItalic = false;
  ~Candidate() {
    if (charset) FcCharSetDestroy(charset);
  }
};
using CandidateList = std::vector<std::unique_ptr<Candidate>>;

// left and top are the bitmap's offset from the pen and baseline. A glyph that failed to load or
// render keeps empty coverage.
struct GlyphImage {
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> coverage;  // width x height, 0..255
};

}  // namespace

// A FreeType face at one pixel size, the HarfBuzz font made from it, and its glyph cache. The
// HarfBuzz font is destroyed first because it was built on the face.
struct SizedFace {
  FT_Face face = nullptr;
  hb_font_t* hb = nullptr;
  bool synthBold = false;
  bool synthItalic = false;
  bool mono = false;
  FT_Pos boldStrength = 0;  // 26.6
  std::unordered_map<uint32_t, GlyphImage> glyphs;
  ~SizedFace() {
    if (hb) hb_font_destroy(hb);
    if (face) FT_Done_Face(face);
  }
};

namespace {

// Every cache sits behind this one mutex. The helpers that take an Engine& expect the caller
// (ResolveFont, Layout, Render) to hold it already.
struct Engine {
  std::mutex mutex;
  FT_Library library = nullptr;
  bool fcReady = false;
  std::map<std::string, std::shared_ptr<CandidateList>> candidates;
  std::map<std::string, std::shared_ptr<SizedFace>> sizedFaces;
  std::map<std::string, std::shared_ptr<ResolvedFont>> resolved;
  // Counts glyph cache misses, failed loads included.
  uint64_t rasterised = 0;

  // If either library fails to start, library stays null or fcReady false. Fonts then get no
  // candidates or faces, and their text lays out as boxes.
  Engine() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
    fcReady = FcInit() == FcTrue;
  }
};

// Lives to the end of the program: fonts held by static objects may still be
// released during exit, after any ordinary static would be gone.
Engine& GetEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

// These are fontconfig language tags, used to rank fonts that cover a language; other charsets add
// no language to the pattern.
const char* LangOfCharset(uint8_t charset) {
  switch (charset) {
    case 128: return "ja";
    case 129: return "ko";
    case 134: return "zh-cn";
    case 136: return "zh-tw";
    case 161: return "el";
    case 204: return "ru";
    case 222: return "th";
    default: return nullptr;
  }
}

// Results are cached under family, weight, slant and language. An empty list, from no match or no
// fontconfig, is cached too. The pattern gets config and default substitution before FcFontSort,
// whose trimmed output puts the best match first and then fallbacks that add coverage.
std::shared_ptr<CandidateList> FindCandidates(Engine& e, const std::string& family, int weight,
                                              bool italic, const char* lang) {
  const std::string key = family + '\x1f' + std::to_string(weight) + '\x1f' +
                          (italic ? "i" : "r") + '\x1f' + (lang ? lang : "");
  if (auto it = e.candidates.find(key); it != e.candidates.end()) return it->second;
  auto list = std::make_shared<CandidateList>();
  if (e.fcReady) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (lang) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    if (set) {
      for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        FcBool scalable = FcFalse;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch)
          continue;
        // Skips bitmap-only faces; a face that does not report its scalable flag is kept.
        if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
        auto c = std::make_unique<Candidate>();
        c->file = reinterpret_cast<const char*>(file);
        int index = 0, fontWeight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FcPatternGetInteger(font, FC_WEIGHT, 0, &fontWeight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        c->index = index;
        c->charset = FcCharSetCopy(charset);
        // Asking for weight 700 when only a regular face matches sets synthBold; asking for italic
        // when a roman face matches sets synthItalic.
        c->synthBold = weight >= 600 && fontWeight < FC_WEIGHT_DEMIBOLD;
        c->synthItalic = italic && slant == FC_SLANT_ROMAN;
        list->push_back(std::move(c));
      }
      FcFontSetDestroy(set);
    }
    FcPatternDestroy(pattern);
  }
  e.candidates.emplace(key, list);
  return list;
}

// The cache key covers file, face index, pixel size, synthetic flags and mono. A failure returns
// null and caches nothing; FontImpl::Face records such failures.
std::shared_ptr<SizedFace> OpenSizedFace(Engine& e, const Candidate& c, FT_UInt xPixels,
                                         FT_UInt yPixels, bool mono) {
  const std::string key = c.file + '\x1f' + std::to_string(c.index) + '\x1f' + std::to_string(xPixels) +
                          'x' + std::to_string(yPixels) + (c.synthBold ? "b" : "") +
                          (c.synthItalic ? "i" : "") + (mono ? "m" : "");
  if (auto it = e.sizedFaces.find(key); it != e.sizedFaces.end()) return it->second;
  if (!e.library) return nullptr;
  if (e.sizedFaces.size() >= kMaxSizedFaces) {
    std::erase_if(e.sizedFaces, [](const auto& kv) { return kv.second.use_count() == 1; });
  }
  auto sized = std::make_shared<SizedFace>();
  if (FT_New_Face(e.library, c.file.c_str(), c.index, &sized->face) != 0) {
    sized->face = nullptr;
    return nullptr;
  }
  if (FT_Set_Pixel_Sizes(sized->face, xPixels, yPixels) != 0) return nullptr;
  sized->hb = hb_ft_font_create_referenced(sized->face);
  hb_ft_font_set_load_flags(sized->hb, kLoadFlags);
  sized->synthBold = c.synthBold;
  sized->synthItalic = c.synthItalic;
  sized->mono = mono;
  // Emboldening strength: a 24th of the em, at least a pixel, like heavy strokes.
  sized->boldStrength = c.synthBold ? std::max<FT_Pos>(64, static_cast<FT_Pos>(yPixels) * 64 / 24) : 0;
  e.sizedFaces.emplace(key, sized);
  return sized;
}

// The entry is created before loading, so a glyph that fails keeps its empty image and is not
// tried again. Outlines are sheared for synthetic italic and then emboldened, both before
// rendering.
const GlyphImage& GetGlyph(Engine& e, SizedFace& f, uint32_t glyph) {
  if (auto it = f.glyphs.find(glyph); it != f.glyphs.end()) return it->second;
  if (f.glyphs.size() >= kMaxGlyphsPerFace) f.glyphs.clear();
  GlyphImage& image = f.glyphs[glyph];
  ++e.rasterised;
  if (FT_Load_Glyph(f.face, glyph, kLoadFlags) != 0) return image;
  FT_GlyphSlot slot = f.face->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (f.synthItalic) {
      FT_Matrix shear{0x10000, 0x3333, 0, 0x10000};  // ~11 degrees
      FT_Outline_Transform(&slot->outline, &shear);
    }
    if (f.synthBold) FT_Outline_EmboldenXY(&slot->outline, f.boldStrength, 0);
  }
  if (FT_Render_Glyph(slot, f.mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return image;
  const FT_Bitmap& bm = slot->bitmap;
  image.left = slot->bitmap_left;
  image.top = slot->bitmap_top;
  image.width = static_cast<int32_t>(bm.width);
  image.height = static_cast<int32_t>(bm.rows);
  image.coverage.resize(static_cast<size_t>(image.width) * image.height);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    uint8_t* dst = image.coverage.data() + static_cast<size_t>(y) * image.width;
    // A mono row holds one bit per pixel, most significant bit first, and each bit becomes 0 or
    // 255. Pixel modes other than mono and grey give transparent rows.
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      for (int32_t x = 0; x < image.width; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      std::copy(src, src + image.width, dst);
    } else {
      std::fill(dst, dst + image.width, 0);
    }
  }
  return image;
}

// Blends d toward s by a/255 with rounding: d = 0, s = 255, a = 128 gives (32640 + 127) / 255 =
// 128.
inline uint8_t Mix(uint32_t d, uint32_t s, uint32_t a) {
  return static_cast<uint8_t>((d * (255 - a) + s * a + 127) / 255);
}

// On 16-bit surfaces full coverage writes the colour directly; partial coverage decodes the 565
// pixel, blends each channel and encodes it again. Other depths store B, G, R bytes and leave any
// fourth byte untouched.
void BlendPixel(uint8_t* row, int bpp, int32_t x, COLORREF c, uint32_t a) {
  if (a == 0) return;
  if (bpp == 16) {
    auto* p = reinterpret_cast<uint16_t*>(row) + x;
    if (a == 255) {
      *p = ColorTo565(c);
      return;
    }
    const COLORREF d = ColorFrom565(*p);
    *p = ColorTo565(RGB(Mix(GetRValue(d), GetRValue(c), a), Mix(GetGValue(d), GetGValue(c), a),
                        Mix(GetBValue(d), GetBValue(c), a)));
    return;
  }
  uint8_t* p = row + x * (bpp / 8);
  p[0] = Mix(p[0], GetBValue(c), a);
  p[1] = Mix(p[1], GetGValue(c), a);
  p[2] = Mix(p[2], GetRValue(c), a);
}

// Rounds 26.6 to the nearest pixel: 95 gives 1 and 96 gives 2.
inline int32_t Round64(int32_t v) { return (v + 32) >> 6; }

// A valid surrogate pair takes two units, so D800 DC00 gives 0x10000. A lone surrogate takes one
// unit and returns 0xFFFFFFFF, which no face covers.
uint32_t DecodeAt(std::u16string_view s, size_t i, size_t* len) {
  const char16_t c = s[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    *len = 2;
    return 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  *len = 1;
  if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFFFFFF;  // lone surrogate: drawn as a box
  return c;
}

// Nonspacing, spacing and enclosing combining marks.
bool IsMark(uint32_t cp) {
  const auto cat = hb_unicode_general_category(hb_unicode_funcs_get_default(), cp);
  return cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
         cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
         cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// C0 and C1 controls, DEL, U+200B and U+FEFF take no room and draw nothing.
bool IsInvisibleControl(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x200B || cp == 0xFEFF;
}

// One resolved font. faces_ runs parallel to the shared candidate list and is opened lazily, with
// failed_ recording candidates that would not open. Metrics come from the first candidate, and
// Layout picks a face per character down the list.
class FontImpl final : public ResolvedFont {
 public:
  FontImpl(std::shared_ptr<CandidateList> candidates, FT_UInt xPixels, FT_UInt yPixels, bool mono)
      : candidates_(std::move(candidates)), x_(xPixels), y_(yPixels), mono_(mono) {
    faces_.resize(candidates_->size());
  }

  void ComputeMetrics(Engine& e) {
    metrics_.emPixels = static_cast<int32_t>(y_);
    // Without a first face the metrics are estimated from the em: 16 px gives ascent 12, descent 4
    // and an average width of x / 2.
    SizedFace* primary = candidates_->empty() ? nullptr : Face(e, 0);
    if (!primary) {
      metrics_.ascent = static_cast<int32_t>(y_) * 4 / 5;
      metrics_.descent = static_cast<int32_t>(y_) - metrics_.ascent;
      metrics_.aveCharWidth = std::max<int32_t>(1, static_cast<int32_t>(x_) / 2);
      metrics_.maxCharWidth = static_cast<int32_t>(x_);
    } else {
      FT_Face f = primary->face;
      const double upem = f->units_per_EM ? f->units_per_EM : 1000;
      const double sy = y_ / upem, sx = x_ / upem;
      const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
      double asc = f->ascender, desc = -f->descender;
      // The OS/2 Windows ascent and descent are preferred when the table is present (FreeType
      // marks a missing one with version 0xFFFF) and not both zero; otherwise the face's ascender
      // and descender are used.
      if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
      }
      // Subtracting 0.01 before ceil stops a value like 12.004 from becoming 13.
      metrics_.ascent = static_cast<int32_t>(std::ceil(asc * sy - 0.01));
      metrics_.descent = static_cast<int32_t>(std::ceil(desc * sy - 0.01));
      metrics_.aveCharWidth = os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0
                                  ? static_cast<int32_t>(std::lround(os2->xAvgCharWidth * sx))
                                  : static_cast<int32_t>(x_) / 2;
      metrics_.maxCharWidth = static_cast<int32_t>(std::ceil(f->max_advance_width * sx));
      // FreeType's underline position is negative below the baseline, so negating it gives a
      // downward offset of at least 1 px.
      metrics_.underlineOffset = std::max<int32_t>(1, static_cast<int32_t>(std::lround(-f->underline_position * sy)));
      metrics_.underlineThickness =
          std::max<int32_t>(1, static_cast<int32_t>(std::lround(f->underline_thickness * sy)));
      metrics_.strikeOffset = os2 && os2->version != 0xFFFF && os2->yStrikeoutPosition > 0
                                  ? static_cast<int32_t>(std::lround(os2->yStrikeoutPosition * sy))
                                  : metrics_.ascent / 3;
      metrics_.syntheticBold = primary->synthBold;
      metrics_.syntheticItalic = primary->synthItalic;
      // Synthetic bold widens glyphs by the emboldening strength, so overhang and both character
      // widths grow by it in whole pixels.
      if (primary->synthBold) {
        metrics_.overhang = static_cast<int32_t>(primary->boldStrength >> 6);
        metrics_.aveCharWidth += metrics_.overhang;
        metrics_.maxCharWidth += metrics_.overhang;
      }
    }
    // Internal leading is the cell height beyond the em, never below 0.
    metrics_.internalLeading = std::max<int32_t>(0, metrics_.Height() - metrics_.emPixels);
    metrics_.aveCharWidth = std::max<int32_t>(1, metrics_.aveCharWidth);
  }

  const Metrics& metrics() const override { return metrics_; }

  void Layout(std::u16string_view text, LineLayout* out) override {
    Engine& e = GetEngine();
    std::lock_guard lock(e.mutex);
    out->faces.clear();
    out->glyphs.clear();
    // clusterStart has one extra entry, always true, marking the end of the text so
    // cluster-boundary searches can stop at text.size().
    out->unitEnd64.assign(text.size(), 0);
    out->clusterStart.assign(text.size() + 1, false);
    out->clusterStart[text.size()] = true;
    out->boxWidth64 = BoxAdvance64();
    // Units with no covering face are drawn as boxes 0.6 em wide (at least 4 px) and at least 3 px
    // tall.
    out->boxHeight = std::max<int32_t>(3, metrics_.ascent * 7 / 10);
    // Maps a candidate index to its slot in out->faces. The layout keeps shared owners of only the
    // faces it uses, so they outlive cache eviction.
    std::vector<int32_t> faceSlot(candidates_->size(), -1);

    // Pick a face for every code point: the first candidate that has it; marks
    // and spaces stay with the face of what precedes them.
    std::vector<int32_t> unitFace(text.size(), -2);
    int32_t prev = -1;
    for (size_t i = 0; i < text.size();) {
      size_t len = 1;
      const uint32_t cp = DecodeAt(text, i, &len);
      int32_t chosen = -1;
      if (IsInvisibleControl(cp)) {
        chosen = -2;
      } else if (cp != 0xFFFFFFFF) {
        // Marks, spaces and no-break spaces stay in the preceding face when it covers them, so
        // they shape in the same run as their base.
        if (prev >= 0 && (IsMark(cp) || cp == 0x20 || cp == 0xA0) && Covers(prev, cp)) {
          chosen = prev;
        } else {
          // Takes the first candidate that covers the character and opens; if none does, chosen
          // stays -1 and the character becomes a box.
          for (size_t c = 0; c < candidates_->size(); ++c) {
            if (Covers(static_cast<int32_t>(c), cp) && Face(e, static_cast<int32_t>(c))) {
              chosen = static_cast<int32_t>(c);
              break;
            }
          }
        }
      }
      for (size_t k = 0; k < len; ++k) unitFace[i + k] = chosen;
      // Invisible controls leave prev unchanged, so a mark after one still joins the face before
      // it.
      if (chosen != -2) prev = chosen;
      i += len;
    }

    // Positions saturate far beyond any screen so that huge texts cannot overflow.
    static constexpr int64_t kMaxPen = int64_t{1} << 30;
    int32_t pen = 0;
    auto advance = [&pen](int64_t by) {
      pen = static_cast<int32_t>(std::clamp<int64_t>(pen + by, -kMaxPen, kMaxPen));
    };
    // clusterEnd[k] is the pen after the cluster that starts at unit k, and -1 for units that
    // start no cluster.
    std::vector<int32_t> clusterEnd(text.size() + 1, -1);
    for (size_t start = 0; start < text.size();) {
      const int32_t face = unitFace[start];
      size_t end = start + 1;
      while (end < text.size() && unitFace[end] == face) ++end;
      // Each invisible control is a zero-width cluster of its own.
      if (face == -2) {
        for (size_t k = start; k < end; ++k) {
          out->clusterStart[k] = true;
          clusterEnd[k] = pen;
        }
      } else if (face == -1) {
        for (size_t k = start; k < end;) {
          size_t len = 1;
          DecodeAt(text, k, &len);
          out->glyphs.push_back(LaidGlyph{-1, 0, pen, 0});
          advance(out->boxWidth64);
          out->clusterStart[k] = true;
          clusterEnd[k] = pen;
          k += len;
        }
      } else {
        if (faceSlot[face] < 0) {
          faceSlot[face] = static_cast<int32_t>(out->faces.size());
          out->faces.push_back(faces_[face]);
        }
        SizedFace& sf = *faces_[face];
        hb_buffer_t* buf = hb_buffer_create();
        // The whole text is passed as context with only [start, end) shaped, so clusters stay
        // indices into the full text and neighbours inform shaping.
        hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(text.data()),
                            static_cast<int>(text.size()), static_cast<unsigned>(start),
                            static_cast<int>(end - start));
        hb_buffer_guess_segment_properties(buf);
        hb_buffer_set_direction(buf, HB_DIRECTION_LTR);  // the interface languages are all LTR
        hb_shape(sf.hb, buf, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        const int32_t extra = sf.synthBold ? static_cast<int32_t>(sf.boldStrength) : 0;
        for (unsigned g = 0; g < count; ++g) {
          out->glyphs.push_back(
              LaidGlyph{faceSlot[face], info[g].codepoint, pen + pos[g].x_offset, pos[g].y_offset});
          // Synthetic bold adds its strength only to glyphs that advance, so zero-advance marks
          // stay over their base.
          advance(int64_t{pos[g].x_advance} + (pos[g].x_advance > 0 ? extra : 0));
          const uint32_t cl = info[g].cluster;
          if (cl < text.size()) {
            out->clusterStart[cl] = true;
            clusterEnd[cl] = pen;
          }
        }
        hb_buffer_destroy(buf);
      }
      start = end;
    }
    // Units inside a cluster inherit its end: "e" plus U+0301 shaped as one cluster gives both
    // units the pen after that glyph.
    int32_t current = 0;
    for (size_t u = 0; u < text.size(); ++u) {
      if (out->clusterStart[u] && clusterEnd[u] >= 0) current = clusterEnd[u];
      out->unitEnd64[u] = current;
    }
    out->width64 = pen;
  }

  // Glyph offsets are added to x, and HarfBuzz y offsets point up, so they are subtracted from the
  // baseline. The lock is needed because GetGlyph fills the shared glyph caches.
  void Render(const LineLayout& line, int32_t x, int32_t baseline, const Surface& s, const RECT& clip,
              COLORREF colour) override {
    Engine& e = GetEngine();
    std::lock_guard lock(e.mutex);
    for (const LaidGlyph& g : line.glyphs) {
      const int32_t gx = x + Round64(g.x64);
      if (g.face < 0) {
        DrawBox(s, clip, gx, baseline, line, colour);
        continue;
      }
      SizedFace& f = *line.faces[g.face];
      const GlyphImage& img = GetGlyph(e, f, g.glyph);
      const int32_t left = gx + img.left;
      const int32_t top = baseline - Round64(g.y64) - img.top;
      const int32_t x0 = std::max(left, clip.left), x1 = std::min(left + img.width, clip.right);
      const int32_t y0 = std::max(top, clip.top), y1 = std::min(top + img.height, clip.bottom);
      for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = s.Row(y);
        const uint8_t* cov = img.coverage.data() + static_cast<size_t>(y - top) * img.width - left;
        for (int32_t xx = x0; xx < x1; ++xx) BlendPixel(row, s.bitsPerPixel, xx, colour, cov[xx]);
      }
    }
  }

 private:
  bool Covers(int32_t c, uint32_t cp) const {
    return FcCharSetHasChar((*candidates_)[c]->charset, cp) == FcTrue;
  }

  // Each candidate is tried at most once; after a failure it returns null without opening the file
  // again.
  SizedFace* Face(Engine& e, int32_t c) {
    if (!faces_[c] && !failed_.contains(c)) {
      faces_[c] = OpenSizedFace(e, *(*candidates_)[c], x_, y_, mono_);
      if (!faces_[c]) failed_.insert({c, true});
    }
    return faces_[c].get();
  }

  // For a 16 px em: max(4, 9) = 9 px, which is 576 in 26.6.
  int32_t BoxAdvance64() const { return std::max<int32_t>(4, metrics_.emPixels * 6 / 10) * 64; }

  // A one-pixel outline inset 1 px on the left within the box advance; at 9 px the box is 7 px
  // wide.
  void DrawBox(const Surface& s, const RECT& clip, int32_t gx, int32_t baseline, const LineLayout& line,
               COLORREF colour) {
    const int32_t w = (line.boxWidth64 >> 6) - 2;
    const RECT box{gx + 1, baseline - line.boxHeight, gx + 1 + w, baseline};
    FillSurface(s, RECT{box.left, box.top, box.right, box.top + 1}, clip, colour);
    FillSurface(s, RECT{box.left, box.bottom - 1, box.right, box.bottom}, clip, colour);
    FillSurface(s, RECT{box.left, box.top, box.left + 1, box.bottom}, clip, colour);
    FillSurface(s, RECT{box.right - 1, box.top, box.right, box.bottom}, clip, colour);
  }

  std::shared_ptr<CandidateList> candidates_;
  std::vector<std::shared_ptr<SizedFace>> faces_;
  std::map<int32_t, bool> failed_;
  FT_UInt x_, y_;
  bool mono_;
  Metrics metrics_;
};

// Em size in pixels from the requested height: negative = character (em)
// height, positive = cell height (ascent + descent), 0 = the default.
FT_UInt EmFromHeight(Engine& e, const Candidate* primary, int32_t height) {
  // -12 gives an em of 12 px, and 0 gives 16 px. Positive cell heights are scaled by em / cell
  // from the first face: 20 with upem 2048 and cell 2400 gives 17. Results are capped at 2048.
  if (height < 0) return static_cast<FT_UInt>(std::min<int64_t>(-static_cast<int64_t>(height), 2048));
  if (height == 0) return 16;
  if (!primary || !e.library) return static_cast<FT_UInt>(std::min(height, 2048));
  FT_Face f = nullptr;
  if (FT_New_Face(e.library, primary->file.c_str(), primary->index, &f) != 0) {
    return static_cast<FT_UInt>(std::min(height, 2048));
  }
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  double cell = static_cast<double>(f->ascender) - f->descender;
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
    cell = static_cast<double>(os2->usWinAscent) + os2->usWinDescent;
  const double upem = f->units_per_EM ? f->units_per_EM : cell;
  FT_Done_Face(f);
  const long em = cell > 0 ? std::lround(height * upem / cell) : height;
  return static_cast<FT_UInt>(std::clamp<long>(em, 1, 2048));
}

// Sizes the em horizontally so the font's average character width equals the requested width:
// width 8, upem 1000 and average 500 give 16 px. A width <= 0 keeps the em, so glyphs scale
// evenly.
FT_UInt WidthPixels(Engine& e, const Candidate* primary, FT_UInt em, int32_t width) {
  if (width <= 0 || !primary || !e.library) return em;
  FT_Face f = nullptr;
  if (FT_New_Face(e.library, primary->file.c_str(), primary->index, &f) != 0) return em;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  const double upem = f->units_per_EM ? f->units_per_EM : 1000;
  const double avgUnits = os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;
  FT_Done_Face(f);
  const long x = std::lround(em * width * upem / (avgUnits * em));
  return static_cast<FT_UInt>(std::clamp<long>(x, 1, 2048));
}

}  // namespace

// The face name is cut at its first NUL, an empty name becomes "sans-serif", and weight <= 0
// becomes 400. Fonts are cached under family, weight, slant, mono, language and pixel size, and
// the whole lookup runs under the engine lock.
std::shared_ptr<ResolvedFont> ResolveFont(const LOGFONT& lf) {
  Engine& e = GetEngine();
  std::lock_guard lock(e.mutex);
  std::u16string face16;
  for (char16_t c : lf.lfFaceName) {
    if (!c) break;
    face16.push_back(c);
  }
  std::string family = Utf16ToUtf8(face16);
  if (family.empty()) family = "sans-serif";
  const int weight = lf.lfWeight <= 0 ? 400 : std::clamp<int>(lf.lfWeight, 1, 1000);
  const bool italic = lf.lfItalic != 0;
  // Only NONANTIALIASED_QUALITY turns on 1-bit rendering.
  const bool mono = lf.lfQuality == NONANTIALIASED_QUALITY;
  const char* lang = LangOfCharset(lf.lfCharSet);
  auto candidates = FindCandidates(e, family, weight, italic, lang);
  const Candidate* primary = candidates->empty() ? nullptr : candidates->front().get();
  const FT_UInt em = EmFromHeight(e, primary, lf.lfHeight);
  const FT_UInt xPixels = WidthPixels(e, primary, em, lf.lfWidth);

  const std::string key = family + '\x1f' + std::to_string(weight) + (italic ? "i" : "r") + (mono ? "m" : "") +
                          (lang ? lang : "") + '\x1f' + std::to_string(xPixels) + 'x' + std::to_string(em);
  if (auto it = e.resolved.find(key); it != e.resolved.end()) return it->second;
  if (e.resolved.size() >= kMaxResolvedFonts) {
    std::erase_if(e.resolved, [](const auto& kv) { return kv.second.use_count() == 1; });
  }
  auto font = std::make_shared<FontImpl>(candidates, xPixels, em, mono);
  font->ComputeMetrics(e);
  e.resolved.emplace(key, font);
  return font;
}

// Fills with the colour at full strength, clipped to clip; an empty intersection fills nothing.
void FillSurface(const Surface& s, const RECT& rect, const RECT& clip, COLORREF colour) {
  const int32_t l = std::max(rect.left, clip.left), r = std::min(rect.right, clip.right);
  const int32_t t = std::max(rect.top, clip.top), b = std::min(rect.bottom, clip.bottom);
  for (int32_t y = t; y < b; ++y) {
    uint8_t* row = s.Row(y);
    for (int32_t x = l; x < r; ++x) BlendPixel(row, s.bitsPerPixel, x, colour, 255);
  }
}

uint64_t GlyphsRasterised() {
  Engine& e = GetEngine();
  std::lock_guard lock(e.mutex);
  return e.rasterised;
}

// Empties the glyph caches of the faces the engine still holds; evicted faces kept alive by
// layouts keep their caches.
void ClearGlyphCache() {
  Engine& e = GetEngine();
  std::lock_guard lock(e.mutex);
  for (auto& [key, face] : e.sizedFaces) face->glyphs.clear();
}

}  // namespace platform::text

// fontconfig keeps a few blocks of its parsed configuration unreachable for the
// life of the process, and so do GLib's type system and librsvg in the skin
// tool; the sanitizer build should not report them as ours.
#if defined(__SANITIZE_ADDRESS__)
#define KELO_LSAN_SUPPRESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELO_LSAN_SUPPRESS 1
#endif
#endif
#ifdef KELO_LSAN_SUPPRESS
// LeakSanitizer reads this hook for its suppressions, one pattern per line; each names a library
// whose allocations are not reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:librsvg-2.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libcairo.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libpango-1.0.so\n";
}
#endif
