/*
 * Writes and reads BMP files in the layout the engine uses, and creates empty DIB sections.
 * TqBuildBmpFile assembles the headers and pixel rows in memory; the Save functions pass those
 * bytes to SaveBmp, which replaces the file in one atomic write and logs the platform error on
 * failure. GetBitmapInfoFromBuffer goes the other way: it checks a file held in memory and points
 * into it without copying the pixels. TqGet16BitLayout and TqConvert555To565 let a reader turn
 * 5-5-5 data into the 5-6-5 layout that TqCreateEmptyDIB gives 16-bit sections.
 */
#include "inner/BmpFile.h"

#include <cstring>
#include <vector>

#include "inner/TqBmp.h"
#include "inner/TqLog.h"
#include "platform/os/atomic_file.h"
#include "platform/os/error.h"
#include "platform/os/files.h"

namespace {

// 16-bit output adds 16 bytes of masks after the 40-byte header, so its pixel data starts at 70
// instead of 54.
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
// Largest side the engine accepts from a file; the drawing layer allows no more.
constexpr int32_t kMaxSide = 16384;

// These little-endian readers and writers work the same on any host byte order. The top byte is
// widened before the shift by 24, so it cannot reach the sign bit of int.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> TqBuildBmpFile(const void* bits, int32_t width, int32_t height, uint16_t bitCount) {
  const uint32_t dataLen = TqGetBitmapDataLen(width, height, bitCount);
  // For 16 bits, the three colour masks and a zero word follow the information header, while
  // biSize still says 40. Example: a 2x2 5-6-5 image has 4-byte rows and 8 data bytes, so its
  // pixels start at 70 and the file is 78 bytes.
  const uint32_t infoLen = bitCount == 16 ? kInfoHeaderSize + 16 : kInfoHeaderSize;
  std::vector<uint8_t> out;
  out.reserve(kFileHeaderSize + infoLen + dataLen);
  out.push_back('B');
  out.push_back('M');
  Put32(out, kFileHeaderSize + infoLen + dataLen);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, kFileHeaderSize + infoLen);
  Put32(out, kInfoHeaderSize);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);
  Put16(out, bitCount);
  Put32(out, bitCount == 16 ? platform::BI_BITFIELDS : platform::BI_RGB);
  Put32(out, dataLen);
  for (int i = 0; i < 4; ++i) Put32(out, 0);  // resolution and palette counts
  if (bitCount == 16) {
    Put32(out, 0xF800);
    Put32(out, 0x07E0);
    Put32(out, 0x001F);
    Put32(out, 0);
  }
  // bits must hold dataLen bytes, stored bottom-up with each row already padded to 32 bits.
  const auto* p = static_cast<const uint8_t*>(bits);
  out.insert(out.end(), p, p + dataLen);
  return out;
}

namespace {

bool SaveBmp(const char16_t* func, std::u16string_view path, const void* bits, int32_t width,
             int32_t height, uint16_t bitCount) {
  const std::vector<uint8_t> out = TqBuildBmpFile(bits, width, height, bitCount);
  // Replaced whole: neither a failed write nor a cut leaves half a picture.
  if (platform::WriteFileAtomic(path, std::span<const uint8_t>(out))) return true;
  // The error is read right after the failed write, so it is classified and logged before any
  // other call can replace it.
  const uint32_t error = platform::GetLastError();
  // A full or failing medium stopped the data; anything else, the file itself.
  const bool writing = error == platform::kErrorDiskFull || error == platform::kErrorGenFailure;
  TqWriteLog(TQ_LOG_ERROR,
             writing ? u"%s, WriteFile (%s) fail, GetLastError is %d" : u"%s, CreateFile (%s) fail, GetLastError is %d",
             func, path, error);
  return false;
}

}  // namespace

