// Fast RGB565 loops: compiler vector code (SSE2 everywhere on x86-64, AVX2 when
// the processor has it, NEON on ARM boards), packed-word forms for the fixed
// alpha classes, and for per-pixel alpha a skip of transparent runs and a plain
// copy of opaque runs. Pixels are exactly those of the reference loops in
// Blend565.cpp; the tests compare the two.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "inner/Blend565.h"
#include "inner/VectorLanes.h"

namespace blend565::fast {
namespace {

// ---- Scalar forms, for the ends of rows ---------------------------------------

// Floor average of two pixels per channel, two pixels per 32-bit word:
// a + b = 2 (a & b) + (a ^ b), and the mask drops bits shifted across channels.
KELO_INLINE uint32_t Avg2(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7BEF7BEFu); }

// The general class with the spread pixel: red and blue stay in the low half,
// green moves to the top six bits, and one 64-bit multiply-add blends all three.
KELO_INLINE uint16_t SpreadBlend(uint16_t d, uint16_t s, uint32_t a6) {
  // Red and blue stay under 0xF81F, while green's six bits move from bit 5 to bit 26 (0xFC000000).
  // The values are widened to 64 bits for the multiply-add.
  const uint64_t sp = (s | (static_cast<uint32_t>(s) << 21)) & 0xFC00F81Fu;
  const uint64_t dp = (d | (static_cast<uint32_t>(d) << 21)) & 0xFC00F81Fu;
  // Each field's sum is at most 63 * 31 = 1953 for red and blue (11 bits) and 63 * 63 = 3969 for
  // green. Blue (bits 0..10) thus stays below red (from bit 11), and green, from bit 26, runs into
  // the high word.
  const uint64_t sum = sp * a6 + dp * (63 - a6);
  const uint32_t lo = static_cast<uint32_t>(sum), hi = static_cast<uint32_t>(sum >> 32);
  // Shifting by 6 is the division by 64: red moves from bit 17 to 11 and blue from bit 6 to 0.
  // Green's quotient lies in the low bits of hi and is moved up to bit 5. The masks drop
  // remainders and green's leftover bits in lo.
  return static_cast<uint16_t>(((lo >> 6) & 0xF81F) | ((hi << 5) & 0x07E0));
}

// The blending classes only: the loops below handle "none" and "full" whole.
KELO_INLINE uint16_t MixScalar(uint16_t d, uint16_t s, TqAlphaClass c, uint32_t a6) {
  switch (c) {
    // floor((d + floor((d + s) / 2)) / 2) equals floor((3d + s) / 4) per channel, so this matches
    // the reference's quarter form.
    case TQ_ALPHA_QUARTER: return static_cast<uint16_t>(Avg2(d, Avg2(d, s)));
    case TQ_ALPHA_HALF: return static_cast<uint16_t>(Avg2(d, s));
    case TQ_ALPHA_THREE_QUARTERS: return static_cast<uint16_t>(Avg2(s, Avg2(d, s)));
    // This default also catches none and full, which would then be blended with a6. The callers
    // must keep those two classes away from it.
    default: return SpreadBlend(d, s, a6);
  }
}

KELO_INLINE uint16_t DarkenScalar(uint16_t d, TqAlphaClass c, uint32_t a6) {
  switch (c) {
    // After d >> 2, the mask 0x39E7 keeps only each channel's own quarter: three bits of red, four
    // of green, three of blue. d - d/4 is then taken per channel without borrows.
    case TQ_ALPHA_QUARTER: return static_cast<uint16_t>(d - ((d >> 2) & 0x39E7));
    case TQ_ALPHA_HALF: return static_cast<uint16_t>((d >> 1) & 0x7BEF);
    case TQ_ALPHA_THREE_QUARTERS: return static_cast<uint16_t>((d >> 2) & 0x39E7);
    // A zero source darkens towards black, giving d (63 - a6) / 64 per channel.
    default: return SpreadBlend(d, 0, a6);
  }
}

KELO_INLINE uint16_t PlaneScalar(uint16_t d, uint16_t s, uint32_t a, bool straight) {
  // Values of 63 and above copy s, and 0 keeps d, before any channel work.
  if (a >= 63) return s;
  if (a == 0) return d;
  const uint32_t ia = 63 - a;
  const uint32_t rs = s >> 11, gs = (s >> 5) & 63, bs = s & 31;
  const uint32_t rd = d >> 11, gd = (d >> 5) & 63, bd = d & 31;
  if (straight) {
    return Pack((rs * a + rd * ia + 31) >> 6, (gs * a + gd * ia + 63) >> 6, (bs * a + bd * ia + 31) >> 6);
  }
  return Pack(std::min((rd * ia >> 6) + rs, 31u), std::min((gd * ia >> 6) + gs, 63u),
              std::min((bd * ia >> 6) + bs, 31u));
}

// ---- Vector forms -------------------------------------------------------------

template <int N>
struct V {
  using u16 = typename vector_lanes::Vec<uint16_t, N>::type;
  using u8 = typename vector_lanes::Vec<uint8_t, N>::type;
};
using vector_lanes::Flatten;
using vector_lanes::HasAvx2;
using vector_lanes::Load;
using vector_lanes::Splat;
using vector_lanes::Store;

// Lane-wise a < b ? a : b.
template <class U>
KELO_INLINE U Min(const U& a, const U& b) {
  // a < b yields all-ones lanes where true; the cast makes them unsigned masks.
  const U lt = (U)(a < b);
  return (a & lt) | (b & ~lt);
}
template <class U>
KELO_INLINE U Avg(const U& a, const U& b) {
  // This is the 16-bit-lane form of Avg2. 0x7BEF clears bit 15 and bits 10 and 4, the top bits of
  // green and blue, which the shift fills from the channel above.
  return (a & b) + (((a ^ b) >> 1) & 0x7BEF);
}
// (s a + d ia) / 64 per channel, a + ia = 63, all in 16-bit lanes.
template <class U>
KELO_INLINE U General(const U& d, const U& s, const U& a, const U& ia) {
  // The sums stay within 1953 for red and blue and 3969 for green, inside a 16-bit lane. >> 6
  // floors like the reference's division by 64.
  const U r = ((s >> 11) * a + (d >> 11) * ia) >> 6;
  const U g = (((s >> 5) & 63) * a + ((d >> 5) & 63) * ia) >> 6;
  const U b = ((s & 31) * a + (d & 31) * ia) >> 6;
  return (r << 11) | (g << 5) | b;
}

template <int N>
KELO_INLINE void BlendConstRows(uint16_t* d, int dStride, const uint16_t* s, int sStride, int w,
                                int h, int alpha) {
  using U = typename V<N>::u16;
  const TqAlphaClass c = GetAlphaClass(alpha);
  // None writes nothing. Full is a row copy; memmove also copes with overlapping rows.
  if (c == TQ_ALPHA_NONE) return;
  if (c == TQ_ALPHA_FULL) {
    for (int y = 0; y < h; ++y, d += dStride, s += sStride) std::memmove(d, s, static_cast<size_t>(w) * 2);
    return;
  }
  // a6 is read only by the general vector loop and by MixScalar in the tails.
  const uint16_t a6 = static_cast<uint16_t>(alpha / 4);
  const U va = Splat<U>(a6), via = Splat<U>(static_cast<uint16_t>(63 - a6));
  for (int y = 0; y < h; ++y, d += dStride, s += sStride) {
    int x = 0;
    // The class is fixed for the whole call. Each row runs one specialised vector loop, then
    // finishes its last w mod N pixels with MixScalar.
    switch (c) {
      case TQ_ALPHA_QUARTER:
        for (; x + N <= w; x += N) {
          const U dv = Load<U>(d + x);
          Store(d + x, Avg(dv, Avg(dv, Load<U>(s + x))));
        }
        break;
      case TQ_ALPHA_HALF:
        for (; x + N <= w; x += N) Store(d + x, Avg(Load<U>(d + x), Load<U>(s + x)));
        break;
      case TQ_ALPHA_THREE_QUARTERS:
        for (; x + N <= w; x += N) {
          const U sv = Load<U>(s + x);
          Store(d + x, Avg(sv, Avg(Load<U>(d + x), sv)));
        }
        break;
      default:
        for (; x + N <= w; x += N) Store(d + x, General(Load<U>(d + x), Load<U>(s + x), va, via));
        break;
    }
    for (; x < w; ++x) d[x] = MixScalar(d[x], s[x], c, a6);
  }
}

template <int N>
KELO_INLINE void MixColorRows(uint16_t* d, int dStride, int w, int h, uint16_t colour, bool black,
                              int alpha) {
  using U = typename V<N>::u16;
  const TqAlphaClass c = GetAlphaClass(alpha);
  if (c == TQ_ALPHA_NONE) return;
  if (c == TQ_ALPHA_FULL) {
    // Full replaces every pixel: black gives 0, otherwise the colour itself.
    for (int y = 0; y < h; ++y, d += dStride) std::fill(d, d + w, black ? uint16_t{0} : colour);
    return;
  }
  const uint16_t a6 = static_cast<uint16_t>(alpha / 4);
  const U va = Splat<U>(a6), via = Splat<U>(static_cast<uint16_t>(63 - a6));
  const U sv = Splat<U>(colour);
  for (int y = 0; y < h; ++y, d += dStride) {
    int x = 0;
    if (black) {
      switch (c) {
        case TQ_ALPHA_QUARTER:
          for (; x + N <= w; x += N) {
            const U dv = Load<U>(d + x);
            // The same per-channel d - d/4 as DarkenScalar, lane by lane.
            Store(d + x, dv - ((dv >> 2) & 0x39E7));
          }
          break;
        case TQ_ALPHA_HALF:
          for (; x + N <= w; x += N) Store(d + x, (Load<U>(d + x) >> 1) & 0x7BEF);
          break;
        case TQ_ALPHA_THREE_QUARTERS:
          for (; x + N <= w; x += N) Store(d + x, (Load<U>(d + x) >> 2) & 0x39E7);
          break;
        default:
          // U{} is a zero source, so the general blend darkens towards black.
          for (; x + N <= w; x += N) Store(d + x, General(Load<U>(d + x), U{}, va, via));
          break;
      }
      for (; x < w; ++x) d[x] = DarkenScalar(d[x], c, a6);
      // Black rows are finished here and skip the colour forms.
      continue;
    }
    switch (c) {
      case TQ_ALPHA_QUARTER:
        for (; x + N <= w; x += N) {
          const U dv = Load<U>(d + x);
          Store(d + x, Avg(dv, Avg(dv, sv)));
        }
        break;
      case TQ_ALPHA_HALF:
        for (; x + N <= w; x += N) Store(d + x, Avg(Load<U>(d + x), sv));
        break;
      case TQ_ALPHA_THREE_QUARTERS:
        for (; x + N <= w; x += N) Store(d + x, Avg(sv, Avg(Load<U>(d + x), sv)));
        break;
      default:
        for (; x + N <= w; x += N) Store(d + x, General(Load<U>(d + x), sv, va, via));
        break;
    }
    for (; x < w; ++x) d[x] = MixScalar(d[x], colour, c, a6);
  }
}

// Block of N alpha bytes: 0 all transparent, 1 all opaque, 2 mixed.
template <int N>
KELO_INLINE int Classify(const uint8_t* a) {
  // Reads eight bytes at a time, so N must be a multiple of 8 (8 or 16 here). Opaque needs every
  // byte to be exactly 63. Bytes above 63 count as mixed, and the caller clamps them, which still
  // yields s.
  uint64_t any = 0, opaque = ~0ull;
  for (int i = 0; i < N; i += 8) {
    uint64_t word;
    std::memcpy(&word, a + i, 8);
    any |= word;
    opaque &= (word == 0x3F3F3F3F3F3F3F3Full) ? ~0ull : 0;
  }
  return any == 0 ? 0 : (opaque ? 1 : 2);
}

template <int N>
KELO_INLINE void BlendPlaneRows(uint16_t* d, int dStride, const uint16_t* s, int sStride,
                                const uint8_t* a, int aStride, int w, int h, bool straight) {
  using U = typename V<N>::u16;
  using U8 = typename V<N>::u8;
  for (int y = 0; y < h; ++y, d += dStride, s += sStride, a += aStride) {
    int x = 0;
    for (; x + N <= w; x += N) {
      const int kind = Classify<N>(a + x);
      if (kind == 0) continue;
      if (kind == 1) {
        // Every plane byte is 63, and both straight and premultiplied forms give s there, so a
        // plain copy suffices.
        std::memcpy(d + x, s + x, N * 2);
        continue;
      }
      U8 a8;
      std::memcpy(&a8, a + x, N);
      U av = __builtin_convertvector(a8, U);
      // Values above 63 are clamped to 63, as in PlanePixel.
      av = Min(av, Splat<U>(63));
      const U ia = 63 - av;
      const U sv = Load<U>(s + x), dv = Load<U>(d + x);
      const U rs = sv >> 11, gs = (sv >> 5) & 63, bs = sv & 31;
      const U rd = dv >> 11, gd = (dv >> 5) & 63, bd = dv & 31;
      U out;
      // At a = 0 the red term is (63 rd + 31) / 64 = rd + (31 - rd) / 64, and 31 - rd lies in
      // 0..31, so it floors to rd. The other channels and a = 63 work the same way. Sums stay at
      // most 4032, within a lane.
      if (straight) {
        // Exact at a = 0 and a = 63, so no selection is needed.
        out = (((rs * av + rd * ia + 31) >> 6) << 11) | (((gs * av + gd * ia + 63) >> 6) << 5) |
              ((bs * av + bd * ia + 31) >> 6);
      } else {
        // At a = 63, ia is 0 and s comes back whole. At a = 0 the destination would still be
        // scaled by 63 / 64: a red of 31 gives 1953 >> 6 = 30. Those lanes are therefore put back
        // from dv below.
        out = (Min(((rd * ia) >> 6) + rs, Splat<U>(31)) << 11) |
              (Min(((gd * ia) >> 6) + gs, Splat<U>(63)) << 5) | Min(((bd * ia) >> 6) + bs, Splat<U>(31));
        const U keep = (U)(av == 0);
        out = (dv & keep) | (out & ~keep);
      }
      Store(d + x, out);
    }
    // The tail uses the scalar form, which clamps by testing a >= 63.
    for (; x < w; ++x) d[x] = PlaneScalar(d[x], s[x], a[x], straight);
  }
}

template <int N>
KELO_INLINE void FillRows(uint16_t* d, int dStride, int w, int h, uint16_t colour) {
  using U = typename V<N>::u16;
  const U v = Splat<U>(colour);
  for (int y = 0; y < h; ++y, d += dStride) {
    int x = 0;
    // Whole vectors of the splatted colour first, then single pixels for the rest of the row.
    for (; x + N <= w; x += N) Store(d + x, v);
    for (; x < w; ++x) d[x] = colour;
  }
}

// The platform's glyph blend, N pixels at once in 16-bit lanes: every
// intermediate of (d (255 - a) + s a + 127) stays below 65153, and for those
// t / 255 = (t + 1 + (t >> 8)) >> 8 exactly.
template <class U>
KELO_INLINE U MixChannel(const U& dc, const U& sc, const U& a) {
  // With 127 added, t is at most 65152, and t + 1 + (t >> 8) reaches at most 65407, so the lane
  // never wraps. Example: t = 65152 gives (65152 + 1 + 254) >> 8 = 255.
  const U t = dc * (255 - a) + sc * a + 127;
  return (t + 1 + (t >> 8)) >> 8;
}

template <int N>
KELO_INLINE void BlendCoverageRows(uint16_t* d, int dStride, const uint8_t* cov, int covStride, int w, int h,
                                   uint8_t r8, uint8_t g8, uint8_t b8) {
  using U = typename V<N>::u16;
  using U8 = typename V<N>::u8;
  const U rs = Splat<U>(r8), gs = Splat<U>(g8), bs = Splat<U>(b8);
  for (int y = 0; y < h; ++y, d += dStride, cov += covStride) {
    int x = 0;
    for (; x + N <= w; x += N) {
      // Most of a text's box is empty: skip blocks without coverage.
      if (Classify<N>(cov + x) == 0) continue;
      // Only Classify's zero result matters here. A block of 63s is an ordinary coverage value and
      // goes through the blend.
      U8 c8;
      std::memcpy(&c8, cov + x, N);
      const U a = __builtin_convertvector(c8, U);
      const U dv = Load<U>(d + x);
      // Channels are split and widened by repeating their top bits, as in the reference.
      const U r5 = dv >> 11, g6 = (dv >> 5) & 63, b5 = dv & 31;
      const U r = MixChannel((r5 << 3) | (r5 >> 2), rs, a);
      const U g = MixChannel((g6 << 2) | (g6 >> 4), gs, a);
      const U b = MixChannel((b5 << 3) | (b5 >> 2), bs, a);
      // Exact at a = 0 (the pixel comes back unchanged) and at a = 255.
      Store(d + x, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    }
    // The last w - x pixels run through the reference loop as a one-row region, so the tail gives
    // the same pixels. With h = 1 the stride never moves to a second row.
    if (x < w) ref::BlendCoverage(d + x, dStride, cov + x, covStride, w - x, 1, r8, g8, b8);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 forms run 16 lanes of 16 bits (256 bits). The target attribute enables AVX2 only inside
// these functions.
__attribute__((target("avx2"))) void FillAvx2(uint16_t* d, int ds, int w, int h, uint16_t colour) {
  FillRows<16>(d, ds, w, h, colour);
}
__attribute__((target("avx2"))) void BlendCoverageAvx2(uint16_t* d, int ds, const uint8_t* cov, int cs, int w,
                                                       int h, uint8_t r8, uint8_t g8, uint8_t b8) {
  BlendCoverageRows<16>(d, ds, cov, cs, w, h, r8, g8, b8);
}
__attribute__((target("avx2"))) void BlendConstAvx2(uint16_t* d, int ds, const uint16_t* s, int ss,
                                                    int w, int h, int alpha) {
  BlendConstRows<16>(d, ds, s, ss, w, h, alpha);
}
__attribute__((target("avx2"))) void MixColorAvx2(uint16_t* d, int ds, int w, int h, uint16_t colour,
                                                  bool black, int alpha) {
  MixColorRows<16>(d, ds, w, h, colour, black, alpha);
}
__attribute__((target("avx2"))) void BlendPlaneAvx2(uint16_t* d, int ds, const uint16_t* s, int ss,
                                                    const uint8_t* a, int as, int w, int h,
                                                    bool straight) {
  BlendPlaneRows<16>(d, ds, s, ss, a, as, w, h, straight);
}
#else
// On other processors these have empty bodies and write nothing.
void FillAvx2(uint16_t*, int, int, int, uint16_t) {}
void BlendCoverageAvx2(uint16_t*, int, const uint8_t*, int, int, int, uint8_t, uint8_t, uint8_t) {}
void BlendConstAvx2(uint16_t*, int, const uint16_t*, int, int, int, int) {}
void MixColorAvx2(uint16_t*, int, int, int, uint16_t, bool, int) {}
void BlendPlaneAvx2(uint16_t*, int, const uint16_t*, int, const uint8_t*, int, int, int, bool) {}
#endif

}  // namespace

void BlendConst(uint16_t* d, int dStride, const uint16_t* s, int sStride, int w, int h, int alpha) {
  // Empty or negative sizes write nothing.
  if (w <= 0 || h <= 0) return;
  // The region counts as contiguous only when the destination and source strides both equal the
  // width.
  Flatten(w, h, dStride == w && sStride == w);
  if (HasAvx2()) return BlendConstAvx2(d, dStride, s, sStride, w, h, alpha);
  // Without AVX2 the loops run eight 16-bit lanes, 128 bits.
  BlendConstRows<8>(d, dStride, s, sStride, w, h, alpha);
}

void MixColor(uint16_t* d, int dStride, int w, int h, uint16_t colour, bool black, int alpha) {
  if (w <= 0 || h <= 0) return;
  // Only the destination plane is walked, so only its stride decides contiguity.
  Flatten(w, h, dStride == w);
  if (HasAvx2()) return MixColorAvx2(d, dStride, w, h, colour, black, alpha);
  MixColorRows<8>(d, dStride, w, h, colour, black, alpha);
}

void BlendPlane(uint16_t* d, int dStride, const uint16_t* s, int sStride, const uint8_t* a,
                int aStride, int w, int h, bool straight) {
  if (w <= 0 || h <= 0) return;
  Flatten(w, h, dStride == w && sStride == w && aStride == w);
  if (HasAvx2()) return BlendPlaneAvx2(d, dStride, s, sStride, a, aStride, w, h, straight);
  BlendPlaneRows<8>(d, dStride, s, sStride, a, aStride, w, h, straight);
}

void Fill(uint16_t* d, int dStride, int w, int h, uint16_t colour) {
  if (w <= 0 || h <= 0) return;
  Flatten(w, h, dStride == w);
  if (HasAvx2()) return FillAvx2(d, dStride, w, h, colour);
  FillRows<8>(d, dStride, w, h, colour);
}

void BlendCoverage(uint16_t* d, int dStride, const uint8_t* cov, int covStride, int w, int h, uint8_t r8,
                   uint8_t g8, uint8_t b8) {
  if (w <= 0 || h <= 0) return;
  // The coverage plane's stride must also equal the width for one flat loop.
  Flatten(w, h, dStride == w && covStride == w);
  if (HasAvx2()) return BlendCoverageAvx2(d, dStride, cov, covStride, w, h, r8, g8, b8);
  BlendCoverageRows<8>(d, dStride, cov, covStride, w, h, r8, g8, b8);
}

}  // namespace blend565::fast
