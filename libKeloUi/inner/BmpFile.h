#pragma once
// BMP files as the engine reads and writes them, and empty DIB sections.
//
// A file: the 14-byte file header ("BM", file size, two reserved words, offset
// of the pixel data), the 40-byte information header (16-bit files follow it
// with the masks F800, 07E0, 001F and a zero word), then bottom-up pixel rows
// of TqGetBitmapDataLen bytes.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/draw/gdi.h"

// A buffer must be longer than this (a 16-bit word and the BITMAPINFO) to be a
// bitmap file at all.
inline constexpr uint32_t MIN_BITMAP_BUF_LEN = 2 + sizeof(platform::BITMAPINFOHEADER) + 4;

// Parses a file held in buffer. On success header gets the information header
// and the three colour masks (zero where the file is too short to hold them),
// pixels points at the data inside the buffer, and
// the data is known to hold TqGetBitmapDataLen(width, height, bit count) bytes.
// False, with both outputs cleared, for anything else: too short, not "BM", an
// offset outside the buffer, a size that is not positive or does not fit, a
// compression other than plain or bit fields, or too little pixel data. The
// bit count itself is the caller's to check.
bool GetBitmapInfoFromBuffer(const uint8_t* buffer, uint32_t length, platform::BITMAPINFO* header,
                             const uint8_t** pixels);

// The bytes of such a file (16, 24 or 32 bits) from rows of TqGetBitmapDataLen
// bytes, for writers that keep files in memory (the skin pipeline's packs).
std::vector<uint8_t> TqBuildBmpFile(const void* bits, int32_t width, int32_t height, uint16_t bitCount);

// How a 16-bit file packs its pixels: 5-6-5 as the engine's bitmaps do, or
// 5-5-5 (bit fields 7C00/03E0/001F, or plain with no masks, whose meaning is
// 5-5-5). Other masks are not read.
enum class Tq16BitLayout { k565, k555, kUnsupported };
Tq16BitLayout TqGet16BitLayout(const platform::BITMAPINFO& header);
// Turns `count` 5-5-5 pixels into 5-6-5 in place; green keeps its full range
// (its top bit is repeated into the new low bit).
void TqConvert555To565(uint16_t* pixels, size_t count);

// Write a bottom-up file of the depth from rows of TqGetBitmapDataLen bytes.
// False (logged with the platform's last error) when the file cannot be
// created or written.
bool Save565BmpFile(std::u16string_view path, const void* bits, int32_t width, int32_t height);
bool Save24BmpFile(std::u16string_view path, const void* bits, int32_t width, int32_t height);
bool Save32BmpFile(std::u16string_view path, const void* bits, int32_t width, int32_t height);

// Zeroed bottom-up DIB sections; *bits gets the first memory row. Null on
// failure, with the platform's last error set.
platform::HBITMAP CreateEmptyDIB565(int32_t width, int32_t height, void** bits);
platform::HBITMAP CreateEmptyDIB24(int32_t width, int32_t height, void** bits);
platform::HBITMAP CreateEmptyDIB32(int32_t width, int32_t height, void** bits);
// By bit count (16, 24 or 32); null for another depth.
platform::HBITMAP TqCreateEmptyDIB(int32_t bitCount, int32_t width, int32_t height, void** bits);
