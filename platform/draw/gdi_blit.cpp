// BitBlt, StretchBlt and TransparentBlt between 16-, 24- and 32-bit DIBs.
//
// Every blit maps destination pixels to source pixels through per-row and
// per-column tables (nearest neighbour, pixel centres), then runs one kernel
// per row. The reference kernel goes pixel by pixel through COLORREF (or raw
// bytes between equal formats); the fast kernels copy rows with memcpy,
// handle 565 on 16-bit words and widen unscaled 565 rows to 32 bits with
// vector code. KELO_GDI_NO_FAST=1 or SetBlitFastPaths(false)
// turns the fast kernels off so tests can compare the two.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os/error.h"
#include "platform/draw/gdi_internal.h"

namespace platform {

namespace {

std::atomic<bool> g_fastPaths{[] {
  const char* v = std::getenv("KELO_GDI_NO_FAST");
  return !(v && *v && *v != '0');
}()};

// Source coordinate of destination offset d (0 .. dstLen-1) when srcLen source
// pixels cover dstLen destination pixels: the source pixel under the centre.
inline int64_t MapCoord(int64_t d, int64_t dstLen, int64_t srcLen) {
  return ((2 * d + 1) * srcLen) / (2 * dstLen);
}

struct Span {
  int32_t dstBegin = 0, dstEnd = 0;  // destination range that is drawn
  std::vector<int32_t> src;           // source coordinate per destination pixel, -1 = none
};

// Destination pixels [d0, d0+dlen) clipped to [0, dlimit); sources outside
// [0, slimit) become -1.
Span MapAxis(int32_t d0, int32_t dlen, int32_t dlimit, int32_t s0, int32_t slen, int32_t slimit) {
  Span span;
  span.dstBegin = std::max<int32_t>(d0, 0);
  span.dstEnd = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(d0) + dlen, dlimit));
  if (span.dstBegin >= span.dstEnd) {
    span.dstEnd = span.dstBegin;
    return span;
  }
  span.src.resize(span.dstEnd - span.dstBegin);
  for (int32_t d = span.dstBegin; d < span.dstEnd; ++d) {
    const int64_t s = static_cast<int64_t>(s0) + MapCoord(int64_t{d} - d0, dlen, slen);
    span.src[d - span.dstBegin] = (s >= 0 && s < slimit) ? static_cast<int32_t>(s) : -1;
  }
  return span;
}

// The key in the source's own format, compared against raw source pixels.
struct Key {
  bool active = false;
  uint16_t p565 = 0;
  uint8_t b = 0, g = 0, r = 0;
};

inline bool IsKey(const Key& key, const uint8_t* srcRow, int srcBpp, int32_t sx) {
  switch (srcBpp) {
    case 16: {
      const uint16_t p = static_cast<uint16_t>(srcRow[2 * sx] | (srcRow[2 * sx + 1] << 8));
      return p == key.p565;
    }
    case 24: {
      const uint8_t* p = srcRow + 3 * sx;
      return p[0] == key.b && p[1] == key.g && p[2] == key.r;
    }
    default: {
      const uint8_t* p = srcRow + 4 * sx;
      return p[0] == key.b && p[1] == key.g && p[2] == key.r;
    }
  }
}

void ReferenceRow(uint8_t* dstRow, int dstBpp, const uint8_t* srcRow, int srcBpp, const Span& xs,
                  const Key& key) {
  const int bytes = dstBpp / 8;
  for (int32_t dx = xs.dstBegin; dx < xs.dstEnd; ++dx) {
    const int32_t sx = xs.src[dx - xs.dstBegin];
    if (sx < 0) continue;
    if (key.active && IsKey(key, srcRow, srcBpp, sx)) continue;
    if (srcBpp == dstBpp) {
      std::memcpy(dstRow + dx * bytes, srcRow + sx * bytes, bytes);
    } else {
      gdi_detail::WritePixel(dstRow, dstBpp, dx, gdi_detail::ReadPixel(srcRow, srcBpp, sx));
    }
  }
}

// ---- 565 to 32 bits, a whole run at a time ----------------------------------------
//
// The same bytes as WritePixel(ColorFrom565(p)): each channel widened by
// repeating its top bits, then B, G, R, 0. Computed on 16-bit lanes, the low
// half (G << 8 | B) and the high half (R) of each output word are interleaved.

typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));

