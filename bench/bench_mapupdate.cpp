// The map update's copy on a map tree of the stick (400 files, 40 MB in 20
// folders; and a wide folder of 5,000 files of 2 KB) under a temporary device
// root:
//   MapCopy          CopyTree onto the card, every file read back and checked
//   CpR              "cp -r" of the same tree on the same disk, for the ratio
//   CopyRatio/0/0    the two in turns: cp's time over the update's
//   CopyRatio/1/0    the same, each followed by writing the card out
//   CopyRatio/0/1    the first, on the wide folder
//   UiWhileCopying   the progress screen up in the headless engine while the
//                    worker copies the tree round after round for 3 s: the
//                    longest paint of a frame and the longest gap between two
//                    turns of a 10 ms UI timer (what a touch would wait), in
//                    milliseconds
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "LauncherGlobals.h"
#include "MapProgressDlg.h"
#include "MapTree.h"
#include "core/settings_store.h"
#include "platform/os/clock.h"
#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/os/files.h"
#include "platform/window/window.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 400;
constexpr size_t kFileBytes = 100 * 1024;
constexpr int kWideFiles = 5000;
constexpr size_t kWideFileBytes = 2048;

struct Device {
  fs::path root;
  uint64_t bytes = 0;
  Device() {
    char tmpl[] = "/tmp/kelo-bench-mapupdate-XXXXXX";
    root = fs::path(::mkdtemp(tmpl)) / "device";
    fs::create_directories(root / "NFlash/APP");
    fs::create_directories(root / "GPSdata");
    fs::create_directories(root / "StorageCard");
    fs::copy(KELO_BINARY_DIR "/skin", root / "NFlash/APP", fs::copy_options::recursive);
    std::string record(20, '\0');
    record[0] = 0x02;
    record[10] = record[11] = 10;
    std::ofstream(root / "GPSdata/config.qmv", std::ios::binary) << record;
    std::mt19937 random(11);
    std::string body(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
      for (char& c : body) c = static_cast<char>(random());
      const fs::path dir = root / "USB/Maps" / ("Region " + std::to_string(i % 20));
      fs::create_directories(dir);
      std::ofstream(dir / ("tile" + std::to_string(i) + ".qmv"), std::ios::binary) << body;
      bytes += body.size();
    }
    // One wide folder: the card's listing of it must keep up file by file.
    std::string small(kWideFileBytes, 'w');
    fs::create_directories(root / "USB/Wide");
    for (int i = 0; i < kWideFiles; ++i) std::ofstream(root / "USB/Wide" / ("w" + std::to_string(i)), std::ios::binary) << small;
    platform::SetDeviceRoot(root);
  }
  ~Device() {
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
  // Untimed: the card emptied and the disk's dirty pages written out, so no
  // write-back of an earlier round runs into the timed one.
  void ClearCard() const {
    fs::remove_all(root / "StorageCard/Navi");
    fs::create_directories(root / "StorageCard/Navi");
    ::sync();
  }
};

Device& TheDevice() {
  static Device d;
  return d;
}

void BM_MapCopy(benchmark::State& state) {
  Device& device = TheDevice();
  for (auto _ : state) {
    state.PauseTiming();
    device.ClearCard();
    state.ResumeTiming();
    if (!CopyTree(u"\\USB\\Maps", u"\\StorageCard\\Navi")) return state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * device.bytes));
}

void BM_CpR(benchmark::State& state) {
  Device& device = TheDevice();
  const std::string cmd = "cp -r '" + (device.root / "USB/Maps").string() + "/.' '" +
                          (device.root / "StorageCard/Navi").string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    device.ClearCard();
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * device.bytes));
}

// Both copies in turns, so that a slower or faster disk at some moment of the
// run weighs on both alike; the median of the rounds of cp's time over the
// update's (goal at least 0.8). First argument 0: into the page cache only,
// where the update's read-back of every file costs most; 1: until the card's
// file system is written out, as the update ends (cp followed by the same
// flush). Second argument: 0 the map tree, 1 the wide folder.
void BM_CopyRatio(benchmark::State& state) {
  Device& device = TheDevice();
  const bool toDisk = state.range(0) == 1;
  const bool wide = state.range(1) == 1;
  const std::u16string source = wide ? u"\\USB\\Wide" : u"\\USB\\Maps";
  const std::string cmd = "cp -r '" + (device.root / (wide ? "USB/Wide" : "USB/Maps")).string() + "/.' '" +
                          (device.root / "StorageCard/Navi").string() + "'";
  std::vector<double> ratios;
  for (auto _ : state) {
    double ms[2] = {};
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours = (turn + ratios.size()) % 2 == 0;  // who goes first alternates
      device.ClearCard();
      const auto start = Clock::now();
      bool ok = ours ? CopyTree(source, u"\\StorageCard\\Navi") : std::system(cmd.c_str()) == 0;
      if (toDisk) ok = platform::FlushVolume(u"\\StorageCard") && ok;
      ms[ours ? 0 : 1] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!ok) return state.SkipWithError("copy failed");
    }
    state.SetIterationTime((ms[0] + ms[1]) / 1000);
    ratios.push_back(ms[1] / ms[0]);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["cp_over_update"] = ratios[ratios.size() / 2];
}

