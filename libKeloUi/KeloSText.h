#pragma once
// The single-line text edit: the layer's text on one line, a caret, editing
// keys, and horizontal drag scrolling. It reads like CKeloVText (KeloVText.h)
// without line breaking: Enter does nothing, Page Up/Down and Up/Down do
// nothing, Home and End go to the ends of the text.
//
// Screen-file attributes: "hscroll-rect", "left-bmp", "center-bmp",
// "right-bmp", "focus-left-bmp", "focus-center-bmp", "focus-right-bmp",
// "caret-bmp", "style", "focus.style", "readonly", "password" (read; the text
// is shown as it is).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KeloLayer.h"

class CTqClipCanvas;

class CKeloSText : public CKeloLayer {
 public:
  enum BitmapPart : int32_t {
    KELO_ST_LEFT,
    KELO_ST_CENTER,
    KELO_ST_RIGHT,
    KELO_ST_FOCUS_LEFT,
    KELO_ST_FOCUS_CENTER,
    KELO_ST_FOCUS_RIGHT,
    KELO_ST_CARET,
    KELO_ST_PART_COUNT
  };
  static constexpr int32_t kDefaultMaxLength = 32767;

  CKeloSText();
  ~CKeloSText() override;

  bool SetProperties(const CKeloXmlElem* pElem) override;
  void OnCancelMode() override;
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
  void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
  void OnChar(uint32_t ch, uint32_t repeat, uint32_t flags) override;
  void OnSetFocus(CKeloLayer* pOldFocus) override;
  void OnKillFocus(CKeloLayer* pNewFocus) override;
  void OnTextChanged(std::u16string_view text) override;
  void OnDrawText(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap) override;

  void SetNormalStyleName(std::u16string_view name);
  void SetFocusStyleName(std::u16string_view name);
  void SetHScrollBarRect(const KeloRect& rc);
  const KeloRect& GetHScrollBarRect() const;
  void SetBitmap(BitmapPart part, std::u16string_view id);
  bool IsReadOnly() const;
  void SetReadOnly(bool b);
  bool IsPassword() const;
  int32_t GetMaxLength() const;
  void SetMaxLength(int32_t n);

  int32_t GetCaretPos() const;
  // Clamped to the text (0x7FFFFFFF: its end); the text scrolls to show it.
  void SetCaretPos(int32_t index);
  void GetCaretWindowPos(platform::POINT& pt);
  void EnsureCaretVisible();
  // Where the text is drawn, in client coordinates.
  KeloRect GetViewRect();
  // How far the text is scrolled to the left (0 or less).
  int32_t GetTextOffset() const;
  // Moves the text by the pointer's horizontal movement since the last point.
  void DoMove(const platform::POINT& pt);

 protected:
  virtual void DoDrawTextAndCaret(CKeloGenericBitmap* pDrawBitmap);
  virtual void OnDrawLineText(CTqClipCanvas& canvas, std::u16string_view line, int32_t x, int32_t y);
  // For an "ft2" layer; the second text renderer is not part of this system.
  virtual void OnDrawLineTextFT2(CTqClipCanvas& /*canvas*/, std::u16string_view /*line*/, int32_t /*x*/,
                                 int32_t /*y*/) {}

 private:
  struct Data;
  void ApplyEdit(std::u16string text, int32_t caret);
  void OnBackspaceChar();
  void OnDelKey();
  void ScrollTo(int32_t offset);
  int32_t CaretX();
  int32_t TextWidth();
  int32_t LineTop(const KeloRect& view);

  std::unique_ptr<Data> m_pSData;
};
