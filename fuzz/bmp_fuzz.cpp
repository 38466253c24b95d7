// BMP files from arbitrary bytes: the parser, then (for what parses) the
// bitmap built from it with the bytes after the pixel data as its alpha plane,
// and the pixel operations run on it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "KeloBitmap.h"
#include "fuzz_support.h"
#include "inner/BmpFile.h"
#include "inner/TqBmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelofuzz::FuzzRoot();
  platform::BITMAPINFO info;
  const uint8_t* pixels = nullptr;
  if (size > UINT32_MAX || !GetBitmapInfoFromBuffer(data, static_cast<uint32_t>(size), &info, &pixels)) return 0;
  const int32_t w = info.bmiHeader.biWidth, h = info.bmiHeader.biHeight, bits = info.bmiHeader.biBitCount;
  if (static_cast<int64_t>(w) * h > (1 << 18)) return 0;  // keep runs fast
  std::unique_ptr<CKeloGenericBitmap> bmp = KeloCreateBitmapObject(bits);
  if (!bmp) return 0;

  const size_t used = static_cast<size_t>(pixels - data) + TqGetBitmapDataLen(w, h, bits);
  const uint32_t planeSize = TqGetAlphaPlaneSize(w, h, bits);
  const uint8_t* plane = size - used >= planeSize ? data + used : nullptr;
  const bool straight = size > 0 && (data[size - 1] & 1);
  bool ok = false;
  switch (bits) {
    case 16: ok = static_cast<CKelo565Bitmap*>(bmp.get())->CreateDIB565(w, h, pixels, plane, straight); break;
    case 24: ok = static_cast<CKelo24Bitmap*>(bmp.get())->CreateDIB24(w, h, pixels, plane, straight); break;
    default: ok = static_cast<CKelo32Bitmap*>(bmp.get())->CreateDIB32(w, h, pixels, plane, straight);
  }
  if (!ok) return 0;

  // Blend it (with its plane, damaged values and all) onto a small target.
  std::unique_ptr<CKeloGenericBitmap> target = KeloCreateBitmapObject(bits);
  if (target->CreateDIB(7, 5)) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<uint8_t>(size), bmp->HasPerPixelAlpha() ? AC_SRC_ALPHA : uint8_t{0}};
    target->AlphaBlend(-1, -1, w, h, bmp.get(), 0, 0, w, h, blend);
    target->DrawBmp(2, 1, 4, 3, bmp.get(), 0, 0, w, h);
  }
  CKeloGenericBitmap* turned = nullptr;
  if (bmp->Rotate(1 + static_cast<int>(size % 3), &turned)) delete turned;
  bmp->MixColor(0, 0, w, h, 0, static_cast<int32_t>(size % 256));
  bmp->SetHSLOffsetHue(static_cast<int32_t>(size % 361) - 180);
  if (bits != 24) bmp->SetGray();
  return 0;
}
