// RIFF WAVE reading: the "fmt " and "data" chunks of a PCM file, every other
// chunk skipped. Lengths come from the file, so each is checked against what
// is really there before anything is read.
#include <cstring>

#include "platform/controls/sound.h"

namespace platform {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;

// Bytes are little-endian, as RIFF stores them; the caller must make sure two or four bytes exist
// at p.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Always returns false so a failing check can return it directly; why may be null.
bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

// Stops at the first "data" chunk that follows a valid "fmt " chunk; *out is written only on
// success.
bool ParseWave(std::span<const uint8_t> bytes, Wave* out, std::string* why) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return Fail(why, "not a RIFF WAVE file");

  bool haveFormat = false;
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + at;
    const uint32_t declared = U32(chunk + 4);
    const size_t body = at + 8;
    // available can be smaller than the declared length, so each read below checks both.
    const size_t available = bytes.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (declared < 16 || available < 16) return Fail(why, "format chunk too short");
      const uint8_t* f = bytes.data() + body;
      uint16_t tag = U16(f);
      channels = U16(f + 2);
      rate = U32(f + 4);
      bits = U16(f + 14);
      // Extensible files name their real format in the first two bytes of the sub-format.
      if (tag == kFormatExtensible && declared >= 40 && available >= 40) tag = U16(f + 24);
      if (tag != kFormatPcm) return Fail(why, "not PCM");
      if (channels != 1 && channels != 2) return Fail(why, "only one or two channels");
      if (bits != 8 && bits != 16) return Fail(why, "only 8 or 16 bits a sample");
      if (rate < kMinRate || rate > kMaxRate) return Fail(why, "sample rate out of range");
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail(why, "data before the format chunk");
      // This is never zero, since the checks above allow only 1 or 2 channels and 8 or 16 bits;
      // for example, stereo at 16 bits gives 4.
      const size_t frameBytes = size_t(channels) * (bits / 8);
      size_t size = std::min<size_t>(declared, available);
      // A truncated file keeps only whole frames: declared 1000, available 998 and 4-byte frames
      // give 996 bytes, which is 498 samples.
      size -= size % frameBytes;
      const uint8_t* d = bytes.data() + body;
      const size_t count = size / (bits / 8);
      Wave wave;
      wave.rate = rate;
      wave.channels = channels;
      wave.samples.resize(count);
      for (size_t i = 0; i < count; ++i) {
        // 8-bit samples are unsigned around 128 and are widened to 16 bits: 255 becomes 32512 and
        // 0 becomes -32768.
        wave.samples[i] = bits == 16 ? static_cast<int16_t>(U16(d + 2 * i))
                                     : static_cast<int16_t>((int(d[i]) - 128) * 256);
      }
      *out = std::move(wave);
      return true;
    }
    // Chunks are padded to an even length.
    const size_t next = body + size_t(declared) + (declared & 1);
    // next <= at catches a sum that wrapped, and next beyond the end stops the walk, so a lying
    // length never sends a read past the buffer.
    if (next <= at || next > bytes.size()) break;
    at = next;
  }
  return Fail(why, haveFormat ? "no data chunk" : "no format chunk");
}

void ScaleByVolume(std::span<int16_t> samples, uint16_t channels, uint32_t word) {
  // A mono wave uses the left gain for every sample.
  const int32_t gain[2] = {VolumeLeft(word), channels == 2 ? VolumeRight(word) : VolumeLeft(word)};
  for (size_t i = 0; i < samples.size(); ++i) {
    // Stereo samples are interleaved, so even indexes take the left gain and odd ones the right.
    const int32_t g = gain[channels == 2 ? i & 1 : 0];
    // With a gain of 32767, a sample of 1000 becomes 1000*32767/65535, which is 499.
    samples[i] = static_cast<int16_t>(int32_t(samples[i]) * g / 65535);
  }
}

}  // namespace platform
