// Font objects and the text state of drawing contexts.
#include <mutex>
#include <new>

#include "platform/os/error.h"
#include "platform/draw/gdi_internal.h"
#include "platform/draw/text_render.h"

namespace platform {

namespace {

// Stock fonts are shared and never deleted.
void FreeFont(GdiFont* font) {
  if (!font->stock) delete font;
}

}  // namespace

HFONT CreateFontIndirect(const LOGFONT& logFont) {
  auto* font = new (std::nothrow) GdiFont;
  if (!font) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  font->logFont = logFont;
  // Forces termination when the face name fills the whole array.
  font->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
  return font;
}

bool GetObject(HFONT font, LOGFONT* out) {
  if (!font || !out) {
    SetLastError(font ? kErrorInvalidParameter : kErrorInvalidHandle);
    return false;
  }
  *out = font->logFont;
  return true;
}

// Built once on first call, with height -16 and normal weight. The stock flag exempts it from
// selection counts and from deletion.
HFONT GetDefaultFont() {
  // Never freed: contexts may still refer to it while the program exits.
  static GdiFont* stock = [] {
    auto* f = new GdiFont;
    f->stock = true;
    f->logFont.lfHeight = -16;
    f->logFont.lfWeight = FW_NORMAL;
    return f;
  }();
  return stock;
}

bool DeleteObject(HFONT font) {
  if (!font) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // Deleting the stock font succeeds without doing anything.
  if (font->stock) return true;
  // A selected font is only marked. ReleaseFontSelection frees it when the last context lets go.
  if (font->selectedCount > 0) {
    font->deletePending = true;
    return true;
  }
  FreeFont(font);
  return true;
}

HFONT SelectObject(HDC dc, HFONT font) {
  if (!dc) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  // A context with no font counts as holding the stock font, so selecting null is the same as
  // selecting the default.
  GdiFont* old = dc->font ? dc->font : GetDefaultFont();
  GdiFont* next = font ? font : GetDefaultFont();
  if (old == next) return old;
  // The new font is counted before the old one is released.
  if (!next->stock) ++next->selectedCount;
  dc->font = next;
  // Read before the release, which may free old. In that case null is returned instead of a freed
  // pointer.
  const bool oldGone = old->deletePending && old->selectedCount == 1;
  gdi_detail::ReleaseFontSelection(old);
  return oldGone ? nullptr : old;
}

HFONT GetCurrentFont(HDC dc) { return dc ? gdi_detail::DcFont(dc) : nullptr; }

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  if (!dc) return kClrInvalid;
  const COLORREF old = dc->textColor;
  // Drops the top byte, so only the red, green and blue bytes are stored.
  dc->textColor = colour & 0x00FFFFFF;
  return old;
}
COLORREF GetTextColor(HDC dc) { return dc ? dc->textColor : kClrInvalid; }

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  if (!dc) return kClrInvalid;
  const COLORREF old = dc->bkColor;
  dc->bkColor = colour & 0x00FFFFFF;
  return old;
}
COLORREF GetBkColor(HDC dc) { return dc ? dc->bkColor : kClrInvalid; }

int SetBkMode(HDC dc, int mode) {
  // Only TRANSPARENT and OPAQUE are accepted. The return of 0 marks failure.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) {
    SetLastError(dc ? kErrorInvalidParameter : kErrorInvalidHandle);
    return 0;
  }
  const int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}
int GetBkMode(HDC dc) { return dc ? dc->bkMode : 0; }

namespace gdi_detail {

void ReleaseFontSelection(GdiFont* font) {
  if (font->stock) return;
  if (--font->selectedCount == 0 && font->deletePending) FreeFont(font);
}

GdiFont* DcFont(GdiDc* dc) { return dc->font ? dc->font : GetDefaultFont(); }

// A single mutex serialises resolution for every font. The result is cached in resolved, so later
// calls return it without resolving again.
text::ResolvedFont* Resolve(GdiFont* font) {
  // The default font is shared by every thread's contexts.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!font->resolved) font->resolved = text::ResolveFont(font->logFont);
  return font->resolved.get();
}

}  // namespace gdi_detail
}  // namespace platform
