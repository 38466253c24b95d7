/*
 * Reads the skin's screens/ folder into screen and style models and checks them against the rest
 * of the skin. Read runs first. It keeps every .xml file's text and parses each top-level style
 * file, with its included fragments, into resolved StyleInfo entries. It flattens each .dlg.xml
 * body into a list of layers, then links each screen to the style file of the same stem. Check and
 * CheckContrast only read this state and append errors and figures to the Report, while FindStyle
 * and the accessors expose it to other checks.
 */
#include "tools/skin/screens.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/os/text.h"
#include "tools/skin/raster.h"

namespace skin {

namespace {

// The cast through unsigned char keeps bytes above 0x7F valid input for tolower.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The engine's rectangle text: four integers x, y, w, h; a digit starts a
// number at the start or after one of "\t\r\n ,-", and "-" before it is a sign.
bool ParseRect(const std::string& text, int v[4]) {
  // n counts the numbers taken, and scanning stops after four. Example: in "a12,3,4,5,6" the 1
  // follows "a", so 12 is skipped whole; then 3, 4, 5 and 6 are taken and the result is true.
  // "10-5,0,0" gives 10, -5, 0, 0, because the "-" both separates and signs.
  int n = 0;
  for (size_t i = 0; i < text.size() && n < 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
    // A digit run glued to anything else is skipped to its end, so its inner digits are not taken
    // as new numbers.
    if (i > 0 && std::string("\t\r\n ,-").find(text[i - 1]) == std::string::npos) {
      while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
      continue;
    }
    const bool negative = i > 0 && text[i - 1] == '-';
    // strtol starts at the digit, so the sign is applied by hand; the long is then narrowed to
    // int.
    v[n++] = static_cast<int>(std::strtol(text.c_str() + i, nullptr, 10)) * (negative ? -1 : 1);
    while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
  }
  // Fewer than four numbers is failure; anything after the fourth is never looked at.
  return n == 4;
}

bool IsColourLiteral(const std::string& v) { return v.size() > 2 && (v[0] == '0') && (v[1] == 'x' || v[1] == 'X'); }

// Lines `#include_xml "file"` of a source, in order.
std::vector<std::string> IncludesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t p = line.find("#include_xml");
    // The directive must be the first non-blank text of its line; one later in a line, such as
    // inside a comment, is not taken.
    if (p == std::string::npos || line.find_first_not_of(" \t") != p) continue;
    // The name is whatever lies between the first two quotes after the directive; a line without
    // both quotes adds nothing.
    const size_t q1 = line.find('"', p), q2 = line.find('"', q1 + 1);
    if (q1 != std::string::npos && q2 != std::string::npos) out.push_back(line.substr(q1 + 1, q2 - q1 - 1));
  }
  return out;
}

