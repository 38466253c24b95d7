#pragma once
// Builds RIFF WAVE files in memory for tests: PCM of any rate, channel count
// and sample size, with optional chunks before the data.
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct WaveSpec {
  uint16_t channels = 1;
  uint32_t rate = 8000;
  uint16_t bits = 16;
  uint16_t format = 1;  // PCM
  std::string extraChunk = {};  // a whole chunk (id, size, body) placed before "fmt "
};

inline void PutU16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void PutU32(std::string& s, uint32_t v) {
  PutU16(s, v & 0xFFFF);
  PutU16(s, v >> 16);
}

// data: the data chunk's bytes as they stand (the declared size is theirs
// unless declaredData says otherwise).
inline std::string MakeWave(const WaveSpec& w, const std::string& data, int64_t declaredData = -1) {
  std::string fmt;
  PutU16(fmt, w.format);
  PutU16(fmt, w.channels);
  PutU32(fmt, w.rate);
  PutU32(fmt, w.rate * w.channels * w.bits / 8);
  PutU16(fmt, w.channels * w.bits / 8);
  PutU16(fmt, w.bits);
  std::string body = "WAVE" + w.extraChunk + "fmt ";
  PutU32(body, static_cast<uint32_t>(fmt.size()));
  body += fmt + "data";
  PutU32(body, declaredData < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(declaredData));
  body += data;
  std::string file = "RIFF";
  PutU32(file, static_cast<uint32_t>(body.size()));
  return file + body;
}

inline std::string Samples16(const std::vector<int16_t>& v) {
  std::string s;
  for (int16_t x : v) PutU16(s, static_cast<uint16_t>(x));
  return s;
}

}  // namespace testing_support
