// The device controls of a real board:
//   backlight  "LPA2:" sets /sys/class/backlight/<name>/brightness (device.ini
//              "backlight" names the folder), levels 0..10 spread over
//              0..max_brightness
//   volume     the volume word onto an ALSA mixer element (device.ini "mixer",
//              default Master, on "mixer_card", default "default")
//   sound      WAV files played on their own thread through ALSA
//              (device.ini "sound_pcm", default "default"); a new sound ends
//              the one playing
//   time zone  a zone file of the fixed offset at device.ini "zoneinfo"
//              (default /etc/localtime): local time moves, UTC stays
//   reset      device.ini "reset_command" (default "systemctl reboot"), then
//              the process ends with kExitCodePowerReset
// Everything else, and every value the board cannot take (no backlight
// folder, no sound card, a read-only zone file), goes to the simulator's
// state under <root>/.kelo/ after one line on standard error, so the device
// keeps its settings either way.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/controls/board_controls.h"
#include "platform/controls/device_backends.h"
#include "platform/controls/sound.h"
#include "platform/os/atomic_file.h"
#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/os/error.h"
#include "platform/os/text.h"

extern char** environ;

namespace platform {

namespace board {

long BacklightValue(unsigned level, long max) {
  level = std::min(level, 10u);
  if (level == 0 || max <= 0) return 0;
  const long value = static_cast<long>(level) * max / 10;
  return std::clamp(value, 1L, max);
}

long MixerValue(uint32_t channel, long min, long max) {
  channel = std::min<uint32_t>(channel, 0xFFFF);
  return min + static_cast<long>((static_cast<int64_t>(channel) * (max - min) + 0x7FFF) / 0xFFFF);
}

namespace {

void Put32(std::string* s, int64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>((v >> shift) & 0xFF));
}

uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

}  // namespace

std::string FixedZoneFile(int eastMinutes) {
  const int a = std::abs(eastMinutes);
  char name[16], rule[48];
  std::snprintf(name, sizeof name, "%c%02d%02d", eastMinutes < 0 ? '-' : '+', a / 60, a % 60);
  // POSIX TZ counts west as positive.
  std::snprintf(rule, sizeof rule, "<%s>%s%d:%02d", name, eastMinutes > 0 ? "-" : "", a / 60, a % 60);
  std::string block;  // no transitions, one local time type
  auto data = [&] {
    std::string d;
    Put32(&d, eastMinutes * 60);
    d.push_back(0);  // not daylight time
    d.push_back(0);  // its name starts the names
    d += name;
    d.push_back('\0');
    return d;
  };
  auto header = [&](char version) {
    std::string h = "TZif";
    h.push_back(version);
    h.append(15, '\0');
    for (int64_t count : {0, 0, 0, 0, 1, static_cast<int>(std::strlen(name)) + 1}) Put32(&h, count);
    return h;
  };
  return header('2') + data() + header('2') + data() + "\n" + rule + "\n";
}

bool ParseWave(const std::string& b, Wave* out, std::string* why) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    *why = "not a RIFF WAVE file";
    return false;
  }
  Wave w;
  bool haveFormat = false, haveData = false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    const size_t size = Le(b, at + 4, 4);
    const size_t body = at + 8;
    const size_t avail = std::min(size, b.size() - body);
    if (id == "fmt ") {
      if (avail < 16) break;
      const uint32_t format = Le(b, body, 2);
      w.channels = static_cast<int>(Le(b, body + 2, 2));
      w.rate = static_cast<int>(Le(b, body + 4, 4));
      w.bits = static_cast<int>(Le(b, body + 14, 2));
      if (format != 1) {
        *why = "samples are not PCM (format " + std::to_string(format) + ")";
        return false;
      }
      haveFormat = true;
    } else if (id == "data") {
      w.data = b.substr(body, avail);  // a cut-off file plays what it has
      haveData = true;
    }
    at = body + size + (size & 1);
  }
  if (!haveFormat || !haveData) {
    *why = haveFormat ? "no data chunk" : "no fmt chunk";
    return false;
  }
  if ((w.bits != 8 && w.bits != 16) || w.channels < 1 || w.channels > 2 || w.rate < 1000 || w.rate > 192000) {
    *why = std::to_string(w.bits) + "-bit " + std::to_string(w.channels) + "-channel " + std::to_string(w.rate) +
           " Hz is not supported (8 or 16 bits, 1 or 2 channels)";
    return false;
  }
  const size_t frame = static_cast<size_t>(w.channels) * (w.bits / 8);
  w.data.resize(w.data.size() / frame * frame);
  *out = std::move(w);
  return true;
}

}  // namespace board