template <class U>
inline __attribute__((always_inline)) void Widen565(const U& p, U& lo, U& hi) {
  const U r = ((p >> 8) & 0xF8) | (p >> 13);
  const U g = ((p >> 3) & 0xFC) | ((p >> 9) & 3);
  const U b = ((p << 3) & 0xF8) | ((p >> 2) & 7);
  lo = (g << 8) | b;
  hi = r;
}

inline __attribute__((always_inline)) void Convert8(uint8_t* d, const uint16_t* s) {
  U16x8 p, lo, hi;
  std::memcpy(&p, s, sizeof p);
  Widen565(p, lo, hi);
  const U16x8 a = __builtin_shufflevector(lo, hi, 0, 8, 1, 9, 2, 10, 3, 11);
  const U16x8 b = __builtin_shufflevector(lo, hi, 4, 12, 5, 13, 6, 14, 7, 15);
  std::memcpy(d, &a, 16);
  std::memcpy(d + 16, &b, 16);
}

inline __attribute__((always_inline)) void ConvertTail(uint8_t* d, const uint16_t* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i, d += 4) {
    const uint32_t p = s[i];
    const uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
    const uint32_t v = ((b << 3) | (b >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((r << 3) | (r >> 2)) << 16);
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v >> 16);
    d[3] = 0;
  }
}

