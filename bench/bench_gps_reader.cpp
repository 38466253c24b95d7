// CPU time of the GPS receiver's threads (serial reader, decoding, watchdog) while
// a receiver sends over a pseudo-terminal: at 1 Hz, and flat out at 115200 baud
// (11520 bytes a second). The figure is the process's CPU time minus that of the
// feeding thread, per second of wall time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/nmea_samples.h"
#include "gps/GpsDevice.h"
#include "platform/os/serial.h"

namespace {

using bench_nmea::Burst;

double CpuSeconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Arg: bytes per second the receiver sends; 0 = one burst a second.
void BM_ReceiverThreadsCpu(benchmark::State& state) {
  bench_nmea::TempDeviceRoot device;
  const std::filesystem::path& root = device.dir;
  platform::PseudoTerminal pty;
  pty.Create();
  pty.LinkSlave((root / ".kelo/com3").string());
  std::ofstream(root / "device.ini") << "COM3=.kelo/com3\n";

  const int64_t rate = state.range(0);
  constexpr double kSeconds = 5.0;
  for (auto _ : state) {
    CGpsDevice gps;
    gps.Open(3, 115200, platform::NOPARITY, 8, platform::ONESTOPBIT);
    std::atomic<bool> stop{false};
    std::atomic<double> feederCpu{0};
    std::atomic<uint64_t> sent{0};
    std::thread feeder([&] {
      auto start = std::chrono::steady_clock::now();
      std::string pending;
      int second = 0;
      uint64_t total = 0;
      for (int tick = 0; !stop; ++tick) {
        if (rate == 0) {
          total += pty.WriteNoWait(Burst(second++));
          std::this_thread::sleep_until(start + std::chrono::seconds(tick + 1));
        } else {
          // 10 ms slices of the line's rate.
          size_t slice = size_t(rate / 100);
          while (pending.size() < slice) pending += Burst(second++);
          total += pty.Write(std::string_view(pending).substr(0, slice), 20);
          pending.erase(0, slice);
          std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
        }
      }
      sent = total;
      feederCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    });
    double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    stop = true;
    feeder.join();
    double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu.load();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    gps.Close();
    state.counters["cpu_ms_per_s"] = 1000.0 * cpu / wall;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["bytes_per_s"] = double(sent.load()) / wall;
    state.counters["dropped_bytes"] = double(gps.DroppedBytes());
  }
}
BENCHMARK(BM_ReceiverThreadsCpu)->Arg(0)->Arg(11520)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
