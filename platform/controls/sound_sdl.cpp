// Sounds through SDL audio, for the desktop simulator. One sound at a time:
// a new one closes the device of the last and opens one in the new wave's
// format (SDL converts to what the hardware takes). The callback scales each
// buffer by the volume word as it is now, so a volume change is heard within
// one buffer. SDL is loaded on the first sound, as the simulator's display
// loads it, so a program that plays nothing maps none of it.
#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/display/sdl_library.h"
#include "platform/controls/sound_outputs.h"

namespace platform {

namespace {

constexpr uint16_t kBufferFrames = 1024;

#define KELO_SDL_AUDIO_CALLS(X) \
  X(SDL_CloseAudioDevice)       \
  X(SDL_GetError)               \
  X(SDL_InitSubSystem)          \
  X(SDL_OpenAudioDevice)        \
  X(SDL_PauseAudioDevice)       \
  X(SDL_QuitSubSystem)

struct SdlAudioCalls {
#define KELO_SDL_MEMBER(name) decltype(&::name) name = nullptr;
  KELO_SDL_AUDIO_CALLS(KELO_SDL_MEMBER)
#undef KELO_SDL_MEMBER
};

// The calls, or null with *why saying what is missing. The library stays
// loaded for the life of the process.
const SdlAudioCalls* LoadSdlAudio(std::string* why) {
  static std::once_flag once;
  static SdlAudioCalls calls;
  static std::string error;
  std::call_once(once, [] {
    void* lib = OpenSdlLibrary(&error);
    if (!lib) return;
    SdlAudioCalls loaded;
#define KELO_SDL_LOAD(name) \
  if (!ResolveSdlCall(lib, #name, &loaded.name, &error)) return;
    KELO_SDL_AUDIO_CALLS(KELO_SDL_LOAD)
#undef KELO_SDL_LOAD
    calls = loaded;
  });
  if (!error.empty()) {
    *why = error;
    return nullptr;
  }
  return &calls;
}

class SdlSoundOutput : public SoundOutput {
 public:
  ~SdlSoundOutput() override {
    Stop();
    if (m_bInit) m_sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  const char* Name() const override { return "sdl"; }

  bool Play(std::shared_ptr<const Wave> wave, std::string_view what, bool wait) override {
    Stop();
    if (!m_sdl) {
      std::string why;
      m_sdl = LoadSdlAudio(&why);
      if (!m_sdl) {
        std::fprintf(stderr, "sound: no SDL audio (%s)\n", why.c_str());
        return false;
      }
    }
    if (!m_bInit) {
      if (m_sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "sound: no SDL audio (%s)\n", m_sdl->SDL_GetError());
        return false;
      }
      m_bInit = true;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(wave->rate);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(wave->channels);
    want.samples = kBufferFrames;
    want.callback = &SdlSoundOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    {
      std::lock_guard lock(m_mutex);
      m_wave = std::move(wave);
      m_pos = 0;
      m_bDone = false;
    }
    m_device = m_sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_device == 0) {
      std::fprintf(stderr, "sound: cannot open an SDL audio device for %.*s (%s)\n", static_cast<int>(what.size()),
                   what.data(), m_sdl->SDL_GetError());
      return false;
    }
    m_sdl->SDL_PauseAudioDevice(m_device, 0);
    if (wait) {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return m_bDone; });
    }
    return true;
  }

  void Stop() override {
    // Closing waits for a running callback, so none runs after this.
    if (m_device != 0) m_sdl->SDL_CloseAudioDevice(m_device);
    m_device = 0;
    std::lock_guard lock(m_mutex);
    m_wave.reset();
    m_bDone = true;
    m_cv.notify_all();
  }

 private:
  static void SDLCALL Callback(void* userdata, Uint8* stream, int len) {
    static_cast<SdlSoundOutput*>(userdata)->Fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 2);
  }

  void Fill(int16_t* out, size_t count) {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    if (m_wave) {
      n = std::min(count, m_wave->samples.size() - m_pos);
      std::memcpy(out, m_wave->samples.data() + m_pos, n * sizeof(int16_t));
      ScaleByVolume(std::span<int16_t>(out, n), m_wave->channels, GetSoundVolume());
      m_pos += n;
      if (m_pos == m_wave->samples.size() && !m_bDone) {
        m_bDone = true;
        m_cv.notify_all();
      }
    }
    std::fill(out + n, out + count, int16_t{0});
  }

  const SdlAudioCalls* m_sdl = nullptr;  // set on the first sound
  bool m_bInit = false;
  SDL_AudioDeviceID m_device = 0;
  std::mutex m_mutex;  // the callback runs on SDL's audio thread
  std::condition_variable m_cv;
  std::shared_ptr<const Wave> m_wave;
  size_t m_pos = 0;
  bool m_bDone = true;
};

}  // namespace

std::unique_ptr<SoundOutput> MakeSdlSoundOutput() { return std::make_unique<SdlSoundOutput>(); }

}  // namespace platform
