/*
 * Parses the styles and window animations of a style document held in the XML tree this object
 * inherits. After a load, AfterLoad records each element child of "style" in file order.
 * GetStyleData serves a style from a name-keyed cache or, on first request, walks its "overwrite"
 * chain and parses each link from the oldest, caching each result so later requests and later
 * bases copy it. GroupReader turns one style element's groups into settings on a CKeloStyle and
 * marks each group it touches as specified. Animations are not cached: each GetWndAnimate call
 * builds a new object from its element.
 */
#include "inner/TqStyleFile.h"

#include <string>

#include "KeloWndAnimate.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "platform/os/text.h"

namespace {

// Null-safe, so a missing attribute matches no word; the comparison ignores case.
bool Is(const char16_t* value, std::u16string_view word) { return value && platform::EqualNoCase(value, word); }

// Digits only (an empty text counts as 0); false for any other text. Values
// past 255 are reported as 256 so that callers see "too large".
bool ParseByte(const char16_t* text, int32_t& out) {
  int32_t v = 0;
  for (const char16_t* p = text; *p; ++p) {
    if (*p < u'0' || *p > u'9') return false;
    v = v * 10 + (*p - u'0');
    // Capping at 256 on each digit keeps long digit runs from overflowing: "300" and "99999" both
    // end as 256, which the callers reject.
    if (v > 255) v = 256;
  }
  out = v;
  return true;
}

// Next child element (comments and declarations are skipped).
const CKeloXmlElem* NextNode(const CKeloXmlElem* e) {
  while (e && e->GetType() != XML_ELEM_NODE) e = e->GetNextSibling();
  return e;
}

// A style element's group reader. Each logs its own failure.
class GroupReader {
 public:
  // Holds a reference to the style being built and a view of its name for log lines; both must
  // outlive the reader.
  GroupReader(CKeloStyle& style, std::u16string_view name) : m_style(style), m_name(name) {}

  // Shared by every rect attribute: a text that ConvertRectStrToRect rejects fails the whole
  // style, and the log names the style.
  bool Rect(const char16_t* text, KeloRect& out) const {
    if (ConvertRectStrToRect(text, out)) return true;
    TqWriteLog(TQ_LOG_ERROR, u"can not load style %s, %s is not a valid rect", m_name, text);
    return false;
  }

  bool Position(const CKeloXmlElem* e) {
    KeloRect rc;
    // Only a present but invalid rect fails; without "rect" the position is still set and marked
    // as specified.
    if (const char16_t* r = e->GetAttrValue(u"rect"); r && !Rect(r, rc)) return false;
    // Any "way" other than "relative", a missing one included, gives an absolute position.
    m_style.SetPosition(rc, Is(e->GetAttrValue(u"way"), u"relative") ? KELO_POS_RELATIVE : KELO_POS_ABSOLUTE);
    m_style.SetSpecified(KELO_STYLE_POSITION, true);
    return true;
  }

  bool Layout(const CKeloXmlElem* e) {
    if (const char16_t* v = e->GetAttrValue(u"visibility")) {
      m_style.SetVisible(KeloIsTrueAttr(v));
      m_style.SetSpecified(KELO_STYLE_VISIBILITY, true);
    }
    if (const char16_t* v = e->GetAttrValue(u"disability")) {
      // "disability" is inverted: a true value disables.
      m_style.SetEnabled(!KeloIsTrueAttr(v));
      m_style.SetSpecified(KELO_STYLE_ENABLED, true);
    }
    if (const char16_t* v = e->GetAttrValue(u"container")) {
      m_style.SetContainer(KeloIsTrueAttr(v));
      m_style.SetSpecified(KELO_STYLE_CONTAINER, true);
    }
    return true;
  }

  bool Text(const CKeloXmlElem* e) {
    if (const char16_t* v = e->GetAttrValue(u"res-id")) {
      m_style.SetTextID(v);
      m_style.SetSpecified(KELO_STYLE_TEXT, true);
    }
    if (const char16_t* v = e->GetAttrValue(u"color")) {
      KeloColorFromStyleText(v, m_style.GetTextColorCtrl());
      m_style.SetSpecified(KELO_STYLE_TEXT_COLOR, true);
    }
    // A font child without "id" clears the font control yet still marks the font as specified, so
    // it overrides a font copied from the base style.
    if (const CKeloXmlElem* font = e->GetChildByName(u"font")) {
      if (const char16_t* id = font->GetAttrValue(u"id"))
        m_style.GetFontCtrl().SetFontFromRes(id);
      else
        m_style.GetFontCtrl().Clean();
      m_style.SetSpecified(KELO_STYLE_FONT, true);
    }
    // A failing drawtext fails the whole text group, although the settings above are already
    // written into the style by then.
    if (const CKeloXmlElem* dt = e->GetChildByName(u"drawtext")) return DrawText(dt);
    return true;
  }

