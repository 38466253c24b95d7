/*
 * Implements styles and their parts, each kept as small value types: CKeloBgItem and CKeloStyle
 * hold their data behind a unique_ptr, and copying copies that data. A CKeloStyle either stores
 * its values or, once attached to a layer, passes position, visibility, enabled, container,
 * no-draw, no-input and text to the layer's operations, while the Store functions record values
 * without passing them on. Merge combines a common and a named style group by group according to
 * the common style's specified flags, and CollectBgItems mixes the common style's background items
 * into the own list by their common index.
 */
#include "KeloStyle.h"

#include "KeloBitmap.h"
#include "KeloLayer.h"
#include "inner/TqLog.h"

void KeloColorFromStyleText(std::u16string_view text, CKeloLoadColor& color) {
  // Text must be longer than "0x", so "0x" alone is taken as a resource ID.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    // Leading hex digits, as the C library reads them.
    uint32_t v = 0;
    // Parsing stops at the first non-hex character; "0x12zz" reads as 0x12 and "0xzz" as 0. Digits
    // past eight shift the high bits out of the 32-bit value.
    for (size_t i = 2; i < text.size(); ++i) {
      const char16_t c = text[i];
      uint32_t d;
      if (c >= u'0' && c <= u'9')
        d = c - u'0';
      else if (c >= u'a' && c <= u'f')
        d = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        d = c - u'A' + 10;
      else
        break;
      v = (v << 4) | d;
    }
    v &= 0xFFFFFF;
    // Only the low 24 bits are kept, then red and blue swap places: "0x112233" becomes 0x332211,
    // red in the low byte.
    color.SetColorFromRGB(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
  } else {
    color.SetColorFromRes(text);
  }
}

// ---- CKeloBgItem -------------------------------------------------------------------

struct CKeloBgItem::Data {
  CKeloLoadBitmap bitmap;
  std::u16string name;
  KeloRect src = kKeloLargeRect;
  KeloRect dst = kKeloLargeRect;
  uint32_t align = KELO_ALIGN_CENTER | KELO_ALIGN_VCENTER;
  bool zoom = false;
  // Used by CollectBgItems to place this item among a layer's own items.
  int32_t commonIndex = 0;
};

CKeloBgItem::CKeloBgItem() : m_pData(std::make_unique<Data>()) {}
// The list links are not copied, so a copy starts outside any list; assignment likewise copies
// only the data and leaves the links alone.
CKeloBgItem::CKeloBgItem(const CKeloBgItem& other) : m_pData(std::make_unique<Data>(*other.m_pData)) {}
CKeloBgItem& CKeloBgItem::operator=(const CKeloBgItem& other) {
  if (this != &other) *m_pData = *other.m_pData;
  return *this;
}
CKeloBgItem::~CKeloBgItem() = default;

CKeloLoadBitmap& CKeloBgItem::GetBitmapCtrl() { return m_pData->bitmap; }
CKeloGenericBitmap* CKeloBgItem::GetBitmap() { return m_pData->bitmap.GetBitmap(); }
void CKeloBgItem::SetBitmapID(std::u16string_view id) { m_pData->bitmap.SetBitmapFromRes(id); }
const std::u16string& CKeloBgItem::GetName() const { return m_pData->name; }
void CKeloBgItem::SetName(std::u16string_view name) { m_pData->name.assign(name); }
const KeloRect& CKeloBgItem::GetSrcRect() const { return m_pData->src; }
void CKeloBgItem::SetSrcRect(const KeloRect& rc) { m_pData->src = rc; }
const KeloRect& CKeloBgItem::GetDstRect() const { return m_pData->dst; }
void CKeloBgItem::SetDstRect(const KeloRect& rc) { m_pData->dst = rc; }
uint32_t CKeloBgItem::GetAlign() const { return m_pData->align; }
void CKeloBgItem::SetAlign(uint32_t align) {
  // Left and top are 0, so the absence of other bits means them. Align 3 (centre and right) keeps
  // right; 12 (vertical centre and bottom) keeps vertical centre.
  uint32_t h = (align & KELO_ALIGN_RIGHT) ? KELO_ALIGN_RIGHT : (align & KELO_ALIGN_CENTER);
  uint32_t v = (align & KELO_ALIGN_VCENTER) ? KELO_ALIGN_VCENTER : (align & KELO_ALIGN_BOTTOM);
  m_pData->align = h | v;
}
bool CKeloBgItem::IsZoom() const { return m_pData->zoom; }
void CKeloBgItem::SetZoom(bool zoom) { m_pData->zoom = zoom; }
int32_t CKeloBgItem::GetCommonIndex() const { return m_pData->commonIndex; }
void CKeloBgItem::SetCommonIndex(int32_t index) { m_pData->commonIndex = index; }

