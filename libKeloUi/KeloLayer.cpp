/*
 * Implements the layer: a node of a tree of drawable, input-taking rectangles that a layer
 * controller owns and indexes. Its state lives in the private Data, and every change to the tree,
 * its flags or its position ends by asking the controller to rebuild its lists and by invalidating
 * the covered area on the host window. Watches on a layer form an intrusive list and are cleared
 * when the layer dies or leaves a watch's anchor subtree. OnDraw picks a target (the window
 * bitmap, a scratch copy of the dirty part, or the layer's own bitmap for an alpha filter), draws
 * background, images, text and extras into it in that order, and then puts the result back. Text
 * coverage from the platform is kept for reuse under a budget that all layers share.
 */
#include "KeloLayer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KeloBitmap.h"
#include "KeloDlg.h"
#include "KeloFile.h"
#include "KeloFont.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloLoadString.h"
#include "KeloRealWnd.h"
#include "KeloXmlDoc.h"
#include "inner/TqBmp.h"
#include "inner/TqDrawText.h"
#include "inner/TqLog.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CKeloLayer, CKeloObject)
KELO_DYNCREATE_END(CKeloLayer)

// ---- Rectangle helpers ---------------------------------------------------------------

KeloRect KeloIntersectRect(const KeloRect& a, const KeloRect& b) {
  // The overlap of a and b, or an all-zero rectangle when there is none: {0,0,10,10} and
  // {5,5,20,20} give {5,5,10,10}, and two disjoint rectangles give {}.
  KeloRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  if (KeloRectEmpty(r)) return KeloRect{};
  return r;
}

bool KeloRectContains(const KeloRect& outer, const KeloRect& inner) {
  // Edges are inclusive, so a rectangle contains itself.
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool KeloRectIntersects(const KeloRect& a, const KeloRect& b) {
  // The comparisons are strict, so {0,0,10,10} and {10,0,20,10}, which share only an edge, do not
  // intersect.
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

KeloRect KeloRectClamped(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  // Each edge is limited to [-kKeloCoordLimit, kKeloCoordLimit - 1]; the 64-bit arguments let
  // callers add int32 offsets without overflowing before the clamp.
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp(v, -kKeloCoordLimit, kKeloCoordLimit - 1)); };
  return {clamp(left), clamp(top), clamp(right), clamp(bottom)};
}

