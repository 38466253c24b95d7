/*
 * Manages the reference-counted pixel blocks behind CTqBmp and runs the pixel loops on them. A
 * CTqBmp starts on the shared empty block. Attach gives it a new block, ShareFrom adds an owner,
 * and Drop removes one, deleting the block and its DIB section when the last owner leaves. A block
 * handed out by Lock holds a count of -1 and is copied rather than shared; MakeUnique copies a
 * shared block through CopyBlock before pixels change. The colour loops decode each pixel into an
 * Rgb, transform it and pack it back, reaching rows bottom-up through Row.
 */
#include "inner/TqBmp.h"

#include <algorithm>
#include <cstring>

#include "inner/Blend24.h"
#include "inner/Blend32.h"
#include "inner/Blend565.h"
#include "inner/BmpFile.h"
#include "inner/TqGVar.h"

// ---- Shared blocks ----------------------------------------------------------------

TqBmpData::~TqBmpData() {
  if (hBitmap) platform::DeleteObject(hBitmap);
}

CInitTqBitmapData::CInitTqBitmapData() {
  // The empty block is shared by every empty bitmap and never counted.
  m_nil.nRefs = 1;
}

TqBmpData* GetBmpDataNil() { return TqGVar().GetCInitTqBitmapData().GetNil(); }

uint32_t TqGetBitmapDataLen(int32_t width, int32_t height, int32_t bitCount) {
  if (width <= 0 || height <= 0 || bitCount <= 0) return 0;
  // The product is kept in 64 bits and each row is padded to 32 bits. Example: width 3 at 24 bits
  // is 72 bits, rounded up to 96, so 12 bytes a row and 24 bytes for height 2.
  const uint64_t rowBits = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 32;
  const uint64_t len = rowBits * static_cast<uint64_t>(height) / 8;
  return len > UINT32_MAX ? 0 : static_cast<uint32_t>(len);
}

int64_t TqAlphaStride(int64_t width, int32_t bitCount) {
  switch (bitCount) {
    // Example: width 3 gives 4 at 16 bits (rounded up to even) and 4 at 24 bits (rounded up to
    // four bytes).
    case 16: return (width + 1) & ~int64_t{1};
    case 24: return (width * 8 + 31) / 32 * 4;
    default: return width;
  }
}

CTqBmp::CTqBmp() : m_pData(GetBmpDataNil()) {}

CTqBmp::~CTqBmp() { Drop(); }

void CTqBmp::Drop() {
  TqBmpData* data = m_pData;
  // The handle moves to the nil block before the old block is released, so it never points at
  // freed data.
  m_pData = GetBmpDataNil();
  // Leaving the nil block changes no count. Otherwise fetch_sub returns the count before the
  // decrement, so a result of 1 means this was the last owner.
  if (data == m_pData) return;
  // A locked block (negative count) has exactly one owner.
  if (data->nRefs.load() < 0 || data->nRefs.fetch_sub(1) == 1) delete data;
}

void CTqBmp::Release() { Drop(); }

void CTqBmp::Attach(platform::HBITMAP hBitmap, const platform::BITMAP& bm,
                    std::unique_ptr<uint8_t[]> alpha, uint32_t alphaSize, int32_t alphaStride) {
  // The old block is released first. The new block starts with a count of 1 and owns hBitmap and
  // the plane; the plane's size and stride are kept only when a plane is given.
  Drop();
  auto* data = new TqBmpData;
  data->hBitmap = hBitmap;
  data->bm = bm;
  data->pBmpBits = bm.bmBits;
  data->pAlphaBits = std::move(alpha);
  data->nAlphaSize = data->pAlphaBits ? alphaSize : 0;
  data->nAlphaStride = data->pAlphaBits ? alphaStride : 0;
  m_pData = data;
}

