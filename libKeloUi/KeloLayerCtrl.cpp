/*
 * Implements the per-window layer controller. It builds dialogs from XML files and layers from
 * class names, enters each in an ID map backed by an ID pool, and deletes subtrees children first.
 * Dialogs hang under a root layer made in the constructor, and the root's last child is the top
 * dialog. After tree changes, ReBuildLists recomputes the pre-order draw list and the top dialog's
 * input list. HitTest walks the input list, and Draw fills the need-draw list from the top layer
 * down before painting it bottom first.
 */
#include "KeloLayerCtrl.h"

#include <vector>

#include "KeloBitmap.h"
#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayer.h"
#include "KeloRealWnd.h"
#include "KeloXmlDoc.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "inner/TqRectList.h"
#include "platform/os/files.h"

namespace {

// Upper bound on each derived file name in CreateDlg; a longer ".dlg.xml" or ".style.xml" name
// fails.
constexpr size_t kMaxPath = 259;

// Next layer after p in pre-order within the subtree of top.
CKeloLayer* PreOrderNext(CKeloLayer* p, const CKeloLayer* top) {
  // Descend first. With root R whose children are A and B, and A1 a child of A, the order is R, A,
  // A1, B.
  if (CKeloLayer* c = p->GetFirstChild()) return c;
  // A leaf climbs until an ancestor below top has a next sibling; reaching top ends the walk, so
  // nothing outside the subtree is visited.
  while (p && p != top) {
    if (CKeloLayer* next = p->GetNextSibling()) return next;
    p = p->GetParent();
  }
  return nullptr;
}

}  // namespace

CKeloLayerCtrl::CKeloLayerCtrl() {
  m_pRoot = new CKeloLayer;
  m_pRoot->SetLayerCtrl(this);
  // The root is the first registered layer, so m_idMap holds one entry while nothing else is
  // registered; the destructor's leak check relies on that count.
  RegisterLayer(m_pRoot, u"__root_of_body__");
  m_pRoot->OnLoad();
  // As a container the root is never draw-visible.
  m_pRoot->SetLayerContainer(true);
  // The draw list then holds only the root, and the input list is empty because the root has no
  // dialog child.
  ReBuildLists();
}

CKeloLayerCtrl::~CKeloLayerCtrl() {
  if (m_idMap.size() > 1) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloLayerCtrl::~CKeloLayerCtrl, detect some layer is not free");
    // Free them anyway: dialogs still stacked, then any that never ran.
    while (CKeloLayer* top = m_pRoot->GetLastChild()) DeleteLayer(top);
    // After the stacked dialogs are gone, this scans for registered layers with no parent, such as
    // unattached dialogs from CreateDlg. The scan restarts after each deletion because deleting
    // erases map entries under the loop's iterator.
    for (;;) {
      CKeloLayer* loose = nullptr;
      for (auto& [id, layer] : m_idMap) {
        if (layer != m_pRoot && layer->GetParent() == nullptr) {
          loose = layer;
          break;
        }
      }
      if (!loose) break;
      DeleteLayer(loose);
    }
  }
  UnregisterLayer(m_pRoot);
  // The lists are emptied before the root is freed, so none keeps a pointer to it.
  m_drawList.Empty();
  m_inputList.Empty();
  m_needDrawList.Empty();
  delete m_pRoot;
  m_pRoot = nullptr;
}

CKeloDlg* CKeloLayerCtrl::GetTopDlg() const {
  CKeloLayer* top = m_pRoot ? m_pRoot->GetLastChild() : nullptr;
  // Any child of the root that is not a CKeloDlg yields null.
  return top && top->IsKindOf(u"CKeloDlg") ? static_cast<CKeloDlg*>(top) : nullptr;
}

// ---- Registration ------------------------------------------------------------------------