void Convert565To32(uint8_t* d, const uint16_t* s, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) Convert8(d + 4 * i, s + i);
  ConvertTail(d + 4 * i, s + i, n - i);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void Convert565To32Avx2(uint8_t* d, const uint16_t* s, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    U16x16 p, lo, hi;
    std::memcpy(&p, s + i, sizeof p);
    Widen565(p, lo, hi);
    const U16x16 a = __builtin_shufflevector(lo, hi, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const U16x16 b =
        __builtin_shufflevector(lo, hi, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    std::memcpy(d + 4 * i, &a, 32);
    std::memcpy(d + 4 * i + 32, &b, 32);
  }
  for (; i + 8 <= n; i += 8) Convert8(d + 4 * i, s + i);
  ConvertTail(d + 4 * i, s + i, n - i);
}

// KELO_PIXEL_NO_AVX2=1 keeps the 16-byte loop, to test it on any machine.
bool UseAvx2() {
  static const bool use = __builtin_cpu_supports("avx2") && !std::getenv("KELO_PIXEL_NO_AVX2");
  return use;
}
#else
void Convert565To32Avx2(uint8_t* d, const uint16_t* s, int32_t n) { Convert565To32(d, s, n); }
bool UseAvx2() { return false; }
#endif

// Fast kernels. Return false when they do not cover the case.
bool FastRow(uint8_t* dstRow, int dstBpp, const uint8_t* srcRow, int srcBpp, const Span& xs,
             const Key& key, bool unitScale) {
  const int32_t n = xs.dstEnd - xs.dstBegin;
  if (n <= 0) return true;
  if (dstBpp == srcBpp && unitScale && !key.active && xs.src.front() >= 0 && xs.src.back() >= 0) {
    const int bytes = dstBpp / 8;
    std::memmove(dstRow + xs.dstBegin * bytes, srcRow + xs.src.front() * bytes,
                 static_cast<size_t>(n) * bytes);
    return true;
  }
  if (dstBpp == 16 && srcBpp == 16) {
    auto* d = reinterpret_cast<uint16_t*>(dstRow) + xs.dstBegin;
    const auto* s = reinterpret_cast<const uint16_t*>(srcRow);
    const int32_t* map = xs.src.data();
    if (key.active) {
      const uint16_t k = key.p565;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t sx = map[i];
        if (sx >= 0 && s[sx] != k) d[i] = s[sx];
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t sx = map[i];
        if (sx >= 0) d[i] = s[sx];
      }
    }
    return true;
  }
  if (dstBpp == 16 && (srcBpp == 24 || srcBpp == 32)) {
    auto* d = reinterpret_cast<uint16_t*>(dstRow) + xs.dstBegin;
    const int step = srcBpp / 8;
    const int32_t* map = xs.src.data();
    for (int32_t i = 0; i < n; ++i) {
      const int32_t sx = map[i];
      if (sx < 0) continue;
      const uint8_t* p = srcRow + sx * step;
      if (key.active && p[0] == key.b && p[1] == key.g && p[2] == key.r) continue;
      d[i] = static_cast<uint16_t>(((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3));
    }
    return true;
  }
  if (dstBpp == 32 && srcBpp == 16 && unitScale && !key.active && xs.src.front() >= 0 && xs.src.back() >= 0) {
    uint8_t* d = dstRow + xs.dstBegin * 4;
    const auto* s = reinterpret_cast<const uint16_t*>(srcRow) + xs.src.front();
    (UseAvx2() ? Convert565To32Avx2 : Convert565To32)(d, s, n);
    return true;
  }
  if (dstBpp == 32 && srcBpp == 16) {
    uint8_t* d = dstRow + xs.dstBegin * 4;
    const auto* s = reinterpret_cast<const uint16_t*>(srcRow);
    const int32_t* map = xs.src.data();
    for (int32_t i = 0; i < n; ++i, d += 4) {
      const int32_t sx = map[i];
      if (sx < 0) continue;
      const uint16_t p = s[sx];
      if (key.active && p == key.p565) continue;
      const uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
      const uint32_t v = ((b << 3) | (b >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((r << 3) | (r >> 2)) << 16);
      std::memcpy(d, &v, 4);  // little-endian B, G, R, 0
    }
    return true;
  }
  return false;
}

// Whole-bitmap copy between identical layouts: one memmove.
bool CopyWhole(GdiBitmap& d, const GdiBitmap& s, int x, int y, int w, int h, int sx, int sy) {
  if (x != 0 || y != 0 || sx != 0 || sy != 0 || w != d.width || h != d.height || d.width != s.width ||
      d.height != s.height || d.bitsPerPixel != s.bitsPerPixel || d.topDown != s.topDown || &d == &s)
    return false;
  std::memmove(d.pixels.data(), s.pixels.data(), d.pixels.size());
  return true;
}

bool Blit(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
          const Key& key) {
  if (!dst || !src || !dst->bitmap || !src->bitmap) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return true;
  GdiBitmap& d = *dst->bitmap;
  const GdiBitmap* s = src->bitmap;
  if (!key.active && sw == w && sh == h && g_fastPaths.load(std::memory_order_relaxed) &&
      CopyWhole(d, *s, x, y, w, h, sx, sy))
    return true;
  const Span xs = MapAxis(x, w, d.width, sx, sw, s->width);
  const Span ys = MapAxis(y, h, d.height, sy, sh, s->height);
  if (xs.dstBegin == xs.dstEnd || ys.dstBegin == ys.dstEnd) return true;

  // A blit within one bitmap reads from a snapshot so overlaps do not smear.
  GdiBitmap snapshot;
  if (s == &d) {
    snapshot.width = d.width;
    snapshot.height = d.height;
    snapshot.topDown = d.topDown;
    snapshot.bitsPerPixel = d.bitsPerPixel;
    snapshot.stride = d.stride;
    snapshot.pixels = d.pixels;
    s = &snapshot;
  }

  const bool unitScale = sw == w;
  const bool fast = g_fastPaths.load(std::memory_order_relaxed);
  for (int32_t dy = ys.dstBegin; dy < ys.dstEnd; ++dy) {
    const int32_t syy = ys.src[dy - ys.dstBegin];
    if (syy < 0) continue;
    uint8_t* dstRow = d.Row(dy);
    const uint8_t* srcRow = s->Row(syy);
    if (fast && FastRow(dstRow, d.bitsPerPixel, srcRow, s->bitsPerPixel, xs, key, unitScale)) continue;
    ReferenceRow(dstRow, d.bitsPerPixel, srcRow, s->bitsPerPixel, xs, key);
  }
  return true;
}

}  // namespace

void Widen565To8888(uint8_t* d, const uint16_t* s, int32_t n) {
  (UseAvx2() ? Convert565To32Avx2 : Convert565To32)(d, s, n);
}

void SetBlitFastPaths(bool enabled) { g_fastPaths.store(enabled, std::memory_order_relaxed); }

bool BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, uint32_t rop) {
  if (rop != SRCCOPY) {
    SetLastError(kErrorNotSupported);
    return false;
  }
  return Blit(dst, x, y, w, h, src, sx, sy, w, h, Key{});
}

bool StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                uint32_t rop) {
  if (rop != SRCCOPY) {
    SetLastError(kErrorNotSupported);
    return false;
  }
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return Blit(dst, x, y, w, h, src, sx, sy, sw, sh, Key{});
}

bool TransparentBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                    COLORREF transparent) {
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  Key key;
  key.active = true;
  key.p565 = ColorTo565(transparent);
  key.r = GetRValue(transparent);
  key.g = GetGValue(transparent);
  key.b = GetBValue(transparent);
  return Blit(dst, x, y, w, h, src, sx, sy, sw, sh, key);
}

}  // namespace platform
