// BMP files from arbitrary bytes: the parser, the loaders with a separate
// ".alpha" file, and the pixel operations on what loads.
//
// Input: one byte of switches, then the BMP file. Whatever follows the pixel
// data the header describes becomes "m.alpha" beside it. Switch bits: 1 per-
// pixel alpha, 2 straight colours (an alpha file named in the conf), 4 load
// through LoadFromFile of the depth classes as well.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>

#include "KeloBitmap.h"
#include "fuzz_support.h"
#include "inner/BmpFile.h"
#include "inner/TqBmp.h"

namespace {

void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Blends, draws, turns, mixes, greys and shifts the hue of a loaded bitmap.
void Exercise(CKeloGenericBitmap& bmp, size_t size) {
  const int32_t w = bmp.GetWidth(), h = bmp.GetHeight();
  std::unique_ptr<CKeloGenericBitmap> target = KeloCreateBitmapObject(bmp.GetBitsPixel());
  if (target && target->CreateDIB(7, 5)) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<uint8_t>(size),
                        bmp.HasPerPixelAlpha() ? AC_SRC_ALPHA : uint8_t{0}};
    target->AlphaBlend(-1, -1, w, h, &bmp, 1, 0, w, h, blend);
    target->DrawBmp(2, 1, 4, 3, &bmp, 0, 1, w, h);
  }
  CKeloGenericBitmap* turned = nullptr;
  if (bmp.Rotate(1 + static_cast<int>(size % 3), &turned)) delete turned;
  bmp.MixColor(0, 0, w, h, 0, static_cast<int32_t>(size % 256));
  bmp.SetHSLOffsetHue(static_cast<int32_t>(size % 361) - 180);
  if (bmp.GetBitsPixel() != 24) bmp.SetGray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& root = kelofuzz::FuzzRoot();
  if (size < 1 || size > UINT32_MAX) return 0;
  const uint8_t switches = data[0];
  ++data, --size;
  platform::BITMAPINFO info;
  const uint8_t* pixels = nullptr;
  size_t used = size;
  if (GetBitmapInfoFromBuffer(data, static_cast<uint32_t>(size), &info, &pixels)) {
    const int32_t w = info.bmiHeader.biWidth, h = info.bmiHeader.biHeight;
    if (static_cast<int64_t>(w) * h > (1 << 18)) return 0;  // keep runs fast
    used = static_cast<size_t>(pixels - data) + TqGetBitmapDataLen(w, h, info.bmiHeader.biBitCount);
  }
  WriteFile(root / "m.bmp", data, size);
  WriteFile(root / "m.alpha", data + used, size - used);

  const bool perPixel = switches & 1, straight = switches & 2;
  const char16_t* alpha = perPixel || straight ? u"\\m.alpha" : nullptr;
  if (std::unique_ptr<CKeloGenericBitmap> bmp = KeloLoadBmpFromFile(u"\\m.bmp", perPixel, alpha, straight))
    Exercise(*bmp, size);
  if (switches & 4) {
    for (int bits : {16, 24, 32}) {
      std::unique_ptr<CKeloGenericBitmap> into = KeloCreateBitmapObject(bits);
      bool loaded = false;
      switch (bits) {
        case 16: loaded = static_cast<CKelo565Bitmap*>(into.get())->LoadFromFile(u"\\m.bmp", alpha, straight); break;
        case 24: loaded = static_cast<CKelo24Bitmap*>(into.get())->LoadFromFile(u"\\m.bmp", alpha, straight); break;
        default: loaded = static_cast<CKelo32Bitmap*>(into.get())->LoadFromFile(u"\\m.bmp", alpha, straight);
      }
      if (loaded) Exercise(*into, size);
    }
  }
  return 0;
}
