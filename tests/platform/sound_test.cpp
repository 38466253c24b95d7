// Sound playback: reading wave files, the volume word's gains, the simulator
// device playing a file, and SDL audio (its file-writing driver) hearing the
// samples at the set volume.
#include "platform/controls/sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/controls/device_backends.h"
#include "platform/os/error.h"
#include "tests/platform/temp_root.h"
#include "tests/platform/wave_file.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace testing_support;

namespace {

// The view points into s without copying, so it is valid only while s lives. In the loops below,
// c.file outlives each ParseWave call.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(WaveFile, ReadsPcmOfEitherSizeAndLayout) {
  struct Case {
    const char* what;
    std::string file;
    uint32_t rate;
    uint16_t channels;
    std::vector<int16_t> samples;
  };
  // A LIST chunk declaring 3 bytes. RIFF pads chunks to an even length, so the parser must skip 4
  // bytes to reach the data chunk.
  std::string list = "LIST";
  PutU32(list, 3);
  list += std::string("abc") + '\0';  // odd length: one pad byte follows
  // In the 8-bit case, unsigned 0x80 is silence and each byte becomes (b - 128) * 256, so 0xff
  // gives 127 * 256 = 32512 and 0x00 gives -32768. The last two cases keep only whole samples and
  // whole frames: a stray byte is dropped, and so is a lone left sample.
  const Case cases[] = {
      {"16-bit mono", MakeWave({}, Samples16({0, 1000, -1000, 32767})), 8000, 1, {0, 1000, -1000, 32767}},
      {"8-bit stereo", MakeWave({2, 22050, 8}, std::string("\x80\xff\x00\x80", 4)), 22050,
       2, {0, 32512, -32768, 0}},
      {"a padded chunk first", MakeWave({1, 8000, 16, 1, list}, Samples16({5, 6})), 8000, 1, {5, 6}},
      {"data cut short", MakeWave({}, Samples16({7, 8, 9}), 100), 8000, 1, {7, 8, 9}},
      {"half a sample at the end", MakeWave({}, Samples16({1, 2}) + "x"), 8000, 1, {1, 2}},
      {"half a frame at the end", MakeWave({2}, Samples16({1, 2, 3})), 8000, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    Wave w;
    std::string why;
    ASSERT_TRUE(ParseWave(Bytes(c.file), &w, &why)) << c.what << ": " << why;
    EXPECT_EQ(w.rate, c.rate) << c.what;
    EXPECT_EQ(w.channels, c.channels) << c.what;
    EXPECT_EQ(w.samples, c.samples) << c.what;
  }
}

TEST(WaveFile, RefusesWhatItCannotPlay) {
  std::string dataFirst = "RIFF";
  // 12 = "WAVE" + "data" + the 4-byte size, so the data chunk comes before any fmt chunk.
  PutU32(dataFirst, 12);
  dataFirst += "WAVEdata";
  PutU32(dataFirst, 0);
  std::string hugeChunk = "RIFF";
  PutU32(hugeChunk, 100);
  hugeChunk += "WAVEJUNK";
  // The JUNK chunk claims far more bytes than the 20 that follow the RIFF size field.
  PutU32(hugeChunk, 0xFFFFFFF0);
  // The first 36 bytes are the 12-byte RIFF header and the fmt chunk with a 16-byte body, so the
  // format is there but the data chunk is not.
  const std::string fmtOnly = MakeWave({}, "").substr(0, 36);
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"the RIFF tag alone", "RIFF"},
      {"text", "this is a text file, not a sound at all"},
      {"float samples", MakeWave({1, 8000, 32, 3}, std::string(8, '\0'))},
      {"three channels", MakeWave({3}, Samples16({1, 2, 3}))},
      {"24-bit samples", MakeWave({1, 8000, 24}, std::string(6, '\0'))},
      {"rate 0", MakeWave({1, 0}, Samples16({1}))},
      {"no data chunk", fmtOnly},
      {"data before its format", dataFirst},
      {"a chunk longer than the file", hugeChunk},
  };
  for (const Case& c : cases) {
    Wave w;
    std::string why;
    EXPECT_FALSE(ParseWave(Bytes(c.file), &w, &why)) << c.what;
    // Each refusal must also say why.
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(WaveFile, VolumeWordScalesEachChannel) {
  std::vector<int16_t> stereo = {10000, 10000, -20000, -20000};
  // The low word sets the left channel and the high word the right, and results truncate toward
  // zero: 10000 * 0x8888 / 0xFFFF = 5333.3 gives 5333, and -20000 gives -10666.
  ScaleByVolume(stereo, 2, 0x8888FFFF);  // left full, right 0x8888
  EXPECT_EQ(stereo, (std::vector<int16_t>{10000, 5333, -20000, -10666}));
  std::vector<int16_t> mono = {10000, -10000};
  // Left is 0 here, so both samples become 0 and the right word is ignored.
  ScaleByVolume(mono, 1, 0xFFFF0000);  // mono follows the left channel
  EXPECT_EQ(mono, (std::vector<int16_t>{0, 0}));
}

class SimulatorSoundTest : public ::testing::Test {
 protected:
  SimulatorSoundTest() {
    // audio=none makes the simulator device report sounds as trace lines instead of playing them.
    root.Write("device.ini", "audio=none\n");
    // The current output is saved and restored by the destructor, so tests cannot leak an output
    // into each other.
    previous = SetSoundOutput(nullptr);
  }
  ~SimulatorSoundTest() override { SetSoundOutput(std::move(previous)); }
  TempRoot root;
  std::unique_ptr<SoundOutput> previous;
};

// Without speakers a sound is one trace line with what would be heard.
TEST_F(SimulatorSoundTest, PlaysAWaveAtTheStoredVolumeAndRefusesOtherFiles) {
  auto device = MakeSimulatorDevice();
  // 4000 mono samples at the default 8000 Hz last 500 ms, as the trace below expects.
  root.Write("StorageCard/test.wav", MakeWave({}, Samples16(std::vector<int16_t>(4000, 100))));
  root.Write("StorageCard/fake.wav", "RIFF but nothing more, really");
  ASSERT_TRUE(device->WaveOutSetVolume(0xBBBBBBBB));

  testing::internal::CaptureStderr();
  // The file was written as StorageCard/test.wav, so the lookup ignores case. The trace and the
  // log keep the path exactly as it was passed in.
  EXPECT_TRUE(device->PlaySound(u"\\storagecard\\TEST.wav", SND_FILENAME | SND_ASYNC));
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("\\storagecard\\TEST.wav, 500 ms, 8000 Hz, 1 channel(s), volume 0xBBBBBBBB"), std::string::npos)
      << trace;
  EXPECT_EQ(SoundOutputName(), "none");
  EXPECT_EQ(root.Read(".kelo/sound"), "\\storagecard\\TEST.wav\n");

  // fake.wav starts with RIFF but is not a wave, and none.wav does not exist. Both must fail with
  // a "sound: " trace.
  for (const char16_t* path : {u"\\StorageCard\\fake.wav", u"\\StorageCard\\none.wav"}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(device->PlaySound(path, SND_FILENAME | SND_ASYNC));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sound: "), std::string::npos);
  }
  EXPECT_EQ(root.Read(".kelo/sound"), "\\storagecard\\TEST.wav\n");  // only what played
}