// ---- CKeloBgItemCtrl ---------------------------------------------------------------

CKeloBgItemCtrl::CKeloBgItemCtrl(const CKeloBgItemCtrl& other) { *this = other; }

// The self-check matters: RemoveAll would otherwise delete the source's items before they are
// copied.
CKeloBgItemCtrl& CKeloBgItemCtrl::operator=(const CKeloBgItemCtrl& other) {
  if (this == &other) return *this;
  RemoveAll();
  // AddTail copies each item, so the two lists never share items.
  for (CKeloBgItem* p = other.m_list.GetHead(); p; p = List::GetNext(p)) AddTail(*p);
  return *this;
}

CKeloBgItemCtrl::~CKeloBgItemCtrl() { RemoveAll(); }

int CKeloBgItemCtrl::GetCount() const { return m_list.GetCount(); }
CKeloBgItem* CKeloBgItemCtrl::GetFirst() const { return m_list.GetHead(); }
CKeloBgItem* CKeloBgItemCtrl::GetLast() const { return m_list.GetTail(); }
CKeloBgItem* CKeloBgItemCtrl::GetNext(const CKeloBgItem* item) const { return item ? List::GetNext(item) : nullptr; }
CKeloBgItem* CKeloBgItemCtrl::GetPre(const CKeloBgItem* item) const { return item ? List::GetPre(item) : nullptr; }
CKeloBgItem* CKeloBgItemCtrl::GetByIndex(int index) const { return m_list.GetAt(index); }

CKeloBgItem* CKeloBgItemCtrl::GetByName(std::u16string_view name) const {
  for (CKeloBgItem* p = m_list.GetHead(); p; p = List::GetNext(p))
    if (p->GetName() == name) return p;
  return nullptr;
}

// A linear search of the list; null is never owned.
bool CKeloBgItemCtrl::Owns(const CKeloBgItem* item) const { return item && m_list.Find(item) != nullptr; }

CKeloBgItem* CKeloBgItemCtrl::AddHead(const CKeloBgItem& item) {
  auto* p = new CKeloBgItem(item);
  m_list.AddHead(p);
  return p;
}
CKeloBgItem* CKeloBgItemCtrl::AddTail(const CKeloBgItem& item) {
  auto* p = new CKeloBgItem(item);
  m_list.AddTail(p);
  return p;
}
CKeloBgItem* CKeloBgItemCtrl::InsertBefore(CKeloBgItem* pos, const CKeloBgItem& item) {
  // A non-null position from another list is rejected before anything is allocated.
  if (pos && !Owns(pos)) return nullptr;
  auto* p = new CKeloBgItem(item);
  m_list.InsertBefore(pos, p);
  return p;
}
CKeloBgItem* CKeloBgItemCtrl::InsertAfter(CKeloBgItem* pos, const CKeloBgItem& item) {
  if (pos && !Owns(pos)) return nullptr;
  auto* p = new CKeloBgItem(item);
  m_list.InsertAfter(pos, p);
  return p;
}
bool CKeloBgItemCtrl::Remove(CKeloBgItem* item) {
  if (!Owns(item)) return false;
  m_list.Remove(item);
  // The item is unlinked first, then deleted, so the list never points at freed memory.
  delete item;
  return true;
}
void CKeloBgItemCtrl::RemoveAll() {
  while (CKeloBgItem* p = m_list.RemoveHead()) delete p;
}

// ---- Colour and filter parts -----------------------------------------------------------

COLORREF CKeloBgColorCtrl::GetColor() {
  // Both cases only log; the stored colour is returned regardless.
  if (!m_bHasBgColor)
    TqWriteLog(TQ_LOG_WARNING, u"CKeloBgColorCtrl::GetColor is useless when IsHasBgColor return FALSE");
  else if (m_bTransparent)
    TqWriteLog(TQ_LOG_WARNING, u"CKeloBgColorCtrl::GetColor is useless when IsTransparent return TRUE");
  return m_color.GetColor();
}

