#include "KeloWndAnimate.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <span>

#include "KeloBitmap.h"
#include "KeloFile.h"
#include "KeloInit.h"
#include "KeloXmlDoc.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"

KELO_DYNAMIC_BEGIN(CKeloWndAnimate, CKeloObject)
KELO_DYNAMIC_END(CKeloWndAnimate)
KELO_DYNCREATE_BEGIN(CKeloSliderAni, CKeloWndAnimate)
KELO_DYNCREATE_END(CKeloSliderAni)
KELO_DYNCREATE_BEGIN(CKeloBarnAni, CKeloWndAnimate)
KELO_DYNCREATE_END(CKeloBarnAni)
KELO_DYNCREATE_BEGIN(CKeloComeAni, CKeloWndAnimate)
KELO_DYNCREATE_END(CKeloComeAni)
KELO_DYNCREATE_BEGIN(CKeloGoAni, CKeloWndAnimate)
KELO_DYNCREATE_END(CKeloGoAni)
KELO_DYNCREATE_BEGIN(CKeloBlendAni, CKeloWndAnimate)
KELO_DYNCREATE_END(CKeloBlendAni)
KELO_DYNCREATE_BEGIN(CKeloRandomAni, CKeloWndAnimate)
KELO_DYNCREATE_END(CKeloRandomAni)
KELO_DYNCREATE_BEGIN(CKeloCubeAni, CKeloWndAnimate)
KELO_DYNCREATE_END(CKeloCubeAni)

namespace {

// ---- Raw pixel access ---------------------------------------------------------------
// The animations move whole rows and columns between bitmaps of one size and
// depth; they work on the DIB rows directly. Coordinates are image coordinates
// (row 0 at the top); the DIBs are bottom-up.

struct Pixels {
  uint8_t* bits = nullptr;
  int32_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;

  uint8_t* At(int32_t x, int32_t y) const {
    return bits + static_cast<ptrdiff_t>(height - 1 - y) * stride + static_cast<ptrdiff_t>(x) * bytesPerPixel;
  }
};

// Read access to a source.
bool GetPixels(const CKeloGenericBitmap* pBitmap, Pixels& px) {
  if (pBitmap == nullptr || !pBitmap->IsLoaded()) return false;
  const platform::BITMAP& bm = pBitmap->GetBitMapInfo();
  if (bm.bmBits == nullptr) return false;
  px.bits = static_cast<uint8_t*>(bm.bmBits);
  px.stride = bm.bmWidthBytes;
  px.width = bm.bmWidth;
  px.height = bm.bmHeight;
  px.bytesPerPixel = bm.bmBitsPixel / 8;
  return px.bytesPerPixel >= 2;
}

// Write access to the mixed bitmap: its pixels stop being shared first.
bool GetPixels(CKeloGenericBitmap* pBitmap, Pixels& px) {
  if (pBitmap == nullptr || pBitmap->Lock() == nullptr) return false;
  return GetPixels(static_cast<const CKeloGenericBitmap*>(pBitmap), px);
}

// All three through the write access above: the pictures handed in are locked
// as well as the mixed bitmap.
bool GetPixels(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo, Pixels& m,
               Pixels& f, Pixels& t) {
  return GetPixels(pMixed, m) && GetPixels(pFrom, f) && GetPixels(pTo, t);
}

// Copies a w x h block; every coordinate is inside both bitmaps (callers clip).
void Copy(const Pixels& dst, int32_t dx, int32_t dy, const Pixels& src, int32_t sx, int32_t sy, int32_t w,
          int32_t h) {
  if (w <= 0 || h <= 0) return;
  const size_t bytes = static_cast<size_t>(w) * dst.bytesPerPixel;
  for (int32_t y = 0; y < h; ++y) std::memmove(dst.At(dx, dy + y), src.At(sx, sy + y), bytes);
}

// Rectangles of one size.
void CopyRect(const Pixels& dst, const KeloRect& to, const Pixels& src, const KeloRect& from) {
  Copy(dst, to.left, to.top, src, from.left, from.top, to.Width(), to.Height());
}

// Same position in both bitmaps.
void CopyInPlace(const Pixels& dst, const Pixels& src, const KeloRect& rc) { CopyRect(dst, rc, src, rc); }

// ---- Moves ----------------------------------------------------------------------------
// A moving animation moves each part of its rectangle in one of the four basic
// directions: the whole rectangle for up, down, left and right; for the
// two-sided directions its halves, the first W / 2 (or H / 2) wide and the
// second the rest.

struct MovePart {
  KeloRect rc;
  uint32_t direction;  // up, down, left or right
};

bool IsVertical(uint32_t nDirection) { return nDirection == KELO_ANI_UP || nDirection == KELO_ANI_DOWN; }

int32_t Extent(const MovePart& part) { return IsVertical(part.direction) ? part.rc.Height() : part.rc.Width(); }

// The n pixels wide strip of the part at the edge it moves toward.
KeloRect Leading(const KeloRect& rc, uint32_t nDirection, int32_t n) {
  switch (nDirection) {
    case KELO_ANI_UP: return {rc.left, rc.top, rc.right, rc.top + n};
    case KELO_ANI_DOWN: return {rc.left, rc.bottom - n, rc.right, rc.bottom};
    case KELO_ANI_LEFT: return {rc.left, rc.top, rc.left + n, rc.bottom};
    default: return {rc.right - n, rc.top, rc.right, rc.bottom};
  }
}

// The strip at the edge it moves away from.
KeloRect Trailing(const KeloRect& rc, uint32_t nDirection, int32_t n) {
  static constexpr uint32_t kOpposite[] = {0, KELO_ANI_DOWN, KELO_ANI_UP, KELO_ANI_RIGHT, KELO_ANI_LEFT};
  return Leading(rc, kOpposite[nDirection], n);
}

// One frame of a move: the pixels, the parts and the displacement d, frame
// k's over the first part's extent and the same for both parts.
struct MoveStep {
  Pixels mixed, from, to;
  MovePart parts[2];
  size_t count = 0;
  int32_t d = 0;

