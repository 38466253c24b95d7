// The map update's copy against "cp -r SRC DST && sync", on a map tree of
// mixed sizes (three files of 5 to 10 MB, 300 of 10 to 200 KB, in 12
// folders) copied from one file system to another, as from a stick to a card:
//
//   CopyAndFlush/kelo      CopyTree from tmpfs onto a loop-mounted ext4
//                          image, then the card's volume flushed
//   CopyAndFlush/cp_sync   cp -r from and to the same places (started without
//                          a shell, its process start taken off), then the
//                          same flush of the card (syncfs, "sync -f")
//   CopyAndFlushFat/...    the same onto a FAT image through fusefat, with a
//                          smaller tree (fusefat writes a few MB/s)
//   CheckOnCard/kelo       the check after the copy: every file read back from
//                          the card's medium; check_over_copy is its time over
//                          the copy's, median of its rounds
//   UiWhileCopying         the progress screen up in the headless engine while
//                          the worker copies round after round for 3 s: the
//                          longest paint of a frame and the longest gap between
//                          two turns of a 10 ms UI timer, in milliseconds
//
// The card is emptied and written out between rounds, untimed. A row whose
// file system cannot be mounted here (a loop mount needs root, fusefat needs
// FUSE) ends with an error saying so. For figures:
//   build/bench/bench_mapupdate --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "LauncherGlobals.h"
#include "MapProgressDlg.h"
#include "MapTree.h"
#include "core/settings_store.h"
#include "platform/display/display.h"
#include "platform/os/clock.h"
#include "platform/os/device_root.h"
#include "platform/os/files.h"
#include "platform/window/window.h"
#include "tests/app/fat_volume.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a program without a shell and waits for it; its wall time in ms, or
// -1 when it failed.
double Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// A map tree: `big` files of 5 to 10 MB and `small` of 10 to 200 KB over 12
// folders, made-up but fixed content. Returns its bytes.
uint64_t WriteTree(const fs::path& dir, int big, int small) {
  std::mt19937 random(11);
  uint64_t bytes = 0;
  auto write = [&](const fs::path& p, size_t size) {
    fs::create_directories(p.parent_path());
    std::string body(size, '\0');
    for (size_t i = 0; i < size; i += 4) {
      const uint32_t r = random();
      std::memcpy(&body[i], &r, std::min<size_t>(4, size - i));
    }
    std::ofstream(p, std::ios::binary) << body;
    bytes += size;
  };
  for (int i = 0; i < big; ++i)
    write(dir / ("Region" + std::to_string(i)) / "roads.map", (5 + i * 5 / std::max(1, big - 1)) << 20);
  for (int i = 0; i < small; ++i)
    write(dir / ("Region" + std::to_string(i % 12)) / ("tile" + std::to_string(i) + ".map"),
          10 * 1024 + random() % (190 * 1024));
  return bytes;
}

// A device root on tmpfs whose stick holds the map tree and whose card is a
// mount point of another file system.
struct Rig {
  enum class Card { kExt4Loop, kFat };
  fs::path base, root;
  uint64_t bytes = 0;
  std::string error;
  std::unique_ptr<e2e::FatVolume> fat;
  bool loopMounted = false;
  double spawnMs = 0;  // cp's process start, taken off its time

