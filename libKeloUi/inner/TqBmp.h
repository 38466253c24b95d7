#pragma once
// Shared pixel data of the bitmap classes and the per-object handle on it.
//
// One TqBmpData block per pixel buffer (a DIB section plus an optional alpha
// plane), reference counted like a copy-on-write string: copies of a bitmap
// share the block and every pixel change first makes it unique. The empty
// state is the shared block GetBmpDataNil(), which is never counted or freed.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/draw/gdi.h"

struct TqBmpData {
  // Owners of the block; a negative count marks a block that may not be shared
  // (a copy is made instead), set once its pixels were handed out by Lock.
  std::atomic<int32_t> nRefs{1};
  platform::HBITMAP hBitmap = nullptr;
  void* pBmpBits = nullptr;
  platform::BITMAP bm{};  // type, size, stride, planes, depth, bits
  std::unique_ptr<uint8_t[]> pAlphaBits;  // null without a plane
  uint32_t nAlphaSize = 0;                // bytes of the plane
  int32_t nAlphaStride = 0;               // bytes per plane row

  ~TqBmpData();
};

// The shared empty block, held by the engine's singleton holder.
class CInitTqBitmapData {
 public:
  CInitTqBitmapData();
  TqBmpData* GetNil() { return &m_nil; }

 private:
  TqBmpData m_nil;
};
TqBmpData* GetBmpDataNil();

// Bytes of pixel data of a bottom-up DIB: rows of width x bitCount bits
// rounded up to 32 bits. 0 for sizes that do not fit in 32 bits.
uint32_t TqGetBitmapDataLen(int32_t width, int32_t height, int32_t bitCount);

// Alpha-plane row length in bytes for a depth: the width rounded up to even
// (16 bits), to a multiple of 4 (24 bits); 32-bit bitmaps keep a separate plane
// only for straight alpha, of exactly width bytes a row. In 64 bits, for any
// 32-bit width.
int64_t TqAlphaStride(int64_t width, int32_t bitCount);

// A rectangle in image coordinates (top row first), already clipped.
struct TqRegion {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
};

// One bitmap object's reference to a shared block.
class CTqBmp {
 public:
  CTqBmp();  // empty
  ~CTqBmp();
  CTqBmp(const CTqBmp&) = delete;
  CTqBmp& operator=(const CTqBmp&) = delete;

  // Shares other's block (or copies it when it may not be shared).
  bool ShareFrom(const CTqBmp& other);
  // Takes a fresh block: a DIB section and its bits; the plane is optional.
  void Attach(platform::HBITMAP hBitmap, const platform::BITMAP& bm,
              std::unique_ptr<uint8_t[]> alpha, uint32_t alphaSize, int32_t alphaStride);
  // Back to the empty block.
  void Release();
  // Copies the block when it is shared, so that its pixels may change. False
  // only when the copy cannot be made.
  bool MakeUnique();
  // MakeUnique, and then the block is never shared again.
  void* Lock();
  // Replaces (or with null removes) the alpha plane of a unique block.
  void SetAlpha(std::unique_ptr<uint8_t[]> alpha, uint32_t alphaSize, int32_t alphaStride);

  bool IsLoaded() const { return m_pData != GetBmpDataNil(); }
  const TqBmpData& Data() const { return *m_pData; }
  int32_t Width() const { return m_pData->bm.bmWidth; }
  int32_t Height() const { return m_pData->bm.bmHeight; }
  int32_t Stride() const { return m_pData->bm.bmWidthBytes; }
  int32_t BitsPixel() const { return m_pData->bm.bmBitsPixel; }
  uint8_t* Bits() const { return static_cast<uint8_t*>(m_pData->pBmpBits); }
  uint8_t* Alpha() const { return m_pData->pAlphaBits.get(); }
  int32_t AlphaStride() const { return m_pData->nAlphaStride; }
  int32_t RefCount() const { return m_pData->nRefs.load(); }

  // Start of memory row for image row y (bottom-up storage).
  uint8_t* Row(int32_t y) const { return Bits() + static_cast<ptrdiff_t>(Height() - 1 - y) * Stride(); }
  uint8_t* AlphaRow(int32_t y) const {
    return Alpha() + static_cast<ptrdiff_t>(Height() - 1 - y) * AlphaStride();
  }
  // The lowest memory row of an image region: the loops walk memory upwards.
  uint8_t* RegionStart(const TqRegion& r) const {
    return Row(r.y + r.h - 1) + static_cast<ptrdiff_t>(r.x) * (BitsPixel() / 8);
  }
  uint8_t* AlphaRegionStart(const TqRegion& r) const { return AlphaRow(r.y + r.h - 1) + r.x; }

  // Pixel loops over a clipped region of a unique block. MixColor mixes black
  // by the darkening forms unless darkenBlack is false: then every colour
  // blends as a constant-alpha source of that colour would.
  void MixColor(const TqRegion& r, platform::COLORREF colour, int alpha, bool darkenBlack = true);
  void Fill(const TqRegion& r, platform::COLORREF colour);
  void SetGray();
  void SetHSLOffsetHue(int offset);
  // The block rotated by 90 (1), 180 (2) or 270 (3) degrees clockwise into a
  // new block of this depth (the plane too). False when it cannot be made.
  bool Rotate(int angle, CTqBmp& out) const;

 private:
  void Drop();
  TqBmpData* m_pData;
};