  std::span<const MovePart> Parts() const { return {parts, count}; }
};

// False when a bitmap's pixels are not to be had.
bool BeginMove(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo, const KeloRect& rc,
               uint32_t nDirection, int32_t k, int32_t nFrameCount, MoveStep& s) {
  if (!GetPixels(pMixed, pFrom, pTo, s.mixed, s.from, s.to)) return false;
  const int32_t halfW = rc.Width() / 2, halfH = rc.Height() / 2;
  const KeloRect left{rc.left, rc.top, rc.left + halfW, rc.bottom};
  const KeloRect right{rc.left + halfW, rc.top, rc.right, rc.bottom};
  const KeloRect top{rc.left, rc.top, rc.right, rc.top + halfH};
  const KeloRect bottom{rc.left, rc.top + halfH, rc.right, rc.bottom};
  auto halves = [&s](MovePart first, MovePart second) {
    s.parts[0] = first;
    s.parts[1] = second;
    s.count = 2;
  };
  switch (nDirection) {
    case KELO_ANI_UP:
    case KELO_ANI_DOWN:
    case KELO_ANI_LEFT:
    case KELO_ANI_RIGHT:
      s.parts[0] = {rc, nDirection};
      s.count = 1;
      break;
    case KELO_ANI_LR_MID: halves({left, KELO_ANI_RIGHT}, {right, KELO_ANI_LEFT}); break;
    case KELO_ANI_MID_LR: halves({left, KELO_ANI_LEFT}, {right, KELO_ANI_RIGHT}); break;
    case KELO_ANI_UD_MID: halves({top, KELO_ANI_DOWN}, {bottom, KELO_ANI_UP}); break;
    case KELO_ANI_MID_UD: halves({top, KELO_ANI_UP}, {bottom, KELO_ANI_DOWN}); break;
    default: return true;  // nothing moves
  }
  s.d = CalcAnidisplacement(k, nFrameCount, Extent(s.parts[0]));
  return true;
}

// The old picture moved d along: its leading d pixels are gone.
void SlideOut(const MoveStep& s, const MovePart& p) {
  const int32_t keep = Extent(p) - s.d;
  CopyRect(s.mixed, Leading(p.rc, p.direction, keep), s.from, Trailing(p.rc, p.direction, keep));
}

// The new picture's leading d pixels come in at the trailing edge.
void SlideIn(const MoveStep& s, const MovePart& p) {
  CopyRect(s.mixed, Trailing(p.rc, p.direction, s.d), s.to, Leading(p.rc, p.direction, s.d));
}

// The new picture in place, d pixels of it from the trailing edge.
void Uncover(const MoveStep& s, const MovePart& p) {
  CopyInPlace(s.mixed, s.to, Trailing(p.rc, p.direction, s.d));
}

// Pixel <-> colour, for the cube's shading.
COLORREF ReadColor(const uint8_t* p, int32_t bytes) {
  if (bytes == 2) return platform::ColorFrom565(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  return platform::RGB(p[2], p[1], p[0]);
}

void WriteColor(uint8_t* p, int32_t bytes, COLORREF c) {
  if (bytes == 2) {
    const uint16_t v = platform::ColorTo565(c);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return;
  }
  p[0] = platform::GetBValue(c);
  p[1] = platform::GetGValue(c);
  p[2] = platform::GetRValue(c);
}

COLORREF Mix(COLORREF face, COLORREF colour, uint32_t v) {
  auto ch = [&](uint8_t a, uint8_t b) { return static_cast<uint8_t>((a * (255 - v) + b * v + 127) / 255); };
  return platform::RGB(ch(platform::GetRValue(face), platform::GetRValue(colour)),
                       ch(platform::GetGValue(face), platform::GetGValue(colour)),
                       ch(platform::GetBValue(face), platform::GetBValue(colour)));
}

// The mask and shading files have one byte per pixel, laid out like a bitmap's
// alpha plane: bottom-up rows, of even width for 16-bit bitmaps.
int32_t MaskStride(const CKeloGenericBitmap* pBitmap) {
  const int32_t w = pBitmap->GetWidth();
  return pBitmap->GetBitsPixel() == 16 ? (w + 1) & ~1 : w;
}

bool ReadFrameFile(const std::u16string& base, int32_t nFrame, const CKeloGenericBitmap* pBitmap,
                   const char16_t* pClass, std::vector<uint8_t>& out) {
  const std::u16string path = base + TqFormatString(u"_%02d", nFrame);
  const size_t expected =
      static_cast<size_t>(MaskStride(pBitmap)) * static_cast<size_t>(pBitmap->GetHeight());
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data = KeloReadFile(path, &size, KeloGetPackPassword());
  if (!data || size != expected) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::Play, read file %s failed, or the file size is not valid", pClass, path);
    return false;
  }
  out.assign(data.get(), data.get() + size);
  return true;
}

uint8_t MaskAt(const std::vector<uint8_t>& mask, int32_t stride, int32_t height, int32_t x, int32_t y) {
  return mask[static_cast<size_t>(height - 1 - y) * stride + x];
}

// Reads a decimal attribute the way the long conversion does; false when it
// holds no number at all.
bool ParseLong(const char16_t* p, long& out) {
  while (*p == u' ' || *p == u'\t') ++p;
  bool neg = false;
  if (*p == u'-' || *p == u'+') neg = *p++ == u'-';
  if (*p < u'0' || *p > u'9') return false;
  long long n = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) n = std::min<long long>(n * 10 + (*p - u'0'), 0x7FFFFFFF);
  out = static_cast<long>(neg ? -n : n);
  return true;
}