  bool DrawText(const CKeloXmlElem* e) {
    CKeloDrawTextCtrl& ctrl = m_style.GetDrawTextCtrl();
    // The rect stays kKeloLargeRect when none is given, which TqEditViewRect reads as the whole
    // client area.
    KeloRect rc = kKeloLargeRect;
    if (const char16_t* r = e->GetAttrValue(u"rect"); r && !Rect(r, rc)) return false;
    uint32_t flags = 0;
    // Only an explicit false value adds 0x20; a missing attribute adds nothing. The bottom and
    // center valign values add the same bit themselves.
    if (const char16_t* v = e->GetAttrValue(u"multiline"); v && !KeloIsTrueAttr(v)) flags |= 0x20;
    // Unknown valign or align values are logged but do not fail the style; they add no bits, just
    // like "top" and "left".
    if (const char16_t* v = e->GetAttrValue(u"valign")) {
      if (Is(v, u"bottom"))
        flags |= 0x20 | 0x08;
      else if (Is(v, u"center"))
        flags |= 0x20 | 0x04;
      else if (!Is(v, u"top"))
        TqWriteLog(TQ_LOG_ERROR, u"can not load style %s, %s is not valid for valign", m_name, v);
    }
    if (const char16_t* v = e->GetAttrValue(u"align")) {
      if (Is(v, u"right"))
        flags |= 0x02;
      else if (Is(v, u"center"))
        flags |= 0x01;
      else if (!Is(v, u"left"))
        TqWriteLog(TQ_LOG_ERROR, u"can not load style %s, %s is not valid for align", m_name, v);
    }
    ctrl.SetRect(rc);
    ctrl.SetFlags(flags);
    m_style.SetSpecified(KELO_STYLE_DRAWTEXT, true);
    return true;
  }

  bool Background(const CKeloXmlElem* e) {
    if (const char16_t* v = e->GetAttrValue(u"color")) {
      if (Is(v, u"transparent"))
        m_style.GetBgColorCtrl().SetTransparent();
      else
        m_style.GetBgColorCtrl().SetColorFromStyleText(v);
      m_style.SetSpecified(KELO_STYLE_BG_COLOR, true);
    }
    // The first element child replaces the item list, including items copied from an overwritten
    // base; a background with no element children keeps the base's items.
    bool first = true;
    for (const CKeloXmlElem* c = NextNode(e->GetFirstChild()); c; c = NextNode(c->GetNextSibling())) {
      if (first) {
        m_style.GetBgItemCtrl().RemoveAll();
        m_style.SetSpecified(KELO_STYLE_BG_ITEMS, true);
        first = false;
      }
      CKeloBgItem item;
      // A bad item stops the group, leaving the items before it already added.
      if (!BgItem(c, item)) return false;
      m_style.GetBgItemCtrl().AddTail(item);
    }
    return true;
  }

  bool BgItem(const CKeloXmlElem* c, CKeloBgItem& item) {
    // ParseInt reads like the C library: "12px" gives 12 and "x" gives 0.
    if (const char16_t* v = c->GetAttrValue(u"common-index")) item.SetCommonIndex(ParseInt(v));
    if (const char16_t* v = c->GetAttrValue(u"name")) item.SetName(v);
    if (const char16_t* v = c->GetAttrValue(u"id")) item.SetBitmapID(v);
    KeloRect rc;
    if (const char16_t* v = c->GetAttrValue(u"src-rect")) {
      if (!Rect(v, rc)) return false;
      item.SetSrcRect(rc);
    }
    if (const char16_t* v = c->GetAttrValue(u"dst-rect")) {
      if (!Rect(v, rc)) return false;
      item.SetDstRect(rc);
    }
    // Alignment defaults to centred on both axes; unknown values are logged and keep the default.
    uint32_t h = KELO_ALIGN_CENTER;
    if (const char16_t* v = c->GetAttrValue(u"align")) {
      if (Is(v, u"left"))
        h = KELO_ALIGN_LEFT;
      else if (Is(v, u"right"))
        h = KELO_ALIGN_RIGHT;
      else if (!Is(v, u"center"))
        TqWriteLog(TQ_LOG_ERROR, u"can not load style %s, %s is not valid for align", m_name, v);
    }
    uint32_t vert = KELO_ALIGN_VCENTER;
    if (const char16_t* v = c->GetAttrValue(u"valign")) {
      if (Is(v, u"top"))
        vert = KELO_ALIGN_TOP;
      else if (Is(v, u"bottom"))
        vert = KELO_ALIGN_BOTTOM;
      else if (!Is(v, u"center"))
        TqWriteLog(TQ_LOG_ERROR, u"can not load style %s, %s is not valid for valign", m_name, v);
    }
    item.SetAlign(h | vert);
    item.SetZoom(KeloIsTrueAttr(c->GetAttrValue(u"zoom")));
    return true;
  }

