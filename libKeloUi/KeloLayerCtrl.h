#pragma once
// The per-window owner of every layer: it creates, registers and deletes them,
// keeps the root layer under which dialogs are stacked (the last child is the
// dialog on top), and the three orders used for painting and input:
//   draw list       the whole tree in pre-order from the root (later = on top)
//   input list      the top dialog's shown, enabled, touchable layers,
//                   topmost first
//   need-draw list  the layers to draw for the current paint, bottom first
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "KeloInit.h"
#include "KeloLayer.h"
#include "KeloTypes.h"
#include "inner/TqContainers.h"

class CKeloDlg;
class CKeloGenericBitmap;
class CKeloRealWnd;

class CKeloLayerCtrl {
 public:
  // Creates the root layer "__root_of_body__".
  CKeloLayerCtrl();
  // Deletes the root; layers still registered are logged and deleted too.
  ~CKeloLayerCtrl();
  CKeloLayerCtrl(const CKeloLayerCtrl&) = delete;
  CKeloLayerCtrl& operator=(const CKeloLayerCtrl&) = delete;

  CKeloLayer* RootLayer() const { return m_pRoot; }
  CKeloRealWnd* GetWindow() const { return m_pWindow; }
  void SetWindow(CKeloRealWnd* pWnd) { m_pWindow = pWnd; }
  // The root's last child, when it is a dialog.
  CKeloDlg* GetTopDlg() const;

  // ---- Creation and deletion ---------------------------------------------------------
  // Loads "<name>.dlg.xml" and "<name>.style.xml" from the screen directory.
  // The dialog is returned unattached (it joins the root when it runs); null,
  // logged, on any failure, with nothing left registered.
  CKeloDlg* CreateDlg(std::u16string_view name);
  CKeloDlg* CreateDlg(std::u16string_view dlgPath, std::u16string_view stylePath);
  // Creates a layer by class name, appends it to pParent (not the root),
  // registers it and calls OnLoad. Null, logged, on failure.
  CKeloLayer* CreateLayer(CKeloLayer* pParent, std::u16string_view type, std::u16string_view name);
  // Inserted after pAfter (null: at the head of pParent's children).
  CKeloLayer* CreateLayer(CKeloLayer* pParent, CKeloLayer* pAfter, std::u16string_view type,
                          std::u16string_view name);
  // The children of the XML text's root element, created under pParent; the
  // first created layer, or null.
  CKeloLayer* CreateLayerByXmlStr(CKeloLayer* pParent, std::u16string_view xml);
  // Deletes the layer and its whole subtree (not the root).
  bool DeleteLayer(CKeloLayer* pLayer);

  // Gives the layer an ID from the pool and a name, and enters it in the map.
  bool RegisterLayer(CKeloLayer* pLayer, std::u16string_view name);
  // Removes it from the map and returns its ID.
  void UnregisterLayer(CKeloLayer* pLayer);
  CKeloLayer* FindLayerByID(uint32_t id) const;
  int GetLayerCount() const { return static_cast<int>(m_idMap.size()); }

  // ---- Orders ------------------------------------------------------------------------------
  void ReBuildDrawList();
  void ReBuildInputList();
  void ReBuildLists() {
    ReBuildDrawList();
    ReBuildInputList();
  }
  CKeloLayer* GetDrawHead() const { return m_drawList.GetHead(); }
  CKeloLayer* GetDrawTail() const { return m_drawList.GetTail(); }
  static CKeloLayer* GetDrawNext(const CKeloLayer* p);
  static CKeloLayer* GetDrawPre(const CKeloLayer* p);
  CKeloLayer* GetInputHead() const { return m_inputList.GetHead(); }
  static CKeloLayer* GetInputNext(const CKeloLayer* p);
  CKeloLayer* GetNeedDrawHead() const { return m_needDrawList.GetHead(); }
  static CKeloLayer* GetNeedDrawNext(const CKeloLayer* p);
  // The first layer of the input list that the point hits (CKeloLayer::HitTest).
  CKeloLayer* HitTest(int32_t x, int32_t y) const;

  // ---- Painting ------------------------------------------------------------------------------
  // Hidden, containers, layers outside the host window's client area and
  // layers wholly covered by later opaque layers are not draw-visible.
  bool IsLayerDrawVisible(const CKeloLayer* pLayer) const;
  // Draws every visible layer that meets dirty, bottom to top, stopping below
  // layers that opaque layers cover.
  void Draw(CKeloGenericBitmap* pWndBitmap, const KeloRect& dirty);
  // A bitmap of the screen's format and exactly this size for clipped drawing;
  // valid until the next call. Null when it cannot be made.
  CKeloGenericBitmap* GetScratchBitmap(int32_t width, int32_t height);

  // Every layer whose text is a string ID gets OnTextChanged with the text of
  // the language now loaded.
  void OnLanguageChanged();

 private:
  CKeloLayer* ImpCreateLayer(CKeloLayer* pParent, CKeloLayer* pAfter, bool bAppend, std::u16string_view type,
                             std::u16string_view name);
  void DeleteSubtree(CKeloLayer* pLayer);
  KeloRect ClientRect() const;

  CWUniqueID m_idPool;
  std::map<uint32_t, CKeloLayer*> m_idMap;
  CKeloRealWnd* m_pWindow = nullptr;
  CKeloLayer* m_pRoot = nullptr;
  std::unique_ptr<CKeloGenericBitmap> m_pScratch;

  CKeloLayer::DrawList m_drawList;
  CKeloLayer::InputList m_inputList;
  CKeloLayer::NeedDrawList m_needDrawList;
};
