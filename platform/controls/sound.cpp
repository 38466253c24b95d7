// The sound output factory, the volume sounds play at, and the playing of a
// wave file by device path.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/controls/sound.h"
#include "platform/controls/sound_outputs.h"
#include "platform/os/text.h"

namespace platform {

namespace {

// Larger files are no test tones: refuse them rather than read them whole.
constexpr int64_t kMaxWaveBytes = 64 << 20;

// Starts at full volume (0xFFFF on each channel) until SetSoundVolume is called.
std::atomic<uint32_t> g_volume{0xFFFFFFFF};

struct Outputs {
  std::mutex mutex;
  std::unique_ptr<SoundOutput> output;
};

Outputs& State() {
  static auto* s = new Outputs;  // a sound may still play while the program exits
  return *s;
}

std::string DefaultOutputName() {
  std::string name = DeviceConfigValue("audio");
  if (!name.empty()) return name;
  // With no "audio" key in device.ini, the choice follows the display: the SDL window gets SDL
  // audio, anything else gets the tracing output.
  return DisplayName() == "sdl" ? "sdl" : "none";
}

// The process's output, made on first use. Caller holds the mutex.
SoundOutput& OutputLocked(Outputs& s) {
  if (!s.output) {
    const std::string name = DefaultOutputName();
    s.output = CreateSoundOutput(name);
    // A name CreateSoundOutput does not know is replaced by the tracing output, so OutputLocked
    // always returns an output.
    if (!s.output) {
      std::fprintf(stderr, "sound: unknown audio output \"%s\" in device.ini; sounds are only traced\n",
                   name.c_str());
      s.output = CreateSoundOutput("none");
    }
  }
  return *s.output;
}

bool ReadWave(std::u16string_view devicePath, Wave* wave) {
  const std::string name = Utf16ToUtf8(devicePath);
  File file = File::Open(devicePath, kRead, Disposition::kOpenExisting);
  if (!file.IsOpen()) {
    std::fprintf(stderr, "sound: cannot open %s (error %u)\n", name.c_str(), GetLastError());
    return false;
  }
  const int64_t size = file.Size();
  // A negative size means Size() failed. The limit is 64 << 20, which is 67108864 bytes.
  if (size < 0 || size > kMaxWaveBytes) {
    std::fprintf(stderr, "sound: %s is too large to play\n", name.c_str());
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  uint32_t got = 0;
  // A failed read counts as zero bytes and a short read cuts the buffer. An empty or short file is
  // then rejected by ParseWave with its reason.
  if (!bytes.empty() && !file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &got)) got = 0;
  bytes.resize(got);
  std::string why;
  if (!ParseWave(bytes, wave, &why)) {
    std::fprintf(stderr, "sound: %s: %s\n", name.c_str(), why.c_str());
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<SoundOutput> CreateSoundOutput(std::string_view name) {
  if (name == "sdl") return MakeSdlSoundOutput();
  if (name == "none") return MakeTraceSoundOutput();
  return nullptr;
}

void SetSoundVolume(uint32_t word) { g_volume.store(word); }
uint32_t GetSoundVolume() { return g_volume.load(); }

bool PlaySoundFile(std::u16string_view devicePath, uint32_t flags) {
  auto wave = std::make_shared<Wave>();
  if (!ReadWave(devicePath, wave.get())) return false;
  Outputs& s = State();
  // Held through a waited-for sound too: the output outlives the call.
  std::lock_guard lock(s.mutex);
  // Waits unless SND_ASYNC is set, so SND_SYNC (0) blocks. Until the sound ends, the held mutex
  // also blocks other plays and SoundOutputName.
  return OutputLocked(s).Play(std::move(wave), Utf16ToUtf8(devicePath), !(flags & SND_ASYNC));
}

std::shared_ptr<const Wave> KeyClickWave() {
  // Built once, on the first call; every later call returns the same shared wave.
  static const std::shared_ptr<const Wave> click = [] {
    // 22050 / 25 is 882 samples, and the fade is 22050 / 400, which is 55 samples at each end.
    constexpr uint32_t kRate = 22050, kSamples = kRate / 25;  // 40 ms
    constexpr uint32_t kFade = kRate / 400;                   // 2.5 ms in and out: no crack
    auto w = std::make_shared<Wave>();
    w->rate = kRate;
    w->channels = 1;
    w->samples.resize(kSamples);
    for (uint32_t i = 0; i < kSamples; ++i) {
      // The gain rises from 0 at i = 0 to 1 at i = 55, then falls back to 0 at i = 881.
      const double fade = std::min(1.0, static_cast<double>(std::min(i, kSamples - 1 - i)) / kFade);
      // Peak amplitude 12000 out of 32767. At 22050 Hz, one cycle of 2000 Hz is about 11 samples.
      w->samples[i] = static_cast<int16_t>(12000.0 * fade * std::sin(2.0 * M_PI * 2000.0 * i / kRate));
    }
    return w;
  }();
  return click;
}

bool PlayWave(std::shared_ptr<const Wave> wave, std::string_view what) {
  Outputs& s = State();
  std::lock_guard lock(s.mutex);
  // Always without waiting, so a key click never holds up the touch that caused it.
  return OutputLocked(s).Play(std::move(wave), what, false);
}

std::string SoundOutputName() {
  Outputs& s = State();
  std::lock_guard lock(s.mutex);
  // An output exists only after the first play or after SetSoundOutput installs one, so until then
  // this returns "".
  return s.output ? s.output->Name() : "";
}

std::unique_ptr<SoundOutput> SetSoundOutput(std::unique_ptr<SoundOutput> output) {
  Outputs& s = State();
  std::lock_guard lock(s.mutex);
  // Installing null makes the next play build the default output again.
  std::swap(s.output, output);
  return output;
}

}  // namespace platform