std::mt19937& Random() {
  static std::mt19937 engine(platform::GetTickCount());
  return engine;
}

uint32_t PickRandom(const std::vector<uint32_t>& from) {
  std::uniform_int_distribution<size_t> pick(0, from.size() - 1);
  return from[pick(Random())];
}

const std::vector<uint32_t>& AllDirections() {
  static const std::vector<uint32_t> v = {1, 2, 3, 4, 5, 6, 7, 8};
  return v;
}
const std::vector<uint32_t>& FourDirections() {
  static const std::vector<uint32_t> v = {1, 2, 3, 4};
  return v;
}

}  // namespace

uint32_t KeloAniDirectionFromText(const char16_t* pText) {
  static constexpr std::u16string_view kNames[] = {u"up",     u"down",   u"left",   u"right",
                                                   u"lr-mid", u"mid-lr", u"ud-mid", u"mid-ud"};
  if (pText == nullptr) return 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (platform::EqualNoCase(kNames[i], pText)) return i + 1;
  return 0;
}

namespace {

// floor(a * b / c) and whether it left a remainder, exact over the whole
// 128-bit product with 64-bit integers alone (32-bit boards have no 128-bit
// type); the quotient must fit 64 bits.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c, bool* remainder) {
  const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  const uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFu);
  uint64_t q = 0, r = 0;
  for (int i = 127; i >= 0; --i) {
    const bool carry = r >> 63;
    r = (r << 1) | ((i >= 64 ? hi >> (i - 64) : lo >> i) & 1u);
    q <<= 1;
    if (carry || r >= c) {
      r -= c;
      q |= 1;
    }
  }
  *remainder = r != 0;
  return q;
}

}  // namespace