KeloRect KeloOffsetRectClamped(const KeloRect& r, int64_t dx, int64_t dy) {
  // The offsets are added in 64 bits and the result is clamped, so a huge offset pins an edge
  // rather than wrapping it.
  return KeloRectClamped(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
}

// ---- Data --------------------------------------------------------------------------------

namespace {

// The coverage all layers keep of their texts together stays within this
// budget, and a text box larger than a screen is never kept: such texts are
// drawn afresh each time.
constexpr size_t kTextCoverageBudget = size_t{4} << 20;
// At one byte a pixel, a single kept coverage is at most 1 MiB, a quarter of the budget.
constexpr int64_t kTextCoverageMaxPixels = 1024 * 1024;
// The bytes held by every layer's TextCoverage together; Render adds to it and Forget subtracts
// from it.
size_t g_textCoverageBytes = 0;

}  // namespace

// The coverage (0..255 a pixel) of a layer's text, as the platform rasterised
// it white on black into the text's rectangle; good while the text, the font
// (its handle and its description: a skin or language change may reuse a
// handle), the draw-text flags and the rectangle's size stay what they were.
class CKeloLayer::TextCoverage {
 public:
  ~TextCoverage() { Forget(); }
  bool Matches(std::u16string_view text, CKeloFont* font, uint32_t flags, int32_t w, int32_t h) const {
    // An empty coverage never matches. Comparing the LOGFONT bytes as well as the handle catches a
    // handle that now stands for another font.
    return !m_cov.empty() && m_font == font->GetHFont() &&
           std::memcmp(&m_logFont, &font->GetLogFont(), sizeof m_logFont) == 0 && m_flags == flags && m_w == w &&
           m_h == h && m_text == text;
  }
  void Forget() {
    // The exact byte count returns to the budget before the buffer is freed; shrink_to_fit
    // releases the memory, so the total tracks what is really held.
    g_textCoverageBytes -= m_cov.size();
    m_cov.clear();
    m_cov.shrink_to_fit();
    m_text.clear();
  }
  // False when the budget has no room, or the platform draws nothing.
  bool Render(std::u16string_view text, CKeloFont* font, uint32_t flags, int32_t w, int32_t h);
  const uint8_t* Data() const { return m_cov.data(); }

 private:
  std::u16string m_text;
  platform::HFONT m_font = nullptr;
  platform::LOGFONT m_logFont;
  uint32_t m_flags = 0;
  int32_t m_w = 0, m_h = 0;
  std::vector<uint8_t> m_cov;
};

bool CKeloLayer::TextCoverage::Render(std::u16string_view text, CKeloFont* font, uint32_t flags, int32_t w,
                                      int32_t h) {
  // Forget comes first, so the old bytes leave the budget and a failed render leaves nothing that
  // Matches could accept.
  Forget();
  const auto bytes = static_cast<size_t>(w) * static_cast<size_t>(h);
  // With 3.5 MiB already held, an 800x800 box (640000 bytes) would pass 4 MiB and is refused; the
  // text is then drawn directly.
  if (g_textCoverageBytes + bytes > kTextCoverageBudget) return false;
  void* bits = nullptr;
  // A negative height makes row 0 the top row, the order BlendCoverage reads; at 32 bits a row has
  // no padding, so pixel i starts at byte 4 * i.
  platform::UniqueBitmap bm(platform::CreateDib(w, -h, 32, &bits));  // top-down, black
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  if (!bm || !dc) return false;
  platform::ScopedSelect select(dc.get(), bm.get());
  if (!select.ok()) return false;
  // The old font is put back before the DC is destroyed.
  platform::HFONT old = platform::SelectObject(dc.get(), font->GetHFont());
  platform::SetBkMode(dc.get(), platform::TRANSPARENT);
  platform::SetTextColor(dc.get(), platform::RGB(255, 255, 255));
  platform::RECT r{0, 0, w, h};
  platform::DrawText(dc.get(), text, &r, flags);
  platform::SelectObject(dc.get(), old);
  // White blended onto black by coverage a gives exactly a in each channel.
  m_cov.resize(bytes);
  const auto* px = static_cast<const uint8_t*>(bits);
  // One channel a pixel is enough: byte 0 of each 4-byte pixel.
  for (size_t i = 0; i < bytes; ++i) m_cov[i] = px[4 * i];
  // The key is recorded only after a full render, so any earlier return leaves the cache empty.
  g_textCoverageBytes += bytes;
  m_text.assign(text);
  m_font = font->GetHFont();
  m_logFont = font->GetLogFont();
  m_flags = flags;
  m_w = w;
  m_h = h;
  return true;
}

// The layer's state apart from its tree links, held through m_pData.
struct CKeloLayer::Data {
  // The effective style that drawing and the flag queries read.
  CKeloStyle style;
  // A base that SetStyle merges a named style over; ShowLayer and EnableLayer write sticky values
  // into it so that they survive a style change.
  CKeloStyle common;
  // Not owned; null until SetLayerCtrl, and most operations do nothing or fail without it.
  CKeloLayerCtrl* ctrl = nullptr;
  CQuickString literal;
  CKeloLoadString textRes;
  // 0 makes IsLayerNoDraw true; SetDrawFlag repaints on each change.
  uint32_t drawFlag = 1;
  CQuickString name;
  KeloRect needDraw;
  // 0 means no ID: SetTimer refuses and the destructor skips unregistering. It also forms the low
  // 16 bits of host timer IDs.
  uint16_t id = 0;
  // Chooses the text source: true reads literal, false reads the text resource in textRes.
  bool literalMode = true;
  std::unique_ptr<CKeloGenericBitmap> layerBitmap;
  TextCoverage textCoverage;
  // This layer's timer IDs. The host timer ID is (timer << 16) | id, so timer 3 on layer 5 is
  // 0x30005.
  TQList<uint16_t> timers{10};
  // Messages registered with the host for this layer; the destructor unregisters each one.
  TQList<uint32_t> msgs{10};
  int32_t tabOrder = 0;
  bool ft2 = false;

  // While drawing: client coordinates + (dx, dy) = draw target coordinates.
  int32_t drawDx = 0;
  int32_t drawDy = 0;
  // Filled again by CollectBgItems each time it is needed.
  std::vector<CKeloBgItem*> bgList;
  // The additional alpha file of the alpha filter, read once per name.
  std::u16string alphaName;       // name the layer bitmap's plane came from
  std::u16string alphaFailedName;  // name that could not be read (logged once)
  std::unique_ptr<uint8_t[]> alphaBytes;
  uint32_t alphaSize = 0;
  // Filled by CropPlane only when the layer is partly off the window bitmap.
  std::vector<uint8_t> alphaCrop;  // the plane's on-screen part
  // Together with layerPlaneName, tells whether the layer bitmap's alpha plane still fits the
  // visible part and the file.
  KeloRect layerVis;               // window part the layer bitmap was made for
  std::u16string layerPlaneName;   // plane the layer bitmap carries
};

namespace {


// A linear scan of the list.
template <class T>
bool ListHas(TQList<T>& list, const T& v) {
  for (POSITION pos = list.GetHeadPosition(); pos;)
    if (list.GetNext(pos) == v) return true;
  return false;
}

template <class T>
bool ListRemove(TQList<T>& list, const T& v) {
  // The position is saved before GetNext moves it, so RemoveAt removes the matching node; only the
  // first match goes.
  for (POSITION pos = list.GetHeadPosition(); pos;) {
    POSITION at = pos;
    if (list.GetNext(pos) == v) {
      list.RemoveAt(at);
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Watches ------------------------------------------------------------------------------

CKeloLayerWatch::CKeloLayerWatch(const CKeloLayer* pLayer, const CKeloLayer* pWithin) { Set(pLayer, pWithin); }

CKeloLayerWatch::~CKeloLayerWatch() { Unlink(); }

CKeloLayerWatch::CKeloLayerWatch(CKeloLayerWatch&& other) noexcept { *this = std::move(other); }

// This watch leaves its own list, takes over the other's target and hook, and the other watch is
// unlinked and left with no layer before this one links in.
CKeloLayerWatch& CKeloLayerWatch::operator=(CKeloLayerWatch&& other) noexcept {
  if (this == &other) return *this;
  Unlink();
  m_pLayer = other.m_pLayer;
  m_pWithin = other.m_pWithin;
  m_pHook = other.m_pHook;
  m_pHookContext = other.m_pHookContext;
  other.Unlink();
  Link();
  return *this;
}

void CKeloLayerWatch::Set(const CKeloLayer* pLayer, const CKeloLayer* pWithin) {
  Unlink();
  // A layer outside pWithin is refused, and the watch stays empty since Unlink has already run.
  if (!pLayer || (pWithin && !pLayer->IsSelfOrDescendantOf(pWithin))) return;
  m_pLayer = const_cast<CKeloLayer*>(pLayer);
  m_pWithin = pWithin;
  Link();
}

void CKeloLayerWatch::Reset() { Unlink(); }

void CKeloLayerWatch::SetClearHook(void (*hook)(void*), void* context) {
  m_pHook = hook;
  m_pHookContext = context;
}

void CKeloLayerWatch::Link() {
  // Pushes this watch at the head of the layer's list.
  if (!m_pLayer) return;
  m_pPre = nullptr;
  m_pNext = m_pLayer->m_pWatches;
  if (m_pNext) m_pNext->m_pPre = this;
  m_pLayer->m_pWatches = this;
}

void CKeloLayerWatch::Unlink() {
  if (!m_pLayer) return;
  (m_pPre ? m_pPre->m_pNext : m_pLayer->m_pWatches) = m_pNext;
  if (m_pNext) m_pNext->m_pPre = m_pPre;
  m_pPre = m_pNext = nullptr;
  m_pLayer = nullptr;
  m_pWithin = nullptr;
}

void CKeloLayerWatch::Clear() {
  // Unlinks before the hook runs, so the hook sees the watch already empty; Reset does the same
  // without calling the hook.
  Unlink();
  if (m_pHook) m_pHook(m_pHookContext);
}

void CKeloLayer::ClearWatchesOutsideAnchors() {
  // Every layer of this subtree, pre-order, without recursion.
  for (CKeloLayer* p = this; p;) {
    // next is saved first, because Clear unlinks w and resets its links.
    for (CKeloLayerWatch* w = p->m_pWatches; w;) {
      CKeloLayerWatch* next = w->m_pNext;
      // A watch with no anchor is kept; one whose anchor is no longer above or at this layer is
      // cleared.
      if (w->m_pWithin && !p->IsSelfOrDescendantOf(w->m_pWithin)) w->Clear();
      w = next;
    }
    // Goes down to the first child before any sibling, giving pre-order.
    if (CKeloLayer* c = p->m_children.GetHead()) {
      p = c;
      continue;
    }
    while (p != this && !p->m_pNextSibling) p = p->m_pParent;
    p = p == this ? nullptr : p->m_pNextSibling;
  }
}

// ---- Life ------------------------------------------------------------------------------------

CKeloLayer::CKeloLayer() : m_pData(std::make_unique<Data>()) {
  SetClassName(KELO_CLASS_NAME(CKeloLayer));
  m_pData->style.AttachLayer(this);
}

CKeloLayer::~CKeloLayer() {
  // Whatever still refers to this layer (a focus, the capture, a widget's
  // part) lets go of it first.
  while (m_pWatches) m_pWatches->Clear();
  Data& d = *m_pData;
  // The style no longer points back at this layer during the rest of the teardown.
  d.style.AttachLayer(nullptr);
  // The layer bitmap goes before the controller is consulted.
  d.layerBitmap.reset();
  CKeloLayerCtrl* ctrl = d.ctrl;
  if (!ctrl) return;
  if (CKeloRealWnd* host = ctrl->GetWindow()) {
    for (POSITION pos = d.timers.GetHeadPosition(); pos;)
      host->KillTimer((static_cast<uintptr_t>(d.timers.GetNext(pos)) << 16) | d.id);
    d.timers.RemoveAll();
    while (!d.msgs.IsEmpty()) host->UnRegisterMsg(d.msgs.RemoveHead(), this);
  }
  // Orphan any children left (the controller deletes them first normally).
  while (CKeloLayer* c = m_children.RemoveHead()) {
    c->m_pParent = nullptr;
    // A child cut loose also loses the watches anchored above it.
    c->ClearWatchesOutsideAnchors();
  }
  if (m_pParent) {
    // Unlinks this layer first, so the rebuilt lists no longer hold it.
    DetachFromParent();
    ctrl->ReBuildLists();
  }
  // Unregisters only when the ID still maps to this layer, so another layer registered under the
  // same ID is left alone.
  if (d.id != 0 && ctrl->FindLayerByID(d.id) == this) ctrl->UnregisterLayer(this);
}

void CKeloLayer::SetLayerCtrl(CKeloLayerCtrl* pCtrl) { m_pData->ctrl = pCtrl; }
CKeloLayerCtrl* CKeloLayer::GetLayerCtrl() const { return m_pData->ctrl; }
void CKeloLayer::SetID(uint16_t id) { m_pData->id = id; }
uint16_t CKeloLayer::GetID() const { return m_pData->id; }
CKeloRealWnd* CKeloLayer::GetHostWnd() const { return m_pData->ctrl ? m_pData->ctrl->GetWindow() : nullptr; }

void CKeloLayer::ReBuildLists() {
  if (m_pData->ctrl) m_pData->ctrl->ReBuildLists();
}

// ---- Properties -----------------------------------------------------------------------------

bool CKeloLayer::SetProperties(const CKeloXmlElem* pElem) {
  if (!TQ_CHECK("CKeloLayer::SetProperties", pElem != nullptr)) return false;
  // The attribute can turn ft2 on but never off; an absent attribute keeps the current value.
  if (KeloIsTrueAttr(pElem->GetAttrValue(u"ft2"))) m_pData->ft2 = true;
  if (const char16_t* v = pElem->GetAttrValue(u"taborder"); v && *v)
    m_pData->tabOrder = static_cast<int32_t>(std::strtol(platform::Utf16ToUtf8(v).c_str(), nullptr, 10));
  // The common style is set before the named style, because SetStyle merges over whatever common
  // holds at that moment.
  if (const char16_t* v = pElem->GetAttrValue(u"common.style"); v && *v) {
    if (!SetCommonStyle(v))
      TqWriteLog(TQ_LOG_ERROR, u"In CKeloLayer::SetProperties, Set common style %s failed", v);
  }
  if (const char16_t* v = pElem->GetAttrValue(u"style"); v && *v) {
    if (!SetStyle(v)) TqWriteLog(TQ_LOG_ERROR, u"In CKeloLayer::SetProperties, Set style %s failed", v);
  }
  // Style failures are only logged; once pElem is present the result is true.
  return true;
}

// ---- Tree ------------------------------------------------------------------------------------

CKeloDlg* CKeloLayer::GetDlg() const {
  // The layer itself counts, so a dialog returns itself.
  for (const CKeloLayer* p = this; p; p = p->m_pParent)
    if (p->IsKindOf(u"CKeloDlg")) return static_cast<CKeloDlg*>(const_cast<CKeloLayer*>(p));
  return nullptr;
}

bool CKeloLayer::IsSelfOrDescendantOf(const CKeloLayer* pAncestor) const {
  // Walks up from the layer itself, so a layer counts as its own descendant.
  for (const CKeloLayer* p = this; p; p = p->m_pParent)
    if (p == pAncestor) return true;
  return false;
}

CKeloLayer* CKeloLayer::GetChildByName(std::u16string_view name) const {
  // An empty name matches nothing; the lookup is case-insensitive and covers direct children only.
  if (name.empty()) return nullptr;
  for (CKeloLayer* c = m_children.GetHead(); c; c = c->m_pNextSibling)
    if (c->IsEqualName(name)) return c;
  return nullptr;
}

bool CKeloLayer::IsEqualName(std::u16string_view name) const {
  return !name.empty() && platform::EqualNoCase(m_pData->name.View(), name);
}
void CKeloLayer::SetName(std::u16string_view name) { m_pData->name = name; }
std::u16string_view CKeloLayer::GetName() const { return m_pData->name.View(); }

bool CKeloLayer::CheckTreeOp(CKeloLayer* pNewChild, TreeOp op) {
  static const char16_t* const kNames[] = {u"AppendChild", u"AddHeadChild", u"InsertBefore", u"InsertAfter"};
  // kNames is indexed by the TreeOp value, so its order must follow that enumeration.
  const char16_t* name = kNames[static_cast<int>(op)];
  if (!TQ_CHECK("CKeloLayer::CheckTreeOp", pNewChild != nullptr)) return false;
  if (!TQ_CHECK("CKeloLayer::CheckTreeOp", m_pData->ctrl != nullptr)) return false;
  // A layer still in a tree must be removed from it first.
  if (pNewChild->GetParent() != nullptr) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::%s failed, pNewChild->GetParent() must be NULL", name);
    return false;
  }
  // The root layer accepts only appends.
  if (op != TreeOp::kAppend && this == m_pData->ctrl->RootLayer()) {
    switch (op) {
      case TreeOp::kAddHead:
        TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::AddHeadChild failed, RootLayer does not support AddHeadChild");
        break;
      case TreeOp::kInsertBefore:
        TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::InsertBefore failed, root layer does not support insert before");
        break;
      default:
        TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::InsertAfter failed, root layer does not support insert after");
        break;
    }
    return false;
  }
  // A layer cannot become a child inside its own subtree.
  if (IsSelfOrDescendantOf(pNewChild)) {
    // Without this check the tree would become a cycle and the walks up and down it would not end.
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::%s failed, pNewChild holds this layer", name);
    return false;
  }
  return true;
}

bool CKeloLayer::AppendChild(CKeloLayer* pNewChild) {
  if (!CheckTreeOp(pNewChild, TreeOp::kAppend)) return false;
  m_children.AddTail(pNewChild);
  pNewChild->m_pParent = this;
  // The controller's lists follow the new order.
  ReBuildLists();
  return true;
}

bool CKeloLayer::AddHeadChild(CKeloLayer* pNewChild) {
  if (!CheckTreeOp(pNewChild, TreeOp::kAddHead)) return false;
  m_children.AddHead(pNewChild);
  pNewChild->m_pParent = this;
  ReBuildLists();
  return true;
}

bool CKeloLayer::InsertBefore(CKeloLayer* pBeforeThis, CKeloLayer* pNewChild) {
  if (!CheckTreeOp(pNewChild, TreeOp::kInsertBefore)) return false;
  if (pBeforeThis && pBeforeThis->m_pParent != this) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::InsertBefore failed, pBeforeThis is not a child");
    return false;
  }
  // pBeforeThis was checked to be a direct child, so the list position is valid.
  m_children.InsertBefore(pBeforeThis, pNewChild);
  pNewChild->m_pParent = this;
  ReBuildLists();
  return true;
}

bool CKeloLayer::InsertAfter(CKeloLayer* pAfterThis, CKeloLayer* pNewChild) {
  if (!CheckTreeOp(pNewChild, TreeOp::kInsertAfter)) return false;
  if (pAfterThis && pAfterThis->m_pParent != this) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::InsertAfter failed, pAfterThis is not a child");
    return false;
  }
  // pAfterThis was checked to be a direct child, so the list position is valid.
  m_children.InsertAfter(pAfterThis, pNewChild);
  pNewChild->m_pParent = this;
  ReBuildLists();
  return true;
}

void CKeloLayer::DetachFromParent() {
  if (!m_pParent) return;
  m_pParent->m_children.Remove(this);
  m_pParent = nullptr;
  // Watches anchored at a former ancestor let go; ReBuildLists is left to the caller.
  ClearWatchesOutsideAnchors();
}

bool CKeloLayer::RemoveChild(CKeloLayer* pChild) {
  if (!pChild || pChild->m_pParent != this) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::RemoveChild failed, pChild is not a child of this layer");
    return false;
  }
  pChild->DetachFromParent();
  ReBuildLists();
  return true;
}

bool CKeloLayer::RemoveTail() {
  CKeloLayer* last = m_children.GetTail();
  // False when there are no children.
  return last ? RemoveChild(last) : false;
}

bool CKeloLayer::ChangePos(CKeloLayer* pNewParent, CKeloLayer* pPos, bool bBefore) {
  const char16_t* op = bBefore ? u"ChangePosBefore" : u"ChangePosAfter";
  const char16_t* posName = bBefore ? u"pBeforeThis" : u"pAfterThis";
  if (!TQ_CHECK("CKeloLayer::ChangePos", pNewParent != nullptr)) return false;
  CKeloLayerCtrl* ctrl = m_pData->ctrl;
  if (!m_pParent) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, GetParent() return NULL", u"CKeloLayer", op);
    return false;
  }
  // Neither the current nor the new parent may be the root, and a layer without a controller
  // cannot move.
  if (!ctrl || m_pParent == ctrl->RootLayer() || pNewParent == ctrl->RootLayer()) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, the parent/pNewParent is root", u"CKeloLayer", op);
    return false;
  }
  if (pPos && pPos->m_pParent != pNewParent) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, pNewParent is not the parent of %s", u"CKeloLayer", op, posName);
    return false;
  }
  // The move must stay within one dialog: both sides must have the same nearest CKeloDlg.
  if (pNewParent->GetDlg() != GetDlg()) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, pNewParent is not in the same CKeloDlg", u"CKeloLayer", op);
    return false;
  }
  if (pNewParent->IsSelfOrDescendantOf(this)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, pNewParent is in child tree of this", u"CKeloLayer", op);
    return false;
  }
  // Moving a layer next to itself changes nothing, so no rebuild and no repaint.
  if (pPos == this) return true;  // already in place
  // The old area is invalidated while the layer is still there, and the new one after the move.
  InvalidateRect(nullptr);
  m_pParent->m_children.Remove(this);
  if (bBefore)
    pNewParent->m_children.InsertBefore(pPos, this);
  else
    pNewParent->m_children.InsertAfter(pPos, this);
  m_pParent = pNewParent;
  // Watches anchored where the layer still is (its dialog) keep it.
  ClearWatchesOutsideAnchors();
  ReBuildLists();
  InvalidateRect(nullptr);
  return true;
}