  Rig(Card card, int big, int small) {
    char tmpl[] = "/dev/shm/kelo-bench-mapupdate-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      error = "no tmpfs at /dev/shm";
      return;
    }
    base = tmpl;
    root = base / "device";
    fs::create_directories(root / "NFlash/APP");
    fs::create_directories(root / "GPSdata");
    fs::create_directories(root / "StorageCard");
    bytes = WriteTree(root / "USB/Maps", big, small);
    fs::create_directories(root / "USB/Empty");
    const fs::path image = fs::temp_directory_path() / ("kelo-bench-card-" + std::to_string(::getpid()) + ".img");
    if (card == Card::kExt4Loop) {
      std::ofstream(image, std::ios::binary | std::ios::trunc).close();
      fs::resize_file(image, 512ull << 20);
      if (Spawn({"mkfs.ext4", "-q", "-F", image.string()}) < 0 ||
          Spawn({"mount", "-o", "loop", image.string(), (root / "StorageCard").string()}) < 0) {
        error = "the ext4 card needs a loop mount (root and loop devices)";
      } else {
        loopMounted = true;
      }
      fs::remove(image);  // the loop device holds it open
    } else {
      std::string why;
      if (!e2e::FatVolume::Available(&why)) {
        error = "the FAT card needs FUSE: " + why;
      } else {
        fat = std::make_unique<e2e::FatVolume>(base / "card.img", root / "StorageCard", 256);
        if (!fat->Mounted()) error = fat->Error();
      }
    }
    platform::SetDeviceRoot(root);
    // cp's start: the same program on an empty folder, median of 5.
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i) {
      starts.push_back(Spawn({"cp", "-r", (root / "USB/Empty").string(), (root / "StorageCard/EmptyCopy").string()}));
      fs::remove_all(root / "StorageCard/EmptyCopy");
    }
    std::sort(starts.begin(), starts.end());
    spawnMs = starts[2];
  }
  ~Rig() {
    fat.reset();
    if (loopMounted) Spawn({"umount", (root / "StorageCard").string()});
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  // Untimed: the card emptied and written out, so no write-back of an
  // earlier round runs into the timed one.
  void ClearCard() const {
    std::error_code ec;
    fs::remove_all(root / "StorageCard/Navi", ec);
    platform::FlushVolume(u"\\StorageCard");
  }
};

Rig& Ext4Rig() {
  static Rig rig(Rig::Card::kExt4Loop, 3, 300);
  return rig;
}
Rig& FatRig() {
  static Rig rig(Rig::Card::kFat, 1, 40);
  return rig;
}

void CopyOurs(benchmark::State& state, Rig& rig) {
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  platform::SetDeviceRoot(rig.root);
  for (auto _ : state) {
    rig.ClearCard();
    const auto start = Clock::now();
    bool ok = platform::CreateDirectory(u"\\StorageCard\\Navi");
    ok = CopyTree(u"\\USB\\Maps", u"\\StorageCard\\Navi") && ok;
    ok = platform::FlushVolume(u"\\StorageCard") && ok;
    state.SetIterationTime(Ms(start) / 1000);
    if (!ok) return state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rig.bytes));
}

void CopyCp(benchmark::State& state, Rig& rig) {
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  platform::SetDeviceRoot(rig.root);
  for (auto _ : state) {
    rig.ClearCard();
    const auto start = Clock::now();
    const double cp = Spawn({"cp", "-r", (rig.root / "USB/Maps").string(), (rig.root / "StorageCard/Navi").string()});
    const bool ok = cp >= 0 && platform::FlushVolume(u"\\StorageCard");
    state.SetIterationTime(std::max(0.0, Ms(start) - rig.spawnMs) / 1000);
    if (!ok) return state.SkipWithError("cp failed");
  }
  state.counters["process_start_ms"] = rig.spawnMs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rig.bytes));
}

// Both in turns, who goes first alternating, so that a busier moment of the
// machine weighs on both alike: the median over the rounds of our time over
// cp's (goal at most 1.1).
void BM_CopyAndFlushTurns(benchmark::State& state) {
  Rig& rig = Ext4Rig();
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  platform::SetDeviceRoot(rig.root);
  std::vector<double> ratios;
  for (auto _ : state) {
    double ms[2] = {};
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours = (turn + ratios.size()) % 2 == 0;
      rig.ClearCard();
      const auto start = Clock::now();
      bool ok;
      if (ours) {
        ok = platform::CreateDirectory(u"\\StorageCard\\Navi") && CopyTree(u"\\USB\\Maps", u"\\StorageCard\\Navi");
      } else {
        ok = Spawn({"cp", "-r", (rig.root / "USB/Maps").string(), (rig.root / "StorageCard/Navi").string()}) >= 0;
      }
      ok = platform::FlushVolume(u"\\StorageCard") && ok;
      ms[ours ? 0 : 1] = Ms(start) - (ours ? 0 : rig.spawnMs);
      if (!ok) return state.SkipWithError("copy failed");
    }
    state.SetIterationTime((ms[0] + ms[1]) / 1000);
    ratios.push_back(ms[0] / ms[1]);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["kelo_over_cp"] = ratios[ratios.size() / 2];
}

void BM_CopyAndFlushKelo(benchmark::State& state) { CopyOurs(state, Ext4Rig()); }
void BM_CopyAndFlushCp(benchmark::State& state) { CopyCp(state, Ext4Rig()); }
void BM_CopyAndFlushFatKelo(benchmark::State& state) { CopyOurs(state, FatRig()); }
void BM_CopyAndFlushFatCp(benchmark::State& state) { CopyCp(state, FatRig()); }

