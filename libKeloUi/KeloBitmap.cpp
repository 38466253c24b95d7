/*
 * Wraps a pixel block held by CTqBmp (m_pBmp): a DIB handle, its BITMAP description, an optional
 * one-byte-per-pixel alpha plane and a share count. The object also keeps four drawing flags
 * (transparent colour, per-pixel alpha, constant alpha, straight alpha), which Release resets and
 * the copy and rotate paths carry over. CreateDIBOfDepth and LoadFileOfDepth build the block for
 * the three depth classes, and KeloLoadBmpFromFile picks the depth from the file itself. Copies
 * share one block through ShareFrom, so every method that writes pixels first calls MakeUnique.
 * Same-depth copies and the depth classes' AlphaBlend work on rows directly; other blits go
 * through platform device contexts.
 */
#include "KeloBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "KeloFile.h"
#include "KeloInit.h"
#include "inner/Blend24.h"
#include "inner/Blend32.h"
#include "inner/Blend565.h"
#include "inner/BmpFile.h"
#include "inner/TqBmp.h"
#include "inner/TqLog.h"
#include "platform/os/atomic_file.h"
#include "platform/os/error.h"
#include "platform/os/files.h"

KELO_DYNAMIC_BEGIN(CKeloGenericBitmap, CKeloObject)
KELO_DYNAMIC_END(CKeloGenericBitmap)
KELO_DYNCREATE_BEGIN(CKelo565Bitmap, CKeloGenericBitmap)
KELO_DYNCREATE_END(CKelo565Bitmap)
KELO_DYNCREATE_BEGIN(CKelo24Bitmap, CKeloGenericBitmap)
KELO_DYNCREATE_END(CKelo24Bitmap)
KELO_DYNCREATE_BEGIN(CKelo32Bitmap, CKeloGenericBitmap)
KELO_DYNCREATE_END(CKelo32Bitmap)

namespace {

// The values index the kCalls name tables in BlitFrom and BlitToDc, so their order must stay
// kBlit, kStretch, kTrans to log the right call name.
enum BlitMode { kBlit, kStretch, kTrans };

// Selects a bitmap into a fresh context; false when the platform refuses
// (for instance while the bitmap is selected elsewhere).
bool SelectInto(platform::HDC dc, platform::HBITMAP bitmap) {
  // A null context means CreateCompatibleDC failed; nothing is selected then.
  if (!dc) return false;
  platform::SelectObject(dc, bitmap);
  // Success is judged by reading back the context's current bitmap, not by the return of
  // SelectObject.
  return platform::GetCurrentBitmap(dc) == bitmap;
}

// Clips a rectangle to a bitmap of w x h; false when nothing is left.
bool ClipToBitmap(int32_t bw, int32_t bh, int64_t& x, int64_t& y, int64_t& w, int64_t& h) {
  // Moving a negative origin to 0 shrinks the size by the part cut off: x = -3, w = 10 gives x =
  // 0, w = 7. Then w = min(7, bw - 0).
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  // Cuts off the part past the right edge: bw = 5, x = 2, w = 10 gives w = 3. An origin at or past
  // the edge makes w zero or negative, and the function returns false.
  w = std::min<int64_t>(w, bw - x);
  h = std::min<int64_t>(h, bh - y);
  return w > 0 && h > 0;
}

// Clips an unscaled copy of w x h from (sx, sy) in the source to (x, y) in the
// destination against both bitmaps.
bool ClipPair(int32_t dw, int32_t dh, int32_t sw, int32_t sh, int64_t& x, int64_t& y, int64_t& w,
              int64_t& h, int64_t& sx, int64_t& sy) {
  // Each origin that is cut also moves the other origin, so pixel (sx, sy) still lands on (x, y).
  // Example: x = -5, sx = 10, w = 60 becomes x = 0, sx = 15, w = 55.
  if (x < 0) sx -= x, w += x, x = 0;
  if (y < 0) sy -= y, h += y, y = 0;
  if (sx < 0) x -= sx, w += sx, sx = 0;
  if (sy < 0) y -= sy, h += sy, sy = 0;
  // The copy must fit both bitmaps. Continuing the example with a destination 100 wide and a
  // source 50 wide: w = min(55, 100, 50 - 15) = 35. The 64-bit sums cannot overflow for int32
  // inputs.
  w = std::min({w, int64_t{dw} - x, int64_t{sw} - sx});
  h = std::min({h, int64_t{dh} - y, int64_t{sh} - sy});
  return w > 0 && h > 0;
}

// Called only on clipped values, which lie inside a bitmap with int32 sides, so narrowing them
// back keeps every value.
TqRegion Region(int64_t x, int64_t y, int64_t w, int64_t h) {
  return {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
          static_cast<int32_t>(h)};
}

// Returned by GetBitMapInfo while nothing is loaded, so the width, height, depth, row length and
// total size getters all give 0.
const platform::BITMAP kNoBitmap{};

// A 16-bit bitmap just made from a 5-5-5 file, brought to the engine's 5-6-5.
void Widen555(CKeloGenericBitmap& bmp) {
  // Lock logs and returns null when nothing is loaded. GetTotalSize / 2 counts 16-bit units
  // including any row padding, so the whole block is converted in place.
  auto* bits = static_cast<uint16_t*>(bmp.Lock());
  if (bits) TqConvert555To565(bits, bmp.GetTotalSize() / 2);
}

// A bitmap whose pixels and plane together exceed the limit is refused
// (logged) before anything is allocated for it.
bool WithinBitmapLimit(const char16_t* who, std::u16string_view path, int32_t width, int32_t height,
                       int32_t bits, bool plane) {
  // Added in 64 bits so that huge sides cannot wrap the sum below the limit and let an oversized
  // bitmap through.
  const uint64_t bytes = uint64_t{TqGetBitmapDataLen(width, height, bits)} +
                         (plane ? TqGetAlphaPlaneSize(width, height, bits) : 0);
  const uint64_t limit = KeloGetBitmapLimit();
  if (bytes <= limit) return true;
  TqWriteLog(TQ_LOG_ERROR, u"%s, %s is %d x %d, more than the bitmap limit of %u bytes (device.ini bitmap_limit)",
             who, path, width, height, static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)));
  return false;
}

// Replaced whole: a cut never leaves a plane half written.
bool WriteRawFile(std::u16string_view path, const uint8_t* data, uint32_t size) {
  return platform::WriteFileAtomic(path, std::span<const uint8_t>(data, size));
}

}  // namespace

// Zero when either side is zero or negative. Otherwise it is the per-row stride from TqAlphaStride
// times the height, multiplied in 64 bits.
uint64_t TqGetAlphaPlaneSize(int64_t width, int64_t height, int32_t bitsPixel) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<uint64_t>(TqAlphaStride(width, bitsPixel)) * static_cast<uint64_t>(height);
}

// ---- CKeloGenericBitmap ----------------------------------------------------------

CKeloGenericBitmap::CKeloGenericBitmap() : m_pBmp(std::make_unique<CTqBmp>()) {
  // GetClassName supplies this name to every log line of the class. The depth classes overwrite it
  // in their own constructors.
  SetClassName(KELO_CLASS_NAME(CKeloGenericBitmap));
}

CKeloGenericBitmap::~CKeloGenericBitmap() = default;

// Shared guard for the pixel operations: it logs "<class>::<op>, IsLoaded() return FALSE" and lets
// the caller return early.
bool CKeloGenericBitmap::CheckLoaded(const char16_t* op) const {
  if (IsLoaded()) return true;
  TqWriteLog(TQ_LOG_ERROR, u"%s::%s, IsLoaded() return FALSE", GetClassName(), op);
  return false;
}

