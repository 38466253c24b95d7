// The pipeline's run: read and check the sources, render every bitmap, and
// (for a build) write the program directory and read it back with the
// engine's own readers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "KeloFile.h"
#include "KeloInit.h"
#include "KeloXmlDoc.h"
#include "inner/BmpFile.h"
#include "inner/TqConfDoc.h"
#include "inner/TqLog.h"
#include "inner/TqPackedFile.h"
#include "platform/os/atomic_file.h"
#include "platform/os/error.h"
#include "core/clock_format.h"
#include "platform/os/text.h"
#include "tools/skin/raster.h"
#include "tools/skin/screens.h"
#include "tools/skin/skin.h"
#include "tools/skin/sources.h"

namespace skin {

namespace {

// One glyph of the icon font, looked up by name in Plan::codepoints, drawn size pixels high at (x,
// y) in a palette colour.
struct IconSpec {
  std::string name;
  int size = 24, x = 0, y = 0;
  std::string colour;
};

// One art element from the manifest. When levels is set, one bitmap is rendered for each level
// from..to, and "{on:K}" tokens in the SVG pick the on or off colour for that level.
struct ArtSpec {
  std::string id, svg, where;
  int w = 0, h = 0;
  bool alpha = true;
  std::optional<Rgb> key;  // opaque, with this colour drawn as transparent
  bool levels = false;
  int from = 0, to = 0;
  std::string on, off;
  std::vector<IconSpec> icons;
};

// A caption bitmap made once per language. The text is fitted into the box tx, ty, tw, th, which
// lies inside the w by h face.
struct CaptionSpec {
  std::string bitmap, textId, where;
  int w = 0, h = 0, minPx = 12, lines = 1;
  std::string font, colour, behind, face;
  int tx = 0, ty = 0, tw = 0, th = 0;  // text box inside the face
  Align align = Align::kCenter;
};

// The language tiles: for each language, a flag image and its name are laid over a normal and a
// marked tile.
struct FlagSpec {
  int w = 0, h = 0, fx = 0, fy = 0, fw = 0, fh = 0, tx = 0, ty = 0, tw = 0, th = 0, minPx = 10;
  std::string font, normal, marked, colour, markedColour, behind, markedBehind, outline, dir, textId, where;
};

// Without attributes, a mask set has 11 frames of 8-pixel blocks shuffled with seed 1.
struct MaskSpec {
  std::string path, where;
  int frames = 11, block = 8;
  uint32_t seed = 1;
};

// What the manifest asks the run to make. Sections absent from the manifest keep these defaults,
// such as a 480 by 272 screen at 16 bits.
struct Plan {
  int width = 480, height = 272, bitsPixel = 16;
  std::u16string iconFace;
  std::map<std::string, char32_t> codepoints;
  std::vector<ArtSpec> art;
  std::vector<CaptionSpec> captions;
  std::optional<FlagSpec> flags;
  std::vector<MaskSpec> masks;
  Classes classes;
};

// Output of a run, in memory.
struct Output {
  // Items of the Wnd.pack, res.pack and night packs.
  std::vector<TqPackWriterItem> wnd, res, night;
  std::map<std::string, std::string> loose;  // relative path -> bytes
};

// Splits on whitespace into a set, so duplicates collapse: "a  b a" gives {a, b}.
std::set<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::set<std::string> out;
  std::string w;
  while (in >> w) out.insert(w);
  return out;
}

// Any value other than "left" or "right", misspellings included, means centred.
Align ParseAlign(const std::string& s) {
  if (s == "left") return Align::kLeft;
  if (s == "right") return Align::kRight;
  return Align::kCenter;
}

void ReadCodepoints(const fs::path& file, Plan* plan, Report* report) {
  std::string text;
  if (!ReadFileBytes(file, &text)) {
    report->errors.push_back("skin.xml: cannot read the icon code points " + file.string());
    return;
  }
  // Lines of the form:  "name": e88a,
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Each line needs a quoted name followed by a colon; other lines are skipped.
    const size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1), colon = line.find(':', q2);
    if (q1 == std::string::npos || q2 == std::string::npos || colon == std::string::npos) continue;
    // strtoul skips the space after the colon, reads hex and stops at the comma, so '"home":
    // e88a,' maps home to 0xE88A. A zero or unparsable value is dropped, and a name that repeats
    // keeps its last value.
    const char32_t cp = static_cast<char32_t>(std::strtoul(line.c_str() + colon + 1, nullptr, 16));
    if (cp) plan->codepoints[line.substr(q1 + 1, q2 - q1 - 1)] = cp;
  }
}