bool CKeloLayer::ChangePosBefore(CKeloLayer* pNewParent, CKeloLayer* pBeforeThis) {
  return ChangePos(pNewParent, pBeforeThis, true);
}
bool CKeloLayer::ChangePosAfter(CKeloLayer* pNewParent, CKeloLayer* pAfterThis) {
  return ChangePos(pNewParent, pAfterThis, false);
}
bool CKeloLayer::ChangePosBefore(CKeloLayer* pBeforeThis) {
  if (!m_pParent) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, GetParent() return NULL", u"CKeloLayer", u"ChangePosBefore");
    return false;
  }
  return ChangePos(m_pParent, pBeforeThis, true);
}
bool CKeloLayer::ChangePosAfter(CKeloLayer* pAfterThis) {
  if (!m_pParent) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, GetParent() return NULL", u"CKeloLayer", u"ChangePosAfter");
    return false;
  }
  return ChangePos(m_pParent, pAfterThis, false);
}

// ---- Placement --------------------------------------------------------------------------------

KeloRect CKeloLayer::GetWindowRect() const {
  const CKeloStyle& s = m_pData->style;
  const KeloRect& p = s.GetPosition();
  // A relative position adds each ancestor's origin in turn: a parent at (100,50) and a child at
  // (10,10,60,40) give (110,60,160,90).
  if (s.GetPosWay() == KELO_POS_RELATIVE && m_pParent) {
    const KeloRect pr = m_pParent->GetWindowRect();
    return KeloOffsetRectClamped(p, pr.left, pr.top);
  }
  // An absolute position is still clamped, like every rectangle returned here.
  return KeloOffsetRectClamped(p, 0, 0);
}

KeloRect CKeloLayer::GetClientRect() const {
  const KeloRect w = GetWindowRect();
  // Client coordinates start at (0,0) with the window rect's size.
  return {0, 0, w.Width(), w.Height()};
}

void CKeloLayer::ClientToWindow(KeloRect& rect) const {
  const KeloRect w = GetWindowRect();
  rect = KeloOffsetRectClamped(rect, w.left, w.top);
}
void CKeloLayer::ClientToWindow(platform::POINT& pt) const {
  const KeloRect w = GetWindowRect();
  // The point forms add the offset without clamping.
  pt.x += w.left;
  pt.y += w.top;
}
void CKeloLayer::WindowToClient(KeloRect& rect) const {
  const KeloRect w = GetWindowRect();
  rect = KeloOffsetRectClamped(rect, -int64_t{w.left}, -int64_t{w.top});
}
void CKeloLayer::WindowToClient(platform::POINT& pt) const {
  const KeloRect w = GetWindowRect();
  pt.x -= w.left;
  pt.y -= w.top;
}

