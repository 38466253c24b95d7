#pragma once
// PNG files for screenshots and the asset tools. Paths are host paths.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/draw/gdi.h"

namespace platform {

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4

  uint8_t* At(int32_t x, int32_t y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t* At(int32_t x, int32_t y) const {
    return pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
};

// Writes an RGBA image (colour type RGBA, 8 bits). False on a bad image or I/O error
// (last error set).
bool WritePng(const std::filesystem::path& path, const RgbaImage& image);
// Reads any PNG (palette, grey, 16-bit and interlaced included) as RGBA.
// False when the file is missing or is not a valid PNG (kErrorInvalidParameter).
bool ReadPng(const std::filesystem::path& path, RgbaImage* out);

// 565 pixels with an optional alpha plane of 0..63 per pixel. `pixels` and
// `alpha` point at memory row 0; with bottomUp, image row y is memory row
// height - y - 1 (the DIB layout). Without an alpha plane every pixel is opaque.
RgbaImage RgbaFrom565(const uint16_t* pixels, int32_t width, int32_t height, int32_t strideBytes,
                      bool bottomUp, const uint8_t* alpha = nullptr, int32_t alphaStride = 0);
// Any bitmap of the drawing layer (16, 24 or 32 bits), opaque.
bool RgbaFromBitmap(HBITMAP bitmap, RgbaImage* out);
// 565 from RGBA: a bottom-up DIB of 16 bits, and (when alpha is given) the alpha
// plane 0..63 in rows of even width, bottom-up like the pixels.
HBITMAP BitmapFromRgba(const RgbaImage& image, std::vector<uint8_t>* alpha);

}  // namespace platform
