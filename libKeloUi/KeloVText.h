#pragma once
// Text edits of the engine, created from screen files by class name.
//   CKeloVText  a multi-line text box: line breaking (with word wrap where
//               the Unicode rules let a line end, blanks hanging past the
//               width; else at the width), a caret, keyboard editing, page
//               keys and drag scrolling
//   CKeloSText  a single-line edit (KeloSText.h)
//
// The edited text is the layer's text (SetText, GetText); CR LF ends a line,
// and so does a lone LF. The caret never stands between CR and LF or inside a
// surrogate pair. Where a wrapped line ends, the next begins at the same
// index: the line-end flag tells on which of the two the caret is shown.
//
// The look: the style's font and text colour, three background bitmaps
// stacked top to bottom (a focused set replaces them while the layer has the
// focus), a bitmap behind each line and a caret bitmap. A part whose bitmap
// cannot be loaded is not drawn; without any caret bitmap the caret is a
// bar of the text colour. The text is laid out inside the style's
// draw-text rectangle (the whole layer by default).
//
// Screen-file attributes: "vscroll-rect", "top-bmp", "middle-bmp",
// "bottom-bmp", "focus-top-bmp", "focus-middle-bmp", "focus-bottom-bmp",
// "caret-bmp", "line-bg-bmp", "style", "focus.style", "readonly", "word-wrap".
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KeloLayer.h"

class CTqClipCanvas;

class CKeloVText : public CKeloLayer {
 public:
  // One laid-out line: its first character, the characters before any line
  // break, and where the next line starts.
  struct Line {
    int32_t start = 0;
    int32_t length = 0;
    int32_t next = 0;
  };
  enum BitmapPart : int32_t {
    KELO_VT_TOP,
    KELO_VT_MIDDLE,
    KELO_VT_BOTTOM,
    KELO_VT_FOCUS_TOP,
    KELO_VT_FOCUS_MIDDLE,
    KELO_VT_FOCUS_BOTTOM,
    KELO_VT_CARET,
    KELO_VT_LINE_BG,
    KELO_VT_PART_COUNT
  };
  static constexpr uint32_t kSlideTimer = 65534;
  static constexpr int32_t kDefaultMaxLength = 32767;
  static constexpr int32_t kDefaultLineSpacing = 2;
  static constexpr uint32_t kDefaultSlideInterval = 20;

  CKeloVText();
  ~CKeloVText() override;

  bool SetProperties(const CKeloXmlElem* pElem) override;
  void OnTimer(uint32_t nID) override;
  void OnCancelMode() override;
  // A press places the caret at the character nearest to it; a drag then
  // scrolls the text.
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
  void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
  void OnChar(uint32_t ch, uint32_t repeat, uint32_t flags) override;
  void OnSetFocus(CKeloLayer* pOldFocus) override;
  void OnKillFocus(CKeloLayer* pNewFocus) override;
  void OnTextChanged(std::u16string_view text) override;
  // Backgrounds, lines and caret (DoDrawTextAndCaret) instead of the layer's text.
  void OnDrawText(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap) override;

  // ---- Settings ---------------------------------------------------------------------
  void SetNormalStyleName(std::u16string_view name);
  void SetFocusStyleName(std::u16string_view name);
  void SetVScrollBarRect(const KeloRect& rc);
  const KeloRect& GetVScrollBarRect() const;
  // Milliseconds between two slide steps (0 is refused).
  void SetSlideFrequence(uint32_t ms);
  void SetBitmap(BitmapPart part, std::u16string_view id);
  bool IsReadOnly() const;
  void SetReadOnly(bool b);
  bool IsWordWrap() const;
  void SetWordWrap(bool b);
  // Insertions that would make the text longer are refused.
  int32_t GetMaxLength() const;
  void SetMaxLength(int32_t n);
  void SetLineSpacing(int32_t pixels);
  // Font height plus line spacing.
  int32_t GetLineHeight();

  // ---- Layout and caret ---------------------------------------------------------------
  // Lays the lines of text out for the current width and font.
  void DoCalc(std::u16string_view text);
  const std::vector<Line>& GetLines();
  int32_t GetCaretPos() const;
  bool IsLineEnd() const;
  // Index clamped to the text and moved off a pair's middle; the text scrolls
  // so that the caret is seen.
  void SetCaretPos(int32_t index, bool bLineEnd = false);
  // The line the caret is shown on.
  int32_t GetCaretLine();
  // Top-left of the caret in window coordinates.
  void GetCaretWindowPos(platform::POINT& pt);
  // Scrolls the least that shows the caret's whole line.
  void EnsureCaretVisible();
  // Where the lines are drawn, in client coordinates.
  KeloRect GetViewRect();
  // The laid-out text's rectangle in client coordinates (its top moves to scroll).
  KeloRect GetTextRect();

  // ---- Scrolling --------------------------------------------------------------------------
  // Moves the text by the pointer's vertical movement since the last point,
  // never further than its ends allow.
  void DoMove(const platform::POINT& pt);
  // Moves the text by distance pixels (down when positive) in steps, one
  // every slide interval, on the layer's timer.
  void Slide(int32_t distance, int32_t steps);
  bool IsSliding() const;

 protected:
  virtual void DoDrawTextAndCaret(CKeloGenericBitmap* pDrawBitmap);
  // Draws one line with its cell's top-left at (x, y), draw-target coordinates.
  virtual void OnDrawLineText(CTqClipCanvas& canvas, std::u16string_view line, int32_t x, int32_t y);
  // The same for a layer whose text goes to the optional second text
  // renderer ("ft2"), which this system does not have: nothing is drawn.
  virtual void OnDrawLineTextFT2(CTqClipCanvas& /*canvas*/, std::u16string_view /*line*/, int32_t /*x*/,
                                 int32_t /*y*/) {}

 private:
  struct Data;
  void EnsureLayout();
  void ScrollTo(int32_t offset);
  int32_t LineOf(int32_t index, bool lineEnd);
  void ApplyEdit(std::u16string text, int32_t caret, bool lineEnd);
  void OnBackspaceChar();
  void OnBreakChar();
  void OnDelKey();
  void OnEndKey();
  void OnHomeKey();
  void OnUpKey();
  void OnDownKey();
  void OnPageKey(bool bDown);
  void MoveCaretToLine(int32_t line, int32_t x);
  int32_t CaretX();

  std::unique_ptr<Data> m_pVData;
};
