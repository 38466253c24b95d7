#pragma once
// The node of the UI: a rectangle of the host window with a style, a name,
// children, and virtual hooks for drawing and input. Every widget and every
// dialog derives from it.
//
// Layers belong to one layer controller (KeloLayerCtrl.h), which creates,
// registers and deletes them and keeps the draw and input orders; create them
// with CKeloLayerCtrl::CreateLayer (or from XML), never own them yourself.
//
// Coordinates. The window rectangle is in host-window client pixels; the
// client rectangle is (0, 0, width, height). The style's position is the window
// rectangle itself (absolute) or relative to the parent's window rectangle.
//
// Drawing. OnDraw calls the OnDraw* steps with a target bitmap that is the
// window bitmap, the layer's own bitmap, or a scratch bitmap that clips the
// layer to the dirty rectangle. Steps and overrides must place what they draw
// with ClientToDrawTarget, never by hand.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KeloObject.h"
#include "KeloStyle.h"
#include "KeloTypes.h"
#include "inner/TqContainers.h"
#include "platform/window/window.h"

class CKeloDlg;
class CKeloFont;
class CKeloGenericBitmap;
class CKeloLayerCtrl;
class CKeloRealWnd;
class CKeloXmlElem;

using KeloWParam = platform::WPARAM;
using KeloLParam = platform::LPARAM;
using KeloLResult = platform::LRESULT;

// Tab order given to a layer that receives the focus without one.
inline constexpr int32_t kKeloTabOrderNone = 0x7fffffff;

class CKeloLayer;

// A reference to a layer that the tree clears: when the layer is deleted, and
// when it leaves the subtree of the anchor given with it (it, or a layer
// between it and the anchor, is removed from its parent or moved elsewhere).
// Anything that keeps a layer it does not own (a dialog's focus, the host
// window's capture, a widget's parts) keeps it through one of these, so that
// it finds null instead of a layer that is gone.
//
//   CKeloLayerWatch thumb(GetChildByName(u"thumb"), this);  // a part of this layer
//   if (CKeloLayer* t = thumb.Get()) ...
//
// Not copyable; moving keeps the reference. UI thread only, like the tree.
class CKeloLayerWatch {
 public:
  CKeloLayerWatch() = default;
  // pWithin null: cleared only when the layer is deleted. A layer that is not
  // inside pWithin's subtree is not taken (the watch stays empty).
  explicit CKeloLayerWatch(const CKeloLayer* pLayer, const CKeloLayer* pWithin = nullptr);
  ~CKeloLayerWatch();
  CKeloLayerWatch(const CKeloLayerWatch&) = delete;
  CKeloLayerWatch& operator=(const CKeloLayerWatch&) = delete;
  CKeloLayerWatch(CKeloLayerWatch&& other) noexcept;
  CKeloLayerWatch& operator=(CKeloLayerWatch&& other) noexcept;

  void Set(const CKeloLayer* pLayer, const CKeloLayer* pWithin = nullptr);
  void Reset();
  // Null once cleared.
  CKeloLayer* Get() const { return m_pLayer; }
  bool IsAlive() const { return m_pLayer != nullptr; }
  // Called when the tree clears the watch (not on Reset or destruction); it
  // must not touch the layer, which is leaving or going away.
  void SetClearHook(void (*hook)(void* context), void* context);

 private:
  friend class CKeloLayer;
  void Link();
  void Unlink();
  void Clear();  // by the tree

  CKeloLayer* m_pLayer = nullptr;
  const CKeloLayer* m_pWithin = nullptr;
  CKeloLayerWatch* m_pPre = nullptr;  // in the watched layer's list
  CKeloLayerWatch* m_pNext = nullptr;
  void (*m_pHook)(void*) = nullptr;
  void* m_pHookContext = nullptr;
};

class CKeloLayer : public CKeloObject {
 public:
  CKeloLayer();
  // Frees the layer bitmap. With a controller, also stops the layer's timers,
  // unregisters its messages, gives up the capture, unlinks it from its parent
  // and from the controller. Children are not deleted (the controller deletes
  // them first).
  ~CKeloLayer() override;
  CKeloLayer(const CKeloLayer&) = delete;
  CKeloLayer& operator=(const CKeloLayer&) = delete;

