#include "platform/os/pack_codec.h"

#include <libdeflate.h>

#include <memory>

#include "platform/os/device_root.h"
#include "platform/os/text.h"

namespace platform {

int PackDecompress(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen) {
  if (!dstLen || (!dst && *dstLen != 0) || (!src && srcLen != 0)) return -1;
  // One decompressor per thread: items are read often and the state is large.
  thread_local std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!d) return -1;
  size_t produced = 0;
  libdeflate_result r = libdeflate_zlib_decompress(d.get(), src, srcLen, dst, *dstLen, &produced);
  if (r != LIBDEFLATE_SUCCESS) {
    *dstLen = 0;
    return static_cast<int>(r) == 0 ? -1 : static_cast<int>(r);
  }
  *dstLen = static_cast<uint32_t>(produced);
  return 0;
}

std::vector<uint8_t> PackCompress(std::span<const uint8_t> data) {
  // One compressor per thread: a pack writer compresses item after item, and
  // the best level's state is large.
  thread_local std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(12), &libdeflate_free_compressor);
  if (!c) return {};
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c.get(), data.size()));
  size_t n = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  if (n == 0) return {};
  out.resize(n);
  return out;
}

std::u16string PackPasswordSetting() {
  return Utf8ToUtf16(DeviceConfigValue("pack_password", "52043817"));
}

uint32_t PackCrc32(uint32_t crc, std::span<const uint8_t> data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

}  // namespace platform
