// Starting and watching programs of the device, with small shell programs as fixtures.
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/error.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using namespace platform;
using testing_support::TempRoot;

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void Program(const fs::path& rel, const std::string& body, bool executable = true) {
    root.Write(rel, "#!/bin/sh\n" + body + "\n");
    fs::permissions(root.root() / rel, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  TempRoot root;
};

TEST_F(ProcessTest, RunsAProgramByDevicePathWithArguments) {
  Program("StorageCard/Navi/Navi.exe",
          "printf '%s|%s|%s|%s' \"$1\" \"$2\" \"$KELO_DEVICE_ROOT\" \"$(pwd)\" > out.txt\nexit 3");
  auto p = Process::Start(u"\\storagecard\\NAVI\\navi.EXE", {u"-a", u"zwei wörter"});
  ASSERT_TRUE(p.has_value()) << GetLastError();
  EXPECT_NE(p->Id(), 0u);
  ASSERT_TRUE(p->Wait(10000));
  EXPECT_FALSE(p->IsRunning());
  uint32_t code = 0;
  ASSERT_TRUE(p->GetExitCode(&code));
  EXPECT_EQ(code, 3u);
  std::string navi = fs::canonical(root.root() / "StorageCard/Navi").string();
  EXPECT_EQ(root.Read("StorageCard/Navi/out.txt"),
            "-a|zwei wörter|" + root.root().string() + "|" + navi);
}

TEST_F(ProcessTest, RefusesWhatCannotRun) {
  Program("StorageCard/plain.exe", "exit 0", /*executable=*/false);
  fs::create_directories(root.root() / "StorageCard/folder.exe");
  struct Case {
    const char16_t* path;
    uint32_t error;
  } cases[] = {
      {u"\\StorageCard\\plain.exe", kErrorAccessDenied},
      {u"\\StorageCard\\folder.exe", kErrorAccessDenied},
      {u"\\StorageCard\\missing.exe", kErrorFileNotFound},
      {u"\\NoCard\\Navi.exe", kErrorPathNotFound},
      {u"\\..\\bin\\sh", kErrorBadPathname},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(Process::Start(c.path).has_value());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(ProcessTest, WaitTimesOutWhileRunningAndEndsAfterTerminate) {
  Program("StorageCard/slow.exe", "exec sleep 30");
  auto p = Process::Start(u"\\StorageCard\\slow.exe");
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->Wait(50));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  EXPECT_TRUE(p->IsRunning());
  uint32_t code = 0;
  ASSERT_TRUE(p->GetExitCode(&code));
  EXPECT_EQ(code, kStillActive);

  // A second thread waits on a copy of the handle, as the watcher thread does.
  Process copy = *p;
  bool ended = false;
  std::thread watcher([&] { ended = copy.Wait(kInfinite); });
  ASSERT_TRUE(p->Terminate());
  watcher.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(p->IsRunning());
  ASSERT_TRUE(p->GetExitCode(&code));
  EXPECT_EQ(code, 128u + 15u);
}

// The state letter of a process of this machine ('Z': ended, not collected);
// 0 when it is gone.
char ProcessState(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// Programs started and forgotten (every handle dropped while they run, or
// before anyone looked at their end) are collected once they end: none stays
// a zombie of this process.
TEST_F(ProcessTest, ForgottenProgramsLeaveNoZombie) {
  Program("StorageCard/quick.exe", "exit 0");
  Program("StorageCard/later.exe", "sleep 0.3");
  std::vector<uint32_t> pids;
  for (const char16_t* path : {u"\\StorageCard\\quick.exe", u"\\StorageCard\\later.exe", u"\\StorageCard\\quick.exe"}) {
    auto p = Process::Start(path);
    ASSERT_TRUE(p.has_value()) << GetLastError();
    pids.push_back(p->Id());
  }  // each handle dropped at once
  // A kept handle still sees the end and the exit code.
  Program("StorageCard/kept.exe", "exit 4");
  auto kept = Process::Start(u"\\StorageCard\\kept.exe");
  ASSERT_TRUE(kept.has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto gone = [&] {
    for (uint32_t pid : pids)
      if (ProcessState(pid) != 0) return false;
    return true;
  };
  while (!gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (uint32_t pid : pids) EXPECT_EQ(ProcessState(pid), 0) << "process " << pid;
  ASSERT_TRUE(kept->Wait(10000));
  uint32_t code = 0;
  ASSERT_TRUE(kept->GetExitCode(&code));
  EXPECT_EQ(code, 4u);
}

}  // namespace
