#pragma once
// What the two text edits share: caret stops that never split a CR LF pair or
// a surrogate pair, measuring with a layer's font, three-part backgrounds and a
// canvas that clips line drawing to the text view.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KeloTypes.h"
#include "platform/draw/gdi.h"

class CKeloFont;
class CKeloGenericBitmap;
class CKeloLayer;
class CKeloLoadBitmap;
class CTqClipCanvas;

inline constexpr char16_t kTqCR = 13;
inline constexpr char16_t kTqLF = 10;

// Caret stops: the previous / next position from i (clamped to 0..size) that
// does not lie between CR and LF or inside a surrogate pair.
int32_t TqPrevCaretStop(std::u16string_view text, int32_t i);
int32_t TqNextCaretStop(std::u16string_view text, int32_t i);
// i moved back onto a caret stop (i is clamped to 0..size first).
int32_t TqSnapCaret(std::u16string_view text, int32_t i);

// Removing the unit before the caret (backspace) or at it (delete), a CR LF
// pair or a surrogate pair whole; the caret moves to the cut. False, nothing
// changed, when there is nothing to remove.
bool TqEraseBeforeCaret(std::u16string& text, int32_t& caret);
bool TqEraseAtCaret(std::u16string& text, int32_t& caret);

// The text view of an edit: the style's draw-text rectangle within the layer,
// or the whole layer.
KeloRect TqEditViewRect(CKeloLayer& layer);

// The look an edit takes with the focus: a style for each state, and the
// bitmap parts of the focused set where the screen file gives them.
struct CTqEditLook {
  std::u16string normalStyle;
  std::u16string focusStyle;
  bool focused = false;

  // Applies the new state's style (when one is named) and redraws.
  void SetFocused(CKeloLayer& layer, bool bFocused);
  // The focused part while focused and given, else the normal one; null
  // when it cannot be loaded.
  CKeloGenericBitmap* Part(CKeloLoadBitmap* parts, int normal, int focus) const;
};

// A memory context with a font selected, for measuring.
class CTqTextMeasure {
 public:
  explicit CTqTextMeasure(CKeloFont* pFont);
  ~CTqTextMeasure();
  CTqTextMeasure(const CTqTextMeasure&) = delete;
  CTqTextMeasure& operator=(const CTqTextMeasure&) = delete;

  bool IsValid() const { return m_dc != nullptr; }
  platform::HDC GetDC() const { return m_dc.get(); }
  const platform::TEXTMETRIC& Metrics() const { return m_tm; }
  // Extent of the text in pixels.
  int32_t Width(std::u16string_view text) const;
  // Units of text that fit in maxExtent (whole clusters), and the extent of the whole text.
  int32_t Fit(std::u16string_view text, int32_t maxExtent, int32_t* pWidth) const;
  // Position (0..size) of the unit boundary nearest to x, never inside a pair.
  int32_t NearestStop(std::u16string_view text, int32_t x) const;

 private:
  platform::UniqueDC m_dc;
  platform::HFONT m_oldFont = nullptr;
  platform::TEXTMETRIC m_tm;
};

// Draws three bitmaps (any may be null) across rc (draw-target coordinates):
// the first at the start at its natural size, the last at the end, and the
// middle stretched between them, along x (horizontal) or y.
void TqDrawThreePart(CKeloGenericBitmap* pDraw, const KeloRect& rc, CKeloGenericBitmap* pFirst,
                     CKeloGenericBitmap* pMiddle, CKeloGenericBitmap* pLast, bool bHorizontal);
// The caret of an edit: its bitmap when the screen file names one (a name
// that cannot be loaded draws nothing), else a bar of the text colour.
void TqDrawCaret(CTqClipCanvas& canvas, bool bHasBitmapId, CKeloGenericBitmap* pBitmap, int32_t x, int32_t y,
                 int32_t height, platform::COLORREF colour);
// Draws a bitmap at its natural size with its top-left at (x, y), clipped to the target.
void TqDrawBitmapAt(CKeloGenericBitmap* pDraw, CKeloGenericBitmap* pBitmap, int32_t x, int32_t y);

// A copy of one region of a draw target to draw into, so that what is drawn
// stays inside the region, then copied back with Commit.
class CTqClipCanvas {
 public:
  // region: draw-target coordinates; it is clipped to the target.
  CTqClipCanvas(CKeloGenericBitmap* pTarget, const KeloRect& region);
  ~CTqClipCanvas();
  CTqClipCanvas(const CTqClipCanvas&) = delete;
  CTqClipCanvas& operator=(const CTqClipCanvas&) = delete;

  bool IsValid() const { return m_pBitmap != nullptr; }
  CKeloGenericBitmap* Bitmap() const { return m_pBitmap.get(); }
  // Draw-target coordinates of the canvas's (0, 0).
  int32_t OriginX() const { return m_rc.left; }
  int32_t OriginY() const { return m_rc.top; }
  // Draws one line of text with its cell's top-left at (x, y) in draw-target
  // coordinates, transparent, in the font and colour given.
  void DrawLine(std::u16string_view text, int32_t x, int32_t y, CKeloFont* pFont, platform::COLORREF colour);
  void DrawBitmap(CKeloGenericBitmap* pBitmap, int32_t x, int32_t y);
  void Fill(const KeloRect& rc, platform::COLORREF colour);
  void Commit();

 private:
  CKeloGenericBitmap* m_pTarget;
  KeloRect m_rc;
  std::unique_ptr<CKeloGenericBitmap> m_pBitmap;
};