bool GetBitmapInfoFromBuffer(const uint8_t* buffer, uint32_t length, platform::BITMAPINFO* header,
                             const uint8_t** pixels) {
  *header = platform::BITMAPINFO{};
  *pixels = nullptr;
  // The headers must be there in full before anything is read from them.
  if (!buffer || length <= MIN_BITMAP_BUF_LEN || length < kFileHeaderSize + kInfoHeaderSize + 4) {
    return false;
  }
  if (buffer[0] != 'B' || buffer[1] != 'M') return false;
  // The pixel offset is at bytes 10..13 of the file header. It is kept strictly inside the buffer,
  // so length - offset below cannot wrap.
  const uint32_t offset = Read32(buffer + 10);
  if (offset < kFileHeaderSize || offset >= length) return false;

  const uint8_t* info = buffer + kFileHeaderSize;
  platform::BITMAPINFO h;
  h.bmiHeader.biSize = Read32(info);
  h.bmiHeader.biWidth = static_cast<int32_t>(Read32(info + 4));
  h.bmiHeader.biHeight = static_cast<int32_t>(Read32(info + 8));
  h.bmiHeader.biPlanes = Read16(info + 12);
  h.bmiHeader.biBitCount = Read16(info + 14);
  h.bmiHeader.biCompression = Read32(info + 16);
  h.bmiHeader.biSizeImage = Read32(info + 20);
  h.bmiHeader.biXPelsPerMeter = static_cast<int32_t>(Read32(info + 24));
  h.bmiHeader.biYPelsPerMeter = static_cast<int32_t>(Read32(info + 28));
  h.bmiHeader.biClrUsed = Read32(info + 32);
  h.bmiHeader.biClrImportant = Read32(info + 36);
  // The 58-byte minimum already covers the first mask at byte 54; the other two masks need 66
  // bytes.
  h.bmiColors[0] = Read32(info + 40);
  if (length >= kFileHeaderSize + kInfoHeaderSize + 12) {
    h.bmiColors[1] = Read32(info + 44);
    h.bmiColors[2] = Read32(info + 48);
  }

  const auto& bi = h.bmiHeader;
  // A longer header is accepted, but only its first 40 bytes and the words after them are read.
  if (bi.biSize < kInfoHeaderSize) return false;
  // Only bottom-up files, as the engine writes them.
  if (bi.biWidth <= 0 || bi.biHeight <= 0 || bi.biWidth > kMaxSide || bi.biHeight > kMaxSide) {
    return false;
  }
  if (bi.biCompression != platform::BI_RGB && bi.biCompression != platform::BI_BITFIELDS) return false;
  // This returns 0 for a bit count of zero or a size over 32 bits, and both cases are rejected.
  // Checking against the remaining bytes lets callers read dataLen bytes from pixels.
  const uint32_t dataLen = TqGetBitmapDataLen(bi.biWidth, bi.biHeight, bi.biBitCount);
  if (dataLen == 0 || dataLen > length - offset) return false;

  *header = h;
  *pixels = buffer + offset;
  return true;
}

Tq16BitLayout TqGet16BitLayout(const platform::BITMAPINFO& header) {
  // Plain 16-bit data carries no masks and counts as 5-5-5. Bit fields with any masks other than
  // the two known sets give kUnsupported.
  if (header.bmiHeader.biCompression == platform::BI_RGB) return Tq16BitLayout::k555;
  const uint32_t* m = header.bmiColors;
  if (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F) return Tq16BitLayout::k565;
  if (m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F) return Tq16BitLayout::k555;
  return Tq16BitLayout::kUnsupported;
}

void TqConvert555To565(uint16_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t p = pixels[i];
    // Red moves up one bit (bits 10-14 to 11-15) and blue stays. Green widens from 5 to 6 bits
    // with its top bit copied down: 31 becomes 63, 16 becomes 33, and 0 stays 0.
    const uint16_t g5 = (p >> 5) & 0x1F;
    pixels[i] = static_cast<uint16_t>(((p & 0x7C00) << 1) | (((g5 << 1) | (g5 >> 4)) << 5) | (p & 0x1F));
  }
}

bool Save565BmpFile(std::u16string_view path, const void* bits, int32_t width, int32_t height) {
  return SaveBmp(u"Save565BmpFile", path, bits, width, height, 16);
}
bool Save24BmpFile(std::u16string_view path, const void* bits, int32_t width, int32_t height) {
  return SaveBmp(u"Save24BmpFile", path, bits, width, height, 24);
}
bool Save32BmpFile(std::u16string_view path, const void* bits, int32_t width, int32_t height) {
  return SaveBmp(u"Save32BmpFile", path, bits, width, height, 32);
}

platform::HBITMAP TqCreateEmptyDIB(int32_t bitCount, int32_t width, int32_t height, void** bits) {
  platform::BITMAPINFO info;
  info.bmiHeader.biSize = kInfoHeaderSize;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<uint16_t>(bitCount);
  // 16-bit sections use the same 5-6-5 bit fields that TqBuildBmpFile writes. Any other depth sets
  // the last error before returning null.
  if (bitCount == 16) {
    info.bmiHeader.biCompression = platform::BI_BITFIELDS;
    info.bmiColors[0] = 0xF800;
    info.bmiColors[1] = 0x07E0;
    info.bmiColors[2] = 0x001F;
  } else if (bitCount == 24 || bitCount == 32) {
    info.bmiHeader.biCompression = platform::BI_RGB;
  } else {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return nullptr;
  }
  void* p = nullptr;
  platform::HBITMAP hBitmap = platform::CreateDIBSection(info, &p);
  // On a failed create *bits becomes null. For an unsupported depth the function returns earlier
  // and leaves *bits untouched.
  if (bits) *bits = hBitmap ? p : nullptr;
  return hBitmap;
}

platform::HBITMAP CreateEmptyDIB565(int32_t width, int32_t height, void** bits) {
  return TqCreateEmptyDIB(16, width, height, bits);
}
platform::HBITMAP CreateEmptyDIB24(int32_t width, int32_t height, void** bits) {
  return TqCreateEmptyDIB(24, width, height, bits);
}
platform::HBITMAP CreateEmptyDIB32(int32_t width, int32_t height, void** bits) {
  return TqCreateEmptyDIB(32, width, height, bits);
}
