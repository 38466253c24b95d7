// Fast loops for 32-bit rows: vector code over 32-bit lanes with red and blue
// handled together under 0x00FF00FF and green under 0x0000FF00, byte-wise
// averages for the fixed alpha classes, and skipping of transparent and copying
// of opaque runs. Pixels are exactly those of the reference loops in Blend32.cpp.
#include <cstdlib>
#include <cstring>

#include "inner/Blend32.h"
#include "inner/VectorLanes.h"

namespace blend32::fast {
namespace {

// kRB puts red and blue in the low byte of each 16-bit half, so both can be multiplied by an 8-bit
// weight at once without spilling into each other. kG is green in place. kX is the byte that every
// form copies back from the destination.
constexpr uint32_t kRB = 0x00FF00FFu, kG = 0x0000FF00u, kX = 0xFF000000u;

// Works for a scalar uint32_t as well as for a vector of them.
template <class U>
KELO_INLINE U AvgBytes(const U& a, const U& b) {
  // Because a + b = 2 (a & b) + (a ^ b), this is the floor average of each byte. The 0x7F mask
  // drops the bit that the shift pulls down from the byte above. Example: bytes 0x10 and 0x31 give
  // 0x10 + (0x21 >> 1) = 0x20, which is floor(65 / 2).
  return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}
// round(x / 255) in each 16-bit half, x below 65281.
template <class U>
KELO_INLINE U Div255Pair(const U& x) {
  // Adding 128 turns the later floor into rounding. Example: x = 255 * 255 = 65025 gives t = 65153
  // and t >> 8 = 254, then (65153 + 254) >> 8 = 255. The low half stays below 65536, so it never
  // carries into the high half.
  const U t = x + 0x00800080u;
  return ((t + ((t >> 8) & kRB)) >> 8) & kRB;
}
// round((s a + d ia) / 255) per channel, a + ia = 255.
template <class U>
KELO_INLINE U General(const U& d, const U& s, const U& a, const U& ia) {
  // a + ia = 255, so each 16-bit half holds at most 255 * 255 = 65025 after the multiply-add. That
  // is within the range Div255Pair needs.
  const U rb = Div255Pair((s & kRB) * a + (d & kRB) * ia);
  // Green is moved down to the low half, so after Div255Pair it sits in bits 0..7 with the high
  // half zero, ready for the shift by 8.
  const U g = Div255Pair(((s >> 8) & 0xFFu) * a + ((d >> 8) & 0xFFu) * ia);
  return rb | (g << 8) | (d & kX);
}
// Every class but "none", which ConstRows handles whole.
template <class U>
KELO_INLINE U Mix(const U& d, const U& s, TqAlphaClass c, const U& a, const U& ia) {
  switch (c) {
    // The byte averages also change the X byte, so it is masked off and the destination's X is put
    // back. Two nested floor averages give exactly floor((3d + s) / 4) per byte.
    case TQ_ALPHA_QUARTER: return (AvgBytes(d, AvgBytes(d, s)) & ~kX) | (d & kX);
    case TQ_ALPHA_HALF: return (AvgBytes(d, s) & ~kX) | (d & kX);
    case TQ_ALPHA_THREE_QUARTERS: return (AvgBytes(s, AvgBytes(d, s)) & ~kX) | (d & kX);
    case TQ_ALPHA_FULL: return (s & ~kX) | (d & kX);
    default: return General(d, s, a, ia);
  }
}
template <class U>
KELO_INLINE U Darken(const U& d, TqAlphaClass c, const U& a, const U& ia) {
  switch (c) {
    // This subtracts floor(d / 4) per byte. The 0x3F mask drops bits shifted in from the byte
    // above, and since d / 4 never exceeds d, no byte borrows from its neighbour.
    case TQ_ALPHA_QUARTER: return ((d - ((d >> 2) & 0x3F3F3F3Fu)) & ~kX) | (d & kX);
    // These masks already clear the X byte before it is restored, so no ~kX step is needed.
    case TQ_ALPHA_HALF: return ((d >> 1) & 0x007F7F7Fu) | (d & kX);
    case TQ_ALPHA_THREE_QUARTERS: return ((d >> 2) & 0x003F3F3Fu) | (d & kX);
    case TQ_ALPHA_FULL: return d & kX;
    // d & kX has all colour channels zero, so the general form darkens towards black: round(d (255
    // - alpha) / 255).
    default: return General(d, d & kX, a, ia);
  }
}
// Per-channel min(x, 255) for channel sums of at most 510 held in rb / g layout.
template <class U>
KELO_INLINE U SaturateRB(const U& rb) {
  // Bit 8 of a half is set only when that channel's sum passed 255, and multiplying it by 0xFF
  // fills the low eight bits. Example: 300 (0x12C) becomes 0x1FF, and the kRB mask leaves 255.
  const U over = (rb >> 8) & 0x00010001u;
  return (rb | (over * 0xFFu)) & kRB;
}
template <class U>
KELO_INLINE U Premul(const U& d, const U& s, const U& a) {
  const U ia = 255 - a;
  // d (255 - A) is floored by >> 8, that is divided by 256, before s is added. The sum can
  // therefore pass 255 (up to 509), which SaturateRB caps.
  const U rb = SaturateRB((((d & kRB) * ia) >> 8 & kRB) + (s & kRB));
  U g = ((((d >> 8) & 0xFFu) * ia) >> 8) + ((s >> 8) & 0xFFu);
  g = SaturateRB(g);
  return rb | (g << 8) | (d & kX);
}
template <class U>
KELO_INLINE U Straight(const U& d, const U& s, const U& a) {
  const U ia = 255 - a;
  // Both products together stay within 255 * 255 per half, so the halves stay apart. The >> 8
  // floors, so at a = 255 a channel of 255 comes out as 254. The callers therefore select a plain
  // copy for those lanes.
  const U rb = (((d & kRB) * ia + (s & kRB) * a) >> 8) & kRB;
  // Green is weighted in place in bits 8..15. Its sum stays below 2^24, so nothing reaches the X
  // byte before the mask.
  const U g = (((d & kG) * ia + (s & kG) * a) >> 8) & kG;
  return rb | g | (d & kX);
}

// Vector types of N lanes: four 32-bit lanes make 128 bits and eight make 256.
template <int N>
struct V {
  using u32 = typename vector_lanes::Vec<uint32_t, N>::type;
  using u8 = typename vector_lanes::Vec<uint8_t, N>::type;
};
using vector_lanes::Flatten;
using vector_lanes::HasAvx2;
using vector_lanes::Load;
using vector_lanes::Splat;
using vector_lanes::Store;
template <class U>
KELO_INLINE U Select(const U& mask, const U& a, const U& b) {
  // Mask lanes come from vector comparisons and are all ones or all zeros, so each lane takes a or
  // b whole.
  return (a & mask) | (b & ~mask);
}
// 0 all zero, 1 all 255, 2 mixed.
KELO_INLINE int ClassifyBytes(const uint8_t* a, int n) {
  // any gathers every bit seen, and all stays set only while each four-byte word is all 0xFF. n
  // must be a multiple of 4, as the lane counts 4 and 8 are.
  uint64_t any = 0, all = ~0ull;
  for (int i = 0; i < n; i += 4) {
    uint32_t word;
    std::memcpy(&word, a + i, 4);
    any |= word;
    all &= (word == 0xFFFFFFFFu) ? ~0ull : 0;
  }
  return any == 0 ? 0 : (all ? 1 : 2);
}

template <int N>
KELO_INLINE void ConstRows(uint32_t* d, int ds, const uint32_t* s, int ss, int w, int h, int alpha,
                           bool colourMix, uint32_t colour, bool black) {
  using U = typename V<N>::u32;
  const TqAlphaClass c = GetAlphaClass(alpha);
  // Class none leaves every pixel as it is, so nothing is read or written.
  if (c == TQ_ALPHA_NONE) return;
  const uint32_t a = static_cast<uint32_t>(alpha), ia = 255 - a;
  const U va = Splat<U>(a), via = Splat<U>(ia), vc = Splat<U>(colour);
  // For a colour mix the source pointer is never read and its stride is 0, so it does not move.
  for (int y = 0; y < h; ++y, d += ds, s += colourMix ? 0 : ss) {
    int x = 0;
    // Whole vectors come first. The scalar loop then finishes the last w mod N pixels with the
    // same templates on a plain uint32_t, so both give identical pixels.
    for (; x + N <= w; x += N) {
      const U dv = Load<U>(d + x);
      U out;
      if (black) out = Darken(dv, c, va, via);
      else out = Mix(dv, colourMix ? vc : Load<U>(s + x), c, va, via);
      Store(d + x, out);
    }
    for (; x < w; ++x) {
      if (black) d[x] = Darken(d[x], c, a, ia);
      else d[x] = Mix(d[x], colourMix ? colour : s[x], c, a, ia);
    }
  }
}

template <int N>
KELO_INLINE void SrcAlphaRows(uint32_t* d, int ds, const uint32_t* s, int ss, int w, int h) {
  using U = typename V<N>::u32;
  for (int y = 0; y < h; ++y, d += ds, s += ss) {
    int x = 0;
    for (; x + N <= w; x += N) {
      const U sv = Load<U>(s + x);
      const U av = sv >> 24;
      // Vector comparisons give all-ones lanes where true; the cast makes them unsigned masks for
      // Select.
      const U zero = (U)(av == 0), opaque = (U)(av == 255);
      const uint32_t* z = reinterpret_cast<const uint32_t*>(&zero);
      bool allZero = true;
      // A block is skipped without touching d only when every lane's alpha is 0.
      for (int i = 0; i < N; ++i) allZero &= z[i] != 0;
      if (allZero) continue;
      const U dv = Load<U>(d + x);
      U out = Premul(dv, sv, av);
      // Opaque lanes take s's colour with d's X, then transparent lanes keep dv. All other lanes
      // keep the Premul result.
      out = Select(opaque, (sv & ~kX) | (dv & kX), out);
      Store(d + x, Select(zero, dv, out));
    }
    for (; x < w; ++x) {
      const uint32_t a = s[x] >> 24;
      if (a == 0) continue;
      d[x] = a == 255 ? (s[x] & ~kX) | (d[x] & kX) : Premul(d[x], s[x], a);
    }
  }
}

template <int N>
KELO_INLINE void PlaneRows(uint32_t* d, int ds, const uint32_t* s, int ss, const uint8_t* a, int as,
                           int w, int h) {
  using U = typename V<N>::u32;
  using U8 = typename V<N>::u8;
  for (int y = 0; y < h; ++y, d += ds, s += ss, a += as) {
    int x = 0;
    for (; x + N <= w; x += N) {
      // A block whose plane bytes are all 0 is left alone, and one whose bytes are all 255 is
      // copied without weighting.
      const int kind = ClassifyBytes(a + x, N);
      if (kind == 0) continue;
      const U sv = Load<U>(s + x), dv = Load<U>(d + x);
      if (kind == 1) {
        Store(d + x, (sv & ~kX) | (dv & kX));
        continue;
      }
      U8 a8;
      std::memcpy(&a8, a + x, N);
      // Widens the N plane bytes to 32-bit lanes.
      const U av = __builtin_convertvector(a8, U);
      U out = Straight(dv, sv, av);
      // Straight floors by 256, so at a = 255 a channel of 255 would become 255 * 255 >> 8 = 254.
      // These two selects make a = 255 copy s and a = 0 keep d, as the scalar tail does.
      out = Select((U)(av == 255), (sv & ~kX) | (dv & kX), out);
      Store(d + x, Select((U)(av == 0), dv, out));
    }
    for (; x < w; ++x) {
      const uint32_t k = a[x];
      if (k == 0) continue;
      d[x] = k == 255 ? (s[x] & ~kX) | (d[x] & kX) : Straight(d[x], s[x], k);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void ConstAvx2(uint32_t* d, int ds, const uint32_t* s, int ss, int w,
                                               int h, int alpha, bool mix, uint32_t colour, bool black) {
  ConstRows<8>(d, ds, s, ss, w, h, alpha, mix, colour, black);
}
__attribute__((target("avx2"))) void SrcAlphaAvx2(uint32_t* d, int ds, const uint32_t* s, int ss,
                                                  int w, int h) {
  SrcAlphaRows<8>(d, ds, s, ss, w, h);
}
__attribute__((target("avx2"))) void PlaneAvx2(uint32_t* d, int ds, const uint32_t* s, int ss,
                                               const uint8_t* a, int as, int w, int h) {
  PlaneRows<8>(d, ds, s, ss, a, as, w, h);
}
#else
// On other processors these have empty bodies and write nothing.
void ConstAvx2(uint32_t*, int, const uint32_t*, int, int, int, int, bool, uint32_t, bool) {}
void SrcAlphaAvx2(uint32_t*, int, const uint32_t*, int, int, int) {}
void PlaneAvx2(uint32_t*, int, const uint32_t*, int, const uint8_t*, int, int, int) {}
#endif

}  // namespace

void BlendConst(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h, int alpha) {
  // Empty or negative sizes write nothing.
  if (w <= 0 || h <= 0) return;
  // Flatten is told whether both planes have a stride equal to the width.
  Flatten(w, h, dStride == w && sStride == w);
  // The eight-lane AVX2 form is used when the processor has it, else four 32-bit lanes.
  if (HasAvx2()) return ConstAvx2(d, dStride, s, sStride, w, h, alpha, false, 0, false);
  ConstRows<4>(d, dStride, s, sStride, w, h, alpha, false, 0, false);
}

void MixColor(uint32_t* d, int dStride, int w, int h, uint32_t colour, bool black, int alpha) {
  if (w <= 0 || h <= 0) return;
  Flatten(w, h, dStride == w);
  // The destination is passed as the source pointer with stride 0. ConstRows uses the splatted
  // colour instead, so that pointer is never loaded.
  if (HasAvx2()) return ConstAvx2(d, dStride, d, 0, w, h, alpha, true, colour, black);
  ConstRows<4>(d, dStride, d, 0, w, h, alpha, true, colour, black);
}

void BlendSrcAlpha(uint32_t* d, int dStride, const uint32_t* s, int sStride, int w, int h) {
  if (w <= 0 || h <= 0) return;
  Flatten(w, h, dStride == w && sStride == w);
  if (HasAvx2()) return SrcAlphaAvx2(d, dStride, s, sStride, w, h);
  SrcAlphaRows<4>(d, dStride, s, sStride, w, h);
}

void BlendPlane(uint32_t* d, int dStride, const uint32_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h) {
  if (w <= 0 || h <= 0) return;
  // The plane counts as contiguous only when all three strides equal the width.
  Flatten(w, h, dStride == w && sStride == w && aStride == w);
  if (HasAvx2()) return PlaneAvx2(d, dStride, s, sStride, a, aStride, w, h);
  PlaneRows<4>(d, dStride, s, sStride, a, aStride, w, h);
}

}  // namespace blend32::fast
