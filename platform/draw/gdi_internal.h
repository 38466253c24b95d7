#pragma once
// Objects behind the drawing handles, shared by the gdi_*.cpp files only.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/draw/gdi.h"

namespace platform {

namespace text {
class ResolvedFont;
}

struct GdiBitmap {
  int32_t width = 0;
  int32_t height = 0;  // always positive
  bool topDown = false;
  int bitsPerPixel = 0;
  int32_t stride = 0;
  std::vector<uint8_t> pixels;
  GdiDc* selectedIn = nullptr;
  bool deletePending = false;

  uint8_t* Row(int32_t y) {
    return pixels.data() + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
  }
  const uint8_t* Row(int32_t y) const {
    return pixels.data() + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
  }
};

struct GdiFont {
  LOGFONT logFont;
  bool stock = false;
  // One font may be selected into contexts of several threads.
  std::atomic<int> selectedCount{0};
  std::atomic<bool> deletePending{false};
  std::shared_ptr<text::ResolvedFont> resolved;  // filled on first use
};

struct GdiDc {
  GdiBitmap* bitmap = nullptr;
  GdiFont* font = nullptr;  // null = the default font
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
};

namespace gdi_detail {

// Frees an object whose deletion was deferred while it was selected.
void ReleaseFontSelection(GdiFont* font);
// Font of a context (the default font when none is selected).
GdiFont* DcFont(GdiDc* dc);
// Resolves a font's faces on first use; null only when no font file exists at all.
text::ResolvedFont* Resolve(GdiFont* font);

// Pixel access in one of the three layouts.
inline COLORREF ReadPixel(const uint8_t* row, int bitsPerPixel, int32_t x) {
  switch (bitsPerPixel) {
    case 16: {
      const uint16_t p = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
      return ColorFrom565(p);
    }
    case 24: {
      const uint8_t* p = row + 3 * x;
      return RGB(p[2], p[1], p[0]);
    }
    default: {
      const uint8_t* p = row + 4 * x;
      return RGB(p[2], p[1], p[0]);
    }
  }
}

inline void WritePixel(uint8_t* row, int bitsPerPixel, int32_t x, COLORREF c) {
  switch (bitsPerPixel) {
    case 16: {
      const uint16_t p = ColorTo565(c);
      row[2 * x] = static_cast<uint8_t>(p);
      row[2 * x + 1] = static_cast<uint8_t>(p >> 8);
      break;
    }
    case 24: {
      uint8_t* p = row + 3 * x;
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
      break;
    }
    default: {
      uint8_t* p = row + 4 * x;
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
      p[3] = 0;
      break;
    }
  }
}

}  // namespace gdi_detail
// n RGB565 pixels to 32-bit B, G, R, 0 bytes (each channel widened by
// repeating its top bits), on the vector loops the blits use.
void Widen565To8888(uint8_t* d, const uint16_t* s, int32_t n);

}  // namespace platform