// SDL's "disk" driver writes what it would play to a file: the samples come
// out scaled by the volume word, left and right apart.
TEST_F(SimulatorSoundTest, SdlOutputPlaysTheSamplesAtTheVolume) {
  const fs::path raw = root.root() / "played.raw";
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  ::setenv("SDL_DISKAUDIODELAY", "1", 1);
  // 1600 stereo samples make 800 frames, 100 ms at 8000 Hz.
  root.Write("StorageCard/tone.wav", MakeWave({2}, Samples16(std::vector<int16_t>(1600, 8000))));
  SetSoundOutput(CreateSoundOutput("sdl"));
  // The left channel gets 0x4000 and the right 0x8000, so left samples come out at half the
  // right's value.
  SetSoundVolume(0x80004000);
  const bool played = PlaySoundFile(u"\\StorageCard\\tone.wav", SND_FILENAME);  // waits for the end
  // The output is released before the file is read and before a possible skip.
  SetSoundOutput(nullptr);
  ::unsetenv("SDL_AUDIODRIVER");
  if (!played) GTEST_SKIP() << "SDL has no disk audio driver here";

  std::ifstream in(raw, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  // The device may run before the first samples arrive (a loaded machine):
  // the tone follows whatever silence it wrote meanwhile.
  size_t start = 0;
  while (start + 1 < bytes.size() && bytes[start] == 0 && bytes[start + 1] == 0) start += 2;
  // After any leading silence, at least 1600 samples of 2 bytes each must remain.
  ASSERT_GE(bytes.size() - start, 1600u * 2);
  // The samples are read as interleaved 16-bit values: even indices are left, odd ones right.
  const auto* s = reinterpret_cast<const int16_t*>(bytes.data() + start);
  for (size_t i = 0; i < 1600; i += 2) {
    ASSERT_EQ(s[i], 2000) << i;      // 8000 * 0x4000 / 0xFFFF
    ASSERT_EQ(s[i + 1], 4000) << i;  // 8000 * 0x8000 / 0xFFFF
  }
}

}  // namespace
