#pragma once
// The framebuffer's pixel side, apart from the device so that tests and
// benchmarks reach it: the geometry of a mapped page and copying RGB565
// screen rectangles into it (and back, for shots).
#include <cstdint>
#include <string>

#include "platform/draw/gdi.h"

namespace platform::fbdev {

struct Channel {
  uint32_t offset = 0, length = 0;
};

struct FbGeometry {
  int width = 0, height = 0;
  int bits = 0;       // 16 (RGB565) or 32 (8 bits a channel at the offsets below)
  int lineBytes = 0;  // bytes from one row to the next
  int pages = 1;      // 2 when the driver pans between two
  Channel red, green, blue;
};

// "WIDTHxHEIGHTxBITS": a packed file's geometry, RGB565 or XRGB8888.
bool ParseGeometry(const std::string& text, FbGeometry* out);
// Empty when a screen of width x height can be shown, else why not.
std::string CheckGeometry(const FbGeometry& g, int width, int height);
// Copies rect of the screen (stride in pixels) into a page, converting to its format.
void CopyRect(const FbGeometry& g, uint8_t* page, const uint16_t* screen, int stride, const RECT& rect);
// The top-left width x height of a page as RGB565, rows packed.
void ReadBack(const FbGeometry& g, const uint8_t* page, int width, int height, uint16_t* out);

}  // namespace platform::fbdev