  bool Filters(const CKeloXmlElem* e) {
    if (const CKeloXmlElem* a = e->GetChildByName(u"alpha")) {
      const bool enabled = KeloIsTrueAttr(a->GetAttrValue(u"enabled"));
      const char16_t* v = a->GetAttrValue(u"opacity");
      int32_t alpha = 0;
      // Three cases for opacity. A missing one leaves alpha 0 and passes it as a number. Non-digit
      // text is passed on as text. Digits are passed as a number unless ParseByte capped them at
      // 256, as for "300", which fails the style.
      if (v && !ParseByte(v, alpha)) {
        m_style.GetAlphaFilterCtrl().SetAlphaFilter(enabled, std::u16string_view(v));
      } else {
        if (alpha > 255) return BadAlpha(v);
        m_style.GetAlphaFilterCtrl().SetAlphaFilter(enabled, alpha);
      }
      m_style.SetSpecified(KELO_STYLE_ALPHA_FILTER, true);
    }
    if (const CKeloXmlElem* m = e->GetChildByName(u"mixcolor")) {
      const bool enabled = KeloIsTrueAttr(m->GetAttrValue(u"enabled"));
      int32_t opacity = 0;
      // Unlike alpha, mixcolor takes only digits: any other opacity text, or a value past 255,
      // fails the style. A missing opacity means 0.
      if (const char16_t* v = m->GetAttrValue(u"opacity"); v && (!ParseByte(v, opacity) || opacity > 255))
        return BadAlpha(v);
      CKeloLoadColor color;
      // Without "color" the mix colour is RGB 0.
      if (const char16_t* v = m->GetAttrValue(u"color"))
        KeloColorFromStyleText(v, color);
      else
        color.SetColorFromRGB(0);
      m_style.GetMixColorFilterCtrl().SetMixColorFilter(enabled, color, opacity);
      m_style.SetSpecified(KELO_STYLE_MIX_FILTER, true);
    }
    return true;
  }

  bool AdvProperties(const CKeloXmlElem* e) {
    if (const char16_t* v = e->GetAttrValue(u"no-draw")) {
      m_style.SetNoDraw(KeloIsTrueAttr(v));
      m_style.SetSpecified(KELO_STYLE_NO_DRAW, true);
    }
    if (const char16_t* v = e->GetAttrValue(u"no-input")) {
      m_style.SetNoInput(KeloIsTrueAttr(v));
      m_style.SetSpecified(KELO_STYLE_NO_INPUT, true);
    }
    return true;
  }

 private:
  bool BadAlpha(const char16_t* v) const {
    TqWriteLog(TQ_LOG_ERROR, u"can not load style %s, %s is not valid alpha value", m_name, v);
    return false;
  }
  // Signed decimal as the C library reads it: leading digits, 0 for none.
  static int32_t ParseInt(const char16_t* text) {
    const char16_t* p = text;
    while (*p == u' ' || *p == u'\t') ++p;
    bool neg = false;
    // Only one sign is read, and the flag is set only for '-'.
    if (*p == u'-' || *p == u'+') neg = *p++ == u'-';
    int64_t v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
      v = v * 10 + (*p - u'0');
      // Clamping on each step keeps v small for any digit count, and the smallest result is
      // -INT32_MAX, so the negation cannot overflow: "-99999999999" gives -2147483647.
      if (v > INT32_MAX) v = INT32_MAX;
    }
    return static_cast<int32_t>(neg ? -v : v);
  }

  CKeloStyle& m_style;
  std::u16string_view m_name;
};

}  // namespace

CTqStyleFile::CTqStyleFile() = default;
CTqStyleFile::~CTqStyleFile() = default;