bool CKeloGenericBitmap::IsLoaded() const { return m_pBmp->IsLoaded(); }
const platform::BITMAP& CKeloGenericBitmap::GetBitMapInfo() const {
  return IsLoaded() ? m_pBmp->Data().bm : kNoBitmap;
}
int32_t CKeloGenericBitmap::GetWidth() const { return GetBitMapInfo().bmWidth; }
int32_t CKeloGenericBitmap::GetHeight() const { return GetBitMapInfo().bmHeight; }
int32_t CKeloGenericBitmap::GetBitsPixel() const { return GetBitMapInfo().bmBitsPixel; }
int32_t CKeloGenericBitmap::GetRowLength() const { return GetBitMapInfo().bmWidthBytes; }
// Row length includes each row's padding, so this is the full byte size of the pixel block, not
// width times bytes per pixel.
uint32_t CKeloGenericBitmap::GetTotalSize() const {
  return static_cast<uint32_t>(GetRowLength()) * static_cast<uint32_t>(GetHeight());
}
platform::HBITMAP CKeloGenericBitmap::GetHBitmap() const { return m_pBmp->Data().hBitmap; }
const uint8_t* CKeloGenericBitmap::GetAlphaBits() const { return m_pBmp->Alpha(); }
int32_t CKeloGenericBitmap::GetAlphaRowLength() const { return m_pBmp->AlphaStride(); }
// Zero while unloaded rather than whatever count the empty CTqBmp holds.
int32_t CKeloGenericBitmap::GetShareCount() const { return IsLoaded() ? m_pBmp->RefCount() : 0; }

void* CKeloGenericBitmap::Lock() {
  if (!CheckLoaded(u"Lock")) return nullptr;
  return m_pBmp->Lock();
}

// Besides dropping the pixels, this resets the drawing flags so a later load does not inherit the
// old transparency. -1 means no constant alpha, which is the value DrawBmp tests for.
void CKeloGenericBitmap::Release() {
  m_pBmp->Release();
  m_crTransColor = KELO_INVALID_TRANS_COLOR;
  m_bPerPixelAlpha = false;
  m_nConstantAlpha = -1;
  m_bAdditionalAlpha = false;
}

// KELO_INVALID_TRANS_COLOR is the "no transparent colour" marker that Release and DrawBmp use, so
// it cannot be set as a colour.
void CKeloGenericBitmap::SetTransColor(platform::COLORREF crTransColor) {
  if (!TQ_CHECK("CKeloGenericBitmap::SetTransColor", KELO_INVALID_TRANS_COLOR != crTransColor)) return;
  m_crTransColor = crTransColor;
}

// 0 is refused here, although MixColor and BlendColor accept 0; a constant alpha is 1 to 255 or -1
// for none.
void CKeloGenericBitmap::SetConstantAlpha(int32_t nAlpha) {
  if (!TQ_CHECK("CKeloGenericBitmap::SetConstantAlpha", ((nAlpha > 0) && (nAlpha <= 255)))) return;
  m_nConstantAlpha = nAlpha;
}

bool CKeloGenericBitmap::CreateDIBOfDepth(int32_t bitCount, int32_t width, int32_t height,
                                          const void* pixels, const uint8_t* alpha,
                                          int32_t alphaStride, bool bAdditionalAlpha,
                                          const char16_t* funcName) {
  // Release runs first, so any failure below leaves the object unloaded with its flags reset,
  // never holding the old image.
  Release();
  void* bits = nullptr;
  platform::HBITMAP hBitmap = TqCreateEmptyDIB(bitCount, width, height, &bits);
  if (!hBitmap) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, call CreateDibSection fail, GetLastError = %d", GetClassName(),
               funcName, platform::GetLastError());
    return false;
  }
  platform::BITMAP bm;
  // The BITMAP read back supplies the stride the DIB actually uses; the pixel copy and every later
  // row access depend on it.
  if (!platform::GetObject(hBitmap, &bm)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, call GetObject fail ,GetLastError = %d", GetClassName(),
               funcName, platform::GetLastError());
    platform::DeleteObject(hBitmap);
    return false;
  }
  // pixels must hold bmWidthBytes * bmHeight bytes laid out with the DIB's own row stride. The
  // loaders pass the pixel data of a bitmap file straight through.
  if (pixels) std::memcpy(bits, pixels, static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
  std::unique_ptr<uint8_t[]> plane;
  // The DIB exists, so its sides are at most 16384: the plane fits in 32 bits.
  const auto alphaSize = static_cast<uint32_t>(static_cast<uint64_t>(alphaStride) * static_cast<uint64_t>(height));
  if (alpha) {
    // A nothrow allocation turns an out-of-memory into a logged false. The handle is deleted here
    // because nothing owns it yet.
    plane.reset(new (std::nothrow) uint8_t[alphaSize]);
    if (!plane) {
      TqWriteLog(TQ_LOG_ERROR, u"%s::%s, new fail, dwAlphaSize = %u", GetClassName(), funcName, alphaSize);
      platform::DeleteObject(hBitmap);
      return false;
    }
    // Copies exactly alphaStride * height bytes. Callers pass TqAlphaStride for the same width and
    // depth that TqGetAlphaPlaneSize uses, so a plane file checked against that size is long
    // enough.
    std::memcpy(plane.get(), alpha, alphaSize);
  }
  // From here m_pBmp owns the DIB handle and the plane. The per-pixel flags are set only when a
  // plane was given.
  m_pBmp->Attach(hBitmap, bm, std::move(plane), alphaSize, alphaStride);
  if (alpha) {
    m_bPerPixelAlpha = true;
    m_bAdditionalAlpha = bAdditionalAlpha;
  }
  return true;
}

bool CKeloGenericBitmap::LoadFileOfDepth(int32_t bitCount, std::u16string_view path,
                                         const char16_t* pAlphaPath, bool bAdditionalAlpha) {
  Release();
  uint32_t size = 0;
  // The file buffer stays alive to the end of the function because pixels points into it until
  // CreateDIBOfDepth copies them.
  std::unique_ptr<uint8_t[]> file = KeloReadFile(path, &size, KeloGetPackPassword());
  if (!file) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFromFile, KeloReadFile %s failed", GetClassName(), path);
    return false;
  }
  platform::BITMAPINFO info;
  const uint8_t* pixels = nullptr;
  if (!GetBitmapInfoFromBuffer(file.get(), size, &info, &pixels)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFromFile, %s is not a valid bitmap", GetClassName(), path);
    return false;
  }
  // Each depth class loads only files of its own depth; KeloLoadBmpFromFile is the loader that
  // chooses the depth from the file.
  if (info.bmiHeader.biBitCount != bitCount) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFromFile, %s is not a %d bitmap", GetClassName(), path, bitCount);
    return false;
  }
  if (bitCount == 16 && TqGet16BitLayout(info) == Tq16BitLayout::kUnsupported) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFromFile, the colour masks of %s are not 5-6-5 or 5-5-5", GetClassName(),
               path);
    return false;
  }
  const int32_t width = info.bmiHeader.biWidth, height = info.bmiHeader.biHeight;
  // A 32-bit bitmap has a separate plane only for straight alpha; otherwise its
  // pixels carry their own alpha byte.
  const bool readPlane = pAlphaPath && (bitCount != 32 || bAdditionalAlpha);
  // The size check runs before the plane file is read or the DIB is allocated, so an oversized
  // bitmap costs no allocation.
  if (!WithinBitmapLimit(GetClassName(), path, width, height, bitCount, readPlane)) return false;
  std::unique_ptr<uint8_t[]> alpha;
  if (readPlane) {
    uint32_t alphaLen = 0;
    alpha = KeloReadFile(pAlphaPath, &alphaLen, KeloGetPackPassword());
    if (!alpha) {
      TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFromFile, KeloReadFile %s failed", GetClassName(), pAlphaPath);
      return false;
    }
    // Longer plane files are accepted and their extra bytes ignored, because CreateDIBOfDepth
    // copies only the computed plane size. KeloLoadBmpFromFile instead requires an exact length.
    if (alphaLen < TqGetAlphaPlaneSize(width, height, bitCount)) {
      TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFromFile, the length of \"%s\"is not enough", GetClassName(),
                 pAlphaPath);
      return false;
    }
  }
  // The stride passed here is the same TqAlphaStride that sized the plane check above, so the copy
  // in CreateDIBOfDepth stays inside the plane file.
  if (!CreateDIBOfDepth(bitCount, width, height, pixels, alpha.get(), static_cast<int32_t>(TqAlphaStride(width, bitCount)),
                        bAdditionalAlpha, bitCount == 16 ? u"CreateDIB565"
                                          : bitCount == 24 ? u"CreateDIB24" : u"CreateDIB32")) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFromFile %s, CreateDIB%s(nWidth=%d, nHeight=%d,...) failed",
               GetClassName(), path, bitCount == 16 ? u"565" : bitCount == 24 ? u"24" : u"32", width,
               height);
    return false;
  }
  // A 32-bit file given an alpha path without straight alpha: the path is never read, and the
  // per-pixel flag makes its blends use the pixels' own alpha byte.
  if (pAlphaPath && !readPlane) m_bPerPixelAlpha = true;
  // Runs after the DIB exists, so the copied pixels are converted and the file buffer is left as
  // it was.
  if (bitCount == 16 && TqGet16BitLayout(info) == Tq16BitLayout::k555) Widen555(*this);
  return true;
}

