#pragma once
// Turning setting values into device state: sound volume, backlight, time
// zone and reset. Each call opens what it needs and closes it again; the
// device backend carries the calls out.
#include <cstdint>

namespace app {

// Wave-out volume word for levels 0..10: both channels equal, 0x2222 a step
// up to level 5 and 0x1111 a step above it.
extern const uint32_t kVolumeTable[11];
constexpr int kTimeZoneCount = 34;
// Bias in minutes (local + bias = UTC) of each time-zone index.
extern const int32_t kTimeZoneBias[kTimeZoneCount];

// Always true. A level above 10 (only a damaged settings file holds one) is
// taken as 10 rather than read past the table.
bool ApplyVolume(uint8_t level);
// Sends the level to the backlight driver "LPA2:"; true if the driver
// accepted it. The level is handed on unchanged.
bool ApplyBacklight(uint8_t level);
// Sets the bias of Zone_Set (an index of 34 or more keeps the current bias)
// and sets the clock back to the UTC time read before, so UTC stays.
void ApplyTimeZone();
// zone when it is an index of the table; else the first index whose bias is
// the device's current one (what ApplyTimeZone left in force), else UTC (14).
// For a settings record damaged past the table's end.
uint8_t ValidTimeZone(uint8_t zone);
constexpr uint8_t kTimeZoneUtc = 14;
// Forced reset of the device. Returns only if the device did not reset.
bool ResetDevice();

}  // namespace app