// m_styleElems holds pointers into the XML tree that Clean frees, so it is emptied in the same
// call. A false m_bStyleLoaded makes GetStyleData refuse until the next successful load.
void CTqStyleFile::CleanStyles() {
  m_cache.RemoveAll();
  m_styleElems.clear();
  m_bStyleLoaded = false;
  Clean();
}

bool CTqStyleFile::LoadStyleFile(std::u16string_view path) {
  // Every load starts from an empty object, so a failed load leaves no styles and IsStyleLoaded
  // false.
  CleanStyles();
  if (!LoadXmlFile(path)) {
    TqWriteLog(TQ_LOG_ERROR, u"CTqStyleFile::LoadStyleFile load xml file %s failed", path);
    return false;
  }
  return AfterLoad();
}

bool CTqStyleFile::LoadStyleStr(std::u16string_view text) {
  CleanStyles();
  if (!LoadXmlStr(text)) {
    TqWriteLog(TQ_LOG_ERROR, u"CTqStyleFile::LoadStyleFile load xml file %s failed", u"(text)");
    return false;
  }
  return AfterLoad();
}

bool CTqStyleFile::AfterLoad() {
  // A file without "style" has no styles, but its animations still serve.
  if (CKeloXmlElem* root = GetRootElem()) {
    if (CKeloXmlElem* styles = root->GetChildByName(u"style")) {
      // Only element children become styles, in file order. GetStyleNameIndex returns positions in
      // this order, and those positions decide which bases an overwrite may name.
      for (CKeloXmlElem* c = styles->GetFirstChild(); c; c = c->GetNextSibling())
        if (c->GetType() == XML_ELEM_NODE) m_styleElems.push_back(c);
    }
  }
  m_bStyleLoaded = true;
  return true;
}

// Linear search with an exact-case comparison; when a tag name repeats, the first element wins.
int CTqStyleFile::GetStyleNameIndex(std::u16string_view name) const {
  for (size_t i = 0; i < m_styleElems.size(); ++i)
    if (name == m_styleElems[i]->GetTagName()) return static_cast<int>(i);
  return -1;
}

bool CTqStyleFile::GetStyleData(std::u16string_view name, CKeloStyle& out) {
  // Before a successful load there are no style elements to read, so the request fails.
  if (!TQ_CHECK("CTqStyleFile::GetStyleData", m_bStyleLoaded)) return false;
  if (std::unique_ptr<CKeloStyle>* cached = m_cache.Lookup(name)) {
    // A hit hands out a copy, so callers may change out without touching the cache.
    out = **cached;
    return true;
  }
  return ReadStyleFromFile(name, out);
}

bool CTqStyleFile::ReadStyleFromFile(std::u16string_view name, CKeloStyle& out) {
  // The overwrite chain is walked first and then read from its oldest style,
  // so that every style finds its base already cached; no recursion however
  // long the chain.
  struct Link {
    std::u16string name;
    int index;
  };
  std::vector<Link> chain;
  const int first = GetStyleNameIndex(name);
  if (first < 0) {
    TqWriteLog(TQ_LOG_ERROR, u"Load style %s failed, can not find", name);
    return false;
  }
  chain.push_back({std::u16string(name), first});
  bool ok = true;
  for (;;) {
    const Link& cur = chain.back();
    const char16_t* base = m_styleElems[static_cast<size_t>(cur.index)]->GetAttrValue(u"overwrite");
    // The walk stops at a style without a base or at a base already cached, so later requests
    // parse only what is new.
    if (!base || m_cache.Lookup(base)) break;
    const int baseIndex = GetStyleNameIndex(base);
    if (baseIndex < 0) {
      TqWriteLog(TQ_LOG_ERROR, u"overwrite: can not find style %s", base);
      ok = false;
      break;
    }
    // Each base must sit earlier in the file, so indices strictly fall along the chain. A cycle
    // therefore cannot form, and the walk ends within GetStyleCount steps.
    if (baseIndex >= cur.index) {
      TqWriteLog(TQ_LOG_ERROR, u"style %s can not overwrite %s, not right order", cur.name, base);
      ok = false;
      break;
    }
    chain.push_back({std::u16string(base), baseIndex});
  }
  // Read from the oldest; a failure fails every style built on it.
  size_t i = chain.size();
  // Example: A (index 0), B (1, overwrite A) and C (2, overwrite B). Asking for C builds the chain
  // C, B, A and reads A, then B, then C. If B fails, i stays 2, A stays cached, and the log names
  // B and then C.
  if (ok) {
    while (i > 0) {
      const Link& link = chain[i - 1];
      auto style = std::make_unique<CKeloStyle>();
      if (!LoadStyle(*style, m_styleElems[static_cast<size_t>(link.index)])) break;
      m_cache.SetAt(link.name, std::move(style));
      --i;
    }
    if (i == 0) {
      out = **m_cache.Lookup(name);
      return true;
    }
  }
  // After a failed walk i still equals the chain size, so every name in the chain is logged.
  for (; i > 0; --i) TqWriteLog(TQ_LOG_ERROR, u"can not load style %s", chain[i - 1].name);
  return false;
}