// Writes only the pixels; the alpha plane is written by SaveFileAndAlpha. Depths other than 16 and
// 24 are written as 32-bit files.
bool CKeloGenericBitmap::SaveFile(std::u16string_view path) {
  if (!CheckLoaded(u"SaveFile")) return false;
  const void* bits = m_pBmp->Bits();
  switch (GetBitsPixel()) {
    case 16: return Save565BmpFile(path, bits, GetWidth(), GetHeight());
    case 24: return Save24BmpFile(path, bits, GetWidth(), GetHeight());
    default: return Save32BmpFile(path, bits, GetWidth(), GetHeight());
  }
}

bool CKeloGenericBitmap::LoadFromHBitmap(platform::HBITMAP hBitmap) {
  platform::BITMAP bm;
  if (!hBitmap || !platform::GetObject(hBitmap, &bm)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFromHBitmap, GetObject fail, GetLastError = %d", GetClassName(),
               platform::GetLastError());
    return false;
  }
  // CreateDIB is the depth class's own, so the handle's pixels are converted to this object's
  // depth by the platform blit below.
  if (!CreateDIB(bm.bmWidth, bm.bmHeight)) return false;
  if (!BitBlt(0, 0, bm.bmWidth, bm.bmHeight, hBitmap, 0, 0)) {
    // A failed copy leaves no blank DIB behind: the object ends up unloaded.
    Release();
    return false;
  }
  return true;
}

bool CKeloGenericBitmap::MakeACopyInto(CKeloGenericBitmap* pCopy, CKeloGenericBitmap** ppCopy) {
  // Owned from the first line, so every early return deletes the unused copy object.
  std::unique_ptr<CKeloGenericBitmap> copy(pCopy);
  if (!TQ_CHECK("CKeloGenericBitmap::MakeACopy", NULL == *ppCopy)) return false;
  if (!CheckLoaded(u"MakeACopy")) return false;
  // ShareFrom attaches the copy to this bitmap's pixel block instead of duplicating it (see
  // GetShareCount). Every pixel-changing method calls MakeUnique first, so neither side sees the
  // other's later changes.
  if (!copy->m_pBmp->ShareFrom(*m_pBmp)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::MakeACopy, copy the pixels failed", GetClassName());
    return false;
  }
  copy->m_crTransColor = m_crTransColor;
  copy->m_bPerPixelAlpha = m_bPerPixelAlpha;
  copy->m_nConstantAlpha = m_nConstantAlpha;
  copy->m_bAdditionalAlpha = m_bAdditionalAlpha;
  *ppCopy = copy.release();
  return true;
}

bool CKeloGenericBitmap::SetPerPixelAlpha(bool bPerPixelAlpha, bool bAdditionalAlpha) {
  // Straight alpha implies per-pixel alpha. Example: (false, true) sets both flags.
  m_bPerPixelAlpha = bPerPixelAlpha || bAdditionalAlpha;
  m_bAdditionalAlpha = bAdditionalAlpha;
  if (m_bPerPixelAlpha && IsLoaded() && !m_pBmp->Alpha()) {
    // The plane is added only after the block is split, so bitmaps that share it do not gain one.
    if (!m_pBmp->MakeUnique()) return false;
    const auto stride = static_cast<int32_t>(TqAlphaStride(GetWidth(), GetBitsPixel()));
    const auto size = static_cast<uint32_t>(TqGetAlphaPlaneSize(GetWidth(), GetHeight(), GetBitsPixel()));
    // The value-initialised plane is all zeros; every pixel starts transparent until the plane is
    // filled.
    std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[size]());  // transparent
    if (!plane) {
      TqWriteLog(TQ_LOG_ERROR, u"%s::SetPerPixelAlpha, new fail, dwAlphaSize = %u", GetClassName(), size);
      return false;
    }
    m_pBmp->SetAlpha(std::move(plane), size, stride);
  }
  return true;
}

// Checks run in a fixed order and the first failure is logged. AC_SRC_ALPHA needs a source flagged
// per-pixel, and the depth overrides add depth and class checks after these.
bool CKeloGenericBitmap::CheckAlphaBlend(CKeloGenericBitmap* pSrcBmp, const BLENDFUNCTION& blend) const {
  if (!IsLoaded()) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::AlphaBlend, IsLoaded() return FALSE", GetClassName());
    return false;
  }
  if (!pSrcBmp) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::AlphaBlend, pSrcBmp is NULL", GetClassName());
    return false;
  }
  if (!pSrcBmp->IsLoaded()) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::AlphaBlend, pSrcBmp->IsLoaded() return FALSE", GetClassName());
    return false;
  }
  if (blend.AlphaFormat == AC_SRC_ALPHA && !pSrcBmp->HasPerPixelAlpha()) {
    TqWriteLog(TQ_LOG_ERROR,
               u"%s::AlphaBlend, Invalid argument:use AC_SRC_ALPHA but pSrcBmp->HasPerPixelAlpha() "
               u"return FALSE",
               GetClassName());
    return false;
  }
  return true;
}

// The base version only runs the checks and returns their result; the depth classes override it to
// do the blending.
bool CKeloGenericBitmap::AlphaBlend(int32_t, int32_t, int32_t, int32_t, CKeloGenericBitmap* pSrcBmp,
                                    int32_t, int32_t, int32_t, int32_t, BLENDFUNCTION blend) {
  return CheckAlphaBlend(pSrcBmp, blend);
}

bool CKeloGenericBitmap::MixColor(int32_t x, int32_t y, int32_t w, int32_t h, platform::COLORREF colour,
                                  int32_t nAlpha) {
  // Accepts 0 to 255, unlike SetConstantAlpha, which refuses 0.
  if (!TQ_CHECK("CKeloGenericBitmap::MixColor", ((nAlpha >= 0) && (nAlpha <= 255)))) return false;
  if (!CheckLoaded(u"MixColor")) return false;
  int64_t cx = x, cy = y, cw = w, ch = h;
  // A rectangle wholly outside the bitmap is a success that changes nothing, and the block is not
  // split for it.
  if (!ClipToBitmap(GetWidth(), GetHeight(), cx, cy, cw, ch)) return true;
  // Splitting comes after clipping and before the write, so a shared block is duplicated only when
  // pixels will really change.
  if (!m_pBmp->MakeUnique()) return false;
  m_pBmp->MixColor(Region(cx, cy, cw, ch), colour, nAlpha);
  return true;
}

