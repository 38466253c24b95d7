// Starting and watching programs of the device, with small shell programs as fixtures.
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