// Transparent counts as having a background setting, unlike SetNoColor, which clears the flag
// while also marking transparent.
void CKeloBgColorCtrl::SetTransparent() {
  m_bHasBgColor = true;
  m_bTransparent = true;
  m_color.Clean();
}
void CKeloBgColorCtrl::SetColor(COLORREF color) {
  m_bHasBgColor = true;
  m_bTransparent = false;
  m_color.SetColorFromRGB(color);
}
void CKeloBgColorCtrl::SetColorFromStyleText(std::u16string_view text) {
  m_bHasBgColor = true;
  m_bTransparent = false;
  KeloColorFromStyleText(text, m_color);
}
void CKeloBgColorCtrl::SetNoColor() {
  m_bHasBgColor = false;
  m_bTransparent = true;
  m_color.Clean();
}

void CKeloAlphaFilterCtrl::SetAlphaFilter(bool enabled, int32_t alpha) {
  m_bEnabled = enabled;
  // A disabled filter stores alpha -1; the file name is cleared so a constant alpha is used.
  m_nAlpha = enabled ? alpha : -1;
  m_strFileName.clear();
}
void CKeloAlphaFilterCtrl::SetAlphaFilter(bool enabled, std::u16string_view fileName) {
  m_bEnabled = enabled;
  m_nAlpha = -1;
  // The name is cut to kMaxFileName characters, and the constant alpha becomes -1.
  m_strFileName.assign(fileName.substr(0, kMaxFileName));
}

void CKeloMixColorFilterCtrl::SetMixColorFilter(bool enabled, const CKeloLoadColor& color, int32_t opacity) {
  m_bEnabled = enabled;
  if (enabled) {
    m_color = color;
    m_nOpacity = opacity;
  } else {
    // Disabling overwrites the colour with 0xFFFFFFFF and the opacity with -1.
    m_color.SetColorFromRGB(0xFFFFFFFF);
    m_nOpacity = -1;
  }
}

// ---- CKeloStyle ------------------------------------------------------------------------

struct CKeloStyle::Data {
  KeloRect position;
  KeloPosWay way = KELO_POS_ABSOLUTE;
  bool visible = true;
  bool enabled = true;
  bool container = false;
  bool noDraw = false;
  bool noInput = false;
  CKeloLoadColor textColor;
  std::u16string textID;
  CKeloLoadFont font;
  CKeloDrawTextCtrl drawText;
  CKeloBgColorCtrl bgColor;
  CKeloBgItemCtrl bgItems;
  CKeloAlphaFilterCtrl alphaFilter;
  CKeloMixColorFilterCtrl mixFilter;
  // Not owned; set by AttachLayer and cleared in every copy.
  CKeloLayer* layer = nullptr;
  // One bit per KeloStyleGroup that this style sets.
  uint32_t specified = 0;
};

namespace {
// Groups whose setters an attached style forwards to its layer.
constexpr uint32_t kForwarded = KELO_STYLE_POSITION | KELO_STYLE_VISIBILITY | KELO_STYLE_ENABLED |
                                KELO_STYLE_CONTAINER | KELO_STYLE_NO_DRAW | KELO_STYLE_NO_INPUT |
                                KELO_STYLE_TEXT;
// The groups Merge copies directly; background items are excluded because Merge always takes them
// from named.
constexpr uint32_t kPlain = KELO_STYLE_ALL & ~kForwarded & ~KELO_STYLE_BG_ITEMS;
}  // namespace

CKeloStyle::CKeloStyle() : m_pData(std::make_unique<Data>()) {}

CKeloStyle::CKeloStyle(const CKeloStyle& other) : m_pData(std::make_unique<Data>(*other.m_pData)) {
  // A copy is never attached, so working on copies can't change a layer.
  m_pData->layer = nullptr;
}

CKeloStyle& CKeloStyle::operator=(const CKeloStyle& other) {
  if (this == &other) return *this;
  if (m_pData->layer) {
    // An attached style merges with an empty common (nothing specified), so every value comes from
    // other, the forwarded ones through the layer; the text is passed on only if other specifies
    // it.
    Merge(CKeloStyle(), other);
    return *this;
  }
  *m_pData = *other.m_pData;
  m_pData->layer = nullptr;
  return *this;
}

CKeloStyle::~CKeloStyle() = default;