bool CKeloGenericBitmap::FillColor(int32_t x, int32_t y, int32_t w, int32_t h, platform::COLORREF colour) {
  if (!CheckLoaded(u"FillColor")) return false;
  int64_t cx = x, cy = y, cw = w, ch = h;
  if (!ClipToBitmap(GetWidth(), GetHeight(), cx, cy, cw, ch)) return true;
  if (!m_pBmp->MakeUnique()) return false;
  m_pBmp->Fill(Region(cx, cy, cw, ch), colour);
  return true;
}

bool CKeloGenericBitmap::BlendColor(int32_t x, int32_t y, int32_t w, int32_t h, platform::COLORREF colour,
                                    int32_t nAlpha) {
  if (!TQ_CHECK("CKeloGenericBitmap::BlendColor", ((nAlpha >= 0) && (nAlpha <= 255)))) return false;
  if (!CheckLoaded(u"BlendColor")) return false;
  int64_t cx = x, cy = y, cw = w, ch = h;
  if (!ClipToBitmap(GetWidth(), GetHeight(), cx, cy, cw, ch)) return true;
  if (!m_pBmp->MakeUnique()) return false;
  // Differs from MixColor only by the final false passed to CTqBmp::MixColor.
  m_pBmp->MixColor(Region(cx, cy, cw, ch), colour, nAlpha, false);
  return true;
}

bool CKeloGenericBitmap::BlendCoverage(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* cov,
                                       int32_t covStride, platform::COLORREF colour) {
  // Works only on 16-bit bitmaps with a coverage buffer, and fails without a log line otherwise.
  if (!IsLoaded() || GetBitsPixel() != 16 || !cov) return false;
  int64_t cx = x, cy = y, cw = w, ch = h;
  if (!ClipToBitmap(GetWidth(), GetHeight(), cx, cy, cw, ch)) return true;
  if (!m_pBmp->MakeUnique()) return false;
  // cov is laid out for the unclipped rectangle, one byte per pixel and covStride bytes per row,
  // in image order from (x, y).
  const TqRegion r = Region(cx, cy, cw, ch);
  // The region's lowest memory row is its last image row: walk the coverage
  // from its matching row upwards.
  const uint8_t* last = cov + (cy + ch - 1 - y) * int64_t{covStride} + (cx - x);
  // Example: y = -2, h = 5 clips to cy = 0, ch = 3, so the walk starts at coverage row 0 + 3 - 1 +
  // 2 = 4, which is image row 2. The negative stride then steps back towards coverage row 2 as the
  // region's memory rows rise. Stride() / 2 is the stride in 16-bit pixels.
  blend565::BlendCoverage(reinterpret_cast<uint16_t*>(m_pBmp->RegionStart(r)), m_pBmp->Stride() / 2, last,
                          -covStride, r.w, r.h, platform::GetRValue(colour), platform::GetGValue(colour),
                          platform::GetBValue(colour));
  return true;
}

// The base version only checks that the bitmap is loaded and that there is a text bitmap;
// CKelo565Bitmap overrides it to draw.
bool CKeloGenericBitmap::DrawBitmapText(int32_t, int32_t, int32_t, int32_t, const platform::BITMAP* pText,
                                        int32_t, int32_t, platform::COLORREF) {
  if (!IsLoaded()) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::DrawBitmapText, IsLoaded() return FALSE", GetClassName());
    return false;
  }
  if (!pText) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::DrawBitmapText, pSrcBmp is NULL", GetClassName());
    return false;
  }
  return true;
}

bool CKeloGenericBitmap::Rotate(int eAngle, CKeloGenericBitmap** ppRotated) {
  // Any angle outside KELO_ROTATE_90..KELO_ROTATE_270 is refused.
  if (eAngle < KELO_ROTATE_90 || eAngle > KELO_ROTATE_270) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::Rotate, eAngle is Invalid", GetClassName());
    return false;
  }
  // A non-null target is only warned about; on success it is overwritten, and the object it
  // pointed to is not freed here.
  if (*ppRotated) {
    TqWriteLog(TQ_LOG_WARNING, u"%s::Rotate, *ppRotatedBmp should be NULL to prevent possible memory leak",
               GetClassName());
  }
  if (!CheckLoaded(u"Rotate")) return false;
  // The result has this bitmap's depth; CTqBmp::Rotate fills the new object's block, and the four
  // drawing flags are copied after it.
  std::unique_ptr<CKeloGenericBitmap> out = KeloCreateBitmapObject(GetBitsPixel());
  if (!out || !m_pBmp->Rotate(eAngle, *out->m_pBmp)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::Rotate, create the rotated bitmap failed", GetClassName());
    return false;
  }
  out->m_crTransColor = m_crTransColor;
  out->m_bPerPixelAlpha = m_bPerPixelAlpha;
  out->m_nConstantAlpha = m_nConstantAlpha;
  out->m_bAdditionalAlpha = m_bAdditionalAlpha;
  *ppRotated = out.release();
  return true;
}

bool CKeloGenericBitmap::SetHSLOffsetHue(int32_t offset) {
  if (!TQ_CHECK("CKeloGenericBitmap::SetHSLOffsetHue", ((offset >= -180) && (offset <= 180)))) return false;
  if (!CheckLoaded(u"SetHSLOffsetHue")) return false;
  // An offset of 0 and any 24-bit bitmap succeed without splitting the block or changing a pixel.
  if (offset == 0 || GetBitsPixel() == 24) return true;  // 24-bit pictures keep their hue
  if (!m_pBmp->MakeUnique()) return false;
  m_pBmp->SetHSLOffsetHue(offset);
  return true;
}

bool CKeloGenericBitmap::SetGray() {
  if (!CheckLoaded(u"SetGray")) return false;
  // Unlike SetHSLOffsetHue, a 24-bit bitmap is an error here, not a success that changes nothing.
  if (GetBitsPixel() == 24) {
    TqWriteLog(TQ_LOG_ERROR, u"SetGray24, not implement");
    return false;
  }
  if (!m_pBmp->MakeUnique()) return false;
  m_pBmp->SetGray();
  return true;
}

// ---- Blits through the platform ---------------------------------------------------

bool CKeloGenericBitmap::BlitFrom(platform::HBITMAP hSrc, int mode, int32_t x, int32_t y, int32_t w,
                                  int32_t h, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                  platform::COLORREF transparent, const char16_t* op) {
  // Shared by the six blit methods; mode picks the platform call, and sw, sh and transparent
  // matter only for the modes that read them.
  static const char16_t* const kCalls[] = {u"BitBlt", u"StretchBlt", u"TransparentBlt"};
  if (!CheckLoaded(op)) return false;
  if (!hSrc) {
    TqWriteLog(TQ_LOG_WARNING, u"%s::%s, the source is NULL", GetClassName(), op);
    return false;
  }
  // Our pixels change: the source may share them, so split first and keep
  // reading the source's own block.
  if (!m_pBmp->MakeUnique()) return false;
  platform::UniqueDC dst(platform::CreateCompatibleDC());
  platform::UniqueDC src;
  // A failed CreateCompatibleDC or select leaves ok false and goes straight to the log.
  bool ok = SelectInto(dst.get(), GetHBitmap());
  platform::HDC hSrcDc = dst.get();
  // A bitmap can be selected into only one context at a time, so a blit from our own handle uses
  // the destination context as its source as well.
  if (ok && hSrc != GetHBitmap()) {
    src.reset(platform::CreateCompatibleDC());
    ok = SelectInto(src.get(), hSrc);
    // hSrc was read by the caller before MakeUnique, so after a split it still names the source's
    // block and gets a context of its own.
    hSrcDc = src.get();
  }
  if (ok) {
    switch (mode) {
      case kBlit: ok = platform::BitBlt(dst.get(), x, y, w, h, hSrcDc, sx, sy, platform::SRCCOPY); break;
      case kStretch:
        ok = platform::StretchBlt(dst.get(), x, y, w, h, hSrcDc, sx, sy, sw, sh, platform::SRCCOPY);
        break;
      // Any mode other than kBlit and kStretch is a transparent blit.
      default: ok = platform::TransparentBlt(dst.get(), x, y, w, h, hSrcDc, sx, sy, sw, sh, transparent);
    }
  }
  if (!ok) {
    TqWriteLog(TQ_LOG_WARNING, u"%s::%s,call ::%s failed, GetLastError is %d", GetClassName(), op,
               kCalls[mode], platform::GetLastError());
  }
  return ok;
}