int32_t CalcAnidisplacement(int32_t nFrame, int32_t nFrameCount, int32_t nTotal) {
  if (nFrameCount < 1 || nTotal < 1 || nFrame < 0) return 0;
  const int64_t n = static_cast<int64_t>(nFrame) + 1;
  if (n >= nFrameCount) return nTotal;
  const int64_t h = std::max<int64_t>(nFrameCount / 2, 1);
  // a = S / h^2; exact rational arithmetic so that whole results stay whole.
  const uint64_t den = 2 * static_cast<uint64_t>(h) * static_cast<uint64_t>(h);
  bool rest = false;
  int64_t d;
  if (n <= h) {
    d = static_cast<int64_t>(MulDiv(static_cast<uint64_t>(nTotal), static_cast<uint64_t>(n * n), den, &rest));
  } else {
    const int64_t m = nFrameCount - n;
    const uint64_t q = MulDiv(static_cast<uint64_t>(nTotal), static_cast<uint64_t>(m * m), den, &rest);
    d = nTotal - static_cast<int64_t>(q + (rest ? 1 : 0));  // truncating S - y
  }
  d = std::min<int64_t>(d, nTotal);
  return d < 1 ? 0 : static_cast<int32_t>(d);
}

// ---- CKeloWndAnimate -----------------------------------------------------------------

CKeloWndAnimate::CKeloWndAnimate() { SetClassName(KELO_CLASS_NAME(CKeloWndAnimate)); }
CKeloWndAnimate::~CKeloWndAnimate() = default;

bool CKeloWndAnimate::Init(const CKeloXmlElem* pElem) {
  if (!TQ_CHECK("CKeloWndAnimate::Init", pElem != nullptr)) return false;
  if (const char16_t* count = pElem->GetAttrValue(u"frame-count")) {
    long n;
    if (!ParseLong(count, n) || n < 1) {
      TqWriteLog(TQ_LOG_ERROR, u"CKeloWndAnimate::Init, the frame-count %s is not valid, it must be 1 or more", count);
      return false;
    }
    m_nFrameCount = static_cast<int32_t>(n);
  }
  if (const char16_t* rect = pElem->GetAttrValue(u"rect")) {
    KeloRect rc;
    if (!ConvertRectStrToRect(rect, rc)) {
      TqWriteLog(TQ_LOG_ERROR, u"CKeloWndAnimate::Init, Convert %s to RECT failed", rect);
      return false;
    }
    m_rcAnimate = rc;
  }
  return true;
}

void CKeloWndAnimate::InitDefault() {
  m_nFrameCount = kDefaultFrameCount;
  m_rcAnimate = kKeloLargeRect;
  m_nFrameLength = kDefaultFrameLength;
}

void CKeloWndAnimate::SetFrameLength(uint32_t nMs) {
  if (TQ_CHECK("CKeloWndAnimate::SetFrameLength", nMs > 0)) m_nFrameLength = nMs;
}

void CKeloWndAnimate::SetFrameCount(int32_t n) {
  if (TQ_CHECK("CKeloWndAnimate::SetFrameCount", n >= 1)) m_nFrameCount = n;
}

bool CKeloWndAnimate::InitCommon(const CKeloXmlElem* pElem, const char16_t* pClass, bool bDirection) {
  if (!CKeloWndAnimate::Init(pElem)) {
    TqWriteLog(TQ_LOG_ERROR, u"In %s::Init, CKeloWndAnimate::Init return FALSE", pClass);
    return false;
  }
  if (const char16_t* len = pElem->GetAttrValue(u"frame-length")) {
    long n;
    if (!ParseLong(len, n) || n < 1) {
      TqWriteLog(TQ_LOG_ERROR, u"%s::Init, the frame-length %s is not valid", pClass, len);
      return false;
    }
    m_nFrameLength = static_cast<uint32_t>(n);
  }
  if (bDirection) {
    if (const char16_t* dir = pElem->GetAttrValue(u"direction")) {
      const uint32_t code = KeloAniDirectionFromText(dir);
      if (code == 0 || !IsDirectionValid(code)) {
        TqWriteLog(TQ_LOG_ERROR, u"%s::Init, the direction %s is not valid", pClass, dir);
        return false;
      }
      m_nDirection = code;
    }
  }
  return true;
}