// Each manifest section is optional. Bad numbers are reported through IntAttr and reading goes on,
// so one run can report every manifest error.
void ReadPlan(const Sources& s, Plan* plan, Report* report) {
  const XmlSource& m = s.manifest;
  const CKeloXmlElem* root = m.Root();
  if (const CKeloXmlElem* e = root->GetChildByName(u"screen")) {
    plan->width = IntAttr(m, e, "width", report, 480);
    plan->height = IntAttr(m, e, "height", report, 272);
    plan->bitsPixel = IntAttr(m, e, "bitspixel", report, 16);
  }
  if (const CKeloXmlElem* e = root->GetChildByName(u"classes")) {
    plan->classes.dialogs = Words(Attr(e, "dialogs"));
    plan->classes.layers = Words(Attr(e, "layers"));
    plan->classes.buttons = Words(Attr(e, "buttons"));
    plan->classes.animations = Words(Attr(e, "animations"));
  }
  if (const CKeloXmlElem* e = root->GetChildByName(u"icons")) {
    plan->iconFace = platform::Utf8ToUtf16(Attr(e, "face"));
    ReadCodepoints(Attr(e, "codepoints"), plan, report);
  }
  if (const CKeloXmlElem* art = root->GetChildByName(u"art")) {
    for (CKeloXmlElem* e = art->GetFirstChild(); e; e = e->GetNextSibling()) {
      ArtSpec a;
      a.where = m.Where(e);
      a.id = Attr(e, "id");
      a.svg = Attr(e, "svg");
      a.w = IntAttr(m, e, "w", report);
      a.h = IntAttr(m, e, "h", report);
      a.alpha = Attr(e, "alpha", "true") == "true";
      // A key colour is read as hex and always turns alpha off, whatever the alpha attribute says.
      if (HasAttr(e, "key")) {
        a.key = static_cast<Rgb>(std::strtoul(Attr(e, "key").c_str(), nullptr, 16));
        a.alpha = false;
      }
      if (HasAttr(e, "from")) {
        a.levels = true;
        a.from = IntAttr(m, e, "from", report);
        a.to = IntAttr(m, e, "to", report);
        a.on = Attr(e, "on");
        a.off = Attr(e, "off");
      }
      // Every child of an art element is read as an icon, whatever its tag.
      for (CKeloXmlElem* i = e->GetFirstChild(); i; i = i->GetNextSibling()) {
        IconSpec icon;
        icon.name = Attr(i, "name");
        icon.size = IntAttr(m, i, "size", report, 24);
        icon.x = IntAttr(m, i, "x", report);
        icon.y = IntAttr(m, i, "y", report);
        icon.colour = Attr(i, "color");
        a.icons.push_back(icon);
      }
      plan->art.push_back(a);
    }
  }
  if (const CKeloXmlElem* caps = root->GetChildByName(u"captions")) {
    // A caption's min falls back to the captions element's min, then to 12.
    const int defaultMin = HasAttr(caps, "min") ? IntAttr(m, caps, "min", report) : 12;
    for (CKeloXmlElem* e = caps->GetFirstChild(); e; e = e->GetNextSibling()) {
      CaptionSpec c;
      c.where = m.Where(e);
      c.bitmap = Attr(e, "bitmap");
      c.textId = Attr(e, "text");
      c.w = IntAttr(m, e, "w", report);
      c.h = IntAttr(m, e, "h", report);
      c.minPx = HasAttr(e, "min") ? IntAttr(m, e, "min", report) : defaultMin;
      c.lines = HasAttr(e, "lines") ? IntAttr(m, e, "lines", report) : 1;
      c.font = Attr(e, "font");
      c.colour = Attr(e, "color");
      c.behind = Attr(e, "behind");
      c.face = Attr(e, "face");
      c.align = ParseAlign(Attr(e, "align", "center"));
      c.tx = HasAttr(e, "text-x") ? IntAttr(m, e, "text-x", report) : 0;
      c.ty = HasAttr(e, "text-y") ? IntAttr(m, e, "text-y", report) : 0;
      // Without a text box, the text fills the whole bitmap.
      c.tw = HasAttr(e, "text-w") ? IntAttr(m, e, "text-w", report) : c.w;
      c.th = HasAttr(e, "text-h") ? IntAttr(m, e, "text-h", report) : c.h;
      plan->captions.push_back(c);
    }
  }
  if (const CKeloXmlElem* e = root->GetChildByName(u"flags")) {
    FlagSpec f;
    f.where = m.Where(e);
    f.w = IntAttr(m, e, "w", report);
    f.h = IntAttr(m, e, "h", report);
    f.fx = IntAttr(m, e, "flag-x", report);
    f.fy = IntAttr(m, e, "flag-y", report);
    f.fw = IntAttr(m, e, "flag-w", report);
    f.fh = IntAttr(m, e, "flag-h", report);
    f.tx = IntAttr(m, e, "text-x", report);
    f.ty = IntAttr(m, e, "text-y", report);
    f.tw = IntAttr(m, e, "text-w", report);
    f.th = IntAttr(m, e, "text-h", report);
    f.minPx = IntAttr(m, e, "min", report, 10);
    f.font = Attr(e, "font");
    f.normal = Attr(e, "normal");
    f.marked = Attr(e, "marked");
    f.colour = Attr(e, "color");
    f.markedColour = Attr(e, "marked-color");
    f.behind = Attr(e, "behind");
    f.markedBehind = Attr(e, "marked-behind");
    f.outline = Attr(e, "outline");
    f.dir = Attr(e, "dir");
    f.textId = Attr(e, "text");
    plan->flags = f;
  }
  if (const CKeloXmlElem* masks = root->GetChildByName(u"masks")) {
    for (CKeloXmlElem* e = masks->GetFirstChild(); e; e = e->GetNextSibling()) {
      MaskSpec mk;
      mk.where = m.Where(e);
      mk.path = Attr(e, "path");
      mk.frames = IntAttr(m, e, "frames", report, 11);
      mk.block = IntAttr(m, e, "block", report, 8);
      mk.seed = static_cast<uint32_t>(IntAttr(m, e, "seed", report, 1));
      plan->masks.push_back(mk);
    }
  }
}

std::string ArtFileName(const ArtSpec& a, int level) {
  // The alpha flag picks the suffix; levelled art passes its id as a pattern for FormatNumber to
  // fill with the level. Non-levelled alpha art "menu/back" gives "menu/back.565a.conf".
  return (a.levels ? FormatNumber(a.id, level) : a.id) + (a.alpha ? ".565a.conf" : ".565.conf");
}

// Computes the names of every bitmap and mask before anything is rendered, so the checks can run
// first. The names must match those passed to AddBitmap and written by RenderMasks, or required
// bitmaps are wrongly reported as not made.
Provided WhatIsMade(const Sources& s, const Plan& plan) {
  Provided p;
  for (const ArtSpec& a : plan.art)
    for (int n = a.levels ? a.from : 0; n <= (a.levels ? a.to : 0); ++n) p.bitmaps.insert(NormaliseId(ArtFileName(a, n)));
  for (const CaptionSpec& c : plan.captions)
    for (const Language& l : s.languages) p.bitmaps.insert(NormaliseId(FormatNumber(c.bitmap + "%02d", l.number) + ".565a.conf"));
  if (plan.flags)
    for (const Language& l : s.languages) {
      p.bitmaps.insert(NormaliseId(l.bitmap + ".565a.conf"));
      p.bitmaps.insert(NormaliseId(l.bitmap + "_p.565a.conf"));
    }
  for (const MaskSpec& mk : plan.masks) p.masks.insert(NormaliseId(mk.path));
  return p;
}

