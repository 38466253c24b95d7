// Conf documents (bitmap, font, colour and language files) from arbitrary
// bytes, with and without escapes; and the same bytes as a bitmap conf file
// whose values (src, pa, tc, ca) load a picture of the skin beside it.
//
// Input: one byte of switches, then the file. Switch bits: 1 escapes,
// 2 load it as \c\b.565a.conf, beside the skin's bitmap 0 as \c\0.bmp with its
// alpha plane \c\0.alpha.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "KeloBitmap.h"
#include "KeloFile.h"
#include "KeloInit.h"
#include "fuzz_support.h"
#include "inner/TqConfDoc.h"
#include "inner/TqResLoader.h"

namespace {

void CopyFromSkin(const char16_t* item, const std::filesystem::path& to) {
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> bytes = KeloReadFile(KeloGetResDir() + item, &size, KeloGetPackPassword());
  if (!bytes) std::abort();
  kelofuzz::WriteFile(to, std::string_view(reinterpret_cast<const char*>(bytes.get()), size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    kelofuzz::UseSkinDevice();
    CopyFromSkin(u"bitmap\\0.bmp", kelofuzz::FuzzRoot() / "c/0.bmp");
    CopyFromSkin(u"bitmap\\0.alpha", kelofuzz::FuzzRoot() / "c/0.alpha");
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  const bool escape = data[0] & 1;
  const std::span<const uint8_t> file(data + 1, size - 1);
  CTqConfDoc doc;
  if (doc.LoadFromMemory(file, u"fuzz.conf", escape)) {
    // Every lookup path on whatever was parsed.
    doc.GetValue(u"src");
    doc.GetValue(0u);
    volatile size_t n = doc.GetCount() + doc.GetHashTableSize();
    (void)n;
  }
  if (data[0] & 2) {
    kelofuzz::WriteFile(kelofuzz::FuzzRoot() / "c/b.565a.conf",
                        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    CReadBitmapConfInfo info;
    const bool read = info.LoadBitmapConfFile(u"\\c\\b.565a.conf");
    std::unique_ptr<CKeloGenericBitmap> bmp = TqLoadBitmapFromConfFile(u"\\c\\b.565a.conf");
    if (bmp && !read) __builtin_trap();  // a picture loads only from a conf that reads
    if (bmp && bmp->IsLoaded()) {
      std::unique_ptr<CKeloGenericBitmap> target = KeloCreateBitmapObject(16);
      if (target && target->CreateDIB(16, 16)) target->DrawBmp(0, 0, 16, 16, bmp.get(), 0, 0, 8, 8);
    }
  }
  return 0;
}