bool CKeloWndAnimate::CheckParameter(const CKeloGenericBitmap* pMixed, const CKeloGenericBitmap* pFrom,
                                     const CKeloGenericBitmap* pTo) const {
  if (pMixed == nullptr || pFrom == nullptr || pTo == nullptr || !pMixed->IsLoaded() || !pFrom->IsLoaded() ||
      !pTo->IsLoaded()) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloWndAnimate::CheckParameter, a bitmap is NULL or not loaded");
    return false;
  }
  if (pMixed->GetWidth() != pFrom->GetWidth() || pMixed->GetHeight() != pFrom->GetHeight()) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloWndAnimate::CheckParameter, the size of pMixedBitmap is not equal pFromBitmap");
    return false;
  }
  if (pFrom->GetWidth() != pTo->GetWidth() || pFrom->GetHeight() != pTo->GetHeight()) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloWndAnimate::CheckParameter, the size of pFromBitmap is not equal pToBitmap");
    return false;
  }
  // The pixel loops move raw rows between the three bitmaps.
  if (pMixed->GetBitsPixel() != pFrom->GetBitsPixel() || pFrom->GetBitsPixel() != pTo->GetBitsPixel()) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloWndAnimate::CheckParameter, the bitmaps' BitsPixel are not equal");
    return false;
  }
  KeloRect rc;
  if (!GetPlayRect(pFrom, rc)) {
    TqWriteLog(
        3, u"In CKeloWndAnimate::CheckParameter, there is no IntersectRect in m_rcAnimate and rcWndBitmap");
    return false;
  }
  if (GetFrameCount() < 1) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloWndAnimate::CheckParameter, GetFrameCount() must equal or more than 1");
    return false;
  }
  return true;
}

bool CKeloWndAnimate::ReStart(const CKeloGenericBitmap* pMixed, const CKeloGenericBitmap* pFrom,
                              const CKeloGenericBitmap* pTo) {
  if (!CheckParameter(pMixed, pFrom, pTo)) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloWndAnimate::ReStart, CheckParameter failed");
    return false;
  }
  return true;
}

bool CKeloWndAnimate::BeginPlay(const char* pPlay, const CKeloGenericBitmap* pMixed,
                                const CKeloGenericBitmap* pFrom, const CKeloGenericBitmap* pTo, int32_t nCurFrame,
                                KeloRect& rc) const {
  if (!TQ_CHECK(pPlay, nCurFrame < GetFrameCount()) || !TQ_CHECK(pPlay, nCurFrame >= 0)) return false;
  if (!CheckParameter(pMixed, pFrom, pTo)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s failed, CheckParameter return FALSE", pPlay);
    return false;
  }
  if (!GetPlayRect(pMixed, rc)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s failed, no valid rect", pPlay);
    return false;
  }
  return true;
}

bool CKeloWndAnimate::GetPlayRect(const CKeloGenericBitmap* pBitmap, KeloRect& rc) const {
  rc.left = std::max(m_rcAnimate.left, 0);
  rc.top = std::max(m_rcAnimate.top, 0);
  rc.right = std::min(m_rcAnimate.right, pBitmap->GetWidth());
  rc.bottom = std::min(m_rcAnimate.bottom, pBitmap->GetHeight());
  return rc.left < rc.right && rc.top < rc.bottom;
}

// ---- Moving animations ----------------------------------------------------------------

bool CKeloMoveAni::IsDirectionValid(uint32_t nDirection) const {
  const std::vector<uint32_t>& v = Directions();
  return std::find(v.begin(), v.end(), nDirection) != v.end();
}

void CKeloMoveAni::InitDefault() {
  CKeloWndAnimate::InitDefault();
  m_nDirection = PickRandom(Directions());
}

bool CKeloMoveAni::Play(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                        int32_t nCurFrame, uint32_t* pnFrameLength) {
  // Every moving class reports these steps under the slider's name.
  KeloRect rc;
  if (!BeginPlay("CKeloSliderAni::Play", pMixed, pFrom, pTo, nCurFrame, rc)) return false;
  if (!IsDirectionValid(m_nDirection)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::Play failed , direction %u is not valid", PlayClassName(), m_nDirection);
    return false;
  }
  if (nCurFrame + 1 == GetFrameCount()) {
    Pixels mixed, to;
    if (!GetPixels(pMixed, mixed) || !GetPixels(pTo, to)) return false;
    CopyInPlace(mixed, to, rc);
  } else {
    MoveFrame(pMixed, pFrom, pTo, rc, nCurFrame);
  }
  if (pnFrameLength != nullptr) *pnFrameLength = m_nFrameLength;
  return true;
}

// ---- Slider -----------------------------------------------------------------------------

