// Wave files from arbitrary bytes: the reader (a test sound ships on the card
// and the information screen plays whatever file lies there), the volume
// scaling of what it read, and the play call on a file of the device.
//
// Input: four bytes of a volume word, then the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "platform/controls/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    kelofuzz::FuzzRoot();
    // The output of a device without speakers: nothing is heard or waited for.
    platform::SetSoundOutput(platform::CreateSoundOutput("none"));
    return true;
  }();
  (void)once;
  if (size < 4) return 0;
  const uint32_t volume = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  const std::span<const uint8_t> file(data + 4, size - 4);

  platform::Wave wave;
  std::string why;
  if (platform::ParseWave(file, &wave, &why)) {
    if (wave.rate == 0 || (wave.channels != 1 && wave.channels != 2) || wave.samples.size() % wave.channels != 0)
      __builtin_trap();  // what the reader accepts is a wave an output can play
    wave.DurationMs();
    platform::ScaleByVolume(wave.samples, wave.channels, volume);
  } else if (why.empty()) {
    __builtin_trap();  // a refusal says why
  }
  kelofuzz::WriteFile(kelofuzz::FuzzRoot() / "StorageCard/qmv_factory_test.wav",
                      std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  platform::SetSoundVolume(volume);
  platform::PlaySoundFile(u"\\StorageCard\\qmv_factory_test.wav", platform::SND_FILENAME | platform::SND_ASYNC);
  return 0;
}
