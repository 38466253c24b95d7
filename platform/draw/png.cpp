// PNG reading and writing through libpng's simplified API.
#include "platform/draw/png.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/os/error.h"

namespace platform {

namespace {

// Closes the file on every return path. The close's own result is not checked; the write path
// checks fflush instead.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// Copies the top bits into the low bits so the full range maps to 0..255: 31 becomes 255 and 16
// becomes 132. Expand6 turns 63 into 255 and 32 into 130.
uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

}  // namespace

bool WritePng(const std::filesystem::path& path, const RgbaImage& image) {
  // Needs a positive size and at least width * height * 4 bytes; a larger buffer is accepted, and
  // only the first bytes are written.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < static_cast<size_t>(image.width) * image.height * 4) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  UniqueFile file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // A row stride of 0 tells libpng the rows are packed at width * 4 bytes; 0 for convert_to_8bit
  // leaves the 8-bit samples unchanged.
  const bool ok = png_image_write_to_stdio(&png, file.get(), 0, image.pixels.data(), 0, nullptr) != 0;
  png_image_free(&png);
  // fflush is checked so buffered write errors are reported here.
  if (!ok || std::fflush(file.get()) != 0) {
    SetLastError(kErrorGenFailure);
    return false;
  }
  return true;
}

bool ReadPng(const std::filesystem::path& path, RgbaImage* out) {
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, file.get())) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // The decoded image must stay a sane size for a screen-sized device.
  if (png.width == 0 || png.height == 0 || png.width > 16384 || png.height > 16384) {
    png_image_free(&png);
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Setting the format before finish_read makes libpng convert palette, grey and 16-bit input to
  // 8-bit RGBA; PNG_IMAGE_SIZE then measures that format.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = static_cast<int32_t>(png.width);
  image.height = static_cast<int32_t>(png.height);
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  *out = std::move(image);
  return true;
}

// Alpha values above 63 are clamped before expansion. Red is in the top five bits: 0xF800 gives
// (255, 0, 0).
RgbaImage RgbaFrom565(const uint16_t* pixels, int32_t width, int32_t height, int32_t strideBytes,
                      bool bottomUp, const uint8_t* alpha, int32_t alphaStride) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  const auto* base = reinterpret_cast<const uint8_t*>(pixels);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t memRow = bottomUp ? height - 1 - y : y;
    const auto* row = reinterpret_cast<const uint16_t*>(base + static_cast<size_t>(memRow) * strideBytes);
    const uint8_t* arow = alpha ? alpha + static_cast<size_t>(memRow) * alphaStride : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t p = row[x];
      uint8_t* o = image.At(x, y);
      o[0] = Expand5(p >> 11);
      o[1] = Expand6((p >> 5) & 0x3F);
      o[2] = Expand5(p & 0x1F);
      o[3] = arow ? Expand6(std::min<uint32_t>(arow[x], 63)) : 255;
    }
  }
  return image;
}

// 16-bit bitmaps go through RgbaFrom565 without alpha. Other depths are read as B, G, R bytes with
// 3 or 4 bytes per pixel, and their alpha is always 255. If GetObject fails, out is left
// untouched.
bool RgbaFromBitmap(HBITMAP bitmap, RgbaImage* out) {
  BITMAP bm;
  if (!GetObject(bitmap, &bm)) return false;
  const bool bottomUp = !IsTopDown(bitmap);
  if (bm.bmBitsPixel == 16) {
    *out = RgbaFrom565(static_cast<const uint16_t*>(bm.bmBits), bm.bmWidth, bm.bmHeight, bm.bmWidthBytes,
                       bottomUp);
    return true;
  }
  RgbaImage image;
  image.width = bm.bmWidth;
  image.height = bm.bmHeight;
  image.pixels.resize(static_cast<size_t>(bm.bmWidth) * bm.bmHeight * 4);
  const int bytes = bm.bmBitsPixel / 8;
  const auto* base = static_cast<const uint8_t*>(bm.bmBits);
  for (int32_t y = 0; y < bm.bmHeight; ++y) {
    const uint8_t* row = base + static_cast<size_t>(bottomUp ? bm.bmHeight - 1 - y : y) * bm.bmWidthBytes;
    for (int32_t x = 0; x < bm.bmWidth; ++x) {
      uint8_t* o = image.At(x, y);
      o[0] = row[x * bytes + 2];
      o[1] = row[x * bytes + 1];
      o[2] = row[x * bytes];
      o[3] = 255;
    }
  }
  *out = std::move(image);
  return true;
}

// The output is always bottom-up, with image row y in memory row height - 1 - y. Alpha is stored
// as a >> 2 (0..63) in rows rounded up to an even width (5 becomes 6), and the padding bytes stay
// 0.
HBITMAP BitmapFromRgba(const RgbaImage& image, std::vector<uint8_t>* alpha) {
  void* bits = nullptr;
  HBITMAP bitmap = CreateDib(image.width, image.height, 16, &bits);
  if (!bitmap) return nullptr;
  const int32_t stride = DibStride(image.width, 16);
  const int32_t alphaStride = (image.width + 1) & ~1;
  if (alpha) alpha->assign(static_cast<size_t>(alphaStride) * image.height, 0);
  for (int32_t y = 0; y < image.height; ++y) {
    const int32_t memRow = image.height - 1 - y;
    auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(bits) + static_cast<size_t>(memRow) * stride);
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      row[x] = ColorTo565(RGB(p[0], p[1], p[2]));
      if (alpha) (*alpha)[static_cast<size_t>(memRow) * alphaStride + x] = p[3] >> 2;
    }
  }
  return bitmap;
}

}  // namespace platform