bool CTqStyleFile::LoadStyle(CKeloStyle& style, const CKeloXmlElem* elem) {
  // The chain was checked by the caller: a base named here is cached.
  if (const char16_t* base = elem->GetAttrValue(u"overwrite")) {
    std::unique_ptr<CKeloStyle>* cached = m_cache.Lookup(base);
    // Fails rather than building on a default style when the base is not cached.
    if (!cached) return false;
    style = **cached;
  }
  // The tag name is the style name that the reader uses in its log lines.
  GroupReader reader(style, elem->GetTagName());
  // Groups apply in this fixed order on top of the base copy. The first failing group stops the
  // style, and the caller discards the partly built object.
  if (const CKeloXmlElem* e = elem->GetChildByName(u"position"); e && !reader.Position(e)) return false;
  if (const CKeloXmlElem* e = elem->GetChildByName(u"layout"); e && !reader.Layout(e)) return false;
  if (const CKeloXmlElem* e = elem->GetChildByName(u"text"); e && !reader.Text(e)) return false;
  if (const CKeloXmlElem* e = elem->GetChildByName(u"background"); e && !reader.Background(e)) return false;
  if (const CKeloXmlElem* e = elem->GetChildByName(u"filters"); e && !reader.Filters(e)) return false;
  if (const CKeloXmlElem* e = elem->GetChildByName(u"adv-properties"); e && !reader.AdvProperties(e)) return false;
  return true;
}

bool CTqStyleFile::DoesHaveAnimate(std::u16string_view name) const {
  CKeloXmlElem* root = GetRootElem();
  CKeloXmlElem* animate = root ? root->GetChildByName(u"animate") : nullptr;
  // Checks only that the element exists; its type is first tried in GetWndAnimate.
  return animate && animate->GetChildByName(name);
}

std::unique_ptr<CKeloWndAnimate> CTqStyleFile::GetWndAnimate(std::u16string_view name) {
  if (!IsLoaded()) {
    TqWriteLog(TQ_LOG_ERROR, u"CTqStyleFile::GetWndAnimate failed, the xml file is not loaded");
    return nullptr;
  }
  CKeloXmlElem* root = GetRootElem();
  CKeloXmlElem* animate = root ? root->GetChildByName(u"animate") : nullptr;
  CKeloXmlElem* elem = nullptr;
  if (!animate) {
    TqWriteLog(TQ_LOG_ERROR, u"Can not load animate element in style file");
  } else if (!(elem = animate->GetChildByName(name))) {
    TqWriteLog(TQ_LOG_ERROR, u"Can not load %s element  in style file", name);
  }
  if (!elem) {
    TqWriteLog(TQ_LOG_ERROR, u"Can not load animate item %s", name);
    return nullptr;
  }
  const char16_t* type = elem->GetAttrValue(u"type");
  if (!type) {
    TqWriteLog(TQ_LOG_ERROR, u"Load animate %s failed, can not find type attribute", name);
    return nullptr;
  }
  // An empty type is handled like an unknown class, without calling KeloCreateObject.
  std::unique_ptr<CKeloObject> obj(*type ? KeloCreateObject(type) : nullptr);
  if (!obj) {
    TqWriteLog(TQ_LOG_ERROR, u"Load animate %s failed, can not create object from type: %s", name, type);
    return nullptr;
  }
  if (!obj->IsKindOf(u"CKeloWndAnimate")) {
    TqWriteLog(TQ_LOG_ERROR, u"Load animate %s failed, the type %s is not a kind of CKeloWndAnimate", name, type);
    return nullptr;
  }
  // The cast rests on the IsKindOf check just above; ownership moves from obj to ani.
  std::unique_ptr<CKeloWndAnimate> ani(static_cast<CKeloWndAnimate*>(obj.release()));
  // On failure ani is destroyed when the function returns.
  if (!ani->Init(elem)) {
    TqWriteLog(TQ_LOG_ERROR, u"Load animate %s failed, call pNewAnimate->Init failed", name);
    return nullptr;
  }
  ani->SetName(name);
  return ani;
}