// Fills s from one style element on top of what s already holds, so a style that overwrites
// another keeps every field its own element does not set. The style's name is its tag name, and
// malformed rectangles go to the report.
void ReadStyleElem(const XmlSource& src, const CKeloXmlElem* e, StyleInfo* s, Report* report) {
  s->name = TagName(e);
  s->where = src.Where(e);
  int r[4];
  // A <position> child marks the style as placed even when its rect is absent; in that case the
  // rectangle is zeroed rather than inherited.
  if (const CKeloXmlElem* pos = e->GetChildByName(u"position")) {
    s->hasPos = true;
    const std::string rect = Attr(pos, "rect");
    // On a rect that does not parse, the inherited x, y, w and h stay as they were.
    if (!rect.empty() && !ParseRect(rect, r))
      report->errors.push_back(src.Where(pos) + ": style " + s->name + ": \"" + rect + "\" is not a rectangle");
    else if (!rect.empty()) {
      s->x = r[0];
      s->y = r[1];
      s->w = r[2];
      s->h = r[3];
    } else {
      s->x = s->y = s->w = s->h = 0;
    }
  }
  if (const CKeloXmlElem* text = e->GetChildByName(u"text")) {
    if (HasAttr(text, "res-id")) s->textId = Attr(text, "res-id");
    if (HasAttr(text, "color")) s->textColour = Attr(text, "color");
    if (HasAttr(text, "behind")) s->behind = Attr(text, "behind");
    if (const CKeloXmlElem* font = text->GetChildByName(u"font")) s->font = Attr(font, "id");
    // A <drawtext> child restarts the flags from 0, dropping the default 37 or an inherited value;
    // its attributes then add bits.
    if (const CKeloXmlElem* dt = text->GetChildByName(u"drawtext")) {
      s->drawFlags = 0;
      if (HasAttr(dt, "rect")) {
        if (!ParseRect(Attr(dt, "rect"), r))
          report->errors.push_back(src.Where(dt) + ": style " + s->name + ": drawtext rect is not a rectangle");
        // Only the size of the draw rectangle is kept; Check uses dw as the text box width in
        // place of w.
        s->hasDrawRect = true;
        s->dw = r[2];
        s->dh = r[3];
      }
      // A multiline value other than "true", in any case, sets 0x20; a missing attribute sets
      // nothing.
      if (HasAttr(dt, "multiline") && Lower(Attr(dt, "multiline")) != "true") s->drawFlags |= 0x20;
      const std::string valign = Lower(Attr(dt, "valign"));
      // Example: valign="center" with align="center" gives 0x24 | 0x01 = 0x25, which is 37, the
      // same as the default. Both valign values already carry the 0x20 bit.
      if (valign == "bottom") s->drawFlags |= 0x28;
      if (valign == "center") s->drawFlags |= 0x24;
      const std::string align = Lower(Attr(dt, "align"));
      if (align == "right") s->drawFlags |= 0x02;
      if (align == "center") s->drawFlags |= 0x01;
    }
  }
}

}  // namespace

