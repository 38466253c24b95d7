#pragma once
// Styles: where a layer sits, whether it is shown, enabled, drawn or touchable,
// its text, font and colours, background colour and images, and two blending
// filters. Styles are read by name from a dialog's style file (TqStyleFile.h)
// and applied to layers with CKeloLayer::SetStyle.
//
// A style is a small handle on its data; copies copy the data. A layer's own
// style is attached to the layer: its setters for position, visibility,
// enabled, container, no-draw, no-input and text are then forwarded to the
// layer's operations, so applying a style moves, shows and retexts the layer.
//
// Rectangles are left, top, right, bottom (KeloRect) in the layer's own client
// coordinates, except the position, which the position way interprets.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KeloLoadRes.h"
#include "KeloTypes.h"
#include "inner/TqContainers.h"

class CKeloLayer;
class CKeloGenericBitmap;

enum KeloPosWay : int32_t {
  KELO_POS_ABSOLUTE = 0,  // the position is the window rectangle
  KELO_POS_RELATIVE = 1,  // offset by the parent's window rectangle's left and top
};

// Alignment bits of a background item.
enum : uint32_t {
  KELO_ALIGN_LEFT = 0,
  KELO_ALIGN_CENTER = 1,
  KELO_ALIGN_RIGHT = 2,
  KELO_ALIGN_TOP = 0,
  KELO_ALIGN_VCENTER = 4,
  KELO_ALIGN_BOTTOM = 8,
};

// The fourteen groups of a style, one "specified" flag each.
enum KeloStyleGroup : uint32_t {
  KELO_STYLE_POSITION = 1u << 0,
  KELO_STYLE_VISIBILITY = 1u << 1,
  KELO_STYLE_ENABLED = 1u << 2,
  KELO_STYLE_CONTAINER = 1u << 3,
  KELO_STYLE_TEXT_COLOR = 1u << 4,
  KELO_STYLE_TEXT = 1u << 5,
  KELO_STYLE_NO_DRAW = 1u << 6,
  KELO_STYLE_NO_INPUT = 1u << 7,
  KELO_STYLE_FONT = 1u << 8,
  KELO_STYLE_DRAWTEXT = 1u << 9,
  KELO_STYLE_BG_COLOR = 1u << 10,
  KELO_STYLE_BG_ITEMS = 1u << 11,
  KELO_STYLE_ALPHA_FILTER = 1u << 12,
  KELO_STYLE_MIX_FILTER = 1u << 13,
  KELO_STYLE_ALL = (1u << 14) - 1,
};

// A colour as style files write it: "0x" followed by hex digits (RRGGBB; bits
// above 24 dropped) is a fixed colour, any other text a colour resource ID.
void KeloColorFromStyleText(std::u16string_view text, CKeloLoadColor& color);

// Default draw-text flags: centred both ways on a single line.
inline constexpr uint32_t kKeloDefaultDrawTextFlags = 37;

// One background image.
class CKeloBgItem {
 public:
  CKeloBgItem();
  CKeloBgItem(const CKeloBgItem& other);
  CKeloBgItem& operator=(const CKeloBgItem& other);
  ~CKeloBgItem();

  CKeloLoadBitmap& GetBitmapCtrl();
  // Null without a bitmap or when its ID cannot be loaded.
  CKeloGenericBitmap* GetBitmap();
  void SetBitmapID(std::u16string_view id);

  const std::u16string& GetName() const;
  void SetName(std::u16string_view name);
  // kKeloLargeRect: the whole bitmap / the whole layer.
  const KeloRect& GetSrcRect() const;
  void SetSrcRect(const KeloRect& rc);
  const KeloRect& GetDstRect() const;
  void SetDstRect(const KeloRect& rc);
  uint32_t GetAlign() const;
  // Keeps one horizontal bit (right wins over centre) and one vertical bit
  // (vertical centre wins over bottom).
  void SetAlign(uint32_t align);
  bool IsZoom() const;
  void SetZoom(bool zoom);
  int32_t GetCommonIndex() const;
  void SetCommonIndex(int32_t index);