const KeloRect& CKeloStyle::GetPosition() const { return m_pData->position; }
KeloPosWay CKeloStyle::GetPosWay() const { return m_pData->way; }
bool CKeloStyle::IsVisible() const { return m_pData->visible; }
bool CKeloStyle::IsEnabled() const { return m_pData->enabled; }
bool CKeloStyle::IsContainer() const { return m_pData->container; }
bool CKeloStyle::IsNoDraw() const { return m_pData->noDraw; }
bool CKeloStyle::IsNoInput() const { return m_pData->noInput; }
const std::u16string& CKeloStyle::GetTextID() const { return m_pData->textID; }

void CKeloStyle::SetPosition(const KeloRect& rc, KeloPosWay way) {
  // Attached, the value goes to the layer operation instead of this style's data.
  if (m_pData->layer)
    m_pData->layer->SetLayerPosition(rc, way, true);
  else
    StorePosition(rc, way);
}
void CKeloStyle::SetVisible(bool visible) {
  if (m_pData->layer)
    m_pData->layer->ShowLayer(visible, false);
  else
    StoreVisible(visible);
}
void CKeloStyle::SetEnabled(bool enabled) {
  if (m_pData->layer)
    m_pData->layer->EnableLayer(enabled, false);
  else
    StoreEnabled(enabled);
}
void CKeloStyle::SetContainer(bool container) {
  if (m_pData->layer)
    m_pData->layer->SetLayerContainer(container);
  else
    StoreContainer(container);
}
void CKeloStyle::SetNoDraw(bool noDraw) {
  if (m_pData->layer)
    m_pData->layer->SetLayerNoDraw(noDraw);
  else
    StoreNoDraw(noDraw);
}
void CKeloStyle::SetNoInput(bool noInput) {
  if (m_pData->layer)
    m_pData->layer->SetLayerNoInput(noInput);
  else
    StoreNoInput(noInput);
}
void CKeloStyle::SetTextID(std::u16string_view id) {
  if (m_pData->layer)
    m_pData->layer->SetTextId(id);
  else
    StoreTextID(id);
}

void CKeloStyle::StorePosition(const KeloRect& rc, KeloPosWay way) {
  m_pData->position = rc;
  m_pData->way = way;
}
void CKeloStyle::StoreVisible(bool v) { m_pData->visible = v; }
void CKeloStyle::StoreEnabled(bool v) { m_pData->enabled = v; }
void CKeloStyle::StoreContainer(bool v) { m_pData->container = v; }
void CKeloStyle::StoreNoDraw(bool v) { m_pData->noDraw = v; }
void CKeloStyle::StoreNoInput(bool v) { m_pData->noInput = v; }
void CKeloStyle::StoreTextID(std::u16string_view id) { m_pData->textID.assign(id); }

CKeloLoadColor& CKeloStyle::GetTextColorCtrl() { return m_pData->textColor; }
COLORREF CKeloStyle::GetTextColor() { return m_pData->textColor.GetColor(); }
CKeloLoadFont& CKeloStyle::GetFontCtrl() { return m_pData->font; }
CKeloDrawTextCtrl& CKeloStyle::GetDrawTextCtrl() { return m_pData->drawText; }
CKeloBgColorCtrl& CKeloStyle::GetBgColorCtrl() { return m_pData->bgColor; }
CKeloBgItemCtrl& CKeloStyle::GetBgItemCtrl() { return m_pData->bgItems; }
CKeloAlphaFilterCtrl& CKeloStyle::GetAlphaFilterCtrl() { return m_pData->alphaFilter; }
CKeloMixColorFilterCtrl& CKeloStyle::GetMixColorFilterCtrl() { return m_pData->mixFilter; }

bool CKeloStyle::IsSpecified(KeloStyleGroup group) const { return (m_pData->specified & group) != 0; }
// The group's bit is set or cleared; the other bits keep their values.
void CKeloStyle::SetSpecified(KeloStyleGroup group, bool specified) {
  if (specified)
    m_pData->specified |= group;
  else
    m_pData->specified &= ~static_cast<uint32_t>(group);
}
uint32_t CKeloStyle::GetSpecifiedMask() const { return m_pData->specified; }
void CKeloStyle::SetAllSpecified() { m_pData->specified = KELO_STYLE_ALL; }
void CKeloStyle::ClearAllSpecified() { m_pData->specified = 0; }

void CKeloStyle::AttachLayer(CKeloLayer* pLayer) { m_pData->layer = pLayer; }
CKeloLayer* CKeloStyle::GetAttachedLayer() const { return m_pData->layer; }