bool CKeloLayerCtrl::RegisterLayer(CKeloLayer* pLayer, std::u16string_view name) {
  if (!TQ_CHECK("CKeloLayerCtrl::RegisterLayer", pLayer != nullptr)) return false;
  // Re-registering frees the old ID first, so a layer never has two map entries.
  if (pLayer->GetID() != 0) UnregisterLayer(pLayer);
  const uint32_t id = m_idPool.GetID();
  // When the pool is exhausted the layer keeps ID 0 and is not in the map.
  if (id == CWUniqueID::kInvalidID) return false;
  pLayer->SetID(static_cast<uint16_t>(id));
  pLayer->SetName(name);
  m_idMap[id] = pLayer;
  return true;
}

void CKeloLayerCtrl::UnregisterLayer(CKeloLayer* pLayer) {
  // ID 0 marks an unregistered layer, so a second call does nothing.
  if (!pLayer || pLayer->GetID() == 0) return;
  auto it = m_idMap.find(pLayer->GetID());
  // Erases only when the entry points at this same layer; either way the layer's ID is reset to 0.
  if (it != m_idMap.end() && it->second == pLayer) {
    m_idMap.erase(it);
    m_idPool.ReleaseID(pLayer->GetID());
  }
  pLayer->SetID(0);
}

CKeloLayer* CKeloLayerCtrl::FindLayerByID(uint32_t id) const {
  auto it = m_idMap.find(id);
  return it == m_idMap.end() ? nullptr : it->second;
}

// ---- Creation ------------------------------------------------------------------------------

CKeloDlg* CKeloLayerCtrl::CreateDlg(std::u16string_view name) {
  // For example, name u"setup" gives "setup.dlg.xml" and "setup.style.xml".
  std::u16string dlgPath(name), stylePath(name);
  dlgPath += u".dlg.xml";
  stylePath += u".style.xml";
  if (dlgPath.size() > kMaxPath || stylePath.size() > kMaxPath) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::CreateDlg, the name %s is too long", name);
    return nullptr;
  }
  return CreateDlg(dlgPath, stylePath);
}

CKeloDlg* CKeloLayerCtrl::CreateDlg(std::u16string_view dlgPath, std::u16string_view stylePath) {
  // Every file of the screen is read as the file system was when it opened.
  platform::FileLookupBatch batch;
  // Both names are resolved against the window directory.
  const std::u16string dlgFull = TqGetRealPath(dlgPath, KeloGetWndDir());
  const std::u16string styleFull = TqGetRealPath(stylePath, KeloGetWndDir());
  // Owned here until Init takes it, so every early return frees the document.
  auto doc = std::make_unique<CKeloXmlDoc>();
  if (!doc->LoadXmlFile(dlgFull)) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::CreateDlg, load %s failed", dlgFull);
    return nullptr;
  }
  CKeloXmlElem* root = doc->GetRootElem();
  CKeloXmlElem* body = root ? root->GetChildByName(u"body") : nullptr;
  if (!body) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::CreateDlg, %s can not find body elements", dlgFull);
    return nullptr;
  }
  // The body's type attribute names the class to build; a missing or empty value fails.
  const char16_t* type = body->GetAttrValue(u"type");
  if (!type || !*type) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::CreateDlg, %s body.type is not valid", dlgFull);
    return nullptr;
  }
  const std::u16string typeName(type);
  std::unique_ptr<CKeloObject> obj(KeloCreateObject(typeName.c_str()));
  if (!obj) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::CreateDlg, can not create class %s", typeName);
    return nullptr;
  }
  if (!obj->IsKindOf(u"CKeloDlg")) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::CreateDlg, %s is not a kind of %s", typeName, u"CKeloDlg");
    return nullptr;
  }
  auto* dlg = static_cast<CKeloDlg*>(obj.release());
  // Set before Init so that DeleteLayer's owner check passes if Init fails.
  dlg->SetLayerCtrl(this);
  if (!dlg->Init(std::move(doc), styleFull)) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::CreateDlg, %s::InitDlg failed", typeName);
    // DeleteLayer frees the dialog together with anything Init linked under it.
    DeleteLayer(dlg);
    return nullptr;
  }
  return dlg;
}

CKeloLayer* CKeloLayerCtrl::CreateLayer(CKeloLayer* pParent, std::u16string_view type, std::u16string_view name) {
  return ImpCreateLayer(pParent, nullptr, true, type, name);
}

