#pragma once
// A platform font made from a LOGFONT, as handed out by the font cache and the
// font value holders.
#include "platform/draw/gdi.h"

class CKeloFont {
 public:
  CKeloFont() = default;
  // Wraps a font the object does not own (the shared default font).
  static CKeloFont Borrow(platform::HFONT hFont);

  // (Re)creates the font in place; the object keeps its old font on failure.
  bool Create(const platform::LOGFONT& logFont);
  bool IsValid() const { return m_hFont != nullptr; }
  platform::HFONT GetHFont() const { return m_hFont; }
  const platform::LOGFONT& GetLogFont() const { return m_logFont; }

 private:
  platform::UniqueFont m_owned;
  platform::HFONT m_hFont = nullptr;
  platform::LOGFONT m_logFont;
};

// The device's default font, shared.
CKeloFont* KeloGetDefaultFont();