// Each plain group in mask is copied whole; groups outside it keep their values.
void CKeloStyle::CopyPlainGroups(const CKeloStyle& src, uint32_t mask) {
  const Data& s = *src.m_pData;
  Data& d = *m_pData;
  if (mask & KELO_STYLE_TEXT_COLOR) d.textColor = s.textColor;
  if (mask & KELO_STYLE_FONT) d.font = s.font;
  if (mask & KELO_STYLE_DRAWTEXT) d.drawText = s.drawText;
  if (mask & KELO_STYLE_BG_COLOR) d.bgColor = s.bgColor;
  if (mask & KELO_STYLE_ALPHA_FILTER) d.alphaFilter = s.alphaFilter;
  if (mask & KELO_STYLE_MIX_FILTER) d.mixFilter = s.mixFilter;
}

void CKeloStyle::ApplyForwarded(const CKeloStyle& src, uint32_t mask) {
  const Data& s = *src.m_pData;
  // Forwarded groups are applied in this fixed order, visibility and text last.
  if (mask & KELO_STYLE_POSITION) SetPosition(s.position, s.way);
  if (mask & KELO_STYLE_CONTAINER) SetContainer(s.container);
  if (mask & KELO_STYLE_NO_DRAW) SetNoDraw(s.noDraw);
  if (mask & KELO_STYLE_NO_INPUT) SetNoInput(s.noInput);
  if (mask & KELO_STYLE_ENABLED) SetEnabled(s.enabled);
  if (mask & KELO_STYLE_VISIBILITY) SetVisible(s.visible);
  // A copy of a text ID that is the current one keeps the text as it is.
  if (mask & KELO_STYLE_TEXT) SetTextID(std::u16string(s.textID));
}

void CKeloStyle::Merge(const CKeloStyle& common, const CKeloStyle& named) {
  // Either argument may be this style: work from copies.
  const CKeloStyle c(common);
  const CKeloStyle n(named);
  // Example: common specifies font and position, named specifies font and background colour. Font
  // comes from common, text colour and background colour from named (its values are copied even
  // where it did not specify them), and position is forwarded from common.
  const uint32_t fromCommon = c.m_pData->specified;
  // The result's specified flags are named's, whatever common specified.
  m_pData->specified = n.m_pData->specified;
  CopyPlainGroups(c, kPlain & fromCommon);
  CopyPlainGroups(n, kPlain & ~fromCommon);
  // Background items are taken from named even when common specified its own; common's items are
  // mixed in later by CollectBgItems.
  m_pData->bgItems = n.m_pData->bgItems;
  // A style that says nothing about the text leaves the layer's text (set by
  // the program, e.g. a label) alone.
  uint32_t forwardCommon = kForwarded & fromCommon;
  uint32_t forwardNamed = kForwarded & ~fromCommon;
  if (!(n.m_pData->specified & KELO_STYLE_TEXT)) forwardNamed &= ~KELO_STYLE_TEXT;
  ApplyForwarded(c, forwardCommon);
  ApplyForwarded(n, forwardNamed);
}

// The own items come first, in order; each common item is then inserted at its index, 0 at the
// front, n > 0 at n capped to the end, n < 0 at n from the end capped to the front. Own [A,B] with
// X(0) then Y(-1) gives [X,A,B], then [X,A,Y,B]; the count grows with each insert.
void CKeloStyle::CollectBgItems(CKeloStyle& common, std::vector<CKeloBgItem*>& out) {
  out.clear();
  for (CKeloBgItem* p = m_pData->bgItems.GetFirst(); p; p = m_pData->bgItems.GetNext(p)) out.push_back(p);
  const CKeloBgItemCtrl& items = common.m_pData->bgItems;
  // Without the common style's background-items flag, or with none, only the own items are
  // returned.
  if (!common.IsSpecified(KELO_STYLE_BG_ITEMS) || items.GetCount() == 0) return;
  for (CKeloBgItem* p = items.GetFirst(); p; p = items.GetNext(p)) {
    const int32_t n = p->GetCommonIndex();
    const auto count = static_cast<int32_t>(out.size());
    int32_t at;
    if (n == 0)
      at = 0;
    else if (n > 0)
      at = n < count ? n : count;
    else
      at = -n >= count ? 0 : count + n;
    out.insert(out.begin() + at, p);
  }
}
