#pragma once
// A colour as handed out by the colour cache. The object stays the same across
// a skin change; only its value is replaced.
#include "KeloTypes.h"

class CKeloColor {
 public:
  explicit CKeloColor(COLORREF color = 0) : m_color(color) {}
  COLORREF GetColor() const { return m_color; }
  void SetColor(COLORREF color) { m_color = color; }

 private:
  COLORREF m_color;
};

// Reads "RRGGBB" (1 to 6 hex digits; trailing blanks allowed, as conf values
// keep them) as a COLORREF 0x00BBGGRR. False for any other text.
bool KeloParseRRGGBB(const char16_t* pText, COLORREF& color);