bool CKeloLayer::SetLayerPosition(const KeloRect& rect, KeloPosWay way, bool bRedraw) {
  if (way != KELO_POS_ABSOLUTE && way != KELO_POS_RELATIVE) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::SetLayerPosition, posWay is invalid", GetClassName());
    return false;
  }
  // next exists only to compare with the current rectangle; the style stores rect and way as
  // given.
  KeloRect next = KeloOffsetRectClamped(rect, 0, 0);
  if (way == KELO_POS_RELATIVE && m_pParent) {
    const KeloRect pr = m_pParent->GetWindowRect();
    next = KeloOffsetRectClamped(rect, pr.left, pr.top);
  }
  // No change means no invalidation and no rebuild.
  if (next == GetWindowRect()) return true;
  // The old area is invalidated before the position is stored, and the new area after.
  if (bRedraw) InvalidateRect(nullptr);
  m_pData->style.StorePosition(rect, way);
  // Hit testing depends on the position, so the input list is rebuilt.
  if (m_pData->ctrl) m_pData->ctrl->ReBuildInputList();
  if (bRedraw) InvalidateRect(nullptr);
  return true;
}

bool CKeloLayer::MoveLayer(int32_t x, int32_t y, int32_t width, int32_t height, bool bRedraw) {
  // The far edges are summed in 64 bits, so x = 2000000000 with width 500000000 is clamped instead
  // of wrapping.
  KeloRect rc = KeloRectClamped(x, y, int64_t{x} + width, int64_t{y} + height);
  const KeloPosWay way = m_pData->style.GetPosWay();
  if (way == KELO_POS_RELATIVE && m_pParent) {
    const KeloRect pr = m_pParent->GetWindowRect();
    // Converts back to parent-relative, since SetLayerPosition adds the parent origin again: with
    // the parent at (100,50), MoveLayer(110,60,50,30) stores (10,10,60,40).
    rc = KeloOffsetRectClamped(rc, -int64_t{pr.left}, -int64_t{pr.top});
  }
  return SetLayerPosition(rc, way, bRedraw);
}

bool CKeloLayer::MoveLayer(const KeloRect& rect, bool bRedraw) {
  return MoveLayer(rect.left, rect.top, rect.Width(), rect.Height(), bRedraw);
}

bool CKeloLayer::MoveLayer(const KeloRect& rect, uint32_t flags, bool bRedraw) {
  const KeloRect cur = GetWindowRect();
  int32_t x = rect.left, y = rect.top, w = rect.Width(), h = rect.Height();
  // Keeping the position ignores rect's origin; keeping the size ignores its extent.
  if (flags & KELO_MOVE_KEEP_POS) {
    x = cur.left;
    y = cur.top;
  }
  if (flags & KELO_MOVE_KEEP_SIZE) {
    w = cur.Width();
    h = cur.Height();
  }
  return MoveLayer(x, y, w, h, bRedraw);
}

// ---- State flags -----------------------------------------------------------------------------------

bool CKeloLayer::IsLayerShow() const {
  // Shown only when this layer and every ancestor are visible.
  for (const CKeloLayer* p = this; p; p = p->m_pParent)
    if (!p->m_pData->style.IsVisible()) return false;
  return true;
}
bool CKeloLayer::IsLayerEnabled() const {
  for (const CKeloLayer* p = this; p; p = p->m_pParent)
    if (!p->m_pData->style.IsEnabled()) return false;
  return true;
}
bool CKeloLayer::IsLayerContainer() const { return m_pData->style.IsContainer(); }
bool CKeloLayer::IsLayerNoDraw() const {
  // A container is never drawn itself.
  return IsLayerContainer() || m_pData->drawFlag == 0 || m_pData->style.IsNoDraw();
}
bool CKeloLayer::IsLayerNoInput() const { return IsLayerContainer() || m_pData->style.IsNoInput(); }
uint32_t CKeloLayer::GetDrawFlag() const { return m_pData->drawFlag; }

void CKeloLayer::SetDrawFlag(uint32_t flag) {
  if (flag == m_pData->drawFlag) return;
  // Read before the change, because once the flag is 0 the controller no longer reports the layer
  // as drawn, and InvalidateRect would skip it.
  const bool wasVisible = m_pData->ctrl && m_pData->ctrl->IsLayerDrawVisible(this);
  m_pData->drawFlag = flag;
  if (flag == 0) {
    // InvalidateDirect skips the visibility check, so the area it leaves is repainted.
    if (wasVisible) InvalidateDirect(nullptr);
  } else {
    InvalidateRect(nullptr);
  }
}

void CKeloLayer::ClearFocusInside() {
  CKeloDlg* dlg = GetDlg();
  // Focus is dropped when it sits on this layer or inside it.
  if (dlg && dlg->GetFocus() && dlg->GetFocus()->IsSelfOrDescendantOf(this)) dlg->SetFocus(nullptr);
}

void CKeloLayer::ShowLayer(bool bShow, bool bSticky) {
  if (bSticky) {
    // The sticky value goes into common, so a later SetStyle merge keeps it.
    m_pData->common.StoreVisible(bShow);
    m_pData->common.SetSpecified(KELO_STYLE_VISIBILITY, true);
  }
  // Compared against the effective style, so a sticky call that changes nothing else still updated
  // common.
  if (m_pData->style.IsVisible() == bShow) return;
  // A container counts as drawn because it covers its children; this must be read before the
  // change hides the layer.
  const bool wasDrawn = IsLayerContainer() || (m_pData->ctrl && m_pData->ctrl->IsLayerDrawVisible(this));
  m_pData->style.StoreVisible(bShow);
  ReBuildLists();
  if (!bShow) {
    if (wasDrawn)
      InvalidateDirect(nullptr);
    else
      InvalidateRect(nullptr);
    ClearFocusInside();
  } else {
    InvalidateRect(nullptr);
  }
}

void CKeloLayer::EnableLayer(bool bEnable, bool bSticky) {
  if (bSticky) {
    m_pData->common.StoreEnabled(bEnable);
    m_pData->common.SetSpecified(KELO_STYLE_ENABLED, true);
  }
  if (m_pData->style.IsEnabled() == bEnable) return;
  const bool wasDrawn = IsLayerContainer() || (m_pData->ctrl && m_pData->ctrl->IsLayerDrawVisible(this));
  m_pData->style.StoreEnabled(bEnable);
  ReBuildLists();
  if (!bEnable) {
    if (wasDrawn)
      InvalidateDirect(nullptr);
    else
      InvalidateRect(nullptr);
    // A disabled layer gives up the mouse capture.
    if (CKeloRealWnd* host = GetHostWnd(); host && host->GetCapture() == this) host->ReleaseCapture(this);
    ClearFocusInside();
  } else {
    InvalidateRect(nullptr);
  }
}

void CKeloLayer::SetLayerContainer(bool b) {
  if (m_pData->style.IsContainer() == b) return;
  m_pData->style.StoreContainer(b);
  ReBuildLists();
  InvalidateRect(nullptr);
}

void CKeloLayer::SetLayerNoDraw(bool b) {
  if (m_pData->style.IsNoDraw() == b) return;
  // The area it covered (or will cover) must be painted again.
  const bool wasVisible = m_pData->ctrl && m_pData->ctrl->IsLayerDrawVisible(this);
  m_pData->style.StoreNoDraw(b);
  // Only the draw list depends on this flag.
  if (m_pData->ctrl) m_pData->ctrl->ReBuildDrawList();
  // Hiding repaints only when the layer was on screen; showing always asks, and InvalidateRect
  // skips it if it is not drawn.
  if (b && wasVisible)
    InvalidateDirect(nullptr);
  else if (!b)
    InvalidateRect(nullptr);
}

void CKeloLayer::SetLayerNoInput(bool b) {
  if (m_pData->style.IsNoInput() == b) return;
  m_pData->style.StoreNoInput(b);
  // Input only: nothing is repainted.
  if (m_pData->ctrl) m_pData->ctrl->ReBuildInputList();
}