CKeloSliderAni::CKeloSliderAni() { SetClassName(KELO_CLASS_NAME(CKeloSliderAni)); }

bool CKeloSliderAni::Init(const CKeloXmlElem* pElem) { return InitCommon(pElem, u"CKeloSliderAni", true); }

const std::vector<uint32_t>& CKeloSliderAni::Directions() const { return FourDirections(); }

void CKeloSliderAni::MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                               const KeloRect& rc, int32_t k) {
  MoveStep s;
  if (!BeginMove(pMixed, pFrom, pTo, rc, m_nDirection, k, GetFrameCount(), s)) return;
  for (const MovePart& p : s.Parts()) {
    SlideOut(s, p);
    SlideIn(s, p);
  }
}

// ---- Barn ----------------------------------------------------------------------------------

CKeloBarnAni::CKeloBarnAni() { SetClassName(KELO_CLASS_NAME(CKeloBarnAni)); }

bool CKeloBarnAni::Init(const CKeloXmlElem* pElem) { return InitCommon(pElem, u"CKeloBarnAni", true); }

const std::vector<uint32_t>& CKeloBarnAni::Directions() const { return AllDirections(); }

void CKeloBarnAni::MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                             const KeloRect& rc, int32_t k) {
  MoveStep s;
  if (!BeginMove(pMixed, pFrom, pTo, rc, m_nDirection, k, GetFrameCount(), s)) return;
  // Everything stays in place: the old picture first, then the uncovered parts.
  CopyInPlace(s.mixed, s.from, rc);
  for (const MovePart& p : s.Parts()) Uncover(s, p);
}

// ---- Come ------------------------------------------------------------------------------------

CKeloComeAni::CKeloComeAni() { SetClassName(KELO_CLASS_NAME(CKeloComeAni)); }

bool CKeloComeAni::Init(const CKeloXmlElem* pElem) { return InitCommon(pElem, u"CKeloComeAni", true); }

const std::vector<uint32_t>& CKeloComeAni::Directions() const {
  static const std::vector<uint32_t> v = {1, 2, 3, 4, 5, 7};
  return v;
}

void CKeloComeAni::MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                             const KeloRect& rc, int32_t k) {
  MoveStep s;
  if (!BeginMove(pMixed, pFrom, pTo, rc, m_nDirection, k, GetFrameCount(), s)) return;
  // The old picture stays in place; the new one moves over it.
  CopyInPlace(s.mixed, s.from, rc);
  for (const MovePart& p : s.Parts()) SlideIn(s, p);
}

// ---- Go ----------------------------------------------------------------------------------------

CKeloGoAni::CKeloGoAni() { SetClassName(KELO_CLASS_NAME(CKeloGoAni)); }

bool CKeloGoAni::Init(const CKeloXmlElem* pElem) { return InitCommon(pElem, u"CKeloGoAni", true); }

const std::vector<uint32_t>& CKeloGoAni::Directions() const {
  static const std::vector<uint32_t> v = {1, 2, 3, 4, 6, 8};
  return v;
}

void CKeloGoAni::MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                           const KeloRect& rc, int32_t k) {
  MoveStep s;
  if (!BeginMove(pMixed, pFrom, pTo, rc, m_nDirection, k, GetFrameCount(), s)) return;
  // The new picture lies underneath in place; the old one moves over it.
  CopyInPlace(s.mixed, s.to, rc);
  for (const MovePart& p : s.Parts()) SlideOut(s, p);
}

// ---- Blend ----------------------------------------------------------------------------------------

CKeloBlendAni::CKeloBlendAni() { SetClassName(KELO_CLASS_NAME(CKeloBlendAni)); }

bool CKeloBlendAni::Init(const CKeloXmlElem* pElem) { return InitCommon(pElem, u"CKeloBlendAni", false); }

bool CKeloBlendAni::Play(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                         int32_t nCurFrame, uint32_t* pnFrameLength) {
  KeloRect rc;
  if (!BeginPlay("CKeloBlendAni::Play", pMixed, pFrom, pTo, nCurFrame, rc)) return false;
  Pixels m, f, t;
  if (!GetPixels(pMixed, pFrom, pTo, m, f, t)) return false;
  if (nCurFrame + 1 == GetFrameCount()) {
    CopyInPlace(m, t, rc);
  } else {
    CopyInPlace(m, f, rc);
    const int alpha = ((255 / GetFrameCount()) * (nCurFrame + 1)) & 0xFF;
    BLENDFUNCTION blend;
    blend.SourceConstantAlpha = static_cast<uint8_t>(alpha);
    if (!pMixed->AlphaBlend(rc.left, rc.top, rc.Width(), rc.Height(), pTo, rc.left, rc.top, rc.Width(),
                            rc.Height(), blend)) {
      TqWriteLog(TQ_LOG_ERROR, u"CKeloBlendAni::Play failed, AlphaBlend return FALSE");
      return false;
    }
  }
  if (pnFrameLength != nullptr) *pnFrameLength = m_nFrameLength;
  return true;
}