// Substitutes "{colour}" with "#RRGGBB" from the palette, "{on:K}" with the on
// colour when K <= level, else the off colour, and "{w}", "{h}", "{w-N}",
// "{h-N}" with the picture's size, so one drawing serves every size of a frame.
bool ExpandSvg(const std::string& svg, const Palette& palette, int level, const std::string& on,
               const std::string& off, int w, int h, std::string* out, std::string* error) {
  out->clear();
  size_t i = 0;
  while (i < svg.size()) {
    const size_t open = svg.find('{', i);
    if (open == std::string::npos) {
      out->append(svg, i, std::string::npos);
      break;
    }
    const size_t close = svg.find('}', open);
    if (close == std::string::npos) {
      *error = "unclosed {";
      return false;
    }
    out->append(svg, i, open - i);
    std::string token = svg.substr(open + 1, close - open - 1);
    // Size tokens: with w = 40, "{w}" gives 40 and "{w-6}" gives 34. A token such as "{width}"
    // does not match here and is looked up as a colour name.
    if (!token.empty() && (token[0] == 'w' || token[0] == 'h') && (token.size() == 1 || token[1] == '-')) {
      const int size = token[0] == 'w' ? w : h;
      out->append(std::to_string(token.size() == 1 ? size : size - std::atoi(token.c_str() + 2)));
      i = close + 1;
      continue;
    }
    // At level 2, "{on:3}" becomes the off colour name, which is then resolved through the palette
    // like any other name.
    if (token.rfind("on:", 0) == 0) token = std::atoi(token.c_str() + 3) <= level ? on : off;
    auto colour = palette.Find(token);
    if (!colour) {
      *error = "colour " + token + " is not in color/kelo.color";
      return false;
    }
    char hex[8];
    // The palette value is written as six hex digits; hex holds '#', six digits and the
    // terminator.
    std::snprintf(hex, sizeof hex, "#%06X", *colour);
    out->append(hex);
    i = close + 1;
  }
  return true;
}

void AddBitmap(Output* out, const std::string& id, const Image& img, bool alpha,
               std::optional<Rgb> key = std::nullopt) {
  // "dir/name.565a.conf" -> conf, "dir/name.bmp" and for alpha "dir/name.alpha".
  const size_t dot = id.find(".565");
  // "ui/btn.565a.conf" gives stem "ui/btn" and base "btn". The conf names its bitmap by base only,
  // since it sits in the same folder.
  const std::string stem = id.substr(0, dot);
  const size_t slash = stem.rfind('/');
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  EngineBitmap eb = EncodeBitmap(img, alpha);
  std::string conf = "src=" + base + ".bmp\r\n";
  if (alpha) conf += "pa=true\r\n";
  if (key) {
    char tc[16];
    // The key colour the engine treats as transparent, in the same six-hex form as the SVG
    // colours.
    std::snprintf(tc, sizeof tc, "tc=%06X\r\n", *key);
    conf += tc;
  }
  const std::string confBytes = Utf16File(conf);
  // Each item goes into res.pack under "bitmap/": the conf, the .bmp and, for alpha, the .alpha
  // plane.
  auto add = [&](const std::string& name, const uint8_t* data, size_t size) {
    TqPackWriterItem item;
    item.name = platform::Utf8ToUtf16("bitmap/" + name);
    item.data.assign(data, data + size);
    out->res.push_back(std::move(item));
  };
  add(id, reinterpret_cast<const uint8_t*>(confBytes.data()), confBytes.size());
  add(stem + ".bmp", eb.bmp.data(), eb.bmp.size());
  if (alpha) add(stem + ".alpha", eb.alpha.data(), eb.alpha.size());
}

// Returns null after recording an error; callers then skip text drawing but still render what they
// can.
const FontConf* FontOf(const Sources& s, const std::string& id, const std::string& where, Report* report) {
  auto it = s.fonts.find(id);
  if (it == s.fonts.end()) {
    report->errors.push_back(where + ": font " + id + " does not exist");
    return nullptr;
  }
  return &it->second;
}

// An unknown colour records an error and gives black, so rendering continues while the run is
// still marked failed.
Rgb ColourOf(const Sources& s, const std::string& name, const std::string& where, Report* report) {
  auto c = s.palette.Resolve(name);
  if (!c) report->errors.push_back(where + ": colour " + name + " is not in color/kelo.color");
  return c.value_or(0);
}

void NoteContrast(const Sources& s, const std::string& fg, const std::string& bg, const std::string& at,
                  const std::string& where, Report* report) {
  auto f = s.palette.Resolve(fg), b = s.palette.Resolve(bg);
  if (!f || !b) {
    report->errors.push_back(where + ": text needs a colour and the colour behind it");
    return;
  }
  const double c = Contrast(*f, *b);
  // Zero means no contrast noted yet. The lowest ratio of the run is kept with the place it came
  // from, so the report can name the worst pair.
  if (report->lowestContrast == 0 || c < report->lowestContrast) {
    report->lowestContrast = c;
    report->lowestContrastAt = at;
  }
  // Each pair below 4.5 is an error of its own, besides updating the lowest.
  if (c < 4.5) report->errors.push_back(where + ": text contrast " + std::to_string(c) + " is below 4.5");
}

// How a caption broken at its own break points was set: ': "Karten-" / "aktualisierung"'.
std::string SetAs(const FittedText& fit) {
  // An empty set adds nothing, so the note ends after the line count.
  if (fit.set.empty()) return {};
  std::string out = ": \"";
  for (char c : platform::Utf16ToUtf8(fit.set)) out += c == '\n' ? std::string("\" / \"") : std::string(1, c);
  return out + "\"";
}