bool CKeloLayer::HitTest(int32_t x, int32_t y) {
  // Window coordinates, with right and bottom exclusive.
  const KeloRect r = GetWindowRect();
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

bool CKeloLayer::IsLayerTransparent() {
  Data& d = *m_pData;
  // A transparent background colour or an alpha filter makes the layer transparent without looking
  // at its images.
  if (d.style.GetBgColorCtrl().IsTransparent() || d.style.GetAlphaFilterCtrl().IsEnabled()) return true;
  d.style.CollectBgItems(d.common, d.bgList);
  for (CKeloBgItem* item : d.bgList) {
    CKeloGenericBitmap* bmp = item->GetBitmap();
    // A constant alpha of -1 means the bitmap has none.
    if (bmp && (bmp->HasPerPixelAlpha() || bmp->GetConstantAlpha() != -1)) return true;
  }
  return false;
}

// ---- Style and text ----------------------------------------------------------------------------------

CKeloStyle& CKeloLayer::GetStyle() { return m_pData->style; }
CKeloStyle& CKeloLayer::GetCommonStyle() { return m_pData->common; }

bool CKeloLayer::SetStyle(std::u16string_view name) {
  CKeloDlg* dlg = GetDlg();
  CKeloStyle named;
  // A named style is found only through the layer's dialog, so a layer outside a dialog fails.
  if (!dlg || !dlg->GetStyleData(name, named)) {
    TqWriteLog(TQ_LOG_ERROR, u"Can not load style %s", name);
    return false;
  }
  // The named style is merged over common into the effective style.
  m_pData->style.Merge(m_pData->common, named);
  InvalidateRect(nullptr);
  return true;
}

bool CKeloLayer::SetCommonStyle(std::u16string_view name) {
  CKeloDlg* dlg = GetDlg();
  CKeloStyle named;
  if (!dlg || !dlg->GetStyleData(name, named)) {
    TqWriteLog(TQ_LOG_ERROR, u"Can not load the style %s", name);
    return false;
  }
  // The new base is only stored; it takes effect at the next SetStyle.
  m_pData->common = named;
  return true;
}

void CKeloLayer::SetText(std::u16string_view text) {
  Data& d = *m_pData;
  // OnTextChanged runs only on a real change, but the layer is repainted either way.
  if (!d.literalMode || d.literal.View() != text) {
    d.literal = text;
    d.literalMode = true;
    OnTextChanged(d.literal.View());
  }
  InvalidateRect(nullptr);
}

void CKeloLayer::SetTextId(std::u16string_view id) {
  Data& d = *m_pData;
  bool changed = false;
  if (d.literalMode) {
    d.literalMode = false;
    // Switching to a text ID drops the literal text.
    d.literal.SetEmpty();
    changed = true;
  }
  if (d.textRes.GetTextResID() != id) {
    const std::u16string copy(id);  // id may point into the style being changed
    // The ID is kept both in the style and in the text resource.
    d.style.StoreTextID(copy);
    d.textRes.SetTextResID(copy);
    changed = true;
  }
  if (changed) OnTextChanged(d.textRes.GetData());
  InvalidateRect(nullptr);
}

void CKeloLayer::SetTextId(uint32_t nID) {
  char16_t buf[16];
  // The decimal form of the number: 42 becomes "42".
  TqFormat(buf, 16, u"%u", nID);
  SetTextId(std::u16string_view(buf));
}

std::u16string_view CKeloLayer::GetText() {
  // OnGetText runs before every read, so a subclass can refresh the text first.
  OnGetText();
  Data& d = *m_pData;
  if (d.literalMode) return d.literal.View();
  // The view points into the literal or the resource, and stays valid only until the text changes.
  return d.textRes.GetData();
}

bool CKeloLayer::IsLiteralText() const { return m_pData->literalMode; }
int32_t CKeloLayer::GetTabOrder() const { return m_pData->tabOrder; }
void CKeloLayer::SetTabOrder(int32_t order) { m_pData->tabOrder = order; }
bool CKeloLayer::IsFt2() const { return m_pData->ft2; }
void CKeloLayer::SetFt2(bool b) { m_pData->ft2 = b; }

// ---- Timers, capture, messages -----------------------------------------------------------------------

bool CKeloLayer::SetTimer(uint32_t nID, uint32_t nElapse) {
  // The timer ID must fit the high 16 bits of the host timer ID.
  if (!TQ_CHECK("CKeloLayer::SetTimer", nID <= 0xFFFF)) return false;
  CKeloRealWnd* host = GetHostWnd();
  // The layer's own ID forms the low 16 bits, so a layer without one cannot have timers.
  if (!host || !host->GetSafeHwnd() || m_pData->id == 0) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::SetTimer failed, the layer has no host window");
    return false;
  }
  const auto id = static_cast<uint16_t>(nID);
  // Setting the same timer again adds no duplicate; the host is called again with the same ID.
  if (!ListHas(m_pData->timers, id)) m_pData->timers.AddTail(id);
  return host->SetTimer((static_cast<uintptr_t>(id) << 16) | m_pData->id, nElapse) != 0;
}

bool CKeloLayer::KillTimer(uint32_t nID) {
  // Only a timer this layer set is killed; it leaves the list before the host is told.
  if (nID > 0xFFFF || !ListRemove(m_pData->timers, static_cast<uint16_t>(nID))) return false;
  CKeloRealWnd* host = GetHostWnd();
  return host && host->KillTimer((static_cast<uintptr_t>(nID) << 16) | m_pData->id);
}

bool CKeloLayer::SetCapture() {
  CKeloRealWnd* host = GetHostWnd();
  if (!host || !host->GetSafeHwnd()) return false;
  host->SetCapture(this);
  return true;
}

bool CKeloLayer::ReleaseCapture() {
  CKeloRealWnd* host = GetHostWnd();
  if (!host || host->GetCapture() != this) return false;
  host->ReleaseCapture(this);
  return true;
}

bool CKeloLayer::RegisterMsg(uint32_t msg) {
  CKeloRealWnd* host = GetHostWnd();
  if (!host) return false;
  // A second registration returns true without calling the host again.
  if (ListHas(m_pData->msgs, msg)) return true;
  m_pData->msgs.AddTail(msg);
  return host->RegisterMsg(msg, this);
}

bool CKeloLayer::UnRegisterMsg(uint32_t msg) {
  // Only a message on this layer's list goes to the host.
  if (!ListRemove(m_pData->msgs, msg)) return false;
  CKeloRealWnd* host = GetHostWnd();
  return host && host->UnRegisterMsg(msg, this);
}

// ---- Invalidation --------------------------------------------------------------------------------------

void CKeloLayer::InvalidateRect(const KeloRect* pRect) {
  if (IsLayerContainer()) {
    // A container is not drawn, so it passes the same rectangle to each child, and through them to
    // every descendant.
    for (CKeloLayer* c = m_children.GetHead(); c; c = c->m_pNextSibling) c->InvalidateRect(pRect);
    return;
  }
  CKeloLayerCtrl* ctrl = m_pData->ctrl;
  // A layer that is not drawn has nothing on screen to repaint.
  if (!ctrl || !ctrl->IsLayerDrawVisible(this)) return;
  InvalidateDirect(pRect);
}

void CKeloLayer::InvalidateDirect(const KeloRect* pRect) {
  CKeloRealWnd* host = GetHostWnd();
  if (!host || !host->GetSafeHwnd()) return;
  // A null rectangle stands for the whole window rectangle.
  const KeloRect rc = pRect ? *pRect : GetWindowRect();
  host->InvalidateRect(&rc);
}

// ---- Drawing ---------------------------------------------------------------------------------------------

bool CKeloLayer::IsNeedLayerBitmap() { return m_pData->style.GetAlphaFilterCtrl().IsEnabled(); }

KeloRect CKeloLayer::ClientToDrawTarget(const KeloRect& client) const {
  // drawDx and drawDy are set by the Begin functions and reset after each OnDraw.
  return KeloOffsetRectClamped(client, m_pData->drawDx, m_pData->drawDy);
}
const KeloRect& CKeloLayer::GetNeedDrawRect() const { return m_pData->needDraw; }
void CKeloLayer::SetNeedDrawRect(const KeloRect& rc) { m_pData->needDraw = rc; }
CKeloGenericBitmap* CKeloLayer::GetLayerBitmap() const { return m_pData->layerBitmap.get(); }

namespace {

// A new bitmap of the screen's depth, optionally with a straight alpha plane.
std::unique_ptr<CKeloGenericBitmap> MakeTargetBitmap(int32_t bpp, int32_t w, int32_t h, const uint8_t* alpha) {
  // A depth the factory does not support gives null.
  std::unique_ptr<CKeloGenericBitmap> bmp = KeloCreateBitmapObject(bpp);
  if (!bmp) return nullptr;
  bool ok = false;
  // Without a plane, the plain DIB of that depth is used.
  if (!alpha) {
    ok = bmp->CreateDIB(w, h);
  } else if (auto* b16 = dynamic_cast<CKelo565Bitmap*>(bmp.get())) {
    ok = b16->CreateDIB565(w, h, nullptr, alpha, true);
  } else if (auto* b24 = dynamic_cast<CKelo24Bitmap*>(bmp.get())) {
    ok = b24->CreateDIB24(w, h, nullptr, alpha, true);
  } else if (auto* b32 = dynamic_cast<CKelo32Bitmap*>(bmp.get())) {
    ok = b32->CreateDIB32(w, h, nullptr, alpha, true);
  }
  return ok ? std::move(bmp) : nullptr;
}

// The part vis of a plane laid out for the whole rectangle wr (rows bottom-up);
// the plane itself when nothing is cut. The caller checked that the plane
// holds TqGetAlphaPlaneSize(wr) bytes; every offset is taken in 64 bits.
const uint8_t* CropPlane(const uint8_t* plane, const KeloRect& wr, const KeloRect& vis, int32_t bpp,
                         std::vector<uint8_t>& out) {
  // Nothing is cut, so no copy is made.
  if (vis == wr) return plane;
  const int64_t wrHeight = int64_t{wr.bottom} - wr.top;
  const int64_t fullStride = TqAlphaStride(int64_t{wr.right} - wr.left, bpp);
  const int64_t visStride = TqAlphaStride(vis.Width(), bpp);
  // Zero-filled, so the padding after each row's pixels is zero.
  out.assign(static_cast<size_t>(visStride) * static_cast<size_t>(vis.Height()), 0);
  for (int32_t y = 0; y < vis.Height(); ++y) {
    // Rows count from the bottom. With wr 100 rows high and vis starting 20 rows below wr's top,
    // vis row 0 is source row 79.
    const int64_t srcRow = wrHeight - 1 - (int64_t{y} + vis.top - wr.top);
    const int64_t dstRow = vis.Height() - 1 - y;
    // One byte a pixel: each row copies vis.Width() bytes from column vis.left - wr.left.
    std::memcpy(out.data() + dstRow * visStride, plane + srcRow * fullStride + (int64_t{vis.left} - wr.left),
                static_cast<size_t>(vis.Width()));
  }
  return out.data();
}

}  // namespace

