// DIB sections, memory contexts, fills and pixel access.
#include <algorithm>
#include <new>

#include "platform/os/error.h"
#include "platform/draw/gdi_internal.h"

namespace platform {

namespace {

// Upper bound on the width and on the absolute height that CreateDIBSection accepts.
constexpr int32_t kMaxDimension = 16384;

void FreeBitmap(GdiBitmap* b) { delete b; }

}  // namespace

// Accepts 16-bit BI_RGB, 16-bit BI_BITFIELDS with exactly the 565 masks, and 24- or 32-bit BI_RGB.
// A negative biHeight selects top-down rows. Every rejection sets the last error and returns null.
// On success the caller owns the bitmap and releases it through DeleteObject.
HBITMAP CreateDIBSection(const BITMAPINFO& info, void** bits) {
  // Cleared before any check, so every failure leaves the caller's pointer null.
  if (bits) *bits = nullptr;
  const BITMAPINFOHEADER& h = info.bmiHeader;
  const int bpp = h.biBitCount;
  bool formatOk = false;
  if (bpp == 16) {
    // Bitfields are accepted only with red 0xF800, green 0x07E0 and blue 0x001F; any other masks
    // fail the format check.
    formatOk = h.biCompression == BI_RGB ||
               (h.biCompression == BI_BITFIELDS && info.bmiColors[0] == 0xF800 &&
                info.bmiColors[1] == 0x07E0 && info.bmiColors[2] == 0x001F);
  } else if (bpp == 24 || bpp == 32) {
    formatOk = h.biCompression == BI_RGB;
  }
  // Widened to 64 bits before negating, so a biHeight of INT32_MIN cannot overflow. For example,
  // -200 gives a height of 200 and a top-down bitmap.
  const int64_t height64 = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (!formatOk || h.biSize < 40 || h.biPlanes != 1 || h.biWidth <= 0 || height64 <= 0 ||
      h.biWidth > kMaxDimension || height64 > kMaxDimension) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // The bound check above keeps this narrowing lossless.
  const auto height = static_cast<int32_t>(height64);
  // The unique_ptr frees the object on the allocation failure below. release() hands it to the
  // caller only on success.
  auto bitmap = std::unique_ptr<GdiBitmap>(new (std::nothrow) GdiBitmap);
  if (!bitmap) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  bitmap->width = h.biWidth;
  bitmap->height = height;
  bitmap->topDown = h.biHeight < 0;
  bitmap->bitsPerPixel = bpp;
  bitmap->stride = DibStride(h.biWidth, bpp);
  try {
    // Every byte starts at zero. A failed allocation throws bad_alloc, which is turned into an
    // error return.
    bitmap->pixels.assign(static_cast<size_t>(bitmap->stride) * height, 0);
  } catch (const std::bad_alloc&) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  // Points into pixels, which nothing shown here resizes, so it stays valid until the bitmap is
  // freed.
  if (bits) *bits = bitmap->pixels.data();
  return bitmap.release();
}

// A negative height requests top-down rows. For 16 bits it fills in the 565 masks that
// CreateDIBSection requires for BI_BITFIELDS.
HBITMAP CreateDib(int32_t width, int32_t height, int bitsPerPixel, void** bits) {
  BITMAPINFO info;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biBitCount = static_cast<uint16_t>(bitsPerPixel);
  if (bitsPerPixel == 16) {
    info.bmiHeader.biCompression = BI_BITFIELDS;
    info.bmiColors[0] = 0xF800;
    info.bmiColors[1] = 0x07E0;
    info.bmiColors[2] = 0x001F;
  }
  info.bmiHeader.biSizeImage = static_cast<uint32_t>(DibStride(width, bitsPerPixel)) *
                               static_cast<uint32_t>(height < 0 ? -height : height);
  return CreateDIBSection(info, bits);
}

// A null bitmap reports an invalid handle, while a null out reports an invalid parameter. bmHeight
// is always positive, so orientation comes from IsTopDown.
bool GetObject(HBITMAP bitmap, BITMAP* out) {
  if (!bitmap || !out) {
    SetLastError(bitmap ? kErrorInvalidParameter : kErrorInvalidHandle);
    return false;
  }
  out->bmType = 0;
  out->bmWidth = bitmap->width;
  out->bmHeight = bitmap->height;
  out->bmWidthBytes = bitmap->stride;
  out->bmPlanes = 1;
  out->bmBitsPixel = static_cast<uint16_t>(bitmap->bitsPerPixel);
  out->bmBits = bitmap->pixels.data();
  return true;
}

bool IsTopDown(HBITMAP bitmap) { return bitmap && bitmap->topDown; }

bool DeleteObject(HBITMAP bitmap) {
  if (!bitmap) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // A selected bitmap is only marked. SelectObject frees it when a context swaps it out.
  if (bitmap->selectedIn) {
    bitmap->deletePending = true;
    return true;
  }
  FreeBitmap(bitmap);
  return true;
}

// The argument is ignored. The new context has no bitmap and uses the default font.
HDC CreateCompatibleDC(HDC) {
  auto* dc = new (std::nothrow) GdiDc;
  if (!dc) SetLastError(kErrorNotEnoughMemory);
  return dc;
}

bool DeleteDC(HDC dc) {
  if (!dc) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // Deselecting first clears selectedIn and frees a bitmap whose deletion was deferred.
  SelectObject(dc, static_cast<HBITMAP>(nullptr));
  if (dc->font) gdi_detail::ReleaseFontSelection(dc->font);
  delete dc;
  return true;
}

HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
  if (!dc) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  // A bitmap lives in at most one context, so taking one that another context holds fails.
  if (bitmap && bitmap->selectedIn && bitmap->selectedIn != dc) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  GdiBitmap* old = dc->bitmap;
  if (old == bitmap) return old;
  if (old) {
    old->selectedIn = nullptr;
    // Freed here, so null is returned in place of a dangling pointer.
    if (old->deletePending) {
      FreeBitmap(old);
      old = nullptr;
    }
  }
  dc->bitmap = bitmap;
  if (bitmap) bitmap->selectedIn = dc;
  return old;
}