 private:
  struct Data;
  std::unique_ptr<Data> m_pData;

 public:  // links of CKeloBgItemCtrl's list
  CKeloBgItem* m_pPre = nullptr;
  CKeloBgItem* m_pNext = nullptr;
};

// An ordered list of owned background items. Adding copies the given item.
class CKeloBgItemCtrl {
 public:
  CKeloBgItemCtrl() = default;
  CKeloBgItemCtrl(const CKeloBgItemCtrl& other);
  CKeloBgItemCtrl& operator=(const CKeloBgItemCtrl& other);
  ~CKeloBgItemCtrl();

  int GetCount() const;
  CKeloBgItem* GetFirst() const;
  CKeloBgItem* GetLast() const;
  CKeloBgItem* GetNext(const CKeloBgItem* item) const;
  CKeloBgItem* GetPre(const CKeloBgItem* item) const;
  // Null when out of range.
  CKeloBgItem* GetByIndex(int index) const;
  // Case-sensitive; null when absent.
  CKeloBgItem* GetByName(std::u16string_view name) const;

  // Each returns the new item.
  CKeloBgItem* AddHead(const CKeloBgItem& item);
  CKeloBgItem* AddTail(const CKeloBgItem& item);
  // A null position means the head / the tail.
  CKeloBgItem* InsertBefore(CKeloBgItem* pos, const CKeloBgItem& item);
  CKeloBgItem* InsertAfter(CKeloBgItem* pos, const CKeloBgItem& item);
  // Unlinks and deletes an item of this list; false for a stranger.
  bool Remove(CKeloBgItem* item);
  void RemoveAll();

 private:
  bool Owns(const CKeloBgItem* item) const;
  using List = CKeloHTList<CKeloBgItem, &CKeloBgItem::m_pPre, &CKeloBgItem::m_pNext>;
  List m_list;
};

class CKeloBgColorCtrl {
 public:
  // No colour of its own: the layer's background is transparent.
  bool IsHasBgColor() const { return m_bHasBgColor; }
  bool IsTransparent() const { return m_bTransparent; }
  // Logs when there is no colour or it is transparent, and gives it anyway.
  COLORREF GetColor();
  CKeloLoadColor& GetColorCtrl() { return m_color; }
  void SetTransparent();
  void SetColor(COLORREF color);
  // "0x" + RRGGBB or a colour resource ID.
  void SetColorFromStyleText(std::u16string_view text);
  void SetNoColor();

 private:
  bool m_bHasBgColor = false;
  bool m_bTransparent = true;
  CKeloLoadColor m_color;
};

class CKeloAlphaFilterCtrl {
 public:
  static constexpr size_t kMaxFileName = 259;
  // alpha 0..255; stored as -1 when not enabled.
  void SetAlphaFilter(bool enabled, int32_t alpha);
  // An additional alpha file (read from the resource directory's "bitmap\").
  void SetAlphaFilter(bool enabled, std::u16string_view fileName);
  bool IsEnabled() const { return m_bEnabled; }
  int32_t GetAlpha() const { return m_nAlpha; }
  // Empty when the filter uses a constant alpha.
  const std::u16string& GetFileName() const { return m_strFileName; }

 private:
  int32_t m_nAlpha = -1;
  bool m_bEnabled = false;
  std::u16string m_strFileName;
};

class CKeloMixColorFilterCtrl {
 public:
  // Colour and opacity are kept only when enabled; otherwise both become -1.
  void SetMixColorFilter(bool enabled, const CKeloLoadColor& color, int32_t opacity);
  bool IsEnabled() const { return m_bEnabled; }
  COLORREF GetColor() { return m_color.GetColor(); }
  CKeloLoadColor& GetColorCtrl() { return m_color; }
  int32_t GetOpacity() const { return m_nOpacity; }