// Where one OnDraw draws: the window bitmap itself, the layer's own bitmap
// (alpha filter), or the controller's scratch bitmap of the dirty part.
struct CKeloLayer::DrawTarget {
  // Where the layer's drawing calls write.
  CKeloGenericBitmap* bitmap = nullptr;
  // True when drawing into the layer's own bitmap, which EndDraw blends onto the window.
  bool toLayer = false;
  // True when drawing into the controller's scratch bitmap, which EndDraw copies back over the
  // dirty part.
  bool scratch = false;
  bool planeReady = false;  // the additional alpha file became the layer bitmap's plane
  // The window position of the layer bitmap's (0, 0).
  platform::POINT origin;   // window position of the layer bitmap's (0, 0)
};

void CKeloLayer::OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw) {
  if (!pWndBitmap || !pWndBitmap->IsLoaded()) return;
  const KeloRect wr = GetWindowRect();
  // An empty layer or an empty dirty part draws nothing.
  if (KeloRectEmpty(wr) || KeloRectEmpty(needDraw)) return;
  // The shortcut covers the whole draw when it applies.
  if (DrawTintedRect(pWndBitmap, wr, needDraw)) return;
  DrawTarget t;
  // An enabled alpha filter needs the layer's own bitmap; otherwise the layer draws straight to
  // the window or through a scratch copy.
  const bool ready = IsNeedLayerBitmap() ? BeginLayerBitmap(pWndBitmap, wr, t) : BeginDirect(pWndBitmap, wr, needDraw, t);
  if (ready) {
    OnDrawBackGround(t.bitmap, t.toLayer);
    OnDrawBgImgs(t.bitmap, t.toLayer);
    OnDrawText(t.bitmap, t.toLayer);
    OnDrawOther(t.bitmap, t.toLayer);
    // The mix colour goes over everything the layer drew, before the result reaches the window.
    ApplyMixColorFilter(t.bitmap);
    EndDraw(pWndBitmap, wr, needDraw, t);
    OnDrawEnd(pWndBitmap, t.bitmap, needDraw);
  }
  // Outside a draw, ClientToDrawTarget adds nothing.
  m_pData->drawDx = 0;
  m_pData->drawDy = 0;
}

bool CKeloLayer::DrawTintedRect(CKeloGenericBitmap* pWndBitmap, const KeloRect& wr, const KeloRect& needDraw) {
  // A plain layer whose whole look is a background colour seen through a
  // constant alpha filter (a shade, a panel) blends that colour straight onto
  // the window: the same pixels as filling its own bitmap and blending that.
  Data& d = *m_pData;
  // Only the exact base class qualifies, so a subclass's own drawing is never skipped.
  if (std::u16string_view(GetClassName()) != KELO_CLASS_NAME(CKeloLayer) || !IsNeedLayerBitmap()) return false;
  CKeloAlphaFilterCtrl& filter = d.style.GetAlphaFilterCtrl();
  CKeloBgColorCtrl& bg = d.style.GetBgColorCtrl();
  // Any file alpha, missing or transparent colour, mix filter, text or background image rules the
  // shortcut out.
  if (!filter.IsEnabled() || !filter.GetFileName().empty() || !bg.IsHasBgColor() || bg.IsTransparent() ||
      d.style.GetMixColorFilterCtrl().IsEnabled() || !GetText().empty())
    return false;
  d.style.CollectBgItems(d.common, d.bgList);
  if (!d.bgList.empty()) return false;
  const KeloRect part = KeloIntersectRect(wr, needDraw);
  if (!KeloRectEmpty(part))
    pWndBitmap->BlendColor(part.left, part.top, part.Width(), part.Height(), bg.GetColor(),
                           std::clamp(filter.GetAlpha(), 0, 255));
  return true;
}

const uint8_t* CKeloLayer::AdditionalAlphaPlane(const KeloRect& wr, const KeloRect& vis, int32_t bpp) {
  Data& d = *m_pData;
  const std::u16string& fileName = d.style.GetAlphaFilterCtrl().GetFileName();
  // Read once per name; a name that cannot be read is logged once.
  if (d.alphaName != fileName || !d.alphaBytes) {
    d.alphaBytes.reset();
    d.alphaSize = 0;
    d.alphaName.clear();
    // Alpha files are read from the bitmap folder of the resource directory.
    const std::u16string path = KeloGetResDir() + u"bitmap\\" + fileName;
    d.alphaBytes = KeloReadFile(path, &d.alphaSize, KeloGetPackPassword());
    if (d.alphaBytes) {
      d.alphaName = fileName;
      d.alphaFailedName.clear();
    } else if (d.alphaFailedName != fileName) {
      TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::OnDraw, read additional alpha file %s failed", fileName);
      d.alphaFailedName = fileName;
    }
  }
  // The file must hold the plane of the whole layer, whatever its size.
  if (!d.alphaBytes ||
      d.alphaSize < TqGetAlphaPlaneSize(int64_t{wr.right} - wr.left, int64_t{wr.bottom} - wr.top, bpp))
    return nullptr;
  return CropPlane(d.alphaBytes.get(), wr, vis, bpp, d.alphaCrop);
}

bool CKeloLayer::BeginLayerBitmap(CKeloGenericBitmap* pWndBitmap, const KeloRect& wr, DrawTarget& t) {
  Data& d = *m_pData;
  // The layer bitmap holds only the part of the layer on the window bitmap:
  // a layer far larger than the screen costs no more than the screen.
  const KeloRect vis = KeloIntersectRect(wr, {0, 0, pWndBitmap->GetWidth(), pWndBitmap->GetHeight()});
  if (KeloRectEmpty(vis)) return false;
  CKeloAlphaFilterCtrl& filter = d.style.GetAlphaFilterCtrl();
  const std::u16string fileName = filter.IsEnabled() ? filter.GetFileName() : std::u16string();
  const int32_t bpp = pWndBitmap->GetBitsPixel();
  // The additional alpha file becomes the layer bitmap's plane.
  const uint8_t* plane = fileName.empty() ? nullptr : AdditionalAlphaPlane(wr, vis, bpp);
  t.planeReady = plane != nullptr;
  CKeloGenericBitmap* lb = d.layerBitmap.get();
  // The bitmap is rebuilt when its size, depth or plane presence no longer fits, or when its plane
  // came from another visible part or another file.
  if (!lb || lb->GetWidth() != vis.Width() || lb->GetHeight() != vis.Height() || lb->GetBitsPixel() != bpp ||
      lb->HasPerPixelAlpha() != t.planeReady ||
      (t.planeReady && !(vis == d.layerVis && fileName == d.layerPlaneName))) {
    d.layerBitmap = MakeTargetBitmap(bpp, vis.Width(), vis.Height(), plane);
    lb = d.layerBitmap.get();
    if (!lb) return false;
    d.layerVis = vis;
    d.layerPlaneName = t.planeReady ? fileName : std::u16string();
  }
  // Copies the window pixels under the layer, so the layer draws over its real backdrop.
  lb->BitBlt(0, 0, vis.Width(), vis.Height(), pWndBitmap, vis.left, vis.top);
  t.bitmap = lb;
  t.toLayer = true;
  t.origin = {vis.left, vis.top};
  // Client (0,0) maps to wr.left - vis.left: with wr.left = -30 and vis.left = 0, drawDx is -30
  // and client x = 30 lands on layer bitmap x = 0.
  d.drawDx = wr.left - vis.left;
  d.drawDy = wr.top - vis.top;
  return true;
}

bool CKeloLayer::BeginDirect(CKeloGenericBitmap* pWndBitmap, const KeloRect& wr, const KeloRect& needDraw,
                             DrawTarget& t) {
  Data& d = *m_pData;
  // When the dirty part covers the whole layer, it draws straight onto the window bitmap at its
  // window position.
  if (KeloRectContains(needDraw, wr)) {
    t.bitmap = pWndBitmap;
    d.drawDx = wr.left;
    d.drawDy = wr.top;
    return true;
  }
  // Drawn through a bitmap of exactly the dirty part, so that nothing
  // outside it changes.
  t.bitmap = d.ctrl ? d.ctrl->GetScratchBitmap(needDraw.Width(), needDraw.Height()) : nullptr;
  // Without a controller or a scratch bitmap, nothing is drawn.
  if (!t.bitmap) return false;
  // The scratch bitmap starts as a copy of the window's dirty part.
  t.bitmap->BitBlt(0, 0, needDraw.Width(), needDraw.Height(), pWndBitmap, needDraw.left, needDraw.top);
  t.scratch = true;
  // With wr.left = 100 and needDraw.left = 80, client x = 0 lands on scratch x = 20.
  d.drawDx = wr.left - needDraw.left;
  d.drawDy = wr.top - needDraw.top;
  return true;
}

