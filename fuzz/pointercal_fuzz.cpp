// The touch calibration file on arbitrary bytes: a parsed calibration is one a
// touch can go through, and it reads back the same after it is written out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/display/touch_calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::TouchCalibration cal;
  if (!platform::ParseTouchCalibration(std::string_view(reinterpret_cast<const char*>(data), size), &cal)) return 0;
  if (cal.a[6] == 0) __builtin_trap();
  platform::ApplyTouchCalibration(cal, platform::POINT{static_cast<int32_t>(size), -7});
  std::string text;
  for (int32_t v : cal.a) text += std::to_string(v) + " ";
  platform::TouchCalibration back;
  if (!platform::ParseTouchCalibration(text, &back) || !(back == cal)) __builtin_trap();
  return 0;
}