// ---- Random ---------------------------------------------------------------------------------------

CKeloRandomAni::CKeloRandomAni() {
  SetClassName(KELO_CLASS_NAME(CKeloRandomAni));
  SetFrameCount(kFrameCount);
}

bool CKeloRandomAni::Init(const CKeloXmlElem* pElem) {
  if (!InitCommon(pElem, u"CKeloRandomAni", false)) return false;
  const char16_t* path = pElem->GetAttrValue(u"path");
  if (path == nullptr || path[0] == 0) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloRandomAni::Init, the \"path\" is not valid");
    return false;
  }
  m_strPath = TqGetRealPath(path, KeloGetWndDir());
  SetFrameCount(kFrameCount);
  return true;
}

bool CKeloRandomAni::Play(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                          int32_t nCurFrame, uint32_t* pnFrameLength) {
  SetFrameCount(kFrameCount);
  KeloRect rc;
  if (!BeginPlay("CKeloRandomAni::Play", pMixed, pFrom, pTo, nCurFrame, rc)) return false;
  Pixels m, t;
  if (!GetPixels(pMixed, m) || !GetPixels(pTo, t)) return false;
  if (nCurFrame + 1 == GetFrameCount()) {
    CopyInPlace(m, t, rc);
  } else {
    std::vector<uint8_t> mask;
    if (!ReadFrameFile(m_strPath, nCurFrame, pMixed, u"CKeloRandomAni", mask)) return false;
    const int32_t stride = MaskStride(pMixed);
    for (int32_t y = rc.top; y < rc.bottom; ++y)
      for (int32_t x = rc.left; x < rc.right; ++x)
        if (MaskAt(mask, stride, m.height, x, y) != 0)
          std::memcpy(m.At(x, y), t.At(x, y), static_cast<size_t>(m.bytesPerPixel));
  }
  if (pnFrameLength != nullptr) *pnFrameLength = m_nFrameLength;
  return true;
}

// ---- Cube --------------------------------------------------------------------------------------------

CKeloCubeAni::CKeloCubeAni() {
  SetClassName(KELO_CLASS_NAME(CKeloCubeAni));
  SetFrameCount(kFrameCount);
  m_color.SetColorFromRGB(0);
}

bool CKeloCubeAni::Init(const CKeloXmlElem* pElem) {
  if (!InitCommon(pElem, u"CKeloCubeAni", true)) return false;
  const char16_t* path = pElem->GetAttrValue(u"path");
  if (path == nullptr || path[0] == 0) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloCubeAni::Init, the \"path\" is not valid");
    return false;
  }
  if (const char16_t* color = pElem->GetAttrValue(u"color")) {
    if (!m_color.SetColorFromText(color)) {
      TqWriteLog(TQ_LOG_ERROR, u"CKeloCubeAni::Init, the color %s is not valid", color);
      return false;
    }
  }
  m_strPath = TqGetRealPath(path, KeloGetWndDir());
  SetFrameCount(kFrameCount);
  return true;
}

const std::vector<uint32_t>& CKeloCubeAni::Directions() const { return FourDirections(); }

COLORREF CKeloCubeAni::GetColor() { return m_color.GetColor(); }

bool CKeloCubeAni::Play(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                        int32_t nCurFrame, uint32_t* pnFrameLength) {
  SetFrameCount(kFrameCount);
  if (nCurFrame >= 0 && nCurFrame + 1 < GetFrameCount() && pMixed != nullptr && pMixed->IsLoaded()) {
    if (!ReadFrameFile(m_strPath, nCurFrame, pMixed, u"CKeloCubeAni", m_shade)) return false;
  }
  return CKeloMoveAni::Play(pMixed, pFrom, pTo, nCurFrame, pnFrameLength);
}

