#pragma once
// What the board's device controls compute apart from the device, so tests
// reach it: the backlight level on a sysfs scale, the volume word on a mixer
// scale, a fixed-offset zone file, and sound files.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::board {

// Level 0..10 (above 10 counts as 10) onto 0..max, rounded down as the
// simulator does, except that every level above 0 lights the panel at least
// a little (an on/off backlight is on).
long BacklightValue(unsigned level, long max);

// One channel of the volume word (0..0xFFFF) onto a mixer range, rounded.
long MixerValue(uint32_t channel, long min, long max);

// A time-zone file (the system's binary zone format) of one fixed offset
// east of UTC, in minutes, named like "+0545".
std::string FixedZoneFile(int eastMinutes);

// PCM sound: 8-bit unsigned or 16-bit little-endian, one or two channels.
struct Wave {
  int channels = 0, rate = 0, bits = 0;
  std::string data;  // the samples as stored
};
// Reads a RIFF WAVE of PCM samples; false with a reason for anything else.
bool ParseWave(const std::string& bytes, Wave* out, std::string* why);

}  // namespace platform::board