CKeloLayer* CKeloLayerCtrl::CreateLayer(CKeloLayer* pParent, CKeloLayer* pAfter, std::u16string_view type,
                                        std::u16string_view name) {
  return ImpCreateLayer(pParent, pAfter, false, type, name);
}

CKeloLayer* CKeloLayerCtrl::ImpCreateLayer(CKeloLayer* pParent, CKeloLayer* pAfter, bool bAppend,
                                           std::u16string_view type, std::u16string_view name) {
  if (!TQ_CHECK("CKeloLayerCtrl::impCreateLayer", pParent != nullptr)) return nullptr;
  // Only dialogs may sit under the root.
  if (pParent == m_pRoot) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::impCreateLayer, pParent can not be root layer");
    return nullptr;
  }
  const std::u16string typeName(type);
  // An empty type skips the factory and fails as an unknown class.
  std::unique_ptr<CKeloObject> obj(typeName.empty() ? nullptr : KeloCreateObject(typeName.c_str()));
  if (!obj) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::impCreateLayer, can not create layer, type is %s", typeName);
    return nullptr;
  }
  if (!obj->IsKindOf(u"CKeloLayer")) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::impCreateLayer, the type is not a kind of CKeloLayer");
    return nullptr;
  }
  std::unique_ptr<CKeloLayer> layer(static_cast<CKeloLayer*>(obj.release()));
  layer->SetLayerCtrl(this);
  // AppendChild when appending; otherwise insert after pAfter, or at the head when pAfter is null.
  const bool linked = bAppend ? pParent->AppendChild(layer.get())
                              : (pAfter ? pParent->InsertAfter(pAfter, layer.get()) : pParent->AddHeadChild(layer.get()));
  // On a failed link the unique_ptr still owns the layer and frees it.
  if (!linked) return nullptr;
  // From here the tree owns the layer.
  CKeloLayer* p = layer.release();
  // Registered only after linking, so on failure DeleteLayer can unlink and free it.
  if (!RegisterLayer(p, name)) {
    DeleteLayer(p);
    return nullptr;
  }
  // OnLoad runs last, once the layer is linked and has its ID and name.
  p->OnLoad();
  return p;
}

CKeloLayer* CKeloLayerCtrl::CreateLayerByXmlStr(CKeloLayer* pParent, std::u16string_view xml) {
  if (!TQ_CHECK("CKeloLayerCtrl::CreateLayerByXmlStr", pParent != nullptr)) return nullptr;
  if (pParent == m_pRoot) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloLayerCtrl::CreateLayerByXmlStr, pParent can not be root layer");
    return nullptr;
  }
  CKeloXmlDoc doc;
  // Empty text, a parse failure or no root element returns null with pParent untouched.
  if (xml.empty() || !doc.LoadXmlStr(xml) || !doc.GetRootElem()) return nullptr;
  CKeloLayer* first = nullptr;
  if (!pParent->CreateAllChilds(doc.GetRootElem(), &first)) return nullptr;
  return first;
}

// ---- Deletion --------------------------------------------------------------------------------

bool CKeloLayerCtrl::DeleteLayer(CKeloLayer* pLayer) {
  if (!pLayer) return false;
  if (pLayer == m_pRoot) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloLayerCtrl::DeleteLayer, dont call delete root layer directly");
    return false;
  }
  // Refuses layers owned by another controller.
  if (!TQ_CHECK("CKeloLayerCtrl::DeleteLayer", pLayer->GetLayerCtrl() == this)) return false;
  if (CKeloDlg* dlg = pLayer->GetDlg()) {
    CKeloLayer* focus = dlg->GetFocus();
    // Focus on the layer or inside its subtree is cleared before those layers are freed.
    if (focus && focus->IsSelfOrDescendantOf(pLayer)) dlg->SetFocus(nullptr);
  }
  if (CKeloLayer* parent = pLayer->GetParent()) parent->RemoveChild(pLayer);
  // The need-draw list may hold layers about to be freed.
  m_needDrawList.Empty();
  DeleteSubtree(pLayer);
  return true;
}