// Frame with displacement d over the extent E along the motion (W for left and
// right, H for up and down): the turning-away face (old picture) keeps E - d,
// the turning-in face (new picture) d. Each face is stretched along the motion
// to its share and shrunk across it toward its far edge: a face of share s has
// its far edge shortened by (E - s) / (4 E) of the full extent, its near edge
// (the cube's front corner, where the faces meet) full, linear between. Pixels
// the faces leave free take the colour; face pixels are mixed with the colour
// by the frame's shading byte.
void CKeloCubeAni::MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                             const KeloRect& rc, int32_t k) {
  Pixels m, f, t;
  if (!GetPixels(pMixed, pFrom, pTo, m, f, t)) return;
  const COLORREF colour = GetColor();
  const int32_t bytes = m.bytesPerPixel;
  const int32_t stride = MaskStride(pMixed);
  const bool horizontal = m_nDirection == KELO_ANI_LEFT || m_nDirection == KELO_ANI_RIGHT;
  // Work in (u along the motion, v across it) coordinates of the rectangle.
  const int32_t E = horizontal ? rc.Width() : rc.Height();
  const int32_t C = horizontal ? rc.Height() : rc.Width();
  const int32_t d = CalcAnidisplacement(k, GetFrameCount(), E);
  // The face that leads along u: for left and up the old face sits at the low
  // end of u and moves out toward it; for right and down it sits at the high end.
  const bool oldFirst = m_nDirection == KELO_ANI_LEFT || m_nDirection == KELO_ANI_UP;
  const int32_t firstLen = oldFirst ? E - d : d;
  const Pixels& firstSrc = oldFirst ? f : t;
  const Pixels& secondSrc = oldFirst ? t : f;

  auto put = [&](int32_t u, int32_t v, const uint8_t* src) {
    const int32_t x = rc.left + (horizontal ? u : v);
    const int32_t y = rc.top + (horizontal ? v : u);
    uint8_t* dst = m.At(x, y);
    if (src == nullptr) {
      WriteColor(dst, bytes, colour);
      return;
    }
    const uint8_t shade = m_shade.empty() ? 0 : MaskAt(m_shade, stride, m.height, x, y);
    if (shade == 0) {
      std::memcpy(dst, src, static_cast<size_t>(bytes));
    } else {
      WriteColor(dst, bytes, Mix(ReadColor(src, bytes), colour, shade));
    }
  };

  for (int32_t u = 0; u < E; ++u) {
    const bool inFirst = u < firstLen;
    const int32_t len = inFirst ? firstLen : E - firstLen;  // the face's share
    const int32_t pos = inFirst ? u : u - firstLen;         // position in the face
    // Distance from the near edge (the shared one), in half pixels: 1, 3, 5 ...
    const int64_t fromNear2 = inFirst ? 2 * (len - pos) - 1 : 2 * pos + 1;
    // shrink = C * (E - len) / (4 E) * fromNear / len
    const int64_t shrink = static_cast<int64_t>(C) * (E - len) * fromNear2 / (8LL * E * len);
    const int32_t span = C - static_cast<int32_t>(shrink);
    const int32_t off = (C - span) / 2;
    // Source line along u (centre of the destination pixel mapped into the face).
    const int32_t su = static_cast<int32_t>((2LL * pos + 1) * E / (2LL * len));
    const Pixels& src = inFirst ? firstSrc : secondSrc;
    for (int32_t v = 0; v < C; ++v) {
      if (v < off || v >= off + span) {
        put(u, v, nullptr);
        continue;
      }
      const int32_t sv = static_cast<int32_t>((2LL * (v - off) + 1) * C / (2LL * span));
      const int32_t sx = rc.left + (horizontal ? su : sv);
      const int32_t sy = rc.top + (horizontal ? sv : su);
      put(u, v, src.At(sx, sy));
    }
  }
}

// ---- Random choice ---------------------------------------------------------------------------------

std::unique_ptr<CKeloWndAnimate> GetRandomAnimate() {
  static constexpr const char16_t* kClasses[] = {u"CKeloSliderAni", u"CKeloBarnAni", u"CKeloComeAni",
                                                 u"CKeloGoAni", u"CKeloBlendAni"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kClasses) - 1);
  CKeloObject* obj = KeloCreateObject(kClasses[pick(Random())]);
  if (obj == nullptr) return nullptr;
  if (!obj->IsKindOf(u"CKeloWndAnimate")) {
    delete obj;
    return nullptr;
  }
  std::unique_ptr<CKeloWndAnimate> ani(static_cast<CKeloWndAnimate*>(obj));
  ani->InitDefault();
  return ani;
}