void CKeloLayer::ApplyMixColorFilter(CKeloGenericBitmap* pDraw) {
  CKeloMixColorFilterCtrl& mix = m_pData->style.GetMixColorFilterCtrl();
  if (!mix.IsEnabled()) return;
  // The whole client rectangle, in target coordinates.
  const KeloRect rc = ClientToDrawTarget(GetClientRect());
  if (!pDraw->MixColor(rc.left, rc.top, rc.Width(), rc.Height(), mix.GetColor(), mix.GetOpacity()))
    TqWriteLog(TQ_LOG_ERROR, u"MixColor failed, the the rect is (%d, %d, %d, %d)", rc.left, rc.top, rc.Width(),
               rc.Height());
}

void CKeloLayer::EndDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& wr, const KeloRect& needDraw,
                         const DrawTarget& t) {
  if (t.scratch) {
    // The whole dirty part is copied back, including pixels outside the layer that were never
    // changed.
    pWndBitmap->BitBlt(needDraw.left, needDraw.top, needDraw.Width(), needDraw.Height(), t.bitmap, 0, 0);
    return;
  }
  // A direct draw is already on the window.
  if (!t.toLayer) return;
  // The layer bitmap goes onto the window through the alpha filter.
  const KeloRect part = KeloIntersectRect(wr, needDraw);
  if (KeloRectEmpty(part)) return;
  CKeloAlphaFilterCtrl& filter = m_pData->style.GetAlphaFilterCtrl();
  // The source position of part within the layer bitmap, whose (0,0) is at origin.
  const int32_t sx = part.left - t.origin.x, sy = part.top - t.origin.y;
  if (filter.IsEnabled() && !filter.GetFileName().empty()) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // The file's plane supplies per-pixel alpha; without a plane, nothing is blended and the
    // failure is logged.
    if (!t.planeReady || !pWndBitmap->AlphaBlend(part.left, part.top, part.Width(), part.Height(), t.bitmap, sx, sy,
                                                 part.Width(), part.Height(), blend))
      TqWriteLog(TQ_LOG_ERROR, u"In CKeloLayer::OnDraw, draw additional alpha filter failed");
  } else if (filter.IsEnabled()) {
    // The constant alpha, clamped to 0..255, with no source alpha.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<uint8_t>(std::clamp(filter.GetAlpha(), 0, 255)), 0};
    if (!pWndBitmap->AlphaBlend(part.left, part.top, part.Width(), part.Height(), t.bitmap, sx, sy, part.Width(),
                                part.Height(), blend))
      TqWriteLog(TQ_LOG_ERROR, u"In CKeloLayer::OnDraw, draw alpha filter failed");
  } else {
    // A subclass that wants its own bitmap without a filter is shown as drawn.
    pWndBitmap->BitBlt(part.left, part.top, part.Width(), part.Height(), t.bitmap, sx, sy);
  }
}

void CKeloLayer::OnDrawBackGround(CKeloGenericBitmap* pDraw, bool /*bToLayerBitmap*/) {
  CKeloBgColorCtrl& bg = m_pData->style.GetBgColorCtrl();
  // A missing or transparent colour leaves the target as it is.
  if (!bg.IsHasBgColor() || bg.IsTransparent()) return;
  const KeloRect rc = ClientToDrawTarget(GetClientRect());
  // Fills the whole client rectangle in target coordinates.
  pDraw->FillColor(rc.left, rc.top, rc.Width(), rc.Height(), bg.GetColor());
}

void CKeloLayer::OnDrawBgImgs(CKeloGenericBitmap* pDraw, bool /*bToLayerBitmap*/) {
  Data& d = *m_pData;
  d.style.CollectBgItems(d.common, d.bgList);
  // Items may load bitmaps (and log) while drawing; work on a copy of the list.
  const std::vector<CKeloBgItem*> items = d.bgList;
  for (CKeloBgItem* item : items) DrawBgItem(pDraw, item);
}

namespace {

// Item rectangles come from style files: the fitting runs in 64 bits.

// Fits one axis at the bitmap's natural size: a narrower destination takes a
// window of the source, a wider one places the whole source inside it.
void FitAxis(int64_t& s0, int64_t& sl, int64_t& d0, int64_t& dl, int mode /*0 start, 1 centre, 2 end*/) {
  // A narrower destination takes a window of the source: sl 100, dl 60 centred gives cut 40, s0 +
  // 20, sl 60.
  if (dl < sl) {
    const int64_t cut = sl - dl;
    s0 += mode == 1 ? cut / 2 : mode == 2 ? cut : 0;
    sl = dl;
  } else if (dl > sl) {
    const int64_t pad = dl - sl;
    d0 += mode == 1 ? pad / 2 : mode == 2 ? pad : 0;
    dl = sl;
  }
}

// Clips [a0, a0 + len) to [lo, hi), moving b0 along.
void ClipPair(int64_t& a0, int64_t& b0, int64_t& len, int64_t lo, int64_t hi) {
  // a0 -10, len 50, range [0,30): the start moves by 10 on both, len becomes 40, then the end
  // trims it to 30. A span wholly outside ends with len <= 0, which the caller rejects.
  if (a0 < lo) {
    const int64_t d = lo - a0;
    a0 += d;
    b0 += d;
    len -= d;
  }
  if (a0 + len > hi) len = hi - a0;
}

}  // namespace

void CKeloLayer::DrawBgItem(CKeloGenericBitmap* pDraw, CKeloBgItem* pItem) {
  CKeloGenericBitmap* bmp = pItem->GetBitmap();
  if (!bmp || !bmp->IsLoaded()) return;
  const KeloRect client = GetClientRect();
  // The large sentinel means the whole client rectangle for the destination and the whole bitmap
  // for the source.
  KeloRect dst = KeloIsRectLarge(pItem->GetDstRect()) ? client : pItem->GetDstRect();
  KeloRect src = KeloIsRectLarge(pItem->GetSrcRect()) ? KeloRect{0, 0, bmp->GetWidth(), bmp->GetHeight()}
                                                       : pItem->GetSrcRect();
  const bool perPixel = bmp->HasPerPixelAlpha();
  const bool keyed = bmp->GetTransColor() != KELO_INVALID_TRANS_COLOR;
  const bool constant = bmp->GetConstantAlpha() != -1;
  // Only a bitmap without any alpha may be stretched; an alpha bitmap is always fitted at its
  // natural size.
  const bool zoom = pItem->IsZoom() && !perPixel && !constant;
  int64_t sx = src.left, sy = src.top, sw = int64_t{src.right} - src.left, sh = int64_t{src.bottom} - src.top;
  int64_t dx = dst.left, dy = dst.top, dw = int64_t{dst.right} - dst.left, dh = int64_t{dst.bottom} - dst.top;
  if (!zoom) {
    const uint32_t align = pItem->GetAlign();
    // Right or bottom wins over centre; with neither, the start edge is used.
    const int hmode = (align & KELO_ALIGN_RIGHT) ? 2 : (align & KELO_ALIGN_CENTER) ? 1 : 0;
    const int vmode = (align & KELO_ALIGN_BOTTOM) ? 2 : (align & KELO_ALIGN_VCENTER) ? 1 : 0;
    FitAxis(sx, sw, dx, dw, hmode);
    FitAxis(sy, sh, dy, dh, vmode);
    // Now sw == dw and sh == dh; clip both to their bounds together.
    ClipPair(sx, dx, sw, 0, bmp->GetWidth());
    ClipPair(sy, dy, sh, 0, bmp->GetHeight());
    ClipPair(dx, sx, sw, client.left, client.right);
    ClipPair(dy, sy, sh, client.top, client.bottom);
    dw = sw;
    dh = sh;
  }
  // Nothing is left after clipping, or a rectangle was empty or inverted.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (zoom) {
    // A stretch is drawn only where it meets the client rectangle; the
    // sizes it is taken from must still fit the blit calls.
    if (sw > kKeloCoordLimit || sh > kKeloCoordLimit || dw > kKeloCoordLimit || dh > kKeloCoordLimit) return;
  }
  const int64_t ox = m_pData->drawDx, oy = m_pData->drawDy;
  // The destination in target coordinates, clamped to the coordinate range.
  const KeloRect t = KeloRectClamped(dx + ox, dy + oy, dx + dw + ox, dy + dh + oy);
  const auto isx = static_cast<int32_t>(sx), isy = static_cast<int32_t>(sy);
  const auto isw = static_cast<int32_t>(sw), ish = static_cast<int32_t>(sh);
  const auto idw = static_cast<int32_t>(dw), idh = static_cast<int32_t>(dh);
  const char16_t* failure = nullptr;
  // Per-pixel alpha first, then the colour key, then the constant alpha.
  if (perPixel || (constant && !keyed)) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // Without per-pixel alpha, the bitmap's constant alpha applies to every pixel.
    if (!perPixel) blend = {AC_SRC_OVER, 0, static_cast<uint8_t>(bmp->GetConstantAlpha()), 0};
    // Blending needs both in the screen's format; a foreign depth is a skin error.
    if (bmp->GetBitsPixel() != pDraw->GetBitsPixel() ||
        !pDraw->AlphaBlend(t.left, t.top, idw, idh, bmp, isx, isy, isw, ish, blend))
      failure = perPixel ? u"PerPixelAlpha AlphaBlend" : u"ConstantAlpha AlphaBlend";
  } else if (keyed) {
    if (!pDraw->TransBlt(t.left, t.top, idw, idh, bmp, isx, isy, isw, ish, bmp->GetTransColor())) failure = u"TransBlt";
  } else {
    // A fitted item always has equal sizes and is copied; only a zoomed one is stretched.
    const bool ok = (dw == sw && dh == sh) ? pDraw->BitBlt(t.left, t.top, idw, idh, bmp, isx, isy)
                                           : pDraw->StretchBlt(t.left, t.top, idw, idh, bmp, isx, isy, isw, ish);
    if (!ok) failure = u"StretchBlt";
  }
  if (failure)
    TqWriteLog(TQ_LOG_ERROR,
               u"draw BgImgs,%s failed, source rect is (%d, %d, %d, %d), Dst rect is (%d, %d, %d, %d)", failure,
               isx, isy, isw, ish, t.left, t.top, idw, idh);
}

