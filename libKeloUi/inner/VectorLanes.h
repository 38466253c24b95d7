#pragma once
// Lane helpers shared by the fast pixel loops: compiler vector types, unaligned
// loads and stores, and a broadcast. Vectors wider than 16 bytes only travel
// between always-inlined helpers, so no vector calling convention is involved.
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

// Includers are the fast loops only: their wide vectors never cross a real call.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define KELO_INLINE inline __attribute__((always_inline))

namespace vector_lanes {

// N lanes of Lane.
template <class Lane, int N>
struct Vec {
  typedef Lane type __attribute__((vector_size(N * sizeof(Lane))));
};

template <class U>
using LaneOf = std::remove_cvref_t<decltype(std::declval<U&>()[0])>;

template <class U>
KELO_INLINE U Load(const LaneOf<U>* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class U>
KELO_INLINE void Store(LaneOf<U>* p, const U& v) {
  std::memcpy(p, &v, sizeof v);
}
template <class U>
KELO_INLINE U Splat(LaneOf<U> x) {
  U v;
  for (unsigned i = 0; i < sizeof(U) / sizeof(x); ++i) v[i] = x;
  return v;
}

// A region whose rows follow each other without gaps is one long row.
KELO_INLINE void Flatten(int& w, int& h, bool contiguous) {
  if (contiguous && h > 1) {
    w *= h;
    h = 1;
  }
}

// Whether the 32-byte loops may run. KELO_PIXEL_NO_AVX2=1 keeps the 16-byte
// loops, to test them on any machine.
#if defined(__x86_64__) || defined(__i386__)
inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && !std::getenv("KELO_PIXEL_NO_AVX2");
  return has;
}
#else
constexpr bool HasAvx2() { return false; }
#endif

}  // namespace vector_lanes