// Runs the progress screen while the worker copies, and measures the UI.
class CopyWnd : public CKeloRealWnd {
 public:
  static constexpr uintptr_t kTickTimer = 0x7FFF0002;
  static constexpr int kCopyingMs = 3000;
  static inline std::atomic<int> rounds{0};
  double maxPaintMs = 0;
  double maxTickGapMs = 0;
  int paints = 0;

  void OnInitWnd() override {
    MapUpdateProgress progress;
    progress.filesTotal = kFiles;
    progress.bytesTotal = TheDevice().bytes;
    CKeloDlg* dlg = GetLayerCtrl()->CreateDlg(u"CMapProgressDlg");
    if (!dlg) return (void)EndDialog(-1);
    static_cast<CMapProgressDlg*>(dlg)->SetProgress(&progress);
    // Alone in its window here (the launcher has the home screen below).
    dlg->SetWndRect(KeloRect{0, 0, 480, 272});
    // The tree copies in well under a second here: copied again and again
    // (emptied between rounds) so the screen is measured over seconds of work.
    std::thread worker([&progress] {
      progress.copyStartTick = platform::GetTickCount();
      progress.phase = MapUpdateProgress::kCopying;
      const auto until = Clock::now() + std::chrono::milliseconds(kCopyingMs);
      do {
        progress.filesDone = 0;  // each round fills the bar again
        progress.bytesDone = 0;
        DeleteTree(u"\\StorageCard\\Navi");
        CopyTree(u"\\USB\\Maps", u"\\StorageCard\\Navi", &progress);
        ++rounds;
      } while (Clock::now() < until);
      progress.phase = MapUpdateProgress::kDone;
    });
    m_progress = &progress;
    platform::SetTimer(GetSafeHwnd(), kTickTimer, 10);
    dlg->DoModal();
    platform::KillTimer(GetSafeHwnd(), kTickTimer);
    worker.join();
    GetLayerCtrl()->DeleteLayer(dlg);
    EndDialog(0);
  }
  void OnTimer(uintptr_t id) override {
    if (id != kTickTimer) return CKeloRealWnd::OnTimer(id);
    // The screen's opening and closing animations hold the UI by design:
    // measured from the first tick (after the opening) while the copy runs.
    const auto now = Clock::now();
    const bool copying = m_progress && m_progress->phase.load() == MapUpdateProgress::kCopying;
    if (m_ticking && copying)
      maxTickGapMs = std::max(maxTickGapMs, std::chrono::duration<double, std::milli>(now - m_lastTick).count());
    m_ticking = true;
    m_lastTick = now;
  }
  void OnBeforePaint(CKeloGenericBitmap* bitmap, const KeloRect& rect) override {
    CKeloRealWnd::OnBeforePaint(bitmap, rect);
    m_paintStart = Clock::now();
    m_inPaint = true;
  }
  void OnAfterPaint(CKeloGenericBitmap* bitmap) override {
    CKeloRealWnd::OnAfterPaint(bitmap);
    if (!m_inPaint) return;  // an animation's frame
    m_inPaint = false;
    ++paints;
    maxPaintMs = std::max(maxPaintMs, std::chrono::duration<double, std::milli>(Clock::now() - m_paintStart).count());
  }

 private:
  const MapUpdateProgress* m_progress = nullptr;
  bool m_ticking = false;
  bool m_inPaint = false;
  Clock::time_point m_lastTick;
  Clock::time_point m_paintStart;
};

void BM_UiWhileCopying(benchmark::State& state) {
  Device& device = TheDevice();
  platform::InitDisplay("headless");
  app::LoadConfig();
  KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd.pack", u"res.pack",
           LangResPath("language/lang%d.ini", app::Lang_Set.load()).c_str(), false);
  KeloSetPackPassword(u"52043817");
  double maxPaint = 0, maxGap = 0;
  int paints = 0;
  CopyWnd::rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    device.ClearCard();
    state.ResumeTiming();
    CopyWnd wnd;
    const KeloRect full{0, 0, 480, 272};
    wnd.DoModal(platform::WS_POPUP | platform::WS_VISIBLE, full, nullptr);
    maxPaint = std::max(maxPaint, wnd.maxPaintMs);
    maxGap = std::max(maxGap, wnd.maxTickGapMs);
    paints += wnd.paints;
  }
  state.counters["max_paint_ms"] = maxPaint;
  state.counters["max_ui_gap_ms"] = maxGap;
  state.counters["paints"] = paints;
  state.counters["copy_rounds"] = CopyWnd::rounds.load();
}

}  // namespace

BENCHMARK(BM_MapCopy)->Name("MapCopy")->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpR)->Name("CpR")->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRatio)->Name("CopyRatio")->Args({0, 0})->Args({1, 0})->Args({0, 1})->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapCopy)->Name("MapCopyAgain")->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiWhileCopying)->Name("UiWhileCopying")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
