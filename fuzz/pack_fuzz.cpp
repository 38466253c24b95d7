// The pack reader on an arbitrary file: directory load, every listed item,
// lookups of names that are and are not there. A fresh pack object per input.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "inner/TqPackedFile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& root = kelofuzz::FuzzRoot();
  {
    std::ofstream out(root / "f.pack", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static const char16_t* const kPasswords[] = {u"52043817", nullptr};
  for (const char16_t* password : kPasswords) {
    CTqPackedFile pack(u"\\f.pack");
    if (!pack.LoadDirectory(password)) continue;
    int n = pack.GetItemCount() < 16 ? pack.GetItemCount() : 16;
    for (int i = 0; i < n; ++i) {
      CTqPackedFile::ItemInfo info = pack.GetItemInfo(i);
      uint32_t got = 0;
      pack.ReadItem(info.name, &got, password);
    }
    pack.HasItem(u"a.txt", password);
    pack.HasItem(u"zzzz\\yyyy", password);
  }
  return 0;
}