namespace {

// A new block with its own copy of src's pixels and plane; null on failure.
TqBmpData* CopyBlock(const TqBmpData& src) {
  void* bits = nullptr;
  platform::HBITMAP h = TqCreateEmptyDIB(src.bm.bmBitsPixel, src.bm.bmWidth, src.bm.bmHeight, &bits);
  if (!h) return nullptr;
  auto* data = new TqBmpData;
  data->hBitmap = h;
  // The new block's BITMAP comes from its own DIB. It has the source's width, height and depth, so
  // the source stride times the height covers the copy.
  platform::GetObject(h, &data->bm);
  data->pBmpBits = bits;
  std::memcpy(bits, src.pBmpBits, static_cast<size_t>(src.bm.bmWidthBytes) * src.bm.bmHeight);
  if (src.pAlphaBits) {
    data->pAlphaBits = std::make_unique<uint8_t[]>(src.nAlphaSize);
    std::memcpy(data->pAlphaBits.get(), src.pAlphaBits.get(), src.nAlphaSize);
    data->nAlphaSize = src.nAlphaSize;
    data->nAlphaStride = src.nAlphaStride;
  }
  return data;
}

}  // namespace

bool CTqBmp::ShareFrom(const CTqBmp& other) {
  if (&other == this || other.m_pData == m_pData) return true;
  TqBmpData* data = other.m_pData;
  if (data == GetBmpDataNil()) {
    Drop();
    return true;
  }
  // A locked block is copied, so its holder stays the only owner. Drop runs only after the new
  // block is secured, so a failed copy leaves this bitmap on its current block.
  if (data->nRefs.load() < 0) {
    data = CopyBlock(*data);
    if (!data) return false;
  } else {
    data->nRefs.fetch_add(1);
  }
  Drop();
  m_pData = data;
  return true;
}

bool CTqBmp::MakeUnique() {
  // A count of 1, or -1 for a locked block, means this handle is already the only owner. The nil
  // block is left as it is.
  if (!IsLoaded() || m_pData->nRefs.load() <= 1) return true;
  TqBmpData* copy = CopyBlock(*m_pData);
  if (!copy) return false;
  Drop();
  m_pData = copy;
  return true;
}

void* CTqBmp::Lock() {
  if (!IsLoaded() || !MakeUnique()) return nullptr;
  // Once the count is -1, later ShareFrom calls copy this block and Drop deletes it without
  // counting.
  m_pData->nRefs = -1;
  return m_pData->pBmpBits;
}

void CTqBmp::SetAlpha(std::unique_ptr<uint8_t[]> alpha, uint32_t alphaSize, int32_t alphaStride) {
  if (!IsLoaded()) return;
  m_pData->pAlphaBits = std::move(alpha);
  m_pData->nAlphaSize = m_pData->pAlphaBits ? alphaSize : 0;
  m_pData->nAlphaStride = m_pData->pAlphaBits ? alphaStride : 0;
}

// ---- Pixel loops ----------------------------------------------------------------

void CTqBmp::MixColor(const TqRegion& r, platform::COLORREF colour, int alpha, bool darkenBlack) {
  if (r.Empty() || !IsLoaded()) return;
  // Only pure black takes the darkening path; the top byte of colour is ignored.
  const bool black = darkenBlack && (colour & 0xFFFFFF) == 0;
  // The whole bitmap runs as one flat loop over every row, padding included.
  const bool whole = r.x == 0 && r.y == 0 && r.w == Width() && r.h == Height();
  uint8_t* start = whole ? Bits() : RegionStart(r);
  switch (BitsPixel()) {
    case 16: {
      const int stride = Stride() / 2;
      // For the whole bitmap, the row length passed is the full stride in pixels. The padding
      // pixels are then mixed too, and all rows run as one span.
      blend565::MixColor(reinterpret_cast<uint16_t*>(start), stride, whole ? stride : r.w, r.h,
                         platform::ColorTo565(colour), black, alpha);
      break;
    }
    case 32: {
      // The colour is packed with blue in the low byte to match the B, G, R order of DIB memory.
      const uint32_t pixel = platform::GetBValue(colour) | (platform::GetGValue(colour) << 8) |
                             (platform::GetRValue(colour) << 16);
      blend32::MixColor(reinterpret_cast<uint32_t*>(start), Stride() / 4, r.w, r.h, pixel, black, alpha);
      break;
    }
    case 24: {
      const uint32_t pixel = platform::GetBValue(colour) | (platform::GetGValue(colour) << 8) |
                             (platform::GetRValue(colour) << 16);
      blend24::MixColor(start, Stride(), r.w, r.h, pixel, black, alpha);
      break;
    }
  }
}

