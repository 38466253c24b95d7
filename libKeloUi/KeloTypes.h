#pragma once
// Small value types shared by every engine header.
#include <cstdint>

// A rectangle: right and bottom are exclusive, like the device's RECT.
struct KeloRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  friend bool operator==(const KeloRect&, const KeloRect&) = default;
};

// "The whole layer or bitmap".
inline constexpr KeloRect kKeloLargeRect{-65535, -65535, 65535, 65535};

// Colour in the device's 0x00BBGGRR order.
using COLORREF = uint32_t;

// The program instance handed to KeloInit. Opaque to the engine.
using KeloInstance = void*;
