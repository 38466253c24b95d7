// Receiver bytes in arbitrary chunks: the sentence cut, the decoder and the
// receive buffer's cap. The first byte of the input picks the chunk size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gps/GpsDevice.h"
#include "fuzz_support.h"
#include "platform/os/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelofuzz::FuzzRoot();
  if (size == 0) return 0;
  // The decoder on its own, on the whole input as one sentence text.
  GpsFixRecord record{};
  DecodeGprmc(platform::AnsiToWide(std::string(reinterpret_cast<const char*>(data), size)), &record);

  // A fresh device per input: nothing one input leaves behind changes the next.
  CGpsDevice device;
  const size_t chunk = 1 + data[0] % 97;
  for (size_t at = 1; at < size; at += chunk) {
    size_t n = size - at < chunk ? size - at : chunk;
    device.OnReceive(data + at, static_cast<uint32_t>(n));
  }
  return 0;
}