void CTqBmp::Fill(const TqRegion& r, platform::COLORREF colour) {
  if (r.Empty() || !IsLoaded()) return;
  if (BitsPixel() == 16) {
    // RegionStart is the region's lowest memory row, and the 5-6-5 loop walks upward from it by
    // the stride.
    blend565::Fill(reinterpret_cast<uint16_t*>(RegionStart(r)), Stride() / 2, r.w, r.h, platform::ColorTo565(colour));
    return;
  }
  for (int32_t y = 0; y < r.h; ++y) {
    uint8_t* row = Row(r.y + y);
    switch (BitsPixel()) {
      case 24:
        for (int32_t x = r.x; x < r.x + r.w; ++x) {
          row[3 * x] = platform::GetBValue(colour);
          row[3 * x + 1] = platform::GetGValue(colour);
          row[3 * x + 2] = platform::GetRValue(colour);
        }
        break;
      case 32: {
        const uint32_t pixel = platform::GetBValue(colour) | (platform::GetGValue(colour) << 8) |
                               (platform::GetRValue(colour) << 16);
        auto* p = reinterpret_cast<uint32_t*>(row) + r.x;
        for (int32_t x = 0; x < r.w; ++x) p[x] = (p[x] & 0xFF000000u) | pixel;  // X byte kept
        break;
      }
    }
  }
}

namespace {

struct Rgb {
  int32_t r, g, b;
};

// Grey of the HSL lightness, (max + min) / 2.
int32_t Lightness(const Rgb& c) {
  // Example: (200, 100, 50) gives (200 + 50) / 2 = 125.
  return (std::max({c.r, c.g, c.b}) + std::min({c.r, c.g, c.b})) / 2;
}

// 16.16 reciprocals of channel differences 1..255, and 2^32 / 60.
struct HueTables {
  uint32_t recip[256];
  HueTables() {
    recip[0] = 0;
    // recip[d] is 65536 / d rounded, so 60 * diff * recip[delta] is the hue within its sector in
    // 16.16 degrees. For example, recip[255] is 257.
    for (uint32_t d = 1; d < 256; ++d) recip[d] = (65536u + d / 2) / d;
  }
};
const HueTables& Tables() {
  static const HueTables t;
  return t;
}
constexpr uint64_t kInv60 = 71582788;  // 2^32 / 60

// Turns the hue by offset degrees, keeping the largest and smallest channel
// (so saturation and lightness) and placing the third one in proportion to the
// hue's position in its 60-degree sector. Grey stays grey.
Rgb ShiftHue(const Rgb& c, int offset) {
  const int32_t mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  const int32_t delta = mx - mn;
  if (delta == 0) return c;
  const int64_t rcp = Tables().recip[delta];
  // Hue in 16.16 degrees by the six-sector rule: red 0, green 120, blue 240.
  int64_t hue;
  if (mx == c.r) hue = 60 * (c.g - c.b) * rcp;
  else if (mx == c.g) hue = (120 << 16) + 60 * (c.b - c.r) * rcp;
  else hue = (240 << 16) + 60 * (c.r - c.g) * rcp;
  constexpr int64_t kFull = int64_t{360} << 16;
  // This wraps the hue into [0, 360) degrees, still in 16.16, for negative offsets and large ones
  // alike.
  hue = ((hue + (int64_t{offset} << 16)) % kFull + kFull) % kFull;

  const int32_t sector = static_cast<int32_t>(hue >> 16) / 60;
  const uint64_t within = static_cast<uint64_t>(hue - (int64_t{sector} * 60 << 16));
  // frac is the position inside the sector as a 16-bit fraction. up rises with it and down falls
  // with it, each scaled to delta and rounded. Example: (255, 128, 0) has a hue of about 30.1
  // degrees and frac 32896; with no offset, up is 128, giving back (255, 128, 0).
  const int64_t frac = static_cast<int64_t>((within * kInv60) >> 32);  // 0..65535
  const int32_t up = mn + static_cast<int32_t>((delta * frac + 32768) >> 16);
  const int32_t down = mn + static_cast<int32_t>((delta * (65536 - frac) + 32768) >> 16);
  // Example: red (255, 0, 0) with offset 120 lands at 120 degrees, which is sector 2 with frac 0,
  // and becomes (0, 255, 0).
  switch (sector) {
    case 0: return {mx, up, mn};
    case 1: return {down, mx, mn};
    case 2: return {mn, mx, up};
    case 3: return {mn, down, mx};
    case 4: return {up, mn, mx};
    default: return {mx, mn, down};
  }
}

// Applies f to every pixel as 6-bit (565) or 8-bit channels.
template <class F>
void ForEachPixel(CTqBmp& bmp, F f) {
  for (int32_t y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.Row(y);
    for (int32_t x = 0; x < bmp.Width(); ++x) {
      if (bmp.BitsPixel() == 16) {
        auto* p = reinterpret_cast<uint16_t*>(row) + x;
        // Red and blue are doubled so all three 565 channels share a 0..63 scale, letting
        // Lightness and ShiftHue compare like with like. Red and blue are halved again when
        // packed.
        const Rgb in{(*p >> 11) * 2, (*p >> 5) & 63, (*p & 31) * 2};
        const Rgb out = f(in);
        *p = blend565::Pack(static_cast<uint32_t>(out.r) / 2, static_cast<uint32_t>(out.g),
                            static_cast<uint32_t>(out.b) / 2);
      } else {
        // 24- and 32-bit pixels are stored B, G, R, and the fourth byte of a 32-bit pixel is left
        // alone.
        uint8_t* p = row + x * (bmp.BitsPixel() / 8);
        const Rgb out = f(Rgb{p[2], p[1], p[0]});
        p[2] = static_cast<uint8_t>(out.r);
        p[1] = static_cast<uint8_t>(out.g);
        p[0] = static_cast<uint8_t>(out.b);
      }
    }
  }
}

}  // namespace

