// The GPS monitor on a real pseudo-terminal as COM3, headless, in-process:
//   FixToScreen/GAP  from a fix sentence written to the line to the monitor's
//                 "GPS_Time" layer holding its time (counters: median, min and
//                 max of 50 fixes in ms)
//   CpuAt1Hz      CPU time the process spends while the monitor shows one fix
//                 a second (counter: percent of one core)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "LauncherGlobals.h"
#include "MonitorDlg.h"
#include "ScreenWorker.h"
#include "WidgetSupport.h"
#include "core/settings_store.h"
#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/os/serial.h"
#include "platform/os/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Device {
  fs::path root;
  platform::PseudoTerminal pty;
  Device() {
    char tmpl[] = "/tmp/kelo-bench-monitor-XXXXXX";
    root = fs::path(::mkdtemp(tmpl)) / "device";
    fs::create_directories(root / "NFlash/APP");
    fs::create_directories(root / "GPSdata");
    fs::create_directories(root / ".kelo");
    fs::copy(KELO_BINARY_DIR "/skin", root / "NFlash/APP", fs::copy_options::recursive);
    std::ofstream(root / "device.ini") << "display=headless\nCOM3=.kelo/com3\n";
    std::string record(20, '\0');
    record[0] = 0x02;
    record[10] = record[11] = 10;
    std::ofstream(root / "GPSdata/config.qmv", std::ios::binary) << record;
    platform::SetDeviceRoot(root);
    pty.Create();
    pty.LinkSlave((root / ".kelo/com3").string());
  }
  ~Device() {
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
};

// A fix sentence at 10:mm:ss, the second's count since 10:00:00.
std::string FixSentence(int second) {
  char body[128];
  std::snprintf(body, sizeof body, "GPRMC,10%02d%02d.000,A,2232.1234,N,11403.5678,E,0.00,45.3,051216,,,A",
                second / 60 % 60, second % 60);
  uint8_t sum = 0;
  for (const char* p = body; *p; ++p) sum ^= static_cast<uint8_t>(*p);
  char line[160];
  std::snprintf(line, sizeof line, "$%s*%02X\r\n", body, sum);
  return line;
}
const std::string kMarker = "$GPRMC";
std::string ShownTime(int second) {
  char t[16];
  std::snprintf(t, sizeof t, "10:%02d:%02d", second / 60 % 60, second % 60);
  return t;
}

// The host window: opens the monitor, switches the GPS on, and notes when the
// awaited time reaches the text layer (checked after each GPS message). A
// feeder thread writes the sentences and waits.
class MonitorHost : public CKeloRealWnd {
 public:
  std::atomic<int> awaited{-1};       // second whose time is awaited, -1: none
  std::atomic<bool> shown{false};     // the awaited time is in the layer
  std::atomic<bool> open{false};      // the GPS is on
  std::atomic<bool> finish{false};
  Clock::time_point shownAt;  // read by the feeder once the flag is set

  void OnInitWnd() override {
    g_hMainWnd = GetSafeHwnd();
    CKeloDlg* dlg = GetLayerCtrl()->CreateDlg(u"CMonitorDlg");
    if (!dlg) return (void)EndDialog(-1);
    m_pDlg = static_cast<CMonitorDlg*>(dlg);
    platform::SetTimer(GetSafeHwnd(), kTimer, 10);
    dlg->DoModal();
    GetLayerCtrl()->DeleteLayer(dlg);
    m_pDlg = nullptr;
    g_hMainWnd = nullptr;
    EndDialog(0);
  }
  void OnTimer(uintptr_t id) override {
    if (id != kTimer) return CKeloRealWnd::OnTimer(id);
    if (!open && m_pDlg) {
      if (CKeloLayer* button = m_pDlg->GetChildByName(u"OpenGps")) m_pDlg->OnClick(button);
      open = true;
    }
    if (finish && m_pDlg) {
      platform::KillTimer(GetSafeHwnd(), kTimer);
      if (CKeloLayer* quit = m_pDlg->GetChildByName(u"Quit")) m_pDlg->OnClick(quit);
    }
  }
  platform::LRESULT WindowProc(uint32_t msg, platform::WPARAM w, platform::LPARAM l) override {
    const platform::LRESULT r = CKeloRealWnd::WindowProc(msg, w, l);
    if (msg == WM_SCREEN_GPSEVENT && !shown && TimeIsShown()) {
      shownAt = Clock::now();
      shown = true;
    }
    return r;
  }

