#pragma once
// Shared helpers of the resource, language and animation suites: a log tap and
// writers of UTF-16 conf files and small BMP files into a temporary device root.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inner/TqLog.h"
#include "platform/os/text.h"
#include "tests/platform/temp_root.h"

namespace kelo_test {

// Collects every log line while alive.
class LogTap {
 public:
  LogTap() {
    TqSetLogMirror([this](int, std::u16string_view line) { m_lines.push_back(platform::Utf16ToUtf8(line)); });
  }
  ~LogTap() { TqSetLogMirror({}); }
  LogTap(const LogTap&) = delete;
  LogTap& operator=(const LogTap&) = delete;

  const std::vector<std::string>& Lines() const { return m_lines; }
  // Lines containing the text.
  int Count(std::string_view text) const {
    int n = 0;
    for (const std::string& l : m_lines)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  bool Has(std::string_view text) const { return Count(text) > 0; }
  void Clear() { m_lines.clear(); }
  std::string All() const {
    std::string s;
    for (const std::string& l : m_lines) s += l;
    return s;
  }

 private:
  std::vector<std::string> m_lines;
};

// UTF-16 little-endian bytes of a UTF-8 text, with the byte-order mark.
inline std::string Utf16File(std::string_view utf8, bool bom = true) {
  std::string out;
  if (bom) out += "\xFF\xFE";
  for (char16_t c : platform::Utf8ToUtf16(utf8)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Little-endian bytes of v, n bytes long.
inline void AppendLE(std::string& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// File and information headers of a bottom-up BMP; a 16-bit file carries the
// 565 bit-field masks after the 40-byte header.
inline void AppendBmpHeaders(std::string& b, int32_t w, int32_t h, uint16_t bits, uint32_t dataSize) {
  const bool masks = bits == 16;
  const uint32_t offset = 14 + 40 + (masks ? 16 : 0);
  b += "BM";
  AppendLE(b, offset + dataSize, 4);
  AppendLE(b, 0, 4);  // two reserved words
  AppendLE(b, offset, 4);
  AppendLE(b, 40, 4);
  AppendLE(b, static_cast<uint32_t>(w), 4);
  AppendLE(b, static_cast<uint32_t>(h), 4);
  AppendLE(b, 1, 2);
  AppendLE(b, bits, 2);
  AppendLE(b, masks ? 3 : 0, 4);  // bit fields or plain
  AppendLE(b, dataSize, 4);
  for (int i = 0; i < 4; ++i) AppendLE(b, 0, 4);
  if (masks) {
    for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu, 0u}) AppendLE(b, m, 4);
  }
}

// A bottom-up 16-bit (565, bit fields) BMP of w x h with pixels from f(x, y).
template <class F>
std::string Bmp565(int32_t w, int32_t h, F f) {
  const int32_t stride = ((w * 16 + 31) / 32) * 4;
  std::string b;
  AppendBmpHeaders(b, w, h, 16, static_cast<uint32_t>(stride * h));
  for (int32_t row = 0; row < h; ++row) {
    const int32_t y = h - 1 - row;
    for (int32_t x = 0; x < stride / 2; ++x) AppendLE(b, x < w ? f(x, y) : 0, 2);
  }
  return b;
}

// A bottom-up 24-bit BMP; f gives 0xRRGGBB.
template <class F>
std::string Bmp24(int32_t w, int32_t h, F f) {
  const int32_t stride = ((w * 24 + 31) / 32) * 4;
  std::string b;
  AppendBmpHeaders(b, w, h, 24, static_cast<uint32_t>(stride * h));
  for (int32_t row = 0; row < h; ++row) {
    const int32_t y = h - 1 - row;
    for (int32_t x = 0; x < w; ++x) AppendLE(b, f(x, y), 3);  // blue, green, red
    for (int32_t n = w * 3; n < stride; ++n) b.push_back(0);
  }
  return b;
}

}  // namespace kelo_test