// Example: "Img\\Btn.PNG" becomes "img/btn.png". Bitmap and mask references are passed through
// this before they are looked up in Provided.
std::string NormaliseId(const std::string& id) {
  std::string s = Lower(id);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Builds one StyleFile. It reads the styles of included fragments first, in include order, then
// the file's own <style> children, so a later style can overwrite any earlier one. The result is
// stored under its file name only when the file itself loads.
void ScreenSet::ReadStyleFile(const Sources& sources, const std::string& file, Report* report) {
  auto sf = std::make_unique<StyleFile>();
  sf->file = file;
  sf->src = std::make_unique<XmlSource>();
  if (!sf->src->Load(sources.root / "screens" / file, "screens/" + file, report)) return;
  // Included fragments come first: the include stands right after <style>.
  for (const std::string& inc : IncludesOf(sf->src->Utf8())) {
    sf->includes.push_back(inc);
    // fragments_ is keyed by the include name and shared by all style files: the first include
    // loads it and later ones reuse it. Fragments load wrapped in a <fragment> element, so their
    // several top-level styles parse as children of one root.
    auto& frag = fragments_[inc];
    if (!frag) {
      frag = std::make_unique<XmlSource>();
      // A fragment that fails to load stays in the map and is not loaded again; its read errors
      // are already in the report.
      if (!frag->Load(sources.root / "screens" / inc, "screens/" + inc, report, "fragment")) continue;
    }
    if (!frag->Root()) continue;
    for (CKeloXmlElem* e = frag->Root()->GetFirstChild(); e; e = e->GetNextSibling()) {
      StyleInfo info;
      if (const char16_t* base = e->GetAttrValue(u"overwrite")) {
        auto it = sf->styles.find(platform::Utf16ToUtf8(base));
        if (it != sf->styles.end()) info = it->second;
      }
      ReadStyleElem(*frag, e, &info, report);
      // Among fragments, a later style of the same name replaces an earlier one without an error.
      sf->styles[info.name] = info;
    }
  }
  // Root() is non-null here, because Load returns true only when the document has a root element.
  if (const CKeloXmlElem* styles = sf->src->Root()->GetChildByName(u"style")) {
    for (CKeloXmlElem* e = styles->GetFirstChild(); e; e = e->GetNextSibling()) {
      StyleInfo info;
      if (const char16_t* base = e->GetAttrValue(u"overwrite")) {
        auto it = sf->styles.find(platform::Utf16ToUtf8(base));
        if (it != sf->styles.end()) info = it->second;
      }
      ReadStyleElem(*sf->src, e, &info, report);
      // A name already present at another location, from a fragment or an earlier sibling, is
      // reported; the later definition still wins.
      if (sf->styles.count(info.name) && sf->styles[info.name].where != info.where)
        report->errors.push_back(info.where + ": style " + info.name + " is defined twice (also at " +
                                 sf->styles[info.name].where + ")");
      sf->styles[info.name] = info;
    }
  } else {
    report->errors.push_back("screens/" + file + ": no <style> element under the root");
  }
  // Stored even without <style>, so its screen still links to it and gets no missing-file error.
  styleFiles_[file] = std::move(sf);
}

// Turns one .dlg.xml body into a flat list of layers; the body's type attribute names the screen's
// class. A file without <body> is reported and not kept.
void ScreenSet::ReadScreen(const Sources& sources, const std::string& file, Report* report) {
  auto sc = std::make_unique<Screen>();
  sc->dlgFile = file;
  sc->src = std::make_unique<XmlSource>();
  if (!sc->src->Load(sources.root / "screens" / file, "screens/" + file, report)) return;
  const CKeloXmlElem* body = sc->src->Root()->GetChildByName(u"body");
  if (!body) {
    report->errors.push_back("screens/" + file + ": no <body> element under the root");
    return;
  }
  sc->className = Attr(body, "type");
  sc->where = sc->src->Where(body);
  // Layers in document order, each knowing its parent layer.
  struct Pending {
    const CKeloXmlElem* elem;
    const Layer* parent;
  };
  std::vector<Pending> stack;
  // Children are pushed last to first, so popping yields a pre-order walk in document order.
  // Example: a body with A (holding B and C) and D gives layers A, B, C, D, with B and C pointing
  // at A.
  for (const CKeloXmlElem* c = body->GetLastChild(); c; c = c->GetPreSibling()) stack.push_back({c, nullptr});
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    auto layer = std::make_unique<Layer>();
    layer->type = Attr(p.elem, "type");
    layer->name = Attr(p.elem, "name");
    layer->style = Attr(p.elem, "style");
    layer->where = sc->src->Where(p.elem);
    // parent points at a Layer owned by a unique_ptr. Moving that unique_ptr into sc->layers does
    // not move the Layer, so the address stays valid while the Screen lives.
    layer->parent = p.parent;
    // Every attribute is also kept under a lower-cased name for Check's lookups; values stay as
    // written.
    for (CKeloXmlAttr* a = p.elem->GetFirstAttr(); a; a = p.elem->GetNextAttr(a))
      layer->attrs[Lower(platform::Utf16ToUtf8(a->GetName()))] = platform::Utf16ToUtf8(a->GetValue());
    for (const CKeloXmlElem* c = p.elem->GetLastChild(); c; c = c->GetPreSibling())
      stack.push_back({c, layer.get()});
    sc->layers.push_back(std::move(layer));
  }
  screens_.push_back(std::move(sc));
}

