#pragma once
// Shared helpers of the resource, language and animation suites: a log tap and
// writers of UTF-16 conf files and small BMP files into a temporary device root.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inner/TqLog.h"
#include "platform/text.h"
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

// A bottom-up 16-bit (565, bit fields) BMP of w x h with pixels from f(x, y).
template <class F>
std::string Bmp565(int32_t w, int32_t h, F f) {
  const int32_t stride = ((w * 16 + 31) / 32) * 4;
  const uint32_t dataSize = static_cast<uint32_t>(stride * h);
  std::string b;
  auto u16 = [&](uint32_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  b += "BM";
  u32(14 + 56 + dataSize);
  u16(0);
  u16(0);
  u32(70);
  u32(40);
  u32(static_cast<uint32_t>(w));
  u32(static_cast<uint32_t>(h));
  u16(1);
  u16(16);
  u32(3);
  u32(dataSize);
  u32(0);
  u32(0);
  u32(0);
  u32(0);
  u32(0xF800);
  u32(0x07E0);
  u32(0x001F);
  u32(0);
  for (int32_t row = 0; row < h; ++row) {
    const int32_t y = h - 1 - row;
    for (int32_t x = 0; x < stride / 2; ++x) u16(x < w ? f(x, y) : 0);
  }
  return b;
}

// A bottom-up 24-bit BMP.
template <class F>
std::string Bmp24(int32_t w, int32_t h, F f) {
  const int32_t stride = ((w * 24 + 31) / 32) * 4;
  const uint32_t dataSize = static_cast<uint32_t>(stride * h);
  std::string b;
  auto u16 = [&](uint32_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  b += "BM";
  u32(14 + 40 + dataSize);
  u16(0);
  u16(0);
  u32(54);
  u32(40);
  u32(static_cast<uint32_t>(w));
  u32(static_cast<uint32_t>(h));
  u16(1);
  u16(24);
  u32(0);
  u32(dataSize);
  u32(0);
  u32(0);
  u32(0);
  u32(0);
  for (int32_t row = 0; row < h; ++row) {
    const int32_t y = h - 1 - row;
    int32_t n = 0;
    for (int32_t x = 0; x < w; ++x, n += 3) {
      const uint32_t c = f(x, y);  // 0xRRGGBB
      b.push_back(char(c & 0xFF));
      b.push_back(char((c >> 8) & 0xFF));
      b.push_back(char((c >> 16) & 0xFF));
    }
    for (; n < stride; ++n) b.push_back(0);
  }
  return b;
}

}  // namespace kelo_test