void NoteCaptionSize(int px, const std::string& at, Report* report) {
  // As with contrast, zero means unset, and the smallest size seen wins.
  if (report->smallestCaptionPx == 0 || px < report->smallestCaptionPx) {
    report->smallestCaptionPx = px;
    report->smallestCaptionAt = at;
  }
}

bool LoadSvgFile(const Sources& s, const std::string& rel, const std::string& where, std::string* text,
                 Report* report) {
  // SVG paths in the manifest are relative to the source root.
  if (!ReadFileBytes(s.root / rel, text)) {
    report->errors.push_back(where + ": cannot read " + rel);
    return false;
  }
  return true;
}

void RenderArt(const Sources& s, const Plan& plan, Output* out, Report* report) {
  for (const ArtSpec& a : plan.art) {
    std::string svg;
    // An unreadable SVG skips the whole element; its error is already recorded.
    if (!a.svg.empty() && !LoadSvgFile(s, a.svg, a.where, &svg, report)) continue;
    for (int level = a.levels ? a.from : 0; level <= (a.levels ? a.to : 0); ++level) {
      Image img(a.w, a.h);
      // A keyed bitmap can be stretched, which one with alpha cannot: what is
      // not drawn keeps the key colour and stays transparent.
      if (a.key) Fill(img, *a.key);
      if (!a.svg.empty()) {
        std::string expanded, error;
        Image drawn;
        if (!ExpandSvg(svg, s.palette, level, a.on, a.off, a.w, a.h, &expanded, &error) ||
            !RenderSvg(expanded, a.w, a.h, &drawn, &error)) {
          report->errors.push_back(a.where + ": " + a.svg + ": " + error);
          // break rather than continue: the remaining levels use the same SVG and would fail the
          // same way, and no bitmap is added for this element's failed levels.
          break;
        }
        Over(img, drawn, 0, 0);
      }
      for (const IconSpec& icon : a.icons) {
        auto cp = plan.codepoints.find(icon.name);
        if (cp == plan.codepoints.end()) {
          report->errors.push_back(a.where + ": icon " + icon.name + " is not in the icon set");
          // A missing or undrawable icon is reported, but the bitmap is still written without it.
          continue;
        }
        auto mask = IconMask(cp->second, plan.iconFace, icon.size);
        if (!mask) {
          report->errors.push_back(a.where + ": icon " + icon.name + " cannot be drawn (is the icon font installed?)");
          continue;
        }
        PaintMask(img, *mask, icon.x, icon.y, ColourOf(s, icon.colour, a.where, report));
      }
      AddBitmap(out, ArtFileName(a, level), img, a.alpha, a.key);
    }
  }
}

// Contrast and the face are checked even when the font is missing, so one run reports all of these
// before the font check stops text drawing.
void RenderCaptions(const Sources& s, const Plan& plan, Output* out, Report* report) {
  for (const CaptionSpec& c : plan.captions) {
    const FontConf* font = FontOf(s, c.font, c.where, report);
    const Rgb colour = ColourOf(s, c.colour, c.where, report);
    NoteContrast(s, c.colour, c.behind, c.bitmap, c.where, report);
    std::string faceSvg;
    Image face(c.w, c.h);
    if (!c.face.empty()) {
      std::string error;
      if (!LoadSvgFile(s, c.face, c.where, &faceSvg, report)) continue;
      std::string expanded;
      if (!ExpandSvg(faceSvg, s.palette, 0, {}, {}, c.w, c.h, &expanded, &error) || !RenderSvg(expanded, c.w, c.h, &face, &error)) {
        report->errors.push_back(c.where + ": " + c.face + ": " + error);
        continue;
      }
    }
    if (!font) continue;
    for (const Language& lang : s.languages) {
      const std::string* text = s.captions.Find(c.textId, lang.code);
      if (!text) continue;  // reported by the table check
      // The magnitude of the font's height is used as the pixel size, with the language's charset.
      TextStyle style{font->face, std::abs(font->height), font->weight, font->italic, lang.charset};
      // FitText shrinks the text down to at most minPx and wraps up to c.lines lines to fit tw by
      // th; it gives nothing when even that fails.
      auto fit = FitText(platform::Utf8ToUtf16(*text), style, c.minPx, c.tw, c.th, c.align, c.lines);
      if (!fit) {
        report->errors.push_back(c.where + ": caption " + c.textId + " in " + lang.code + " (\"" + *text +
                                 "\") does not fit " + std::to_string(c.tw) + " x " + std::to_string(c.th) +
                                 " even at " + std::to_string(c.minPx) + " px");
        continue;
      }
      if (fit->lines > 1 && fit->set.empty()) {
        // Broken between any two characters, a line may start with a closing
        // mark or end one short word early; the table says where instead.
        report->errors.push_back(c.where + ": caption " + c.textId + " in " + lang.code + " (\"" + *text +
                                 "\") would break between characters: mark where it may break with \\|");
        continue;
      }
      NoteCaptionSize(fit->px, c.textId + " (" + c.bitmap + "), " + lang.code, report);
      if (fit->px < style.px || fit->lines > 1)
        report->notes.push_back(c.bitmap + " in " + lang.code + ": " + std::to_string(fit->px) + " px of " +
                                std::to_string(style.px) + ", " + std::to_string(fit->lines) + " line(s)" + SetAs(*fit));
      // Each language starts from a fresh copy of the face, so text never piles up from one
      // language to the next.
      Image img = face;
      PaintMask(img, fit->mask, c.tx, c.ty, colour);
      AddBitmap(out, FormatNumber(c.bitmap + "%02d", lang.number) + ".565a.conf", img, true);
      ++report->captionBitmaps;
    }
  }
}