 private:
  static constexpr uintptr_t kTimer = 0x7FFF0002;
  bool TimeIsShown() const {
    const int second = awaited.load();
    CKeloLayer* layer = m_pDlg ? m_pDlg->GetChildByName(u"GPS_Time") : nullptr;
    return second >= 0 && layer && platform::Utf16ToUtf8(layer->GetText()) == ShownTime(second);
  }
  CMonitorDlg* m_pDlg = nullptr;
};

void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  platform::InitDisplay("headless");
  app::LoadConfig();
  const std::u16string lang = LangResPath("language/lang%d.ini", app::Lang_Set.load());
  KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd.pack", u"res.pack", lang.c_str(), false);
  KeloSetPackPassword(u"52043817");
}

// Runs the monitor while feed(host, pty) runs on its own thread; the monitor
// closes when feed returns.
template <class Feed>
void WithMonitor(Device& device, Feed feed) {
  StartEngine();
  MonitorHost host;
  std::thread feeder([&] {
    while (!host.open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader is up
    feed(host, device.pty);
    host.finish = true;
  });
  const KeloRect full{0, 0, KeloGetScreenWidth(), KeloGetScreenHeight()};
  host.DoModal(platform::WS_POPUP | platform::WS_VISIBLE, full, nullptr);
  feeder.join();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_FixToScreen(benchmark::State& state) {
  Device device;
  constexpr int kFixes = 50;
  const auto gap = std::chrono::milliseconds(state.range(0));
  std::vector<double> toLayer;
  bool lost = false;
  for (auto _ : state) {
    WithMonitor(device, [&](MonitorHost& host, platform::PseudoTerminal& pty) {
      // A sentence is taken once the next one starts: each write ends with
      // the next sentence's start, the following write brings its rest.
      pty.Write(FixSentence(0) + kMarker);
      for (int i = 1; i <= kFixes && !lost; ++i) {
        std::this_thread::sleep_for(gap);
        host.shown = false;
        host.awaited = i;
        const std::string next = FixSentence(i);
        const auto written = Clock::now();
        pty.Write(next.substr(kMarker.size()) + kMarker);
        const auto limit = written + std::chrono::seconds(5);
        while (!host.shown && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!host.shown) {
          lost = true;
          break;
        }
        toLayer.push_back(Ms(host.shownAt - written));
      }
      host.awaited = -1;
    });
  }
  if (lost || toLayer.empty()) return state.SkipWithError("a fix did not show within 5 s");
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["fixes"] = static_cast<double>(toLayer.size());
  state.counters["layer_median_ms"] = median(toLayer);
  state.counters["layer_min_ms"] = *std::min_element(toLayer.begin(), toLayer.end());
  state.counters["layer_max_ms"] = *std::max_element(toLayer.begin(), toLayer.end());
}

double CpuSeconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_CpuAt1Hz(benchmark::State& state) {
  Device device;
  constexpr int kSeconds = 20;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    WithMonitor(device, [&](MonitorHost&, platform::PseudoTerminal& pty) {
      const double cpu0 = CpuSeconds();
      const auto start = Clock::now();
      for (int i = 0; i < kSeconds; ++i) {
        pty.Write(FixSentence(i));  // each start ends the previous one
        std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
      }
      cpu = CpuSeconds() - cpu0;
      wall = std::chrono::duration<double>(Clock::now() - start).count();
    });
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
}

}  // namespace

// The argument is the gap in ms between a fix shown and the next written: 600
// as a receiver sending once a second (the port's reader, which pauses 500 ms
// after each chunk, waits for the line again), 100 for one that comes during
// that pause.
BENCHMARK(BM_FixToScreen)->Name("FixToScreen")->Arg(600)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuAt1Hz)->Name("CpuAt1Hz")->Iterations(1)->Unit(benchmark::kMillisecond);