namespace {

void Trace(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// ALSA's own error lines would repeat ours.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
}

// The backlight driver: the sysfs folder when there is one; the level is
// kept in the device's state either way (the brightness screen reads it).
class BoardBacklight : public DeviceFile {
 public:
  bool IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned) override {
    if (returned) *returned = 0;
    if (code != kIoctlBacklightSet || in.size() < 2) {
      SetLastError(kErrorNotSupported);
      return false;
    }
    const unsigned level = std::min<unsigned>(in[0], 10);
    const std::string folder = DeviceConfigValue("backlight");
    bool lit = true;
    if (folder.empty())
      Trace("backlight: device.ini names no backlight folder; level " + std::to_string(level) + " kept only");
    else
      lit = Write(folder, level);
    if (!KeepLevel(level)) {
      SetLastError(kErrorGenFailure);
      return false;
    }
    DisplaySetBacklight(static_cast<int>(level));
    if (!out.empty()) std::fill(out.begin(), out.end(), uint8_t{0});
    if (!lit) SetLastError(kErrorGenFailure);
    return lit;
  }

 private:
  static bool Write(const std::string& folder, unsigned level) {
    std::ifstream maxIn(fs::path(folder) / "max_brightness");
    long max = 0;
    if (!(maxIn >> max) || max <= 0) {
      Trace("backlight " + folder + ": no readable max_brightness; level " + std::to_string(level) + " kept only");
      return false;
    }
    const long value = board::BacklightValue(level, max);
    std::ofstream b(fs::path(folder) / "brightness");
    if (!(b << value << '\n') || !b.flush()) {
      Trace("backlight " + folder + "/brightness: cannot write " + std::to_string(value) + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }

  static bool KeepLevel(unsigned level) {
    std::error_code ec;
    fs::create_directories(StateDir(), ec);
    return WriteHostFileAtomic(StateDir() / "backlight", std::to_string(level) + "\n");
  }
};

// One sound at a time on its own thread; a new one ends the one before.
class Player {
 public:
  ~Player() { Stop(); }

  void Play(board::Wave wave, std::string pcm) {
    Stop();
    stop_ = false;
    thread_ = std::thread([this, wave = std::move(wave), pcm = std::move(pcm)] { Run(wave, pcm); });
  }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run(const board::Wave& w, const std::string& pcmName) {
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err == 0)
      err = snd_pcm_set_params(pcm, w.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                               SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(w.channels),
                               static_cast<unsigned>(w.rate), 1, 200000);
    if (err < 0) {
      Trace("sound: ALSA output " + pcmName + ": " + snd_strerror(err));
      if (pcm) snd_pcm_close(pcm);
      return;
    }
    const size_t frameBytes = static_cast<size_t>(w.channels) * (w.bits / 8);
    const size_t frames = w.data.size() / frameBytes;
    size_t done = 0;
    while (done < frames && !stop_) {
      const size_t chunk = std::min<size_t>(frames - done, 1024);
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, w.data.data() + done * frameBytes, chunk);
      if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
      if (n < 0) {
        Trace(std::string("sound: ") + snd_strerror(static_cast<int>(n)));
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (stop_)
      snd_pcm_drop(pcm);
    else
      snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
};

class BoardDevice : public DeviceBackend {
 public:
  BoardDevice() : sim_(MakeSimulatorDevice()) { SilenceAlsa(); }

  const char* Name() const override { return "board"; }

  bool WaveOutSetVolume(uint32_t volume) override {
    const std::string why = SetMixer(volume);
    if (!why.empty()) Trace("volume: " + why + "; kept only");
    return sim_->WaveOutSetVolume(volume);
  }

  // The word as last set: the mixer's steps are coarser than it.
  bool WaveOutGetVolume(uint32_t* volume) override { return sim_->WaveOutGetVolume(volume); }

  std::unique_ptr<DeviceFile> OpenDevice(std::u16string_view name, uint32_t access) override {
    if (EqualNoCase(name, u"LPA2:")) return std::make_unique<BoardBacklight>();
    return sim_->OpenDevice(name, access);
  }

  bool GetTimeZoneInformation(TimeZoneInformation* info) override { return sim_->GetTimeZoneInformation(info); }

  bool SetTimeZoneInformation(const TimeZoneInformation& info) override {
    if (!sim_->SetTimeZoneInformation(info)) return false;
    // The system keeps standard time at the bias; the clock (UTC) is not touched.
    const int east = -(info.Bias + info.StandardBias);
    const std::string path = DeviceConfigValue("zoneinfo", "/etc/localtime");
    // Replaced whole; a link there (the usual /etc/localtime) is replaced
    // by the file, never written through into the zone database.
    if (!WriteHostFileAtomic(path, board::FixedZoneFile(east), {.newFileMode = 0644}))
      Trace("time zone: cannot write " + path + ": error " + std::to_string(GetLastError()) + "; kept only");
    return true;
  }

  bool GetSystemTime(SystemTime* utc) override { return sim_->GetSystemTime(utc); }
  bool SetSystemTime(const SystemTime& utc) override { return sim_->SetSystemTime(utc); }

  uint32_t SetSystemPowerState(const char16_t* stateName, uint32_t state, uint32_t options) override {
    if (!(state & kPowerStateReset)) return sim_->SetSystemPowerState(stateName, state, options);
    {
      char line[160];
      std::snprintf(line, sizeof line, "%s 0x%08X 0x%08X\n", stateName ? Utf16ToUtf8(stateName).c_str() : "null",
                    state, options);
      std::error_code ec;
      fs::create_directories(StateDir(), ec);
      std::ofstream(StateDir() / "power-reset", std::ios::app) << line;
    }
    RunResetCommand(DeviceConfigValue("reset_command", "systemctl reboot"));
    std::fflush(nullptr);
    std::_Exit(kExitCodePowerReset);
  }

  bool TouchCalibrate() override { return sim_->TouchCalibrate(); }
  bool RegFlushKey(uint32_t key) override { return sim_->RegFlushKey(key); }

  bool PlaySound(std::u16string_view devicePath, uint32_t flags) override {
    // The board plays through ALSA alone: the simulator's player would play it
    // a second time (or refuse it first); the record of what played is kept as it keeps it.
    (void)flags;
    auto host = MapDevicePath(devicePath, MapMode::kExisting);
    std::ifstream in(host ? *host : fs::path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    board::Wave wave;
    std::string why;
    if (!board::ParseWave(bytes, &wave, &why)) {
      Trace("sound " + Utf16ToUtf8(devicePath) + ": " + why);
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    {
      std::error_code ec;
      fs::create_directories(StateDir(), ec);
      WriteHostFileAtomic(StateDir() / "sound", Utf16ToUtf8(devicePath) + "\n");
    }
    player_.Play(std::move(wave), DeviceConfigValue("sound_pcm", "default"));
    return true;
  }

  // On a player of its own: a click does not cut a sound that plays (ALSA's
  // default output mixes the two where the card needs it).
  bool PlayKeyClick() override {
    static const board::Wave click = [] {
      const auto w = KeyClickWave();
      board::Wave b;
      b.channels = w->channels;
      b.rate = static_cast<int>(w->rate);
      b.bits = 16;
      for (int16_t v : w->samples) {
        b.data.push_back(static_cast<char>(v & 0xFF));
        b.data.push_back(static_cast<char>((v >> 8) & 0xFF));
      }
      return b;
    }();
    click_.Play(click, DeviceConfigValue("sound_pcm", "default"));
    return true;
  }

 private:
  // Empty when the mixer took it, else why not.
  static std::string SetMixer(uint32_t volume) {
    const std::string card = DeviceConfigValue("mixer_card", "default");
    const std::string name = DeviceConfigValue("mixer", "Master");
    snd_mixer_t* mixer = nullptr;
    int err = snd_mixer_open(&mixer, 0);
    if (err < 0) return std::string("no mixer: ") + snd_strerror(err);
    std::string why;
    if ((err = snd_mixer_attach(mixer, card.c_str())) < 0 ||
        (err = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0 || (err = snd_mixer_load(mixer)) < 0) {
      why = "no sound card " + card + ": " + snd_strerror(err);
    } else {
      snd_mixer_selem_id_t* id = nullptr;
      snd_mixer_selem_id_alloca(&id);
      snd_mixer_selem_id_set_name(id, name.c_str());
      snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
      long min = 0, max = 0;
      if (!elem || !snd_mixer_selem_has_playback_volume(elem)) {
        why = "card " + card + " has no playback volume " + name;
      } else if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) < 0 || max <= min) {
        why = "mixer " + name + " has no volume range";
      } else {
        const uint32_t left = volume & 0xFFFF, right = volume >> 16;
        snd_mixer_selem_set_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, board::MixerValue(left, min, max));
        if (!snd_mixer_selem_is_playback_mono(elem))
          snd_mixer_selem_set_playback_volume(elem, SND_MIXER_SCHN_FRONT_RIGHT, board::MixerValue(right, min, max));
        if (snd_mixer_selem_has_playback_switch(elem))
          snd_mixer_selem_set_playback_switch_all(elem, volume != 0);
      }
    }
    snd_mixer_close(mixer);
    return why;
  }

  // The command from device.ini, split at white space and started without a
  // shell; its failure is traced (the process ends in any case, and the
  // service starts it again).
  static void RunResetCommand(const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
      Trace("reset: cannot run " + command + ": " + std::strerror(err));
      return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Trace("reset: " + command + " failed");
  }

  std::unique_ptr<DeviceBackend> sim_;
  Player player_;
  Player click_;
};

}  // namespace

std::unique_ptr<DeviceBackend> MakeBoardDevice() { return std::make_unique<BoardDevice>(); }

}  // namespace platform