// Order matters here. files_ is filled first because the fragment test scans it, and style files
// are read before screens because screens link to them at the end.
void ScreenSet::Read(const Sources& sources, Report* report) {
  const fs::path dir = sources.root / "screens";
  // ListFiles walks subfolders too and returns sorted "/" names. Every .style.xml and .dlg.xml
  // also ends in .xml, so files_ holds all of them.
  for (const std::string& f : ListFiles(dir, ".xml")) {
    std::string text;
    ReadFileBytes(dir / f, &text);
    files_[f] = text;
  }
  for (const std::string& f : ListFiles(dir, ".style.xml")) {
    // A style file that another includes is a fragment, not a screen's.
    bool included = false;
    // A style file named by an #include_xml in any file of screens/ is left for ReadStyleFile to
    // load as a fragment.
    for (const auto& [name, text] : files_)
      for (const std::string& inc : IncludesOf(text)) included |= inc == f;
    if (!included) ReadStyleFile(sources, f, report);
  }
  for (const std::string& f : ListFiles(dir, ".dlg.xml")) ReadScreen(sources, f, report);
  for (auto& sc : screens_) {
    // dlgFile ends in ".dlg.xml", eight characters, so "CMainDlg.dlg.xml" looks for
    // "CMainDlg.style.xml".
    const std::string styleFile = sc->dlgFile.substr(0, sc->dlgFile.size() - 8) + ".style.xml";
    auto it = styleFiles_.find(styleFile);
    if (it == styleFiles_.end())
      report->errors.push_back("screens/" + sc->dlgFile + ": its style file screens/" + styleFile + " is missing");
    else
      sc->styles = it->second.get();
  }
}

// ref is split at its first colon into a style file name and a style name, as in
// "CMainDlg.style.xml:ok". A missing colon, file or style gives nullptr; otherwise the pointer
// refers into the stored map.
const StyleInfo* ScreenSet::FindStyle(const std::string& ref) const {
  const size_t colon = ref.find(':');
  if (colon == std::string::npos) return nullptr;
  auto f = styleFiles_.find(ref.substr(0, colon));
  if (f == styleFiles_.end()) return nullptr;
  auto s = f->second->styles.find(ref.substr(colon + 1));
  return s == f->second->styles.end() ? nullptr : &s->second;
}