 private:
  CKeloLoadColor m_color;
  int32_t m_nOpacity = -1;
  bool m_bEnabled = false;
};

class CKeloDrawTextCtrl {
 public:
  // kKeloLargeRect: the whole layer.
  const KeloRect& GetRect() const { return m_rect; }
  void SetRect(const KeloRect& rc) { m_rect = rc; }
  // Platform DrawText flags.
  uint32_t GetFlags() const { return m_nFlags; }
  void SetFlags(uint32_t flags) { m_nFlags = flags; }

 private:
  KeloRect m_rect = kKeloLargeRect;
  uint32_t m_nFlags = kKeloDefaultDrawTextFlags;
};

class CKeloStyle {
 public:
  CKeloStyle();
  CKeloStyle(const CKeloStyle& other);
  // Copies data and specified flags; the attachment stays. An attached style
  // applies the copied values through the layer, like Merge.
  CKeloStyle& operator=(const CKeloStyle& other);
  ~CKeloStyle();

  // ---- Position and flags (forwarded to the layer when attached) ------------
  const KeloRect& GetPosition() const;
  KeloPosWay GetPosWay() const;
  void SetPosition(const KeloRect& rc, KeloPosWay way);
  bool IsVisible() const;
  void SetVisible(bool visible);
  bool IsEnabled() const;
  void SetEnabled(bool enabled);
  bool IsContainer() const;
  void SetContainer(bool container);
  bool IsNoDraw() const;
  void SetNoDraw(bool noDraw);
  bool IsNoInput() const;
  void SetNoInput(bool noInput);

  // ---- Text ------------------------------------------------------------------
  // The text's string resource ID (decimal digits), possibly empty.
  const std::u16string& GetTextID() const;
  void SetTextID(std::u16string_view id);
  CKeloLoadColor& GetTextColorCtrl();
  COLORREF GetTextColor();
  CKeloLoadFont& GetFontCtrl();
  CKeloDrawTextCtrl& GetDrawTextCtrl();

  // ---- Background and filters ------------------------------------------------
  CKeloBgColorCtrl& GetBgColorCtrl();
  CKeloBgItemCtrl& GetBgItemCtrl();
  CKeloAlphaFilterCtrl& GetAlphaFilterCtrl();
  CKeloMixColorFilterCtrl& GetMixColorFilterCtrl();

  // ---- Specified flags ---------------------------------------------------------
  bool IsSpecified(KeloStyleGroup group) const;
  void SetSpecified(KeloStyleGroup group, bool specified);
  uint32_t GetSpecifiedMask() const;
  void SetAllSpecified();
  void ClearAllSpecified();

  // ---- Attachment and merging ------------------------------------------------
  void AttachLayer(CKeloLayer* pLayer);
  CKeloLayer* GetAttachedLayer() const;
  // This style becomes named with common's values for every group common
  // specified; background items always come from named. The specified flags are
  // named's.
  void Merge(const CKeloStyle& common, const CKeloStyle& named);

  // The background items to draw for a layer whose own (effective) style is
  // this one and whose common style is common: common's items are mixed into
  // this style's by their common index when common specified any.
  // The result points into both styles and lives until either changes.
  void CollectBgItems(CKeloStyle& common, std::vector<CKeloBgItem*>& out);

 private:
  friend class CKeloLayer;
  struct Data;
  // Raw stores used by the layer's own operations (never forwarded).
  void StorePosition(const KeloRect& rc, KeloPosWay way);
  void StoreVisible(bool v);
  void StoreEnabled(bool v);
  void StoreContainer(bool v);
  void StoreNoDraw(bool v);
  void StoreNoInput(bool v);
  void StoreTextID(std::u16string_view id);
  // Copies the values that are not forwarded, from src for the groups in mask.
  void CopyPlainGroups(const CKeloStyle& src, uint32_t mask);
  void ApplyForwarded(const CKeloStyle& src, uint32_t mask);

  std::unique_ptr<Data> m_pData;
};