HBITMAP GetCurrentBitmap(HDC dc) { return dc ? dc->bitmap : nullptr; }

// Right and bottom are exclusive and are clipped to the bitmap. For example, (-5,2,10,4) on an
// 8-wide bitmap fills x 0..7 on rows 2 and 3. A rectangle that is empty after clipping still
// succeeds.
bool FillRect(HDC dc, const RECT& rect, COLORREF colour) {
  if (!dc || !dc->bitmap) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  GdiBitmap& b = *dc->bitmap;
  const int32_t l = std::max(rect.left, 0), r = std::min(rect.right, b.width);
  const int32_t t = std::max(rect.top, 0), bo = std::min(rect.bottom, b.height);
  if (l >= r || t >= bo) return true;
  for (int32_t y = t; y < bo; ++y) {
    uint8_t* row = b.Row(y);
    if (b.bitsPerPixel == 16) {
      // 16-bit fills convert the colour once and write whole words. Other depths go pixel by
      // pixel.
      const uint16_t p = ColorTo565(colour);
      auto* px = reinterpret_cast<uint16_t*>(row);
      std::fill(px + l, px + r, p);
    } else {
      for (int32_t x = l; x < r; ++x) gdi_detail::WritePixel(row, b.bitsPerPixel, x, colour);
    }
  }
  return true;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  if (!dc || !dc->bitmap) {
    SetLastError(kErrorInvalidHandle);
    return kClrInvalid;
  }
  const GdiBitmap& b = *dc->bitmap;
  // Out of range returns kClrInvalid without setting an error, unlike SetPixel.
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return kClrInvalid;
  return gdi_detail::ReadPixel(b.Row(y), b.bitsPerPixel, x);
}

bool SetPixel(HDC dc, int x, int y, COLORREF colour) {
  if (!dc || !dc->bitmap) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  GdiBitmap& b = *dc->bitmap;
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  gdi_detail::WritePixel(b.Row(y), b.bitsPerPixel, x, colour);
  return true;
}

}  // namespace platform