// Walks the raw elements rather than the resolved StyleInfo, in the same order ReadStyleFile read
// them: fragments in include order, then the own <style> children. The shared seen set makes an
// overwrite valid only when its base appeared earlier in that order.
void ScreenSet::CheckStyles(const Sources& sources, const StyleFile& sf, const Provided& provided,
                            Report* report) const {
  auto checkColour = [&](const XmlSource& src, const CKeloXmlElem* e, const std::string& v) {
    // Empty values, "transparent" in any case, and 0x literals need no palette entry; any other
    // value must name a colour of the day palette.
    if (v.empty() || Lower(v) == "transparent" || IsColourLiteral(v)) return;
    if (!sources.palette.Find(v))
      report->errors.push_back(src.Where(e) + ": colour " + v + " is not in color/kelo.color");
  };
  auto checkElem = [&](const XmlSource& src, const CKeloXmlElem* style, std::set<std::string>& seen) {
    const std::string name = TagName(style);
    if (const char16_t* base = style->GetAttrValue(u"overwrite")) {
      if (!seen.count(platform::Utf16ToUtf8(base)))
        report->errors.push_back(src.Where(style) + ": style " + name + " overwrites " +
                                 platform::Utf16ToUtf8(base) + ", which is not defined before it");
    }
    seen.insert(name);
    // Every element below the style.
    std::vector<const CKeloXmlElem*> stack{style};
    while (!stack.empty()) {
      const CKeloXmlElem* e = stack.back();
      stack.pop_back();
      // Children are pushed in order and popped from the back, so siblings are visited last first,
      // and a style's errors come out in that order.
      for (const CKeloXmlElem* c = e->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
      const std::string tag = Lower(TagName(e));
      const CKeloXmlElem* parent = e->GetParent();
      // Any element with an id directly under a <background> is taken as a bitmap reference and
      // compared after NormaliseId.
      if (parent && Lower(TagName(parent)) == "background" && HasAttr(e, "id")) {
        const std::string id = Attr(e, "id");
        if (!provided.bitmaps.count(NormaliseId(id)))
          report->errors.push_back(src.Where(e) + ": bitmap " + id + " does not exist");
      }
      // Tags are compared lower-cased here, so <Text> and <TEXT> are checked too.
      if (tag == "text") {
        const std::string id = Attr(e, "res-id");
        if (!id.empty() && !sources.captions.text.count(id))
          report->errors.push_back(src.Where(e) + ": text ID " + id + " is not in captions.txt");
        checkColour(src, e, Attr(e, "color"));
        if (HasAttr(e, "behind")) checkColour(src, e, Attr(e, "behind"));
      }
      if (tag == "font") {
        const std::string id = Attr(e, "id");
        if (!sources.fonts.count(id)) report->errors.push_back(src.Where(e) + ": font " + id + " does not exist");
      }
      if (tag == "background" || tag == "mixcolor") checkColour(src, e, Attr(e, "color"));
    }
  };
  std::set<std::string> seen;
  for (const std::string& inc : sf.includes) {
    auto frag = fragments_.find(inc);
    if (frag == fragments_.end() || !frag->second->Root()) continue;
    for (CKeloXmlElem* e = frag->second->Root()->GetFirstChild(); e; e = e->GetNextSibling())
      checkElem(*frag->second, e, seen);
  }
  if (const CKeloXmlElem* styles = sf.src->Root()->GetChildByName(u"style"))
    for (CKeloXmlElem* e = styles->GetFirstChild(); e; e = e->GetNextSibling()) checkElem(*sf.src, e, seen);
}

// Considers only styles that show a text and name what lies behind it. Both colours go through
// Palette::Resolve, so either may be a palette name or a 0x literal. The Report keeps the smallest
// ratio seen, where 0 means none yet, and each ratio under 4.5 is an error.
void ScreenSet::CheckContrast(const Sources& sources, Report* report) const {
  for (const auto& [file, sf] : styleFiles_) {
    if (!sf->src->Root()) continue;
    for (const auto& [name, st] : sf->styles) {
      if (st.textId.empty() || st.behind.empty()) continue;
      auto fg = sources.palette.Resolve(st.textColour), bg = sources.palette.Resolve(st.behind);
      if (!fg || !bg) continue;  // an unknown colour is reported by Check
      const double c = Contrast(*fg, *bg);
      // Example: with 5.1 recorded, a new 3.9 is lower, so it and its place replace the record; it
      // is also reported for being under 4.5.
      if (report->lowestContrast == 0 || c < report->lowestContrast) {
        report->lowestContrast = c;
        report->lowestContrastAt = st.where + " (" + name + ")";
      }
      if (c < 4.5)
        report->errors.push_back(st.where + ": style " + name + ": text contrast " + std::to_string(c) + " is below 4.5");
    }
  }
}

// Runs the checks in a fixed order. Contrast comes first. Then, for each style file, its
// references, includes, animations and text fit. Then each screen's class and layers, and last the
// manifest's screen table. It only appends to the report.
void ScreenSet::Check(const Sources& sources, const Classes& classes, const Provided& provided,
                      Report* report) const {
  CheckContrast(sources, report);
  for (const auto& [file, sf] : styleFiles_) {
    if (!sf->src->Root()) continue;
    CheckStyles(sources, *sf, provided, report);
    // An include must match a relative name in files_, that is, a .xml file found under screens/.
    for (const std::string& inc : sf->includes)
      if (!files_.count(inc))
        report->errors.push_back("screens/" + file + ": included file screens/" + inc + " does not exist");
    if (const CKeloXmlElem* anims = sf->src->Root()->GetChildByName(u"animate")) {
      for (CKeloXmlElem* a = anims->GetFirstChild(); a; a = a->GetNextSibling()) {
        const std::string type = Attr(a, "type");
        if (!classes.animations.count(type))
          report->errors.push_back(sf->src->Where(a) + ": animation class " + type + " is unknown");
        // These two animation classes also need a mask set, looked up by their normalised path
        // attribute in Provided::masks.
        if ((type == "CKeloRandomAni" || type == "CKeloCubeAni") && !provided.masks.count(NormaliseId(Attr(a, "path"))))
          report->errors.push_back(sf->src->Where(a) + ": animation masks " + Attr(a, "path") + " are not made");
      }
    }
    // Texts: every language fits its box, and stands out from what is behind it.
    for (const auto& [name, st] : sf->styles) {
      if (st.textId.empty()) continue;
      // The text box is the drawtext width when a drawtext rect was given, otherwise the position
      // width.
      const int boxW = st.hasDrawRect ? st.dw : st.w;
      // Such a style is also left out of CheckContrast, which needs a behind colour.
      if (st.behind.empty())
        report->errors.push_back(st.where + ": style " + name + " shows text but says nothing of what lies "
                                 "behind it (behind=\"colour\")");
      auto font = sources.fonts.find(st.font);
      // Without a known font, a positive box width or a caption row, the text is not measured.
      if (font == sources.fonts.end() || boxW <= 0 || !sources.captions.text.count(st.textId)) continue;
      // A language with no text of its own, and no "*" text to fill it, is skipped by the null
      // test below.
      for (const Language& lang : sources.languages) {
        const std::string* text = sources.captions.Find(st.textId, lang.code);
        if (!text) continue;
        // abs takes the size from a font height written with either sign.
        TextStyle ts{font->second.face, std::abs(font->second.height), font->second.weight, font->second.italic,
                     lang.charset};
        const int width = MeasureText(PlainText(platform::Utf8ToUtf16(*text)), ts);
        // 4 px of the box are kept free: in a 120 px box a text of 117 px fails, since 117 > 116,
        // while one of 116 px passes.
        if (width > boxW - 4)
          report->errors.push_back(st.where + ": text " + st.textId + " in " + lang.code + " is too long: " +
                                   std::to_string(width) + " px in a box of " + std::to_string(boxW));
      }
    }
  }

  for (const auto& sc : screens_) {
    if (!classes.dialogs.count(sc->className))
      report->errors.push_back(sc->where + ": dialog class " + sc->className + " is unknown");
    // The file name must be the class name plus ".dlg.xml", matching case exactly.
    if (sc->dlgFile != sc->className + ".dlg.xml")
      report->errors.push_back(sc->where + ": the screen of class " + sc->className + " must be " +
                               sc->className + ".dlg.xml");
    // A screen whose style file is missing was already reported in Read; its layers are not
    // checked.
    if (!sc->styles) continue;
    for (const auto& layer : sc->layers) {
      if (layer->type.empty()) {
        report->errors.push_back(layer->where + ": a layer needs a type");
        continue;
      }
      if (!classes.layers.count(layer->type))
        report->errors.push_back(layer->where + ": layer class " + layer->type + " is unknown");
      for (const auto& [attr, value] : layer->attrs) {
        // These five attribute names hold style names. They are looked up only in this screen's
        // own style file, which also holds its fragments' styles.
        const bool styleRef = attr == "style" || attr == "down.style" || attr == "focus.style" ||
                              attr == "common.style" || attr == "drag.style";
        if (styleRef && !value.empty() && !sc->styles->styles.count(value))
          report->errors.push_back(layer->where + ": style " + value + " is not in screens/" + sc->styles->file);
        // Any attribute whose lower-case name ends in "-bmp" names a bitmap.
        if (attr.size() > 4 && attr.compare(attr.size() - 4, 4, "-bmp") == 0 && !value.empty() &&
            !provided.bitmaps.count(NormaliseId(value)))
          report->errors.push_back(layer->where + ": bitmap " + value + " does not exist");
      }
      // Every button shows that it is pressed, and has a look for when the
      // code disables it: "down.style", and "<style>_dis" beside its style. A
      // touch area meant to be invisible says so with the style "hidden".
      if (classes.buttons.count(layer->type) && layer->style != "hidden") {
        // Example: a button with style "ok" needs a non-empty down.style and a style "ok_dis" in
        // the same file. An empty style skips the disabled test.
        auto down = layer->attrs.find("down.style");
        if (down == layer->attrs.end() || down->second.empty())
          report->errors.push_back(layer->where + ": button " + layer->name + " has no pressed look (down.style)");
        if (!layer->style.empty() && !sc->styles->styles.count(layer->style + "_dis"))
          report->errors.push_back(layer->where + ": button " + layer->name + " has no disabled look (style " +
                                   layer->style + "_dis)");
      }
      // Touch targets.
      if (classes.buttons.count(layer->type)) {
        // Buttons keep their place in their common style, so that pressed and
        // disabled looks need not repeat it.
        auto common = layer->attrs.find("common.style");
        // The size comes from common.style when that style has a position, else from style. A
        // button with neither positioned is not measured, and a "hidden" button is measured too.
        auto st = sc->styles->styles.end();
        if (common != layer->attrs.end()) st = sc->styles->styles.find(common->second);
        if (st == sc->styles->styles.end() || !st->second.hasPos) st = sc->styles->styles.find(layer->style);
        if (st == sc->styles->styles.end() || !st->second.hasPos) continue;
        const int w = st->second.w, h = st->second.h;
        const std::string at = sc->className + " " + layer->name;
        // The record keeps the button with the smallest shorter side, and the first one measured
        // sets it. Example: with 50 x 50 recorded, a new 40 x 60 has 40 < 50, so it replaces the
        // record.
        if (report->smallestTargetW == 0 || std::min(w, h) < std::min(report->smallestTargetW, report->smallestTargetH)) {
          report->smallestTargetW = w;
          report->smallestTargetH = h;
          report->smallestTargetAt = at;
        }
        // Either side under 48 is an error, so 60 x 44 fails.
        if (w < 48 || h < 48)
          report->errors.push_back(layer->where + ": button " + layer->name + " is " + std::to_string(w) + " x " +
                                   std::to_string(h) + ", below the 48 x 48 touch target");
      }
    }
  }

  // The screen table: each screen the launcher opens, with the layers its code needs.
  if (const CKeloXmlElem* table = sources.manifest.Root()->GetChildByName(u"screens")) {
    // Each child's class must have a loaded screen, found by className rather than by file name.
    for (CKeloXmlElem* e = table->GetFirstChild(); e; e = e->GetNextSibling()) {
      const std::string cls = Attr(e, "class");
      auto sc = std::find_if(screens_.begin(), screens_.end(),
                             [&](const auto& s) { return s->className == cls; });
      if (sc == screens_.end()) {
        report->errors.push_back(sources.manifest.Where(e) + ": screen " + cls + " has no screens/" + cls +
                                 ".dlg.xml");
        continue;
      }
      // layers is a blank-separated list. Each name must match some layer at any depth, ignoring
      // case.
      std::istringstream names(Attr(e, "layers"));
      std::string want;
      while (names >> want) {
        const bool found = std::any_of((*sc)->layers.begin(), (*sc)->layers.end(), [&](const auto& l) {
          return platform::EqualNoCase8(l->name, want);
        });
        if (!found) report->errors.push_back((*sc)->where + ": " + cls + " needs a layer named " + want);
      }
      // Only first="true", spelled exactly, asks for a windowrect attribute on the body.
      if (Attr(e, "first") == "true" && !(*sc)->src->Root()->GetChildByName(u"body")->GetAttrValue(u"windowrect"))
        report->errors.push_back((*sc)->where + ": " + cls + " is shown first and needs \"windowrect\"");
    }
  }
}

}  // namespace skin
