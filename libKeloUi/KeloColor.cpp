/*
 * Turns one to six hex digits, optionally followed by blanks or tabs, into a colour.
 */
#include "KeloColor.h"

bool KeloParseRRGGBB(const char16_t* pText, COLORREF& color) {
  if (pText == nullptr || pText[0] == 0) return false;
  uint32_t v = 0;
  int n = 0;
  const char16_t* p = pText;
  for (; *p != 0; ++p, ++n) {
    const char16_t c = *p;
    if (c == u' ' || c == u'\t') break;
    uint32_t digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return false;
    // A seventh digit makes the text invalid.
    if (n == 6) return false;
    v = v * 16 + digit;
  }
  if (n == 0) return false;
  for (; *p != 0; ++p)
    if (*p != u' ' && *p != u'\t') return false;
  // Swaps the red and blue bytes, so "FF8000" gives v 0xFF8000 and colour 0x0080FF, while a single
  // "F" lands in blue as 0x0F0000.
  color = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
  return true;
}
