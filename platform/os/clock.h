#pragma once
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the device's tick count.
uint32_t GetTickCount();
void Sleep(uint32_t ms);

}  // namespace platform
