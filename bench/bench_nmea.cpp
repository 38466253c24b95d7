// NMEA decoding throughput: the sentence decoder alone, and the receive operation
// (buffer, sentence cut, decode, publish) fed a receiver's once-a-second burst.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gps/GpsDevice.h"
#include "platform/device_root.h"
#include "platform/text.h"

namespace {

std::string Nmea(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// One second of a typical receiver: RMC, GGA, GSA, three GSV and VTG.
std::string Burst(int second) {
  char t[16];
  std::snprintf(t, sizeof t, "08%02d%02d.000", (second / 60) % 60, second % 60);
  std::string s = Nmea(std::string("GPRMC,") + t + ",A,2232.1234,N,11403.5678,E,23.45,45.3,051216,,,A");
  s += Nmea(std::string("GPGGA,") + t + ",2232.1234,N,11403.5678,E,1,08,0.9,12.0,M,-2.3,M,,");
  s += Nmea("GPGSA,A,3,02,05,07,09,13,16,20,30,,,,,1.6,0.9,1.3");
  s += Nmea("GPGSV,3,1,10,02,62,040,45,05,45,110,41,07,23,190,36,09,71,250,47");
  s += Nmea("GPGSV,3,2,10,13,15,300,33,16,34,330,39,20,52,020,43,30,28,075,37");
  s += Nmea("GPGSV,3,3,10,26,08,160,,29,05,215,");
  s += Nmea("GPVTG,45.3,T,,M,23.45,N,43.43,K,A");
  return s;
}

// The device publishes through a named event, which lives under a device root.
struct TempDeviceRoot {
  std::filesystem::path dir;
  TempDeviceRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelo-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    platform::SetDeviceRoot(dir);
  }
  ~TempDeviceRoot() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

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
