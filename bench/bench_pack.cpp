// Reading a pack item through KeloReadFile (two opens of the pack, a seek, a
// read and the decompression) against decompressing the same stored bytes
// with libdeflate directly. The ratio shows what the file layer costs.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "KeloFile.h"
#include "inner/TqPackedFile.h"
#include "platform/device_root.h"
#include "platform/pack_codec.h"

namespace {

namespace fs = std::filesystem;

// Resource-like content: runs of a few colours, like a skin bitmap.
std::vector<uint8_t> MakeItem(size_t size) {
  std::mt19937 rng(7);
  std::vector<uint8_t> v(size);
  size_t i = 0;
  while (i < size) {
    uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng() % 4);
    size_t run = 4 + rng() % 60;
    for (size_t k = 0; k < run && i < size; ++k, ++i) v[i] = (i & 1) ? a : b;
  }
  return v;
}

struct PackFixture {
  fs::path root;
  std::vector<uint8_t> item;
  std::vector<uint8_t> stored;

  explicit PackFixture(size_t size) {
    std::string tmpl = (fs::temp_directory_path() / "kelo-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    platform::SetDeviceRoot(root);
    item = MakeItem(size);
    std::vector<TqPackWriterItem> items;
    for (int i = 0; i < 40; ++i) items.push_back({u"bitmap\\other" + std::u16string(1, u'a' + i % 26) +
                                                      std::u16string(1, u'a' + i / 26) + u".bmp",
                                                  MakeItem(512)});
    items.push_back({u"bitmap\\item.bmp", item});
    std::vector<uint8_t> image;
    TqBuildPack(std::move(items), u"res.pack", u"52043817", image);
    std::ofstream(root / "res.pack", std::ios::binary).write(reinterpret_cast<char*>(image.data()),
                                                             static_cast<std::streamsize>(image.size()));
    stored = platform::PackCompress(item);
  }
  ~PackFixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

constexpr char16_t kPath[] = u"\\res.pack\\bitmap\\item.bmp";

void BM_PackItemRead(benchmark::State& state) {
  PackFixture fx(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t size = 0;
    auto data = KeloReadFile(kPath, &size, u"52043817");
    if (!data || size != fx.item.size()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data.get());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawDecompress(benchmark::State& state) {
  PackFixture fx(static_cast<size_t>(state.range(0)));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[fx.item.size()]);
    size_t got = 0;
    libdeflate_zlib_decompress(d, fx.stored.data(), fx.stored.size(), out.get(), fx.item.size(), &got);
    benchmark::DoNotOptimize(out.get());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Both loops in one run, reporting read time / decompression time.
void BM_ReadToDecompressRatio(benchmark::State& state) {
  PackFixture fx(static_cast<size_t>(state.range(0)));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  using clock = std::chrono::steady_clock;
  clock::duration readTime{}, rawTime{};
  for (auto _ : state) {
    auto t0 = clock::now();
    uint32_t size = 0;
    auto data = KeloReadFile(kPath, &size, u"52043817");
    benchmark::DoNotOptimize(data.get());
    auto t1 = clock::now();
    std::unique_ptr<uint8_t[]> out(new uint8_t[fx.item.size()]);
    size_t got = 0;
    libdeflate_zlib_decompress(d, fx.stored.data(), fx.stored.size(), out.get(), fx.item.size(), &got);
    benchmark::DoNotOptimize(out.get());
    auto t2 = clock::now();
    readTime += t1 - t0;
    rawTime += t2 - t1;
  }
  libdeflate_free_decompressor(d);
  state.counters["read_over_decompress"] =
      static_cast<double>(readTime.count()) / static_cast<double>(rawTime.count() ? rawTime.count() : 1);
}

BENCHMARK(BM_PackItemRead)->Arg(2 << 10)->Arg(256 << 10);
BENCHMARK(BM_RawDecompress)->Arg(2 << 10)->Arg(256 << 10);
BENCHMARK(BM_ReadToDecompressRatio)->Arg(2 << 10)->Arg(256 << 10);

}  // namespace