void CKeloLayerCtrl::DeleteSubtree(CKeloLayer* pLayer) {
  // Children before parents, last child first; no recursion.
  CKeloLayer* cur = pLayer;
  for (;;) {
    // Descends through last children to a leaf.
    if (CKeloLayer* last = cur->GetLastChild()) {
      cur = last;
      continue;
    }
    // The parent is read before delete. For pLayer itself it is null, which ends the loop at the
    // subtree's top. With P having children A and B, and B1 a child of B, the order is B1, B, A,
    // P.
    CKeloLayer* parent = cur == pLayer ? nullptr : cur->GetParent();
    cur->DetachFromParent();
    delete cur;  // stops its timers under its ID, then gives the ID back
    if (!parent) break;
    cur = parent;
  }
}

// ---- Orders ---------------------------------------------------------------------------------------

CKeloLayer* CKeloLayerCtrl::GetDrawNext(const CKeloLayer* p) { return p ? CKeloLayer::DrawList::GetNext(p) : nullptr; }
CKeloLayer* CKeloLayerCtrl::GetDrawPre(const CKeloLayer* p) { return p ? CKeloLayer::DrawList::GetPre(p) : nullptr; }
CKeloLayer* CKeloLayerCtrl::GetInputNext(const CKeloLayer* p) {
  return p ? CKeloLayer::InputList::GetNext(p) : nullptr;
}
CKeloLayer* CKeloLayerCtrl::GetNeedDrawNext(const CKeloLayer* p) {
  return p ? CKeloLayer::NeedDrawList::GetNext(p) : nullptr;
}

void CKeloLayerCtrl::ReBuildDrawList() {
  m_drawList.Empty();
  // The need-draw list is cleared too, since it may point into the old tree.
  m_needDrawList.Empty();
  // Pre-order from the root, so each layer comes after everything it is drawn over.
  for (CKeloLayer* p = m_pRoot; p; p = PreOrderNext(p, m_pRoot)) m_drawList.AddTail(p);
}

void CKeloLayerCtrl::ReBuildInputList() {
  m_inputList.Empty();
  CKeloLayer* top = m_pRoot ? m_pRoot->GetLastChild() : nullptr;
  // A hidden or disabled top dialog leaves the input list empty, so HitTest returns null.
  if (!top || !top->IsLayerShow() || !top->IsLayerEnabled()) return;
  // Pre-order of the top dialog, into shown and enabled layers only; each
  // touchable one goes to the head, so the deepest and latest come first.
  CKeloLayer* p = top;
  for (;;) {
    // Layers below top are judged by their style's visible and enabled flags, and a closed layer's
    // whole subtree is skipped.
    const bool open = p == top || (p->GetStyle().IsVisible() && p->GetStyle().IsEnabled());
    if (open) {
      // A no-input layer is left out, but its children are still walked.
      if (!p->IsLayerNoInput()) m_inputList.AddHead(p);
      if (CKeloLayer* c = p->GetFirstChild()) {
        p = c;
        continue;
      }
    }
    while (p != top && !p->GetNextSibling()) p = p->GetParent();
    if (p == top) break;
    p = p->GetNextSibling();
  }
}

CKeloLayer* CKeloLayerCtrl::HitTest(int32_t x, int32_t y) const {
  // The list is topmost first, so the first hit wins.
  for (CKeloLayer* p = m_inputList.GetHead(); p; p = GetInputNext(p))
    if (p->HitTest(x, y)) return p;
  return nullptr;
}

// ---- Painting ---------------------------------------------------------------------------------------

KeloRect CKeloLayerCtrl::ClientRect() const { return m_pWindow ? m_pWindow->GetClientRect() : KeloRect{}; }

