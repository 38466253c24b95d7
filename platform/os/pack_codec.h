#pragma once
// The pack item codec, standing in for the device's companion decompression
// library. Items are zlib streams (RFC 1950), so any zlib tool reads them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Same calling convention as the companion library's entry: on entry *dstLen
// is the size of dst; on return it is the number of bytes produced. Returns 0
// on success, non-zero when the stream is damaged or does not fit in dst.
int PackDecompress(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen);

// Compresses at the best level into a zlib stream. Empty result only when the
// compressor cannot be created.
std::vector<uint8_t> PackCompress(std::span<const uint8_t> data);

// The pack password of this device: the "pack_password" key of device.ini,
// or the shipped default. Never log it.
std::u16string PackPasswordSetting();

// CRC-32 of data, continuing from crc (0 to start).
uint32_t PackCrc32(uint32_t crc, std::span<const uint8_t> data);

}  // namespace platform
