// Conf documents (bitmap, font, colour and language files) from arbitrary bytes,
// with and without escapes. The first byte picks the escape flag.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "inner/TqConfDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelofuzz::FuzzRoot();
  if (size == 0) return 0;
  const bool escape = data[0] & 1;
  CTqConfDoc doc;
  if (doc.LoadFromMemory(std::span<const uint8_t>(data + 1, size - 1), u"fuzz.conf", escape)) {
    // Every lookup path on whatever was parsed.
    doc.GetValue(u"src");
    doc.GetValue(0u);
    volatile size_t n = doc.GetCount() + doc.GetHashTableSize();
    (void)n;
  }
  return 0;
}