// A flag with rounded corners and a hairline, as its own image.
Image FlagImage(const Image& flag, Rgb outline) {
  Image out = flag;
  const int r = 3;
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      // Distance outside the rounded rectangle decides the corner's coverage.
      const int cx = x < r ? r : (x >= out.w - r ? out.w - r - 1 : x);
      const int cy = y < r ? r : (y >= out.h - r ? out.h - r - 1 : y);
      const double d = std::hypot(x - cx, y - cy);
      const double cover = std::clamp(r + 0.5 - d, 0.0, 1.0);
      uint8_t* p = out.At(x, y);
      // The outermost rows and columns and the rim of each corner count as edge.
      const bool edge = d > r - 1.0 || x == 0 || y == 0 || x == out.w - 1 || y == out.h - 1;
      if (edge) {
        // The hairline keeps white flags apart from a light tile.
        const uint8_t line[4] = {static_cast<uint8_t>(outline >> 16), static_cast<uint8_t>(outline >> 8),
                                 static_cast<uint8_t>(outline), 255};
        // Two thirds outline and one third flag, on all four channels, with 255 for alpha.
        for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>((p[c] + line[c] * 2) / 3);
      }
      // All four channels, alpha included, are scaled by the coverage, so the cut corners fade
      // out.
      for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(std::lround(p[c] * cover));
    }
  return out;
}

void RenderFlags(const Sources& s, const Plan& plan, Output* out, Report* report) {
  if (!plan.flags) return;
  const FlagSpec& f = *plan.flags;
  const FontConf* font = FontOf(s, f.font, f.where, report);
  NoteContrast(s, f.colour, f.behind, "language name on a flag tile", f.where, report);
  NoteContrast(s, f.markedColour, f.markedBehind, "language name on a marked flag tile", f.where, report);
  Image tiles[2];
  const std::string* files[2] = {&f.normal, &f.marked};
  // Both tile faces are rendered once and shared by every language; if either fails, no flag tile
  // is made at all.
  for (int i = 0; i < 2; ++i) {
    std::string svg, expanded, error;
    if (!LoadSvgFile(s, *files[i], f.where, &svg, report)) return;
    if (!ExpandSvg(svg, s.palette, 0, {}, {}, f.w, f.h, &expanded, &error) || !RenderSvg(expanded, f.w, f.h, &tiles[i], &error)) {
      report->errors.push_back(f.where + ": " + *files[i] + ": " + error);
      return;
    }
  }
  const Rgb outline = ColourOf(s, f.outline, f.where, report);
  const Rgb colours[2] = {ColourOf(s, f.colour, f.where, report), ColourOf(s, f.markedColour, f.where, report)};
  for (const Language& lang : s.languages) {
    std::string svg, error;
    Image flag;
    const std::string path = f.dir + "/" + lang.flag + ".svg";
    if (!ReadFileBytes(path, &svg) || !RenderSvg(svg, f.fw, f.fh, &flag, &error)) {
      report->errors.push_back(f.where + ": flag " + path + " of " + lang.code + " cannot be drawn " + error);
      continue;
    }
    const std::string* name = s.captions.Find(f.textId, lang.code);
    // A missing name is reported by the table check and a missing font by FontOf, so both are
    // skipped silently here.
    if (!name || !font) continue;
    TextStyle style{font->face, std::abs(font->height), font->weight, font->italic, lang.charset};
    // Language names are always centred on up to two lines.
    auto fit = FitText(platform::Utf8ToUtf16(*name), style, f.minPx, f.tw, f.th, Align::kCenter, 2);
    if (!fit) {
      report->errors.push_back(f.where + ": language name " + f.textId + " in " + lang.code + " (\"" + *name +
                               "\") does not fit its flag tile");
      continue;
    }
    NoteCaptionSize(fit->px, f.textId + " (flag tile), " + lang.code, report);
    if (fit->px < style.px || fit->lines > 1)
      report->notes.push_back("flag tile of " + lang.code + ": " + std::to_string(fit->px) + " px of " +
                              std::to_string(style.px) + ", " + std::to_string(fit->lines) + " line(s)" + SetAs(*fit));
    // The rounded flag is made once per language and laid on both the normal and the marked tile.
    const Image rounded = FlagImage(flag, outline);
    for (int marked = 0; marked < 2; ++marked) {
      Image img = tiles[marked];
      Over(img, rounded, f.fx, f.fy);
      PaintMask(img, fit->mask, f.tx, f.ty, colours[marked]);
      // "_p" marks the marked tile, matching the names WhatIsMade lists.
      AddBitmap(out, lang.bitmap + (marked ? "_p" : "") + ".565a.conf", img, true);
    }
  }
}

// Masks of the random window animation: the screen in blocks that each turn
// to the new picture at one frame, in a fixed shuffled order.
void RenderMasks(const Plan& plan, Output* out) {
  // At 16 bits a row is padded to an even width: 481 gives 482.
  const int rowBytes = plan.bitsPixel == 16 ? (plan.width + 1) & ~1 : plan.width;
  for (const MaskSpec& mk : plan.masks) {
    // Block counts round up: 480 by 272 with 8-pixel blocks gives 60 by 34, which is 2040 blocks.
    const int bw = (plan.width + mk.block - 1) / mk.block, bh = (plan.height + mk.block - 1) / mk.block;
    std::vector<int> order(static_cast<size_t>(bw) * bh);
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    uint32_t state = mk.seed;
    for (size_t i = order.size(); i > 1; --i) {
      // A fixed linear congruential generator drives a Fisher-Yates shuffle, so one seed always
      // gives the same order and rebuilds give the same masks.
      state = state * 1664525u + 1013904223u;
      std::swap(order[i - 1], order[(state >> 8) % i]);
    }
    std::vector<int> frameOf(order.size());
    for (size_t rank = 0; rank < order.size(); ++rank)
      frameOf[order[rank]] = static_cast<int>(rank * (mk.frames + 1) / order.size());
    // Masks are cumulative: mask k holds every block whose frame is k or lower.
    for (int k = 0; k < mk.frames; ++k) {
      TqPackWriterItem item;
      item.name = platform::Utf8ToUtf16(FormatNumber(mk.path + "_%02d", k));
      item.data.assign(static_cast<size_t>(rowBytes) * plan.height, 0);
      // Rows bottom-up like the bitmaps they mask.
      for (int y = 0; y < plan.height; ++y)
        for (int x = 0; x < plan.width; ++x)
          if (frameOf[static_cast<size_t>(y / mk.block) * bw + x / mk.block] <= k)
            item.data[static_cast<size_t>(plan.height - 1 - y) * rowBytes + x] = 1;
      out->wnd.push_back(std::move(item));
    }
  }
}

