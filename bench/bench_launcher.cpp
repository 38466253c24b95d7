// The launcher as a user meets it, on a device with the built skin:
//   ColdStart            process start to the first painted home screen,
//                        headless (manual time: fork to the launcher's report
//                        line), with the launcher's peak resident memory with
//                        the home screen up and its processor time to that
//                        frame as counters
//   NaviProgramStart     what a Navi press does before the program runs: re-read
//                        NaviPath.txt, find the file, start the demo program
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MainDlg.h"
#include "core/settings_store.h"
#include "platform/os/device_root.h"
#include "platform/os/process.h"

namespace fs = std::filesystem;

namespace {

struct Device {
  fs::path root;
  Device() {
    char tmpl[] = "/tmp/kelo-bench-launcher-XXXXXX";
    root = fs::path(::mkdtemp(tmpl)) / "device";
    fs::create_directories(root / "NFlash/APP");
    fs::create_directories(root / "GPSdata");
    fs::copy(KELO_BINARY_DIR "/skin", root / "NFlash/APP", fs::copy_options::recursive);
    std::ofstream(root / "device.ini") << "display=headless\n";
    std::string record(20, '\0');
    record[0] = 0x02;  // calibrated: the home screen comes up at once
    record[10] = record[11] = 10;
    std::ofstream(root / "NFlash/APP/config.qmv", std::ios::binary) << record;
    std::ofstream(root / "NFlash/APP/NaviPath.txt", std::ios::binary) << "\\StorageCard\\Navi\\Navi.exe";
    fs::create_directories(root / "StorageCard/Navi");
    std::ofstream(root / "StorageCard/Navi/Navi.exe")
        << "#!/bin/sh\nexec '" KELO_BINARY_DIR "/tools/kelo-navi-demo' \"$@\"\n";
    fs::permissions(root / "StorageCard/Navi/Navi.exe", fs::perms::owner_exec, fs::perm_options::add);
    std::ofstream(root / "quit.txt") << "expect-screen CMainDlg\nwait 100\nquit\n";
  }
  ~Device() {
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
};

const Device& TheDevice() {
  static Device d;
  return d;
}

void BM_ColdStart(benchmark::State& state) {
  const Device& device = TheDevice();
  const std::string launcher = KELO_BINARY_DIR "/app/launcher";
  const std::string script = (device.root / "quit.txt").string();
  long peakKb = 0;
  std::vector<double> cpuMs;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) return state.SkipWithError("pipe");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::setenv("KELO_STARTUP_REPORT", "1", 1);
      if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
      ::execl(launcher.c_str(), launcher.c_str(), "--device-root", device.root.c_str(), "--display", "headless",
              "--script", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The report line marks the first home frame.
    std::string err;
    double seconds = -1;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      err.append(buf, static_cast<size_t>(n));
      if (seconds < 0 && err.find("first home frame") != std::string::npos)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (const size_t at = err.find(" ms of processor time"); at != std::string::npos) {
      const size_t from = err.rfind('(', at);
      if (from != std::string::npos) cpuMs.push_back(std::atof(err.c_str() + from + 1));
    }
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || seconds < 0) return state.SkipWithError(err.c_str());
    state.SetIterationTime(seconds);
    peakKb = std::max(peakKb, usage.ru_maxrss);
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peakKb);
  // The launcher's own processor time to its first home frame (median), which a
  // loaded machine changes far less than the wall time.
  if (!cpuMs.empty()) {
    std::nth_element(cpuMs.begin(), cpuMs.begin() + cpuMs.size() / 2, cpuMs.end());
    state.counters["cpu_ms_to_first_frame"] = cpuMs[cpuMs.size() / 2];
  }
}

void BM_NaviProgramStart(benchmark::State& state) {
  const Device& device = TheDevice();
  platform::SetDeviceRoot(device.root);
  std::filesystem::copy_file(device.root / "NFlash/APP/NaviPath.txt", device.root / "GPSdata/NaviPath.txt",
                             fs::copy_options::overwrite_existing);
  for (auto _ : state) {
    app::GetNaviPath();
    const std::u16string path = app::g_NaviPath.Get();
    if (!CMainDlg::FileExists(path)) return state.SkipWithError("no program");
    auto p = platform::Process::Start(path);
    if (!p) return state.SkipWithError("start failed");
    state.PauseTiming();
    p->Terminate();
    p->Wait(platform::kInfinite);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_ColdStart)->Name("ColdStart")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaviProgramStart)->Name("NaviProgramStart")->Iterations(20)->Unit(benchmark::kMillisecond);