bool CKeloGenericBitmap::BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp,
                                int32_t sx, int32_t sy) {
  if (!pSrcBmp || !pSrcBmp->CheckLoaded(u"BitBlt")) return false;
  // Between two bitmaps of one depth a copy is plain rows of bytes: done here,
  // as one flat copy when both are copied whole. Copies within one bitmap go to
  // the platform, which handles overlaps.
  if (pSrcBmp != this && IsLoaded() && pSrcBmp->GetBitsPixel() == GetBitsPixel() &&
      pSrcBmp->GetHBitmap() != GetHBitmap()) {
    CTqBmp& src = *pSrcBmp->m_pBmp;
    int64_t cx = x, cy = y, cw = w, ch = h, csx = sx, csy = sy;
    // A rectangle entirely outside either bitmap is a success with nothing copied, and the block
    // is not split.
    if (!ClipPair(GetWidth(), GetHeight(), src.Width(), src.Height(), cx, cy, cw, ch, csx, csy)) return true;
    if (!m_pBmp->MakeUnique()) return false;
    // Whole bytes per pixel: 2, 3 or 4 for the three depths.
    const size_t bytes = static_cast<size_t>(GetBitsPixel() / 8);
    // After ClipPair, cw equal to the width forces cx = 0 and csx = 0, and the same holds for the
    // rows. Equal sizes and depth mean equal strides, so one memcpy of the whole block, padding
    // included, copies every pixel.
    if (cw == GetWidth() && ch == GetHeight() && src.Width() == GetWidth() && src.Height() == GetHeight()) {
      std::memcpy(m_pBmp->Bits(), src.Bits(), GetTotalSize());
      return true;
    }
    for (int64_t row = 0; row < ch; ++row) {
      // Offsets are in bytes: on a 24-bit bitmap cx = 10 starts 30 bytes into the row.
      std::memcpy(m_pBmp->Row(static_cast<int32_t>(cy + row)) + cx * bytes,
                  src.Row(static_cast<int32_t>(csy + row)) + csx * bytes, static_cast<size_t>(cw) * bytes);
    }
    return true;
  }
  // Used for copies within one bitmap, across depths, or between bitmaps sharing a block. w and h
  // are passed as the source size, which kBlit does not read.
  return BlitFrom(pSrcBmp->GetHBitmap(), kBlit, x, y, w, h, sx, sy, w, h, 0, u"BitBlt(pSrcBmp)");
}
bool CKeloGenericBitmap::BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, platform::HBITMAP hSrc,
                                int32_t sx, int32_t sy) {
  // The HBITMAP overloads skip the direct row path and always go through the platform.
  return BlitFrom(hSrc, kBlit, x, y, w, h, sx, sy, w, h, 0, u"BitBlt(hBitmap)");
}
bool CKeloGenericBitmap::StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp,
                                    int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
  if (!pSrcBmp || !pSrcBmp->CheckLoaded(u"StretchBlt")) return false;
  // Scaled copies always go through the platform, whatever the depths.
  return BlitFrom(pSrcBmp->GetHBitmap(), kStretch, x, y, w, h, sx, sy, sw, sh, 0, u"StretchBlt(pSrcBmp)");
}
bool CKeloGenericBitmap::StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, platform::HBITMAP hSrc,
                                    int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
  return BlitFrom(hSrc, kStretch, x, y, w, h, sx, sy, sw, sh, 0, u"StretchBlt(hBitmap)");
}
bool CKeloGenericBitmap::TransBlt(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp,
                                  int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                  platform::COLORREF transparent) {
  if (!pSrcBmp || !pSrcBmp->CheckLoaded(u"TransBlt")) return false;
  // The transparent colour is passed through as given; DrawBmp passes the source's own.
  return BlitFrom(pSrcBmp->GetHBitmap(), kTrans, x, y, w, h, sx, sy, sw, sh, transparent,
                  u"TransBlt(pSrcBmp)");
}
bool CKeloGenericBitmap::TransBlt(int32_t x, int32_t y, int32_t w, int32_t h, platform::HBITMAP hSrc,
                                  int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                  platform::COLORREF transparent) {
  return BlitFrom(hSrc, kTrans, x, y, w, h, sx, sy, sw, sh, transparent, u"TransBlt(hBitmap)");
}

// Draws this bitmap onto an outside context. The block is only read, so it is not split.
bool CKeloGenericBitmap::BlitToDc(platform::HDC hdc, int mode, int32_t x, int32_t y, int32_t w, int32_t h,
                                  int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                  platform::COLORREF transparent, const char16_t* op) {
  static const char16_t* const kCalls[] = {u"BitBlt", u"StretchBlt", u"TransparentBlt"};
  if (!CheckLoaded(op)) return false;
  // The source context is made compatible with the target hdc rather than with the screen.
  platform::UniqueDC src(platform::CreateCompatibleDC(hdc));
  bool ok = SelectInto(src.get(), GetHBitmap());
  if (ok) {
    switch (mode) {
      case kBlit: ok = platform::BitBlt(hdc, x, y, w, h, src.get(), sx, sy, platform::SRCCOPY); break;
      case kStretch:
        ok = platform::StretchBlt(hdc, x, y, w, h, src.get(), sx, sy, sw, sh, platform::SRCCOPY);
        break;
      default: ok = platform::TransparentBlt(hdc, x, y, w, h, src.get(), sx, sy, sw, sh, transparent);
    }
  }
  if (!ok) {
    TqWriteLog(TQ_LOG_WARNING, u"%s::%s,call ::%s failed, GetLastError is %d", GetClassName(), op,
               kCalls[mode], platform::GetLastError());
  }
  return ok;
}

bool CKeloGenericBitmap::BltToDc(platform::HDC hdc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                                 int32_t sy) {
  return BlitToDc(hdc, kBlit, x, y, w, h, sx, sy, w, h, 0, u"BltToDc");
}
bool CKeloGenericBitmap::StretchToDc(platform::HDC hdc, int32_t x, int32_t y, int32_t w, int32_t h,
                                     int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
  return BlitToDc(hdc, kStretch, x, y, w, h, sx, sy, sw, sh, 0, u"StretchToDc");
}
bool CKeloGenericBitmap::TransToDc(platform::HDC hdc, int32_t x, int32_t y, int32_t w, int32_t h,
                                   int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                   platform::COLORREF transparent) {
  return BlitToDc(hdc, kTrans, x, y, w, h, sx, sy, sw, sh, transparent, u"TransToDc");
}