// Every text ID must have a text in every language; the error names the line of captions.txt where
// the ID appears.
void CheckTable(const Sources& s, Report* report) {
  for (const std::string& id : s.captions.order)
    for (const Language& l : s.languages)
      if (!s.captions.Find(id, l.code))
        report->errors.push_back("captions.txt:" + std::to_string(s.captions.line.at(id)) + ": text ID " + id +
                                 " has no " + l.code + " text (language " + std::to_string(l.number) + ")");
}

// The bitmaps and texts the launcher's code asks for by name.
void CheckRequired(const Sources& s, const Provided& provided, Report* report) {
  const CKeloXmlElem* req = s.manifest.Root()->GetChildByName(u"require");
  if (!req) return;
  for (CKeloXmlElem* e = req->GetFirstChild(); e; e = e->GetNextSibling()) {
    const std::string kind = TagName(e), id = Attr(e, "id");
    std::vector<int> numbers;
    // each="language" checks one name per language number, from/to checks a range, and otherwise
    // the ID is checked once with 0.
    if (Attr(e, "each") == "language") {
      for (const Language& l : s.languages) numbers.push_back(l.number);
    } else if (HasAttr(e, "from")) {
      for (int n = IntAttr(s.manifest, e, "from", report); n <= IntAttr(s.manifest, e, "to", report); ++n)
        numbers.push_back(n);
    } else {
      numbers.push_back(0);
    }
    for (int n : numbers) {
      const std::string name = FormatNumber(id, n);
      // Bitmaps are compared by normalised name, while strings need an exact text ID.
      if (kind == "bitmap" && !provided.bitmaps.count(NormaliseId(name)))
        report->errors.push_back(s.manifest.Where(e) + ": bitmap " + name + " is not made");
      if (kind == "string" && !s.captions.text.count(name))
        report->errors.push_back(s.manifest.Where(e) + ": text ID " + name + " is not in captions.txt");
    }
  }
}

// The clock the code writes by each language's pattern (<clock format= am= pm=
// style=>): the widest times of the day must fit the style's box.
void CheckClockFit(const Sources& s, const ScreenSet& screens, const CKeloXmlElem* e, Report* report,
                   bool contrastOnly) {
  const std::string ref = Attr(e, "style");
  const StyleInfo* st = screens.FindStyle(ref);
  auto font = st ? s.fonts.find(st->font) : s.fonts.end();
  // The style's draw rectangle width, when it has one, is the box the clock must fit.
  const int boxW = st ? (st->hasDrawRect ? st->dw : st->w) : 0;
  if (!st || font == s.fonts.end() || boxW <= 0) {
    report->errors.push_back(s.manifest.Where(e) + ": style " + ref + " does not exist or has no font and width");
    return;
  }
  NoteContrast(s, Attr(e, "color"), Attr(e, "behind"), "the clock in " + ref, s.manifest.Where(e), report);
  if (contrastOnly) return;
  for (const Language& lang : s.languages) {
    const std::string* format = s.captions.Find(Attr(e, "format"), lang.code);
    const std::string* am = s.captions.Find(Attr(e, "am"), lang.code);
    const std::string* pm = s.captions.Find(Attr(e, "pm"), lang.code);
    if (!format || !am || !pm) continue;  // reported by the table check
    TextStyle ts{font->second.face, std::abs(font->second.height), font->second.weight, font->second.italic,
                 lang.charset};
    int widest = 0;
    std::string at;
    // Every hour with a sample of four minutes gives 96 strings per language; the widest is kept
    // with its text for the error.
    for (int hour = 0; hour < 24; ++hour)
      for (int minute : {0, 8, 48, 58}) {
        const std::u16string text = app::FormatClock(platform::Utf8ToUtf16(*format), hour, minute,
                                                     platform::Utf8ToUtf16(*am), platform::Utf8ToUtf16(*pm));
        const int width = MeasureText(text, ts);
        if (width > widest) widest = width, at = platform::Utf16ToUtf8(text);
      }
    // Four pixels are kept as a margin: in a box of 100, the widest allowed is 96.
    if (widest > boxW - 4)
      report->errors.push_back(s.manifest.Where(e) + ": the clock in " + lang.code + " (\"" + at + "\") is too long: " +
                               std::to_string(widest) + " px in a box of " + std::to_string(boxW));
  }
}

