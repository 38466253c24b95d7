#pragma once
// Lane helpers shared by the fast pixel loops: compiler vector types, unaligned
// loads and stores, and a broadcast. Vectors wider than 16 bytes only travel
// between always-inlined helpers, so no vector calling convention is involved.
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

}  // namespace vector_lanes