bool CKeloGenericBitmap::DrawBmp(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp,
                                 int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
  // A null source is logged by TQ_CHECK and fails before any drawing.
  if (!TQ_CHECK("CKeloGenericBitmap::DrawBmp", NULL != pSrcBmp)) return false;
  const char16_t* failure = nullptr;
  // The order sets precedence: per-pixel alpha, then a transparent colour, then constant alpha,
  // then a plain stretch. The depth classes' AlphaBlend ignores sw and sh, so the two alpha paths
  // draw unscaled while TransBlt and StretchBlt scale.
  if (pSrcBmp->HasPerPixelAlpha()) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (!AlphaBlend(x, y, w, h, pSrcBmp, sx, sy, sw, sh, blend)) failure = u"PerPixelAlpha AlphaBlend";
  } else if (pSrcBmp->GetTransColor() != KELO_INVALID_TRANS_COLOR) {
    if (!TransBlt(x, y, w, h, pSrcBmp, sx, sy, sw, sh, pSrcBmp->GetTransColor())) failure = u"TransBlt";
  } else if (pSrcBmp->GetConstantAlpha() != -1) {
    // The constant alpha lies in 1..255 (SetConstantAlpha refuses anything else), so the cast to a
    // byte keeps it.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<uint8_t>(pSrcBmp->GetConstantAlpha()), 0};
    if (!AlphaBlend(x, y, w, h, pSrcBmp, sx, sy, sw, sh, blend)) failure = u"ConstantAlpha AlphaBlend";
  } else if (!StretchBlt(x, y, w, h, pSrcBmp, sx, sy, sw, sh)) {
    failure = u"StretchBlt";
  }
  if (failure) {
    TqWriteLog(TQ_LOG_ERROR,
               u"CKeloGenericBitmap::DrawBmp,%s failed, source rect is (%d, %d, %d, %d), Dst rect is (%d, "
               u"%d, %d, %d)",
               failure, sx, sy, sw, sh, x, y, w, h);
    return false;
  }
  return true;
}

// ---- Depth classes ------------------------------------------------------------------

namespace {

// The shared steps of the depth classes' AlphaBlend after the checks: clip,
// split the destination's pixels, and hand the two regions to blend.
template <class Blend>
bool BlendRegions(CTqBmp& dst, CTqBmp& src, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                  int32_t sy, Blend blend) {
  // Both regions get the clipped size cw x ch, and only their origins differ.
  int64_t cx = x, cy = y, cw = w, ch = h, csx = sx, csy = sy;
  // An empty overlap is a success that neither splits the destination nor calls blend.
  if (!ClipPair(dst.Width(), dst.Height(), src.Width(), src.Height(), cx, cy, cw, ch, csx, csy)) return true;
  if (!dst.MakeUnique()) return false;
  // blend receives the destination and source regions in that order; the lambdas read the source
  // through the CTqBmp reference they captured.
  blend(Region(cx, cy, cw, ch), Region(csx, csy, cw, ch));
  return true;
}

}  // namespace

CKelo565Bitmap::CKelo565Bitmap() { SetClassName(KELO_CLASS_NAME(CKelo565Bitmap)); }

bool CKelo565Bitmap::CreateDIB(int32_t width, int32_t height) {
  // A blank DIB with no pixels copied and no alpha plane; the flags stay as Release left them.
  return CreateDIB565(width, height, nullptr, nullptr, false);
}

bool CKelo565Bitmap::CreateDIB565(int32_t width, int32_t height, const void* pixels, const uint8_t* alpha,
                                  bool bAdditionalAlpha) {
  // The stride comes from TqAlphaStride, which TqGetAlphaPlaneSize also uses, so a plane sized by
  // one matches the other.
  return CreateDIBOfDepth(16, width, height, pixels, alpha, static_cast<int32_t>(TqAlphaStride(width, 16)), bAdditionalAlpha,
                          u"CreateDIB565");
}

bool CKelo565Bitmap::LoadFromFile(std::u16string_view path, const char16_t* pAlphaPath,
                                  bool bAdditionalAlpha) {
  return LoadFileOfDepth(16, path, pAlphaPath, bAdditionalAlpha);
}

bool CKelo565Bitmap::MakeACopy(CKeloGenericBitmap** ppCopy) {
  return MakeACopyInto(new CKelo565Bitmap, ppCopy);
}

bool CKelo565Bitmap::AlphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp,
                                int32_t sx, int32_t sy, int32_t, int32_t, BLENDFUNCTION blend) {
  if (!CheckAlphaBlend(pSrcBmp, blend)) return false;
  if (!TQ_CHECK("CKelo565Bitmap::AlphaBlend", 16 == pSrcBmp->GetBitsPixel())) return false;
  // The class test comes after the depth test; together they allow the static_cast to reach the
  // source's CTqBmp.
  if (!TQ_CHECK("CKelo565Bitmap::AlphaBlend", pSrcBmp->IsKindOf(u"CKelo565Bitmap"))) return false;
  CTqBmp& src = *static_cast<CKelo565Bitmap*>(pSrcBmp)->m_pBmp;
  const bool perPixel = blend.AlphaFormat == AC_SRC_ALPHA;
  const bool straight = pSrcBmp->HasAdditionalAlpha();
  const int alpha = blend.SourceConstantAlpha;
  // Stride() is in bytes and the pointers are 16-bit, hence the halving. straight passes on the
  // source's straight-alpha flag to the plane blend.
  return BlendRegions(*m_pBmp, src, x, y, w, h, sx, sy, [&](const TqRegion& d, const TqRegion& s) {
    auto* dp = reinterpret_cast<uint16_t*>(m_pBmp->RegionStart(d));
    const auto* sp = reinterpret_cast<const uint16_t*>(src.RegionStart(s));
    // A plane blend needs both AC_SRC_ALPHA and a plane in the source; without AC_SRC_ALPHA,
    // SourceConstantAlpha is used for every pixel.
    if (perPixel && src.Alpha()) {
      blend565::BlendPlane(dp, m_pBmp->Stride() / 2, sp, src.Stride() / 2, src.AlphaRegionStart(s),
                           src.AlphaStride(), d.w, d.h, straight);
    } else if (!perPixel) {
      blend565::BlendConst(dp, m_pBmp->Stride() / 2, sp, src.Stride() / 2, d.w, d.h, alpha);
    }
  });
}

bool CKelo565Bitmap::DrawBitmapText(int32_t x, int32_t y, int32_t w, int32_t h, const platform::BITMAP* pText,
                                    int32_t sx, int32_t sy, platform::COLORREF colour) {
  if (!CKeloGenericBitmap::DrawBitmapText(x, y, w, h, pText, sx, sy, colour)) return false;
  const platform::BITMAP& bm = GetBitMapInfo();
  // Reached after the base checks, so a loaded bitmap of another depth is refused here instead.
  if (!TQ_CHECK("CKelo565Bitmap::DrawBitmapText", 16 == bm.bmBitsPixel)) return false;
  // A text bitmap with no bits succeeds without drawing.
  if (!pText->bmBits) return true;
  int64_t cx = x, cy = y, cw = w, ch = h, csx = sx, csy = sy;
  if (!ClipPair(GetWidth(), GetHeight(), pText->bmWidth, pText->bmHeight, cx, cy, cw, ch, csx, csy)) return true;
  if (!m_pBmp->MakeUnique()) return false;
  // Without a row length the stride is the width rounded up to even: 7 gives 8.
  const int32_t textStride = pText->bmWidthBytes > 0 ? pText->bmWidthBytes : (pText->bmWidth + 1) & ~1;
  const uint16_t pixel = platform::ColorTo565(colour);
  for (int64_t row = 0; row < ch; ++row) {
    // Text rows are stored bottom-up: with bmHeight 20, source row csy + row = 0 is memory row 19.
    const auto* cover = static_cast<const uint8_t*>(pText->bmBits) +
                        (pText->bmHeight - 1 - (csy + row)) * textStride + csx;
    auto* out = reinterpret_cast<uint16_t*>(m_pBmp->Row(static_cast<int32_t>(cy + row))) + cx;
    for (int64_t col = 0; col < cw; ++col) {
      // Coverage is all or nothing: any nonzero byte writes the full colour, and zero leaves the
      // pixel as it was.
      if (cover[col]) out[col] = pixel;
    }
  }
  return true;
}

