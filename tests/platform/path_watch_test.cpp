// The watch of a few device paths: every kind of change along them wakes the
// waiter (a folder on the way made, renamed away and back, a name in the last
// folder, a file system mounted on the way), changes elsewhere do not, Stop
// ends a wait from another thread, and without change notices a wait ends
// at each poll.
#include "platform/os/path_watch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/os/events.h"
#include "tests/platform/temp_root.h"

namespace {

namespace fs = std::filesystem;
using platform::PathWatch;
using Wake = PathWatch::Wake;

// A wait long enough for a change to be noticed on a loaded machine, short
// enough that a test that expects no wake does not drag.
constexpr uint32_t kNoticeMs = 5000;
constexpr uint32_t kQuietMs = 200;

class PathWatchTest : public ::testing::Test {
 protected:
  // Any mount on the machine wakes a watch (the mount table changed), and
  // other suites mount card and stick images while this one runs: the test's
  // own mount namespace keeps theirs out (where it may make one).
  void SetUp() override {
    if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  }
  // Makes the change, then waits: the change must wake the watch.
  Wake WaitAfter(PathWatch& watch, const std::function<void()>& change, uint32_t timeoutMs = kNoticeMs) {
    change();
    return watch.Wait(timeoutMs);
  }
  // Takes in whatever is still waiting, so the next wait sees only what follows.
  static void Settle(PathWatch& watch) {
    while (watch.Wait(kQuietMs) == Wake::kChanged) {
    }
  }

  testing_support::TempRoot root;
};

// Each step along \USB\Navi, from an empty device to a stick with maps and
// back, wakes the watch; the path is matched without regard to case.
TEST_F(PathWatchTest, EveryChangeAlongThePathWakes) {
  PathWatch watch;
  ASSERT_TRUE(watch.IsNotified());
  watch.SetPaths({u"\\usb\\NAVI"});
  const fs::path usb = root.root() / "USB";
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"the stick's folder made", [&] { fs::create_directory(usb); }},
      {"the map folder made", [&] { fs::create_directory(usb / "Navi"); }},
      {"a file in the map folder", [&] { root.Write("USB/Navi/map.dat", "m"); }},
      {"the file removed", [&] { fs::remove(usb / "Navi/map.dat"); }},
      {"the stick taken away", [&] { fs::rename(usb, root.root() / "USB.out"); }},
      {"and put back", [&] { fs::rename(root.root() / "USB.out", usb); }},
      {"a file in the map folder that came back", [&] { root.Write("USB/Navi/again.dat", "m"); }},
      {"the map folder removed", [&] { fs::remove_all(usb / "Navi"); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(WaitAfter(watch, s.change), Wake::kChanged);
    Settle(watch);
  }
}

// Changes beside the path, or deeper inside its last folder, wake nothing.
TEST_F(PathWatchTest, ChangesElsewhereDoNotWake) {
  root.Write("USB/Navi/map.dat", "m");
  root.Write("GPSdata/config.qmv", "c");
  fs::create_directories(root.root() / "StorageCard/Navi");
  PathWatch watch;
  watch.SetPaths({u"\\USB\\Navi"});
  Settle(watch);
  const std::function<void()> changes[] = {
      [&] { root.Write("GPSdata/other.qmv", "o"); },
      [&] { root.Write("USB/Navi/map.dat", "contents only"); },
      [&] { root.Write("StorageCard/Navi/x.dat", "x"); },
      [&] { fs::create_directories(root.root() / "USB/Navi/sub/deeper"); },
  };
  // The folder "sub" itself is a name in the last folder: that one wakes.
  for (size_t i = 0; i + 1 < std::size(changes); ++i) EXPECT_EQ(WaitAfter(watch, changes[i], kQuietMs), Wake::kTimeout) << i;
  EXPECT_EQ(WaitAfter(watch, changes[3]), Wake::kChanged);
  Settle(watch);
  EXPECT_EQ(WaitAfter(watch, [&] { root.Write("USB/Navi/sub/deeper/y.dat", "y"); }, kQuietMs), Wake::kTimeout);
}

// New paths replace the old ones: the old folder no longer wakes.
TEST_F(PathWatchTest, SetPathsReplacesThePaths) {
  fs::create_directories(root.root() / "USB/Navi");
  fs::create_directories(root.root() / "USB/Maps");
  PathWatch watch;
  watch.SetPaths({u"\\USB\\Navi"});
  watch.SetPaths({u"\\USB\\Maps"});
  Settle(watch);
  EXPECT_EQ(WaitAfter(watch, [&] { root.Write("USB/Navi/a.dat", "a"); }, kQuietMs), Wake::kTimeout);
  EXPECT_EQ(WaitAfter(watch, [&] { root.Write("USB/Maps/a.dat", "a"); }), Wake::kChanged);
}

// Stop from another thread ends a wait without a time-out, and every later one.
TEST_F(PathWatchTest, StopEndsTheWaitFromAnotherThread) {
  PathWatch watch;
  watch.SetPaths({u"\\USB"});
  auto waiting = std::async(std::launch::async, [&] { return watch.Wait(platform::kInfinite); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(kQuietMs)), std::future_status::timeout);
  watch.Stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(kNoticeMs)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), Wake::kStopped);
  EXPECT_EQ(watch.Wait(platform::kInfinite), Wake::kStopped);
}

// A file system mounted on the stick's mount point (a stick arriving) wakes
// the watch, and so does a change on the mounted one; so does the unmount.
TEST_F(PathWatchTest, AMountOnTheWayWakes) {
  const fs::path usb = root.root() / "USB";
  fs::create_directories(usb);
  PathWatch watch;
  watch.SetPaths({u"\\USB\\Navi"});
  Settle(watch);
  if (::mount("kelo-stick", usb.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount here (" << std::strerror(errno) << "): a mount is not tried";
  EXPECT_EQ(watch.Wait(kNoticeMs), Wake::kChanged);
  Settle(watch);
  EXPECT_EQ(WaitAfter(watch, [&] { fs::create_directory(usb / "Navi"); }), Wake::kChanged);
  Settle(watch);
  EXPECT_EQ(WaitAfter(watch, [&] { ASSERT_EQ(::umount(usb.c_str()), 0); }), Wake::kChanged);
}

// Without change notices the paths are polled: a wait ends at the next poll
// as a change would, a shorter one times out.
TEST_F(PathWatchTest, WithoutNoticesAWaitEndsAtThePoll) {
  ::setenv("KELO_NO_FILE_WATCH", "1", 1);
  PathWatch watch;
  ::unsetenv("KELO_NO_FILE_WATCH");
  EXPECT_FALSE(watch.IsNotified());
  watch.SetPaths({u"\\USB\\Navi"});
  EXPECT_EQ(watch.Wait(50), Wake::kTimeout);
  EXPECT_EQ(watch.Wait(platform::kInfinite), Wake::kChanged);
  watch.Stop();
  EXPECT_EQ(watch.Wait(platform::kInfinite), Wake::kStopped);
}

}  // namespace