void CKeloLayer::OnDrawText(CKeloGenericBitmap* pDraw, bool /*bToLayerBitmap*/) {
  Data& d = *m_pData;
  // A copy, since the returned view points into the layer's text state.
  const std::u16string text(GetText());
  if (text.empty()) {
    // With no text, the kept coverage returns its bytes to the shared budget.
    d.textCoverage.Forget();
    return;
  }
  CKeloDrawTextCtrl& dt = d.style.GetDrawTextCtrl();
  const KeloRect client = GetClientRect();
  // The text box is the style's rectangle clipped to the client; the large sentinel means the
  // whole client.
  const KeloRect rcClient = KeloIsRectLarge(dt.GetRect()) ? client : KeloIntersectRect(dt.GetRect(), client);
  if (KeloRectEmpty(rcClient)) return;
  const KeloRect rc = ClientToDrawTarget(rcClient);
  CKeloFont* font = d.style.GetFontCtrl().GetFont();
  if (!font || !font->IsValid()) {
    TqWriteLog(TQ_LOG_WARNING,
               u"In CKeloLayer::OnDrawText, GetStyle()->GetFontCtrl()->GetFont return NULL, use default FONT");
    font = KeloGetDefaultFont();
  }
  // The second text renderer is not part of this system: such layers show no text.
  if (d.ft2) return;
  const COLORREF colour = d.style.GetTextColor();
  const uint32_t flags = dt.GetFlags();
  if (flags & platform::DT_SINGLELINE) {
    const platform::LOGFONT& lf = font->GetLogFont();
    // Single-line text may come ready-made from a cache keyed by text, pixel height, bold (weight
    // above 400) and italic; other text takes the paths below.
    if (const TqDrawTextItem* item =
            KeloGetDrawText(text, std::abs(lf.lfHeight), lf.lfWeight > 400, lf.lfItalic != 0)) {
      const int32_t tw = item->size.cx, th = item->size.cy;
      int32_t x = rc.left, y = rc.top;
      // A 200-pixel box with a text 80 pixels wide centred starts at rc.left + 60.
      if (flags & platform::DT_CENTER)
        x = rc.left + (rc.Width() - tw) / 2;
      else if (flags & platform::DT_RIGHT)
        x = rc.right - tw;
      if (flags & platform::DT_VCENTER)
        y = rc.top + (rc.Height() - th) / 2;
      else if (flags & platform::DT_BOTTOM)
        y = rc.bottom - th;
      // Only the part of the text inside the box is drawn, starting at (part.left - x, part.top -
      // y) of the cached image.
      const KeloRect part = KeloIntersectRect({x, y, x + tw, y + th}, rc);
      if (KeloRectEmpty(part)) return;
      const platform::BITMAP bm = item->GetBitmap();
      pDraw->DrawBitmapText(part.left, part.top, part.Width(), part.Height(), &bm, part.left - x, part.top - y,
                            colour);
      return;
    }
  }
  // Next comes the kept coverage; the platform draws straight into the target only when neither
  // applies.
  if (DrawTextCoverage(pDraw, text, rcClient, font, colour, flags)) return;
  // The target must be locked before the platform draws into its bitmap.
  if (!pDraw->Lock()) return;
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  platform::ScopedSelect select(dc.get(), pDraw->GetHBitmap());
  // A failed select draws no text.
  if (!select.ok()) return;
  platform::HFONT old = platform::SelectObject(dc.get(), font->GetHFont());
  platform::SetBkMode(dc.get(), platform::TRANSPARENT);
  platform::SetTextColor(dc.get(), colour);
  platform::RECT r{rc.left, rc.top, rc.right, rc.bottom};
  platform::DrawText(dc.get(), text, &r, flags);
  platform::SelectObject(dc.get(), old);
}

bool CKeloLayer::DrawTextCoverage(CKeloGenericBitmap* pDraw, std::u16string_view text, const KeloRect& rcClient,
                                  CKeloFont* pFont, platform::COLORREF colour, uint32_t flags) {
  // Only what the coverage reproduces exactly: 565 targets, text kept inside
  // its rectangle, a rectangle no larger than a screen.
  if (pDraw->GetBitsPixel() != 16 || (flags & (platform::DT_NOCLIP | platform::DT_CALCRECT))) return false;
  const int32_t w = rcClient.Width(), h = rcClient.Height();
  // 1024x1024 is allowed; 1025x1024 is drawn afresh.
  if (int64_t{w} * h > kTextCoverageMaxPixels) return false;
  TextCoverage& cache = m_pData->textCoverage;
  // The platform renders only when the kept coverage no longer matches; a failed render falls back
  // to direct drawing.
  if (!cache.Matches(text, pFont, flags, w, h) && !cache.Render(text, pFont, flags, w, h)) return false;
  const KeloRect rc = ClientToDrawTarget(rcClient);
  // The coverage rows are packed, so their stride is exactly w.
  return pDraw->BlendCoverage(rc.left, rc.top, w, h, cache.Data(), w, colour);
}

// ---- Creation from XML -------------------------------------------------------------------------------------

bool CKeloLayer::CreateAllChilds(const CKeloXmlElem* pElem, CKeloLayer** ppFirst) {
  // The first layer is cleared up front, so it stays null on failure.
  if (ppFirst) *ppFirst = nullptr;
  if (!TQ_CHECK("CKeloLayer::CreateAllChilds", pElem != nullptr && m_pData->ctrl != nullptr)) return false;
  struct Pending {
    const CKeloXmlElem* elem;
    CKeloLayer* layer;
  };
  // Holds each element whose children are being created, together with its layer, so the tree is
  // walked without recursion.
  QuickStack<Pending> stack;
  CKeloLayer* parent = this;
  const CKeloXmlElem* cur = pElem->GetFirstChild();
  for (;;) {
    while (cur && cur->GetType() != XML_ELEM_NODE) cur = cur->GetNextSibling();
    if (!cur) {
      // End of a sibling chain: back to the nearest pending element.
      Pending top;
      if (!stack.Pop(top)) break;
      cur = top.elem->GetNextSibling();
      // Creation resumes at the popped element's next sibling, under the parent of that element's
      // layer.
      parent = top.layer->GetParent();
      continue;
    }
    const char16_t* type = cur->GetAttrValue(u"type");
    if (!type || !*type) {
      TqWriteLog(TQ_LOG_ERROR, u"Create layer from XML element failed, no type attributes");
      // Any failure stops the walk; layers already created stay in the tree.
      return false;
    }
    const char16_t* name = cur->GetAttrValue(u"name");
    CKeloLayer* layer = m_pData->ctrl->CreateLayer(parent, type, name ? name : u"");
    if (!layer) {
      TqWriteLog(TQ_LOG_ERROR, u"Create layer from XML element failed, the type is %s", type);
      return false;
    }
    layer->SetProperties(cur);
    // The first layer created is the first element child in document order.
    if (ppFirst && !*ppFirst) *ppFirst = layer;
    const CKeloXmlElem* firstChild = cur->GetFirstChild();
    if (firstChild) {
      // The nesting depth is limited by the stack's capacity.
      if (!stack.Push({cur, layer})) {
        TqWriteLog(TQ_LOG_ERROR, u"CKeloLayer::CreateAllChilds failed, more than %d levels", MAX_QUICK_STACK);
        return false;
      }
      // The new layer becomes the parent of its element's children.
      parent = layer;
      cur = firstChild;
    } else {
      cur = cur->GetNextSibling();
    }
  }
  return true;
}