bool CKelo565Bitmap::SaveFileAndAlpha(std::u16string_view path, std::u16string_view alphaPath) {
  // The pixel file is written first, so it stays written even when the plane is missing or its
  // write fails.
  if (!SaveFile(path)) return false;
  if (!m_pBmp->Alpha()) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::SaveFileAndAlpha, %s has no alpha plane", GetClassName(), path);
    return false;
  }
  // The plane is written raw, nAlphaSize bytes with no header, which is the format the loaders
  // read back.
  if (!WriteRawFile(alphaPath, m_pBmp->Alpha(), m_pBmp->Data().nAlphaSize)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::SaveFileAndAlpha, write %s fail, GetLastError is %d", GetClassName(),
               alphaPath, platform::GetLastError());
    return false;
  }
  return true;
}

CKelo24Bitmap::CKelo24Bitmap() { SetClassName(KELO_CLASS_NAME(CKelo24Bitmap)); }

bool CKelo24Bitmap::CreateDIB(int32_t width, int32_t height) {
  // As for 16 bits: a blank 24-bit DIB with no plane.
  return CreateDIB24(width, height, nullptr, nullptr, false);
}
bool CKelo24Bitmap::CreateDIB24(int32_t width, int32_t height, const void* pixels, const uint8_t* alpha,
                                bool bAdditionalAlpha) {
  // The plane stride for 24 bits, again from TqAlphaStride so it matches the plane size the
  // loaders check.
  return CreateDIBOfDepth(24, width, height, pixels, alpha, static_cast<int32_t>(TqAlphaStride(width, 24)), bAdditionalAlpha,
                          u"CreateDIB24");
}
bool CKelo24Bitmap::LoadFromFile(std::u16string_view path, const char16_t* pAlphaPath,
                                 bool bAdditionalAlpha) {
  return LoadFileOfDepth(24, path, pAlphaPath, bAdditionalAlpha);
}
// The new object is owned by MakeACopyInto from its first line.
bool CKelo24Bitmap::MakeACopy(CKeloGenericBitmap** ppCopy) { return MakeACopyInto(new CKelo24Bitmap, ppCopy); }

bool CKelo24Bitmap::AlphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp,
                               int32_t sx, int32_t sy, int32_t, int32_t, BLENDFUNCTION blend) {
  if (!CheckAlphaBlend(pSrcBmp, blend)) return false;
  if (!TQ_CHECK("CKelo24Bitmap::AlphaBlend", 24 == pSrcBmp->GetBitsPixel())) return false;
  // Only a 24-bit CKelo24Bitmap source passes, which allows the static_cast below.
  if (!TQ_CHECK("CKelo24Bitmap::AlphaBlend", pSrcBmp->IsKindOf(u"CKelo24Bitmap"))) return false;
  CTqBmp& src = *static_cast<CKelo24Bitmap*>(pSrcBmp)->m_pBmp;
  const bool perPixel = blend.AlphaFormat == AC_SRC_ALPHA;
  const bool straight = pSrcBmp->HasAdditionalAlpha();
  const int alpha = blend.SourceConstantAlpha;
  // The 24-bit blends take byte pointers and byte strides directly, with no conversion to pixel
  // units.
  return BlendRegions(*m_pBmp, src, x, y, w, h, sx, sy, [&](const TqRegion& d, const TqRegion& s) {
    if (perPixel && src.Alpha()) {
      blend24::BlendPlane(m_pBmp->RegionStart(d), m_pBmp->Stride(), src.RegionStart(s), src.Stride(),
                          src.AlphaRegionStart(s), src.AlphaStride(), d.w, d.h, straight);
    } else if (!perPixel) {
      blend24::BlendConst(m_pBmp->RegionStart(d), m_pBmp->Stride(), src.RegionStart(s), src.Stride(), d.w,
                          d.h, alpha);
    }
  });
}

bool CKelo24Bitmap::SaveFileAndAlpha(std::u16string_view path, std::u16string_view alphaPath) {
  if (!SaveFile(path)) return false;
  // Unlike the 16-bit version, a missing plane and a failed write give the same log line, without
  // the platform error.
  if (!m_pBmp->Alpha() || !WriteRawFile(alphaPath, m_pBmp->Alpha(), m_pBmp->Data().nAlphaSize)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::SaveFileAndAlpha, write %s fail", GetClassName(), alphaPath);
    return false;
  }
  return true;
}

CKelo32Bitmap::CKelo32Bitmap() { SetClassName(KELO_CLASS_NAME(CKelo32Bitmap)); }

bool CKelo32Bitmap::CreateDIB(int32_t width, int32_t height) {
  // A blank 32-bit DIB with no plane; its pixels still carry their own alpha byte.
  return CreateDIB32(width, height, nullptr, nullptr, false);
}
bool CKelo32Bitmap::CreateDIB32(int32_t width, int32_t height, const void* pixels, const uint8_t* alpha,
                                bool bAdditionalAlpha) {
  // The plane stride for 32 bits, again from TqAlphaStride so it matches TqGetAlphaPlaneSize.
  return CreateDIBOfDepth(32, width, height, pixels, alpha, static_cast<int32_t>(TqAlphaStride(width, 32)), bAdditionalAlpha,
                          u"CreateDIB32");
}
bool CKelo32Bitmap::LoadFromFile(std::u16string_view path, const char16_t* pAlphaPath,
                                 bool bAdditionalAlpha) {
  return LoadFileOfDepth(32, path, pAlphaPath, bAdditionalAlpha);
}
bool CKelo32Bitmap::MakeACopy(CKeloGenericBitmap** ppCopy) { return MakeACopyInto(new CKelo32Bitmap, ppCopy); }

bool CKelo32Bitmap::SetPerPixelAlpha(bool bPerPixelAlpha, bool bAdditionalAlpha) {
  // The pixels carry their own alpha byte; only straight alpha needs a plane.
  if (bAdditionalAlpha) return CKeloGenericBitmap::SetPerPixelAlpha(true, true);
  // Without straight alpha only the flags change, and a plane that already exists is kept.
  m_bPerPixelAlpha = bPerPixelAlpha;
  m_bAdditionalAlpha = false;
  return true;
}

bool CKelo32Bitmap::AlphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp,
                               int32_t sx, int32_t sy, int32_t, int32_t, BLENDFUNCTION blend) {
  if (!CheckAlphaBlend(pSrcBmp, blend)) return false;
  if (!TQ_CHECK("CKelo32Bitmap::AlphaBlend", 32 == pSrcBmp->GetBitsPixel())) return false;
  if (!TQ_CHECK("CKelo32Bitmap::AlphaBlend", pSrcBmp->IsKindOf(u"CKelo32Bitmap"))) return false;
  CTqBmp& src = *static_cast<CKelo32Bitmap*>(pSrcBmp)->m_pBmp;
  const bool perPixel = blend.AlphaFormat == AC_SRC_ALPHA;
  // Straight blending needs both the flag and a plane; a flagged source without a plane is blended
  // through its pixels' own alpha byte.
  const bool straight = pSrcBmp->HasAdditionalAlpha() && src.Alpha();
  const int alpha = blend.SourceConstantAlpha;
  return BlendRegions(*m_pBmp, src, x, y, w, h, sx, sy, [&](const TqRegion& d, const TqRegion& s) {
    auto* dp = reinterpret_cast<uint32_t*>(m_pBmp->RegionStart(d));
    const auto* sp = reinterpret_cast<const uint32_t*>(src.RegionStart(s));
    // Strides are converted from bytes to 32-bit pixels.
    const int ds = m_pBmp->Stride() / 4, ss = src.Stride() / 4;
    // Three cases: the constant SourceConstantAlpha, the separate plane for straight colours, or
    // each pixel's own alpha byte.
    if (!perPixel) {
      blend32::BlendConst(dp, ds, sp, ss, d.w, d.h, alpha);
    } else if (straight) {
      blend32::BlendPlane(dp, ds, sp, ss, src.AlphaRegionStart(s), src.AlphaStride(), d.w, d.h);
    } else {
      blend32::BlendSrcAlpha(dp, ds, sp, ss, d.w, d.h);
    }
  });
}