// Texts that code puts into a styled layer: each language must fit that style's box.
void CheckFit(const Sources& s, const ScreenSet& screens, Report* report, bool contrastOnly = false) {
  const CKeloXmlElem* fit = s.manifest.Root()->GetChildByName(u"fit");
  if (!fit) return;
  for (CKeloXmlElem* e = fit->GetFirstChild(); e; e = e->GetNextSibling()) {
    if (TagName(e) == "clock") {
      CheckClockFit(s, screens, e, report, contrastOnly);
      continue;
    }
    const std::string ref = Attr(e, "style");
    const StyleInfo* st = screens.FindStyle(ref);
    if (!st) {
      report->errors.push_back(s.manifest.Where(e) + ": style " + ref + " does not exist");
      continue;
    }
    auto font = s.fonts.find(st->font);
    // A width attribute overrides the style's own box.
    const int boxW = HasAttr(e, "width") ? IntAttr(s.manifest, e, "width", report) : (st->hasDrawRect ? st->dw : st->w);
    if (font == s.fonts.end() || boxW <= 0) {
      report->errors.push_back(s.manifest.Where(e) + ": style " + ref + " has no font or no width to fit");
      continue;
    }
    // Each colour is checked against its own background: color with behind, and selected-color
    // with selected-behind.
    for (const std::string& c : {std::string("color"), std::string("selected-color")})
      if (HasAttr(e, c.c_str()))
        NoteContrast(s, Attr(e, c.c_str()), Attr(e, (c == "color" ? "behind" : "selected-behind")),
                     Attr(e, "id") + " in " + ref, s.manifest.Where(e), report);
    // The night run only checks contrast here, because widths do not change with colours.
    if (contrastOnly) continue;
    for (int n = IntAttr(s.manifest, e, "from", report); n <= IntAttr(s.manifest, e, "to", report); ++n) {
      const std::string id = FormatNumber(Attr(e, "id"), n);
      for (const Language& lang : s.languages) {
        const std::string* text = s.captions.Find(id, lang.code);
        if (!text) continue;
        TextStyle ts{font->second.face, std::abs(font->second.height), font->second.weight, font->second.italic,
                     lang.charset};
        // Break hints are stripped before measuring, because the engine draws the plain text.
        const int width = MeasureText(PlainText(platform::Utf8ToUtf16(*text)), ts);
        if (width > boxW - 4)
          report->errors.push_back(s.manifest.Where(e) + ": text " + id + " in " + lang.code + " is too long: " +
                                   std::to_string(width) + " px in a box of " + std::to_string(boxW));
      }
    }
  }
}

std::string LanguageFile(const Sources& s, const Language& lang) {
  // The header line names the language, falling back to its code.
  std::string text = "; " + std::string(s.captions.Find("LanguageName", lang.code) ? *s.captions.Find("LanguageName", lang.code) : lang.code) +
                     " (" + lang.code + ")\r\n";
  for (const std::string& id : s.captions.order)
    // The engine draws these at run time: without the captions' break hints.
    if (const std::string* v = s.captions.Find(id, lang.code))
      text += id + "=" + platform::Utf16ToUtf8(PlainText(platform::Utf8ToUtf16(*v))) + "\r\n";
  return Utf16File(text);
}

// The night look: the art, captions and flags again in the night colours,
// with the contrast checks of the day run on them. Its errors say so.
void RenderNight(Sources& s, const Plan& plan, const ScreenSet& screens, Output* out, Report* report) {
  if (s.nightPack.empty()) return;
  // Everything below reads s.palette, so swapping in the night palette makes it render and check
  // night colours; the second swap restores the day palette.
  std::swap(s.palette, s.nightPalette);
  Output night;
  Report r;
  screens.CheckContrast(s, &r);
  CheckFit(s, screens, &r, true);
  RenderArt(s, plan, &night, &r);
  RenderCaptions(s, plan, &night, &r);
  RenderFlags(s, plan, &night, &r);
  std::swap(s.palette, s.nightPalette);
  // Only the res items are kept for the night pack; the night run's notes and counts are dropped,
  // and its errors are copied with a prefix. Run calls this before adding fonts and colours to
  // o.night, which this assignment would otherwise replace.
  out->night = std::move(night.res);
  for (const std::string& e : r.errors) report->errors.push_back("night colours: " + e);
  report->lowestContrastNight = r.lowestContrast;
  report->lowestContrastNightAt = r.lowestContrastAt;
}

