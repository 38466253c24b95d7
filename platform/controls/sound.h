#pragma once
// Sound playback of the simulated device: wave files played at the volume of
// the default wave output. Outputs, one file each, picked in one place
// (sound.cpp) from device.ini "audio":
//   sdl   SDL audio (the desktop simulator); the volume word scales each
//         channel while a sound plays, so a volume change is heard at once
//   none  nothing is heard: each sound is traced as one line on stderr
// The default is sdl when the display is the SDL window, else none.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Flags of the device's sound call.
inline constexpr uint32_t SND_SYNC = 0x0000;
inline constexpr uint32_t SND_ASYNC = 0x0001;
inline constexpr uint32_t SND_FILENAME = 0x20000;

// PCM samples as 16-bit signed, channels interleaved.
struct Wave {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;
  uint32_t DurationMs() const {
    return rate && channels ? static_cast<uint32_t>(uint64_t(samples.size() / channels) * 1000 / rate) : 0;
  }
};

// Reads a RIFF WAVE file of PCM with 8 or 16 bits and one or two channels (a
// data chunk cut short plays as far as it reaches). False with a one-line
// reason for anything else.
bool ParseWave(std::span<const uint8_t> bytes, Wave* out, std::string* why);

// Gain of one channel of the wave-out volume word (low 16 bits left, high 16
// bits right), 0..65535.
inline uint16_t VolumeLeft(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFF); }
inline uint16_t VolumeRight(uint32_t word) { return static_cast<uint16_t>(word >> 16); }
// Scales interleaved samples in place by the volume word; mono takes the left gain.
void ScaleByVolume(std::span<int16_t> samples, uint16_t channels, uint32_t word);

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  virtual const char* Name() const = 0;
  // Stops what plays and starts the wave; with wait, returns when it ended.
  // False when the output cannot play it.
  virtual bool Play(std::shared_ptr<const Wave> wave, std::string_view what, bool wait) = 0;
  virtual void Stop() = 0;
};

// Output by name ("sdl", "none"); null for an unknown name.
std::unique_ptr<SoundOutput> CreateSoundOutput(std::string_view name);

// The volume word sounds play at. Any thread; a playing sound follows it.
void SetSoundVolume(uint32_t word);
uint32_t GetSoundVolume();

// The key click: 40 ms of a 2 kHz tone, made here rather than read from a file.
std::shared_ptr<const Wave> KeyClickWave();
// Plays a wave through the process's output without waiting (what names it
// in traces); a new sound stops the one playing.
bool PlayWave(std::shared_ptr<const Wave> wave, std::string_view what);

// Plays a wave file (device path) through the process's output: SND_ASYNC
// returns at once, else when the sound has ended; a new sound stops the one
// playing. False, traced, when the file cannot be read or is no wave this can
// play.
bool PlaySoundFile(std::u16string_view devicePath, uint32_t flags);
// Name of the output in use ("" before the first sound).
std::string SoundOutputName();
// Installs an output (tests); returns the previous one.
std::unique_ptr<SoundOutput> SetSoundOutput(std::unique_ptr<SoundOutput> output);

}  // namespace platform