bool CKelo32Bitmap::SaveFileAndAlpha(std::u16string_view path, std::u16string_view alphaPath) {
  if (!SaveFile(path)) return false;
  // Writes the plane only when one exists, so a 32-bit bitmap that uses its own alpha byte fails
  // here after its pixel file is written.
  if (!m_pBmp->Alpha() || !WriteRawFile(alphaPath, m_pBmp->Alpha(), m_pBmp->Data().nAlphaSize)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::SaveFileAndAlpha, write %s fail", GetClassName(), alphaPath);
    return false;
  }
  return true;
}

// ---- Free functions ---------------------------------------------------------------------

std::unique_ptr<CKeloGenericBitmap> KeloCreateBitmapObject(int32_t bitsPixel) {
  // Depths other than 16, 24 and 32 get null and a log line; Rotate and KeloLoadBmpFromFile rely
  // on this factory.
  switch (bitsPixel) {
    case 16: return std::make_unique<CKelo565Bitmap>();
    case 24: return std::make_unique<CKelo24Bitmap>();
    case 32: return std::make_unique<CKelo32Bitmap>();
  }
  TqWriteLog(TQ_LOG_ERROR, u"%s,bmBitsPixel is invalid, not 16/24/32", u"KeloCreateBitmapObject");
  return nullptr;
}

// Changes a trailing ".bmp", matched in any case, to ".alpha": "map.BMP" becomes "map.alpha". The
// path is left unchanged and false returned when the ending does not match or nothing comes before
// it, as in ".bmp".
bool GetAlphaPathFromBmpPath(std::u16string& path) {
  constexpr std::u16string_view kBmp = u".bmp";
  if (path.size() <= kBmp.size()) return false;
  const std::u16string_view end = std::u16string_view(path).substr(path.size() - kBmp.size());
  for (size_t i = 0; i < kBmp.size(); ++i) {
    char16_t c = end[i];
    // Only ASCII capitals are folded, which is enough to compare with ".bmp".
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kBmp[i]) return false;
  }
  path.replace(path.size() - kBmp.size(), kBmp.size(), u".alpha");
  return true;
}

std::unique_ptr<CKeloGenericBitmap> KeloLoadBmpFromFile(std::u16string_view path, bool bPerPixelAlpha,
                                                        const char16_t* pAlphaPath, bool bAdditionalAlpha) {
  // Unlike LoadFileOfDepth, the depth comes from the file, and bPerPixelAlpha asks for a plane
  // instead of the alpha path being enough on its own.
  constexpr const char16_t* kFunc = u"KeloLoadBmpFromFile";
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> file = KeloReadFile(path, &size, KeloGetPackPassword());
  if (!file) {
    TqWriteLog(TQ_LOG_ERROR, u"%s, KeloReadFile %s failed", kFunc, path);
    return nullptr;
  }
  platform::BITMAPINFO info;
  const uint8_t* pixels = nullptr;
  if (!GetBitmapInfoFromBuffer(file.get(), size, &info, &pixels)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s, %s is not a valid bitmap", kFunc, path);
    return nullptr;
  }
  const int32_t bits = info.bmiHeader.biBitCount;
  const int32_t width = info.bmiHeader.biWidth, height = info.bmiHeader.biHeight;
  if (bits != 16 && bits != 24 && bits != 32) {
    TqWriteLog(TQ_LOG_ERROR, u"%s, %s is not 16/32/24 bitmap", kFunc, path);
    return nullptr;
  }
  if (bits == 16 && TqGet16BitLayout(info) == Tq16BitLayout::kUnsupported) {
    TqWriteLog(TQ_LOG_ERROR, u"%s, the colour masks of %s are not 5-6-5 or 5-5-5", kFunc, path);
    return nullptr;
  }
  // A separate plane: 16 and 24 bits with per-pixel alpha (straight colours
  // imply it), 32 bits only with straight colours.
  const bool needPlane = bits == 32 ? bAdditionalAlpha : (bPerPixelAlpha || bAdditionalAlpha);
  // The size check comes before the plane file is read and before any DIB is made.
  if (!WithinBitmapLimit(kFunc, path, width, height, bits, needPlane)) return nullptr;
  std::unique_ptr<uint8_t[]> alpha;
  if (needPlane) {
    // A plane is required but no path was given; the message names the flag that asked for it.
    if (!pAlphaPath) {
      TqWriteLog(TQ_LOG_ERROR,
                 bits == 32 ? u"%s, bAdditionalAlpha is TRUE but pAlphaPath is NULL"
                            : u"%s, bPerPixelAlpha is TRUE but pAlphaPath is NULL",
                 kFunc);
      return nullptr;
    }
    uint32_t alphaLen = 0;
    alpha = KeloReadFile(pAlphaPath, &alphaLen, KeloGetPackPassword());
    if (!alpha) {
      TqWriteLog(TQ_LOG_ERROR, u"%s, read %s failed", kFunc, pAlphaPath);
      return nullptr;
    }
    // The length must match exactly here, while LoadFileOfDepth also accepts longer plane files.
    if (alphaLen != TqGetAlphaPlaneSize(width, height, bits)) {
      TqWriteLog(TQ_LOG_ERROR, u"%s, read %s failed, the length is not valid", kFunc, pAlphaPath);
      return nullptr;
    }
  }
  // bits is already known to be 16, 24 or 32, so the factory returns an object whose class matches
  // the cast below.
  std::unique_ptr<CKeloGenericBitmap> bitmap = KeloCreateBitmapObject(bits);
  bool ok = false;
  switch (bits) {
    case 16:
      ok = static_cast<CKelo565Bitmap*>(bitmap.get())->CreateDIB565(width, height, pixels, alpha.get(),
                                                                     bAdditionalAlpha);
      break;
    case 24:
      ok = static_cast<CKelo24Bitmap*>(bitmap.get())->CreateDIB24(width, height, pixels, alpha.get(),
                                                                   bAdditionalAlpha);
      break;
    default:
      ok = static_cast<CKelo32Bitmap*>(bitmap.get())->CreateDIB32(width, height, pixels, alpha.get(),
                                                                   bAdditionalAlpha);
      // For 32 bits without straight colours no plane was read, and bPerPixelAlpha reaches the
      // bitmap only through this call.
      if (ok && bPerPixelAlpha && !needPlane) bitmap->SetPerPixelAlpha(true, false);
  }
  if (!ok) {
    TqWriteLog(TQ_LOG_ERROR, u"%s, CreateDIB %s failed", kFunc, path);
    return nullptr;
  }
  // As in LoadFileOfDepth, the 5-5-5 widening runs on the DIB's copy, after creation.
  if (bits == 16 && TqGet16BitLayout(info) == Tq16BitLayout::k555) Widen555(*bitmap);
  return bitmap;
}