bool Run(const fs::path& src, const fs::path* out, const std::u16string& password, Report* report) {
  Sources s;
  // Without readable sources nothing else can run.
  if (!ReadSources(src, &s, report)) return false;
  Plan plan;
  ReadPlan(s, &plan, report);
  ScreenSet screens;
  screens.Read(s, report);
  // The names are computed from the plan before rendering, so the checks below and the renders
  // report together.
  const Provided provided = WhatIsMade(s, plan);
  CheckTable(s, report);
  CheckRequired(s, provided, report);
  screens.Check(s, plan.classes, provided, report);
  CheckFit(s, screens, report);

  // Rendering finds the captions that do not fit, so check renders too.
  Output o;
  RenderArt(s, plan, &o, report);
  RenderCaptions(s, plan, &o, report);
  RenderFlags(s, plan, &o, report);
  RenderNight(s, plan, screens, &o, report);
  // A check passes out as null and ends here. A build with any error also stops, before masks or
  // packs are made.
  if (!report->ok() || !out) return report->ok();

  RenderMasks(plan, &o);
  for (const auto& [name, text] : screens.files()) {
    const std::string bytes = Utf16File(text);
    o.wnd.push_back({platform::Utf8ToUtf16(name), std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  // Fonts go into res.pack and, when there is one, the night pack too, since the engine reads them
  // from whichever pack is in force.
  for (const auto& [id, text] : s.fontFiles) {
    const std::string bytes = Utf16File(text);
    o.res.push_back({platform::Utf8ToUtf16("font/" + id), std::vector<uint8_t>(bytes.begin(), bytes.end())});
    if (!s.nightPack.empty())
      o.night.push_back({platform::Utf8ToUtf16("font/" + id), std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  {
    const std::string bytes = Utf16File(s.colourFile);
    o.res.push_back({u"color/kelo.color", std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  if (!s.nightPack.empty()) {
    // The engine reads its colours by one name in whichever pack is in force.
    const std::string bytes = Utf16File(s.nightColourFile);
    o.night.push_back({u"color/kelo.color", std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  for (const Language& lang : s.languages)
    o.loose["language/lang" + std::to_string(lang.number) + ".ini"] = LanguageFile(s, lang);
  // kelo.xml tells the engine the screen size and depth taken from the plan.
  o.loose["kelo.xml"] = Utf16File("<?xml version=\"1.0\" encoding=\"unicode\" standalone=\"yes\" ?>\r\n<kelo width=\"" +
                                  std::to_string(plan.width) + "\" height=\"" + std::to_string(plan.height) +
                                  "\" bitspixel=\"" + std::to_string(plan.bitsPixel) + "\"/>\r\n");

  std::vector<uint8_t> wnd, res;
  // Items are moved into the pack builder; o's item lists are not used again.
  if (!TqBuildPack(std::move(o.wnd), u"Wnd.pack", password.c_str(), wnd) ||
      !TqBuildPack(std::move(o.res), u"res.pack", password.c_str(), res)) {
    report->errors.push_back("cannot build the packs (two items of one name after lower-casing?)");
    return false;
  }
  o.loose["Wnd.pack"] = std::string(wnd.begin(), wnd.end());
  o.loose["res.pack"] = std::string(res.begin(), res.end());
  report->wndPackBytes = wnd.size();
  report->resPackBytes = res.size();
  if (!s.nightPack.empty()) {
    std::vector<uint8_t> night;
    if (!TqBuildPack(std::move(o.night), platform::Utf8ToUtf16(s.nightPack), password.c_str(), night)) {
      report->errors.push_back("cannot build " + s.nightPack);
      return false;
    }
    o.loose[s.nightPack] = std::string(night.begin(), night.end());
    report->nightPack = s.nightPack;
    report->nightPackBytes = night.size();
  }

  std::error_code ec;
  // The error code is ignored here; a missing folder shows up as a failed write of its files.
  fs::create_directories(*out / "language", ec);
  for (const auto& [name, bytes] : o.loose) {
    // Replaced whole (atomic_file.h): the output may be the program folder of
    // a device, whose reader never sees half a pack. Its caller flushes
    // (kelo-device flushes the device once it is laid out).
    const fs::path target = *out / name;
    // Writes are not made durable here.
    if (!platform::WriteHostFileAtomic(target, bytes, {.durable = false}))
      report->errors.push_back("cannot write " + target.string() + ": error " +
                               std::to_string(platform::GetLastError()));
  }
  return report->ok();
}

std::u16string DeviceFile(const fs::path& host) {
  std::u16string p = platform::Utf8ToUtf16(fs::absolute(host).lexically_normal().string());
  // Host separators become backslashes, the form the engine's readers take.
  std::replace(p.begin(), p.end(), u'/', u'\\');
  return p;
}

// Reads the written directory back as the launcher will: every screen and
// style through the packs (includes expanded), every conf and language file.
void Verify(const fs::path& out, const std::u16string& password, const Report& built, Report* report) {
  std::vector<std::string> engineLines;
  // Every line the engine logs while reading back is collected, with its first 21 characters and
  // line ends cut; each becomes an error, so any engine complaint fails the build.
  TqSetLogMirror([&](int, std::u16string_view line) {
    std::string t = platform::Utf16ToUtf8(line.size() > 21 ? line.substr(21) : line);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    engineLines.push_back(t);
  });
  KeloSetPackPassword(password.c_str());
  std::vector<std::string> packs = {"Wnd.pack", "res.pack"};
  if (!built.nightPack.empty()) packs.push_back(built.nightPack);
  for (const std::string& pack : packs) {
    std::u16string lower = DeviceFile(out / pack);
    // The pack is opened by its case-folded path.
    for (char16_t& c : lower) c = platform::FoldCase(c);
    CTqPackedFile file(lower);
    if (!file.LoadDirectory(password.c_str())) {
      report->errors.push_back(std::string(pack) + " does not load back");
      continue;
    }
    for (int i = 0; i < file.GetItemCount(); ++i) {
      const std::u16string item = file.GetItemInfo(i).name;
      // The engine addresses an item inside a pack as a path beneath the pack file.
      const std::u16string path = DeviceFile(out / pack) + u"\\" + item;
      const std::string name = platform::Utf16ToUtf8(item);
      auto ends = [&](const char* suffix) {
        const std::string s(suffix);
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
      };
      bool ok = true;
      if (ends(".dlg.xml")) {
        // A screen and its style file, as the launcher opens them; fragments
        // that style files include are read through them.
        const std::u16string stylePath = path.substr(0, path.size() - 8) + u".style.xml";
        CKeloXmlDoc dlg, style;
        ok = dlg.LoadXmlFile(path) && style.LoadXmlFile(stylePath);
      } else if (ends(".conf") || ends(".color")) {
        CTqConfDoc doc;
        ok = doc.LoadFile(path.c_str(), false);
      } else if (ends(".bmp")) {
        uint32_t size = 0;
        auto data = KeloReadFile(path, &size, password.c_str());
        platform::BITMAPINFO info;
        const uint8_t* pixels = nullptr;
        // Only 16-bit bitmaps pass. Items of other kinds, such as .alpha, are not opened, and ok
        // stays true for them.
        ok = data && GetBitmapInfoFromBuffer(data.get(), size, &info, &pixels) && info.bmiHeader.biBitCount == 16;
      }
      if (!ok) report->errors.push_back(std::string(pack) + "\\" + name + " does not read back");
    }
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out / "language", ec)) {
    CTqConfDoc doc;
    if (!doc.LoadFile(DeviceFile(entry.path()).c_str(), false))
      report->errors.push_back(entry.path().string() + " does not read back");
  }
  // The mirror captures engineLines by reference, so it must be cleared before this function
  // returns.
  TqSetLogMirror({});
  for (const std::string& l : engineLines) report->errors.push_back("reading back: " + l);
}

}  // namespace

// A check writes nothing and opens no packs, so it needs no password.
bool Check(const fs::path& src, Report* report) { return Run(src, nullptr, {}, report); }

bool Build(const fs::path& src, const fs::path& out, const std::u16string& packPassword, Report* report) {
  if (!Run(src, &out, packPassword, report)) return false;
  // Read-back runs only after a clean build, with the same password the packs were built with.
  Verify(out, packPassword, *report, report);
  return report->ok();
}

}  // namespace skin