void CTqBmp::SetGray() {
  if (!IsLoaded()) return;
  ForEachPixel(*this, [](const Rgb& c) {
    const int32_t g = Lightness(c);
    return Rgb{g, g, g};
  });
}

void CTqBmp::SetHSLOffsetHue(int offset) {
  if (!IsLoaded() || offset == 0) return;
  ForEachPixel(*this, [offset](const Rgb& c) { return ShiftHue(c, offset); });
}

bool CTqBmp::Rotate(int angle, CTqBmp& out) const {
  if (!IsLoaded() || angle < 1 || angle > 3) return false;
  const int32_t w = Width(), h = Height(), bpp = BitsPixel();
  // Quarter turns swap width and height; the half turn keeps them.
  const int32_t nw = angle == 2 ? w : h, nh = angle == 2 ? h : w;
  void* bits = nullptr;
  platform::HBITMAP hNew = TqCreateEmptyDIB(bpp, nw, nh, &bits);
  if (!hNew) return false;
  platform::BITMAP bm;
  platform::GetObject(hNew, &bm);
  std::unique_ptr<uint8_t[]> alpha;
  // A DIB's sides are at most 16384, so its plane fits in 32 bits.
  const auto alphaStride = static_cast<int32_t>(Alpha() ? TqAlphaStride(nw, bpp) : 0);
  const auto alphaSize = static_cast<uint32_t>(static_cast<uint64_t>(alphaStride) * static_cast<uint64_t>(nh));
  if (Alpha()) alpha = std::make_unique<uint8_t[]>(alphaSize);
  // out releases its previous block and takes the new DIB and a zeroed plane before the loop
  // writes into them.
  out.Attach(hNew, bm, std::move(alpha), alphaSize, alphaStride);

  const int32_t bytes = bpp / 8;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* srcRow = Row(y);
    const uint8_t* srcAlpha = Alpha() ? AlphaRow(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      int32_t nx, ny;
      switch (angle) {
        // Example: for a 3x2 image turned 90 degrees, source (0, 0) goes to (1, 0) of the 2x3
        // result, which is its top-right corner.
        case 1: nx = h - 1 - y; ny = x; break;          // 90 degrees clockwise
        case 2: nx = w - 1 - x; ny = h - 1 - y; break;  // 180
        default: nx = y; ny = w - 1 - x; break;         // 270
      }
      std::memcpy(out.Row(ny) + nx * bytes, srcRow + x * bytes, static_cast<size_t>(bytes));
      // The alpha plane has one byte per pixel at every depth, so nx indexes it directly.
      if (srcAlpha) out.AlphaRow(ny)[nx] = srcAlpha[x];
    }
  }
  return true;
}
