// NMEA decoding throughput: the sentence decoder alone, and the receive operation
// (buffer, sentence cut, decode, publish) fed a receiver's once-a-second burst.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/nmea_samples.h"
#include "gps/GpsDevice.h"
#include "platform/os/text.h"

namespace {

using bench_nmea::Burst;
using bench_nmea::TempDeviceRoot;

void BM_DecodeGprmc(benchmark::State& state) {
  const std::u16string sentence = platform::AnsiToWide(Burst(42));
  GpsFixRecord record;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeGprmc(sentence, &record));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("sentences");
}
BENCHMARK(BM_DecodeGprmc);

// Each chunk is one second of output; each cuts and publishes one $GPRMC sentence.
void BM_ReceiveBursts(benchmark::State& state) {
  TempDeviceRoot root;
  CGpsDevice gps;
  std::string bursts[60];
  for (int i = 0; i < 60; ++i) bursts[i] = Burst(i);
  int i = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string& b = bursts[i++ % 60];
    gps.OnReceive(reinterpret_cast<const uint8_t*>(b.data()), uint32_t(b.size()));
    bytes += b.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(bytes));
  state.SetLabel("sentences cut and published");
}
BENCHMARK(BM_ReceiveBursts);

}  // namespace