bool CKeloLayerCtrl::IsLayerDrawVisible(const CKeloLayer* pLayer) const {
  if (!pLayer || pLayer->IsLayerContainer() || pLayer->IsLayerNoDraw() || !pLayer->IsLayerShow()) return false;
  const CKeloLayer* top = pLayer;
  while (top->GetParent()) top = top->GetParent();
  // Layers whose chain of parents does not reach the root are not on screen.
  if (top != m_pRoot) return false;  // not on screen: a dialog that does not run
  // Clips to the host window's client area.
  const KeloRect rc = KeloIntersectRect(pLayer->GetWindowRect(), ClientRect());
  if (KeloRectEmpty(rc)) return false;
  CTqRectList region(rc);
  // Later layers are drawn above. Each shown opaque one that meets the remaining region cuts its
  // window rect out. For example, a 100x100 layer under opaque 100x50 layers at its top and bottom
  // halves ends empty and returns false.
  for (CKeloLayer* p = GetDrawNext(pLayer); p; p = GetDrawNext(p)) {
    if (p->IsLayerNoDraw() || !p->IsLayerShow()) continue;
    const KeloRect wr = p->GetWindowRect();
    if (!region.Intersects(wr) || p->IsLayerTransparent()) continue;
    region.Subtract(wr);
    if (region.IsEmpty()) return false;
  }
  return true;
}

void CKeloLayerCtrl::Draw(CKeloGenericBitmap* pWndBitmap, const KeloRect& dirty) {
  m_needDrawList.Empty();
  // A null bitmap or an empty dirty rect paints nothing and leaves the need-draw list empty.
  if (!pWndBitmap || KeloRectEmpty(dirty)) return;
  CTqRectList region(dirty);
  // Goes from the tail, so the topmost layer comes first.
  for (CKeloLayer* p = m_drawList.GetTail(); p; p = GetDrawPre(p)) {
    if (p->IsLayerNoDraw() || !p->IsLayerShow()) continue;
    const KeloRect wr = p->GetWindowRect();
    const KeloRect part = KeloIntersectRect(wr, dirty);
    // Skips layers whose part of dirty lies wholly under opaque layers already taken.
    if (KeloRectEmpty(part) || !region.Intersects(part)) continue;
    // The layer's clip is its window rect cut to dirty.
    p->SetNeedDrawRect(part);
    // Adding at the head while walking down leaves the list bottom first.
    m_needDrawList.AddHead(p);
    if (!p->IsLayerTransparent()) {
      // Only opaque layers hide what is below them; once the region is empty, lower layers are not
      // visited.
      region.Subtract(wr);
      if (region.IsEmpty()) break;
    }
  }
  // Paints bottom to top, each layer clipped to its own part.
  for (CKeloLayer* p = m_needDrawList.GetHead(); p; p = GetNeedDrawNext(p)) p->OnDraw(pWndBitmap, p->GetNeedDrawRect());
}

CKeloGenericBitmap* CKeloLayerCtrl::GetScratchBitmap(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  const int32_t bpp = KeloGetBitsPixel();
  // The cached bitmap is reused only when width, height and bits per pixel all match.
  if (!m_pScratch || m_pScratch->GetWidth() != width || m_pScratch->GetHeight() != height ||
      m_pScratch->GetBitsPixel() != bpp) {
    m_pScratch = KeloCreateBitmapObject(bpp);
    if (!m_pScratch || !m_pScratch->CreateDIB(width, height)) {
      // After a failure no bitmap is kept, so the next call tries again.
      m_pScratch.reset();
      return nullptr;
    }
  }
  return m_pScratch.get();
}

void CKeloLayerCtrl::OnLanguageChanged() {
  // Handlers may change the tree: walk a snapshot of IDs and look each up again.
  std::vector<uint32_t> ids;
  // Snapshot of IDs, so layers that handlers delete are found missing and skipped.
  ids.reserve(m_idMap.size());
  for (const auto& entry : m_idMap) ids.push_back(entry.first);
  for (uint32_t id : ids) {
    CKeloLayer* layer = FindLayerByID(id);
    // Skips layers with literal text or no text ID.
    if (!layer || layer->IsLiteralText() || layer->GetStyle().GetTextID().empty()) continue;
    const std::u16string text(layer->GetText());
    layer->OnTextChanged(text);
  }
}
