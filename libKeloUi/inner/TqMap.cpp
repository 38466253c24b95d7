/*
 * Builds at compile time a table of the primes from 17 to 9973 and picks from it a bucket count
 * for a map expected to hold n entries, aiming at about n + n/4 buckets.
 */
#include "inner/TqMap.h"

#include <array>

namespace {

constexpr int kPrimeCount = 1223;  // primes from 17 to 9973

constexpr std::array<uint16_t, kPrimeCount> MakePrimes() {
  std::array<uint16_t, kPrimeCount> primes{};
  int n = 0;
  for (uint32_t v = 17; v <= 9973; ++v) {
    bool prime = true;
    for (uint32_t d = 2; d * d <= v; ++d) {
      if (v % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) primes[n++] = static_cast<uint16_t>(v);
  }
  return primes;
}

constexpr std::array<uint16_t, kPrimeCount> kPrimes = MakePrimes();
static_assert(kPrimes.front() == 17 && kPrimes.back() == 9973);

}  // namespace

uint32_t GetHashSize(uint32_t n) {
  uint32_t m = n + n / 4;
  // Beyond the table the count is rounded down to hundreds plus 19. For example, n = 8000 gives m
  // = 10000 and 10019 buckets, and n = 40 gives m = 50, which lies between 47 and 53, so 47
  // buckets.
  if (n >= 7978) return (m / 100) * 100 + 19;
  if (m < 17) return 17;
  // The first prime p with p <= m <= the prime after it (m <= 9971 here).
  for (int i = 0; i + 1 < kPrimeCount; ++i) {
    if (kPrimes[i] <= m && m <= kPrimes[i + 1]) return kPrimes[i];
  }
  return kPrimes[kPrimeCount - 1];
}
