// The output of a device without speakers (headless runs, tests): a sound is
// one line on stderr with what would have been heard.
#include <cstdio>

#include "platform/controls/sound_outputs.h"

namespace platform {

namespace {

class TraceSoundOutput : public SoundOutput {
 public:
  const char* Name() const override { return "none"; }
  bool Play(std::shared_ptr<const Wave> wave, std::string_view what, bool /*wait*/) override {
    const uint32_t volume = GetSoundVolume();
    std::fprintf(stderr, "sound: %.*s, %u ms, %u Hz, %u channel(s), volume 0x%08X (no audio output)\n",
                 static_cast<int>(what.size()), what.data(), wave->DurationMs(), wave->rate, wave->channels,
                 volume);
    return true;
  }
  void Stop() override {}
};

}  // namespace

std::unique_ptr<SoundOutput> MakeTraceSoundOutput() { return std::make_unique<TraceSoundOutput>(); }

}  // namespace platform