// The check after the copy and its flush, timed on its own; its time over
// the copy's is the counter.
void BM_CheckOnCard(benchmark::State& state) {
  Rig& rig = Ext4Rig();
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  platform::SetDeviceRoot(rig.root);
  std::vector<double> fractions;
  for (auto _ : state) {
    rig.ClearCard();
    std::vector<CopiedFile> copied;
    const auto copyStart = Clock::now();
    bool ok = platform::CreateDirectory(u"\\StorageCard\\Navi");
    ok = CopyTree(u"\\USB\\Maps", u"\\StorageCard\\Navi", nullptr, &copied) && ok;
    ok = platform::FlushVolume(u"\\StorageCard") && ok;
    const double copyMs = Ms(copyStart);
    const auto checkStart = Clock::now();
    ok = CheckCopiedFiles(copied) && ok;
    const double checkMs = Ms(checkStart);
    state.SetIterationTime(checkMs / 1000);
    fractions.push_back(checkMs / copyMs);
    if (!ok) return state.SkipWithError("copy or check failed");
  }
  std::sort(fractions.begin(), fractions.end());
  state.counters["check_over_copy"] = fractions[fractions.size() / 2];
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rig.bytes));
}

// ---- The UI while the worker copies -------------------------------------------------------------

constexpr int kUiFiles = 400;
constexpr size_t kUiFileBytes = 100 * 1024;

struct UiDevice {
  fs::path root;
  uint64_t bytes = 0;
  UiDevice() {
    char tmpl[] = "/tmp/kelo-bench-mapupdate-ui-XXXXXX";
    root = fs::path(::mkdtemp(tmpl)) / "device";
    fs::create_directories(root / "NFlash/APP");
    fs::create_directories(root / "GPSdata");
    fs::create_directories(root / "StorageCard/Navi");
    fs::copy(KELO_BINARY_DIR "/skin", root / "NFlash/APP", fs::copy_options::recursive);
    std::string record(20, '\0');
    record[0] = 0x02;
    record[10] = record[11] = 10;
    std::ofstream(root / "GPSdata/config.qmv", std::ios::binary) << record;
    std::mt19937 random(11);
    std::string body(kUiFileBytes, '\0');
    for (int i = 0; i < kUiFiles; ++i) {
      for (char& c : body) c = static_cast<char>(random());
      const fs::path dir = root / "USB/Maps" / ("Region " + std::to_string(i % 20));
      fs::create_directories(dir);
      std::ofstream(dir / ("tile" + std::to_string(i) + ".qmv"), std::ios::binary) << body;
      bytes += body.size();
    }
  }
  ~UiDevice() {
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
};

UiDevice& TheUiDevice() {
  static UiDevice d;
  return d;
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
    progress.filesTotal = kUiFiles;
    progress.bytesTotal = TheUiDevice().bytes;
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
  UiDevice& device = TheUiDevice();
  platform::SetDeviceRoot(device.root);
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
    fs::remove_all(device.root / "StorageCard/Navi");
    fs::create_directories(device.root / "StorageCard/Navi");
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

constexpr auto kMs = benchmark::kMillisecond;
BENCHMARK(BM_CopyAndFlushKelo)->Name("CopyAndFlush/kelo")->Iterations(3)->UseManualTime()->Unit(kMs);
BENCHMARK(BM_CopyAndFlushCp)->Name("CopyAndFlush/cp_sync")->Iterations(3)->UseManualTime()->Unit(kMs);
BENCHMARK(BM_CopyAndFlushTurns)->Name("CopyAndFlushTurns")->Iterations(5)->UseManualTime()->Unit(kMs);
BENCHMARK(BM_CheckOnCard)->Name("CheckOnCard/kelo")->Iterations(3)->UseManualTime()->Unit(kMs);
BENCHMARK(BM_CopyAndFlushFatKelo)->Name("CopyAndFlushFat/kelo")->Iterations(1)->UseManualTime()->Unit(kMs);
BENCHMARK(BM_CopyAndFlushFatCp)->Name("CopyAndFlushFat/cp_sync")->Iterations(1)->UseManualTime()->Unit(kMs);
BENCHMARK(BM_UiWhileCopying)->Name("UiWhileCopying")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