  // ---- Hooks, in slot order -----------------------------------------------------
  // Reads "ft2", "taborder", "common.style", "style". A style that cannot be
  // applied is logged and does not fail the layer.
  virtual bool SetProperties(const CKeloXmlElem* pElem);
  virtual void OnLoad() {}
  virtual void OnInitLayer() {}
  // nID: the layer's own 16-bit timer ID.
  virtual void OnTimer(uint32_t /*nID*/) {}
  // The layer lost the mouse capture (input was taken away from it).
  virtual void OnCancelMode() {}
  // A window message the layer registered for with RegisterMsg.
  virtual KeloLResult OnWndMsg(uint32_t /*msg*/, KeloWParam, KeloLParam) { return 0; }
  virtual KeloLResult OnChildNotify(uint32_t /*code*/, KeloWParam, KeloLParam) { return 0; }
  // Mouse input in window (host client) coordinates.
  virtual void OnLButtonDown(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnLButtonUp(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnLButtonDblClk(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnMouseMove(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnKeyDown(uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
  virtual void OnKeyUp(uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
  virtual void OnChar(uint32_t /*ch*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
  virtual void OnSetFocus(CKeloLayer* /*pOldFocus*/) {}
  virtual void OnKillFocus(CKeloLayer* /*pNewFocus*/) {}
  // Notifications of child widgets.
  virtual void OnStaticDown(CKeloLayer* /*pLayer*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnStaticMove(CKeloLayer* /*pLayer*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnStaticUp(CKeloLayer* /*pLayer*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnStaticDblClk(CKeloLayer* /*pLayer*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void OnClick(CKeloLayer* /*pLayer*/) {}
  virtual void OnVScrollPageUp(CKeloLayer* /*pScroll*/) {}
  virtual void OnVScrollPageDown(CKeloLayer* /*pScroll*/) {}
  virtual void OnVScrollTrack(CKeloLayer* /*pScroll*/) {}
  virtual void OnVScrollThumbPos(CKeloLayer* /*pScroll*/) {}
  virtual void OnVScrollLineUp(CKeloLayer* /*pScroll*/) {}
  virtual void OnVScrollLineDown(CKeloLayer* /*pScroll*/) {}
  virtual void OnHScrollPageLeft(CKeloLayer* /*pScroll*/) {}
  virtual void OnHScrollPageRight(CKeloLayer* /*pScroll*/) {}
  virtual void OnHScrollTrack(CKeloLayer* /*pScroll*/) {}
  virtual void OnHScrollThumbPos(CKeloLayer* /*pScroll*/) {}
  virtual void OnHScrollLineLeft(CKeloLayer* /*pScroll*/) {}
  virtual void OnHScrollLineRight(CKeloLayer* /*pScroll*/) {}
  // Called by GetText before the text is read.
  virtual void OnGetText() {}
  // The shown text changed (SetText, SetTextId, a language change).
  virtual void OnTextChanged(std::u16string_view /*text*/) {}
  // Default: whether the style's alpha filter is enabled.
  virtual bool IsNeedLayerBitmap();
  // Draws the layer; only the part inside needDraw (window coordinates) may change.
  virtual void OnDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& needDraw);
  virtual void OnDrawBackGround(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap);
  virtual void OnDrawBgImgs(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap);
  virtual void OnDrawText(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap);
  virtual void OnDrawOther(CKeloGenericBitmap* /*pDrawBitmap*/, bool /*bToLayerBitmap*/) {}
  virtual void OnDrawEnd(CKeloGenericBitmap* /*pWndBitmap*/, CKeloGenericBitmap* /*pDrawBitmap*/,
                         const KeloRect& /*needDraw*/) {}
  // Asks for a redraw of a window rectangle (null: the whole layer). Nothing
  // happens while the layer is not draw-visible; a container passes the
  // request to its children.
  virtual void InvalidateRect(const KeloRect* pRect);

  // ---- Tree --------------------------------------------------------------------------
  // Each needs a controller and makes it rebuild its lists; FALSE, logged, when
  // the operation is not allowed (the tree is then unchanged).
  bool AppendChild(CKeloLayer* pNewChild);
  bool AddHeadChild(CKeloLayer* pNewChild);
  // A null position means the head (InsertBefore) or the end (InsertAfter).
  bool InsertBefore(CKeloLayer* pBeforeThis, CKeloLayer* pNewChild);
  bool InsertAfter(CKeloLayer* pAfterThis, CKeloLayer* pNewChild);
  // Unlinks a child (it is not deleted).
  bool RemoveChild(CKeloLayer* pChild);
  bool RemoveTail();
  // Moves this layer with its subtree under pNewParent, before pBeforeThis
  // (null: at the head) or after pAfterThis (null: at the end). Both parents
  // must lie in the same dialog, neither may be the root.
  bool ChangePosBefore(CKeloLayer* pNewParent, CKeloLayer* pBeforeThis);
  bool ChangePosAfter(CKeloLayer* pNewParent, CKeloLayer* pAfterThis);
  bool ChangePosBefore(CKeloLayer* pBeforeThis);
  bool ChangePosAfter(CKeloLayer* pAfterThis);

  CKeloLayer* GetParent() const { return m_pParent; }
  CKeloLayerCtrl* GetLayerCtrl() const;
  // The nearest CKeloDlg, this layer included; null outside a dialog.
  CKeloDlg* GetDlg() const;
  CKeloLayer* GetFirstChild() const { return m_children.GetHead(); }
  CKeloLayer* GetLastChild() const { return m_children.GetTail(); }
  CKeloLayer* NextChild(const CKeloLayer* pCur) const { return pCur ? pCur->m_pNextSibling : nullptr; }
  CKeloLayer* PreChild(const CKeloLayer* pCur) const { return pCur ? pCur->m_pPreSibling : nullptr; }
  CKeloLayer* GetNextSibling() const { return m_pNextSibling; }
  CKeloLayer* GetPreSibling() const { return m_pPreSibling; }
  int GetChildCount() const { return m_children.GetCount(); }
  // Direct children only, first match without regard to case; "" matches nothing.
  CKeloLayer* GetChildByName(std::u16string_view name) const;
  bool IsEqualName(std::u16string_view name) const;
  void SetName(std::u16string_view name);
  std::u16string_view GetName() const;
  // 1..65534 once registered, 0 before.
  uint16_t GetID() const;
  // True when pAncestor is this layer or one of its ancestors.
  bool IsSelfOrDescendantOf(const CKeloLayer* pAncestor) const;

  // ---- Placement ----------------------------------------------------------------------
  // way: KELO_POS_ABSOLUTE or KELO_POS_RELATIVE (anything else fails, logged).
  bool SetLayerPosition(const KeloRect& rect, KeloPosWay way, bool bRedraw);
  // Window coordinates; the way is kept (a relative layer stores them relative
  // to its parent).
  bool MoveLayer(int32_t x, int32_t y, int32_t width, int32_t height, bool bRedraw);
  bool MoveLayer(const KeloRect& rect, bool bRedraw);
  // flags: KELO_MOVE_KEEP_SIZE keeps the size, KELO_MOVE_KEEP_POS the position.
  static constexpr uint32_t KELO_MOVE_KEEP_SIZE = 1;
  static constexpr uint32_t KELO_MOVE_KEEP_POS = 2;
  bool MoveLayer(const KeloRect& rect, uint32_t flags, bool bRedraw);
  KeloRect GetWindowRect() const;
  KeloRect GetClientRect() const;
  void ClientToWindow(KeloRect& rect) const;
  void ClientToWindow(platform::POINT& pt) const;
  void WindowToClient(KeloRect& rect) const;
  void WindowToClient(platform::POINT& pt) const;

  // ---- State flags ----------------------------------------------------------------------
  // Sticky: the common style takes the value too, so later styles cannot change it.
  void ShowLayer(bool bShow, bool bSticky = false);
  void EnableLayer(bool bEnable, bool bSticky = false);
  void SetLayerContainer(bool b);
  void SetLayerNoDraw(bool b);
  void SetLayerNoInput(bool b);
  // Shown: this layer and all its ancestors are visible. Enabled likewise.
  bool IsLayerShow() const;
  bool IsLayerEnabled() const;
  bool IsLayerContainer() const;
  // A container, a layer whose draw flag is 0, or one whose no-draw flag is set.
  bool IsLayerNoDraw() const;
  bool IsLayerNoInput() const;
  uint32_t GetDrawFlag() const;
  // The layer takes part in drawing only while the flag is non-zero; setting
  // it to 1 invalidates the layer.
  void SetDrawFlag(uint32_t flag);
  // Transparent: what lies below can show through (see the controller's
  // need-draw pass). Layers that draw only part of their rectangle (clipped
  // list content) answer TRUE so that they never hide what lies beneath.
  virtual bool IsLayerTransparent();
  // Whether a touch at window point (x, y) lands on this layer; default:
  // inside its window rectangle. Clipped layers narrow it to what they show.
  virtual bool HitTest(int32_t x, int32_t y);

  // ---- Style and text ----------------------------------------------------------------------
  // Applies the named style of the dialog's style file over the common style.
  // FALSE, logged, when it cannot be loaded (the look stays as it was).
  bool SetStyle(std::u16string_view name);
  bool SetCommonStyle(std::u16string_view name);
  CKeloStyle& GetStyle();
  CKeloStyle& GetCommonStyle();
  void SetText(std::u16string_view text);
  // A string resource ID (decimal digits); "" clears the text.
  void SetTextId(std::u16string_view id);
  void SetTextId(uint32_t nID);
  // The literal text, or the ID's string in the current language. Valid until
  // the text, the ID or the language changes.
  std::u16string_view GetText();
  bool IsLiteralText() const;
  int32_t GetTabOrder() const;
  void SetTabOrder(int32_t order);
  bool IsFt2() const;
  void SetFt2(bool b);

  // ---- Timers, capture, messages ----------------------------------------------------------------
  // Host timer (id << 16) | layer ID. FALSE without a host window.
  bool SetTimer(uint32_t nID, uint32_t nElapse);
  bool KillTimer(uint32_t nID);
  bool SetCapture();
  bool ReleaseCapture();
  bool RegisterMsg(uint32_t msg);
  bool UnRegisterMsg(uint32_t msg);

  // ---- Drawing helpers ----------------------------------------------------------------------------
  // Client coordinates to the current draw target's (inside the OnDraw* steps).
  KeloRect ClientToDrawTarget(const KeloRect& client) const;
  // The rectangle the controller asked this layer to draw (window coordinates).
  const KeloRect& GetNeedDrawRect() const;
  CKeloGenericBitmap* GetLayerBitmap() const;

  // ---- Creation from XML ----------------------------------------------------------------------------
  // Creates the layers of every descendant element of pElem under this layer,
  // depth first in document order. *ppFirst (may be null) gets the first layer
  // created. A failure part-way leaves the layers made so far in the tree.
  bool CreateAllChilds(const CKeloXmlElem* pElem, CKeloLayer** ppFirst);

  // ---- Used by the controller ------------------------------------------------------------------------
  void SetLayerCtrl(CKeloLayerCtrl* pCtrl);
  void SetID(uint16_t id);
  void SetNeedDrawRect(const KeloRect& rc);
  // Invalidates without the draw-visibility test (a layer being hidden).
  void InvalidateDirect(const KeloRect* pRect);
  // Unlinks from the parent without touching the controller's lists; the
  // watches that this takes out of their anchor's subtree are cleared.
  void DetachFromParent();

 protected:
  CKeloRealWnd* GetHostWnd() const;

 private:
  friend class CKeloLayerWatch;
  struct Data;
  enum class TreeOp { kAppend, kAddHead, kInsertBefore, kInsertAfter };
  bool CheckTreeOp(CKeloLayer* pNewChild, TreeOp op);
  bool ChangePos(CKeloLayer* pNewParent, CKeloLayer* pPos, bool bBefore);
  void ReBuildLists();
  void DrawBgItem(CKeloGenericBitmap* pDraw, CKeloBgItem* pItem);
  void ClearFocusInside();
  // After this subtree moved: clears the watches on its layers whose anchor
  // no longer holds them.
  void ClearWatchesOutsideAnchors();
  // The steps of OnDraw: where it draws, the additional alpha plane, the
  // mix-colour filter, and the way back onto the window bitmap.
  struct DrawTarget;
  class TextCoverage;
  bool DrawTintedRect(CKeloGenericBitmap* pWndBitmap, const KeloRect& wr, const KeloRect& needDraw);
  bool BeginLayerBitmap(CKeloGenericBitmap* pWndBitmap, const KeloRect& wr, DrawTarget& t);
  bool BeginDirect(CKeloGenericBitmap* pWndBitmap, const KeloRect& wr, const KeloRect& needDraw, DrawTarget& t);
  const uint8_t* AdditionalAlphaPlane(const KeloRect& wr, const KeloRect& vis, int32_t bpp);
  void ApplyMixColorFilter(CKeloGenericBitmap* pDraw);
  void EndDraw(CKeloGenericBitmap* pWndBitmap, const KeloRect& wr, const KeloRect& needDraw, const DrawTarget& t);
  // Draws the text from its kept coverage; FALSE when it cannot be kept
  // (the caller draws the text itself).
  bool DrawTextCoverage(CKeloGenericBitmap* pDraw, std::u16string_view text, const KeloRect& rcClient,
                        CKeloFont* pFont, platform::COLORREF colour, uint32_t flags);

  std::unique_ptr<Data> m_pData;
  CKeloLayer* m_pParent = nullptr;
  CKeloLayerWatch* m_pWatches = nullptr;  // watches of this layer

  // Links of the intrusive lists this layer is in: its parent's children and
  // the controller's draw, input and need-draw lists. Only the lists below
  // walk them; everyone else uses the lists' and the tree's accessors.
  CKeloLayer* m_pPreSibling = nullptr;
  CKeloLayer* m_pNextSibling = nullptr;
  CKeloLayer* m_pDrawPre = nullptr;
  CKeloLayer* m_pDrawNext = nullptr;
  CKeloLayer* m_pInputPre = nullptr;
  CKeloLayer* m_pInputNext = nullptr;
  CKeloLayer* m_pNeedPre = nullptr;
  CKeloLayer* m_pNeedNext = nullptr;

 public:
  using ChildList = CKeloHTList<CKeloLayer, &CKeloLayer::m_pPreSibling, &CKeloLayer::m_pNextSibling>;
  using DrawList = CKeloHTList<CKeloLayer, &CKeloLayer::m_pDrawPre, &CKeloLayer::m_pDrawNext>;
  using InputList = CKeloHTList<CKeloLayer, &CKeloLayer::m_pInputPre, &CKeloLayer::m_pInputNext>;
  using NeedDrawList = CKeloHTList<CKeloLayer, &CKeloLayer::m_pNeedPre, &CKeloLayer::m_pNeedNext>;

 private:
  ChildList m_children;
};

// Rectangle helpers shared by the engine's drawing code.
inline bool KeloRectEmpty(const KeloRect& r) { return r.right <= r.left || r.bottom <= r.top; }
KeloRect KeloIntersectRect(const KeloRect& a, const KeloRect& b);
bool KeloRectContains(const KeloRect& outer, const KeloRect& inner);
bool KeloRectIntersects(const KeloRect& a, const KeloRect& b);
inline KeloRect KeloOffsetRect(KeloRect r, int32_t dx, int32_t dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
// Window coordinates are kept within [-2^30, 2^30): however far a screen file
// places a layer, its width, its height and any offset by a screen's size stay
// inside 32 bits.
inline constexpr int64_t kKeloCoordLimit = int64_t{1} << 30;
// The rectangle with each edge kept within the limit.
KeloRect KeloRectClamped(int64_t left, int64_t top, int64_t right, int64_t bottom);
// r moved by (dx, dy) in 64 bits, each edge then kept within the limit.
KeloRect KeloOffsetRectClamped(const KeloRect& r, int64_t dx, int64_t dy);
