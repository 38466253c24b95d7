/*
 * Borrow wraps a handle it does not own, Create makes and owns one from a LOGFONT, and the shared
 * default font is a borrowed handle kept in a function-local static.
 */
#include "KeloFont.h"

CKeloFont CKeloFont::Borrow(platform::HFONT hFont) {
  CKeloFont font;
  font.m_hFont = hFont;
  if (hFont != nullptr) platform::GetObject(hFont, &font.m_logFont);
  return font;
}

bool CKeloFont::Create(const platform::LOGFONT& logFont) {
  platform::UniqueFont font(platform::CreateFontIndirect(logFont));
  if (!font) return false;
  m_owned = std::move(font);
  m_hFont = m_owned.get();
  m_logFont = logFont;
  return true;
}

CKeloFont* KeloGetDefaultFont() {
  static CKeloFont s_font = CKeloFont::Borrow(platform::GetDefaultFont());
  return &s_font;
}
