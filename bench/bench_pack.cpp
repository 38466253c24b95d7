// Reading a pack item through KeloReadFile against decompressing the same
// stored bytes with libdeflate alone, on the device's own layout: the packs sit
// in "\NFlash\APP\" between twenty other files, the host folders are in mixed
// case and the engine asks in its own case, so every lookup folds case.
// Pairs are named <Row>/kelo and <Row>/libdeflate; their ratio is what the
// file layer costs on top of the decompression.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KeloFile.h"
#include "inner/TqPackedFile.h"
#include "platform/os/device_root.h"
#include "platform/os/files.h"
#include "platform/os/pack_codec.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kPassword[] = u"52043817";

// Resource-like content: runs of a few colours, like a skin bitmap.
std::vector<uint8_t> MakeItem(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size);
  size_t i = 0;
  while (i < size) {
    uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng() % 4);
    size_t run = 4 + rng() % 60;
    for (size_t k = 0; k < run && i < size; ++k, ++i) v[i] = (i & 1) ? a : b;
  }
  return v;
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

// One device root for the whole run: Wnd.pack with a 2 KB screen file among
// forty others, res.pack with a 256 KB bitmap among forty others.
struct Device {
  fs::path root;
  std::vector<uint8_t> screen, bitmap;
  std::vector<uint8_t> screenStored, bitmapStored;

  Device() {
    std::string tmpl = (fs::temp_directory_path() / "kelo-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    for (const char* dir : {"GPSdata", "StorageCard", "USB", "Windows", "Temp"})
      fs::create_directories(root / dir);
    const fs::path app = root / "NFlash" / "APP";
    const char* neighbours[] = {"config.qmv",     "ORGconfig.qmv",  "NaviPath.txt", "ORGNaviPath.txt",
                                "Info.txt",       "kelo.xml",       "launcher.exe", "launcher.kelolog",
                                "KeloDll.dll",    "Beep.wav",       "Test1.wav",    "Test2.wav",
                                "Calibrate.exe",  "Readme.txt",     "Version.txt",  "Lang.ini",
                                "Backup.pack",    "Old.pack",       "Update.qmv",   "Boot.bmp"};
    for (const char* n : neighbours) WriteFile(app / n, MakeItem(64, 1));
    fs::create_directories(app / "Language");

    screen = MakeItem(2 << 10, 2);
    bitmap = MakeItem(256 << 10, 3);
    screenStored = platform::PackCompress(screen);
    bitmapStored = platform::PackCompress(bitmap);
    WritePack(app / "Wnd.pack", u"cmaindlg.dlg.xml", screen, u"Wnd.pack");
    WritePack(app / "res.pack", u"bitmap\\local\\background.bmp", bitmap, u"res.pack");
    platform::SetDeviceRoot(root);
  }
  ~Device() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static void WritePack(const fs::path& at, std::u16string name, const std::vector<uint8_t>& data,
                        std::u16string_view packName) {
    std::vector<TqPackWriterItem> items;
    for (int i = 0; i < 40; ++i)
      items.push_back({u"other\\item" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26),
                       MakeItem(512, 10 + i)});
    items.push_back({std::move(name), data});
    std::vector<uint8_t> image;
    if (!TqBuildPack(std::move(items), packName, kPassword, image)) std::abort();
    WriteFile(at, image);
  }
};

Device& TheDevice() {
  static Device device;
  return device;
}

// The item paths as the engine builds them: program folder, pack name and the
// file name in their own case.
constexpr char16_t kScreenPath[] = u"\\NFlash\\APP\\Wnd.pack\\CMainDlg.dlg.xml";
constexpr char16_t kBitmapPath[] = u"\\NFlash\\APP\\res.pack\\bitmap\\local\\Background.bmp";

// The engine reads its files in turns of the message loop: opening a screen
// reads its dialog, style, conf, bitmap and alpha files (30 and more for the
// launcher's screens) in one turn, which takes in the folder-change notices
// once. The reads are timed in turns of 16.
constexpr int kReadsPerTurn = 16;

void ReadKelo(benchmark::State& state, const char16_t* path, size_t expect) {
  TheDevice();
  int n = 0;
  for (auto _ : state) {
    if (n++ % kReadsPerTurn == 0) platform::NextFileLookupTurn();
    uint32_t size = 0;
    auto data = KeloReadFile(path, &size, kPassword);
    if (!data || size != expect) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(expect));
}

// The decompression alone, into a new buffer of the exact size as the reader does.
void ReadLibdeflate(benchmark::State& state, const std::vector<uint8_t>& stored, size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    size_t got = 0;
    if (libdeflate_zlib_decompress(d, stored.data(), stored.size(), out.get(), size, &got) !=
            LIBDEFLATE_SUCCESS ||
        got != size)
      state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out.get());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void Read2KKelo(benchmark::State& state) { ReadKelo(state, kScreenPath, TheDevice().screen.size()); }
void Read2KLibdeflate(benchmark::State& state) {
  ReadLibdeflate(state, TheDevice().screenStored, TheDevice().screen.size());
}
void Read256KKelo(benchmark::State& state) { ReadKelo(state, kBitmapPath, TheDevice().bitmap.size()); }
void Read256KLibdeflate(benchmark::State& state) {
  ReadLibdeflate(state, TheDevice().bitmapStored, TheDevice().bitmap.size());
}

BENCHMARK(Read2KKelo)->Name("Read2K/kelo");
BENCHMARK(Read2KLibdeflate)->Name("Read2K/libdeflate");
BENCHMARK(Read256KKelo)->Name("Read256K/kelo");
BENCHMARK(Read256KLibdeflate)->Name("Read256K/libdeflate");

}  // namespace
