/*
 * Exercises the event API against a fresh temporary device root: creating and opening events by
 * UTF-8 or UTF-16 name, Set, Reset and Wait, the data word each event carries, WaitForAny over
 * lists, the size limit of the shared table, unnamed events, and sharing events with the
 * kelo-event tool run through popen. Named events need the device root; unnamed ones work without
 * it. Tests that involve threads order them with sleeps of tens of milliseconds, so they rely on
 * that timing.
 */
#include "platform/os/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/os/error.h"
#include "tests/platform/temp_root.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

class EventsTest : public ::testing::Test {
 protected:
  // Each test gets its own root, so tests such as the full-table one count slots from an empty
  // table.
  testing_support::TempRoot root_;
};

TEST_F(EventsTest, AutoResetReleasesOneWaitManualStaysSet) {
  struct Case {
    bool manual;
    bool initial;
    uint32_t firstWait, secondWait;  // results of Wait(0) twice in a row after creation
  };
  // Reading a row: for auto-reset created set, the first Wait(0) takes the signal and the second
  // times out; for manual-reset created set, both waits succeed.
  const Case cases[] = {
      {false, false, kWaitTimeout, kWaitTimeout},
      {false, true, kWaitObject0, kWaitTimeout},
      {true, false, kWaitTimeout, kWaitTimeout},
      {true, true, kWaitObject0, kWaitObject0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual=" << c.manual << " initial=" << c.initial);
    Event e = Event::Create("kind", c.manual, c.initial);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Wait(0), c.firstWait);
    EXPECT_EQ(e.Wait(0), c.secondWait);
    // After a Set an auto-reset event is taken by exactly one wait; a manual one
    // stays set until Reset.
    ASSERT_TRUE(e.Set());
    // With auto-reset, the two Sets still allow only one successful Wait, so Sets do not
    // accumulate a count.
    ASSERT_TRUE(e.Set());  // already set: a second Set adds nothing
    EXPECT_EQ(e.Wait(0), kWaitObject0);
    EXPECT_EQ(e.Wait(0), c.manual ? kWaitObject0 : kWaitTimeout);
    ASSERT_TRUE(e.Reset());
    EXPECT_EQ(e.Wait(0), kWaitTimeout);
  }
}

TEST_F(EventsTest, NamedHandlesShareStateDataAndLifetime) {
  Event a = Event::Create(u"GPS_DEV_EVENT1", false, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  // A second create opens the same event and ignores its flags.
  Event b = Event::Create(u"GPS_DEV_EVENT1", true, true);
  ASSERT_TRUE(b);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(b.Wait(0), kWaitTimeout);

  EXPECT_TRUE(a.SetData(0xDEADBEEF));
  EXPECT_TRUE(a.Set());
  EXPECT_EQ(b.GetData(), 0xDEADBEEFu);
  EXPECT_EQ(b.Wait(0), kWaitObject0);
  EXPECT_EQ(a.Wait(0), kWaitTimeout) << "auto-reset: b's wait consumed it";

  // Names compare with regard to case.
  EXPECT_FALSE(Event::Open(u"gps_dev_event1"));
  // Opening a name that no event has fails with kErrorFileNotFound rather than creating one.
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // Moving a handle keeps one hold; the event ends with its last handle.
  Event c = std::move(a);
  b.Close();
  ASSERT_TRUE(Event::Open("GPS_DEV_EVENT1"));
  c.Close();
  EXPECT_FALSE(Event::Open("GPS_DEV_EVENT1"));
  // A new event of the same name starts afresh.
  Event d = Event::Create("GPS_DEV_EVENT1", false, false);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  // The data word starts at 0 again, not at the 0xDEADBEEF of the earlier event.
  EXPECT_EQ(d.GetData(), 0u);
}

TEST_F(EventsTest, BadNamesAndHandles) {
  // kMaxEventName is the longest name accepted: one character more fails with kErrorInvalidName.
  EXPECT_FALSE(Event::Create(std::string(kMaxEventName + 1, 'x'), false, false));
  EXPECT_EQ(GetLastError(), kErrorInvalidName);
  EXPECT_TRUE(Event::Create(std::string(kMaxEventName, 'x'), false, false));
  EXPECT_FALSE(Event::Open(""));

  // A default-constructed Event holds nothing. Set returns false, Wait returns kWaitFailed, and so
  // does WaitForAny with it in the list or with an empty list.
  Event none;
  EXPECT_FALSE(none.Set());
  EXPECT_EQ(none.Wait(0), kWaitFailed);
  const Event* list[] = {&none};
  EXPECT_EQ(WaitForAny(list, 0), kWaitFailed);
  EXPECT_EQ(WaitForAny({}, 0), kWaitFailed);
}

TEST_F(EventsTest, FullTableRefusesNewEvents) {
  std::vector<Event> held;
  // Distinct names make each Create take a new slot until the table is full. The expectations
  // below put capacity between 64 and 999.
  for (int i = 0; i < 1000; ++i) {
    Event e = Event::Create("slot" + std::to_string(i), false, false);
    if (!e) break;
    held.push_back(std::move(e));
  }
  EXPECT_GE(held.size(), 64u);
  EXPECT_LT(held.size(), 1000u);
  EXPECT_FALSE(Event::Create("one-more", false, false));
  EXPECT_EQ(GetLastError(), kErrorNotEnoughMemory);
  // An existing name still opens, and a freed slot is used again.
  EXPECT_TRUE(Event::Open("slot0"));
  // Destroying the last Event drops the only hold on its event, which frees its slot.
  held.pop_back();
  EXPECT_TRUE(Event::Create("one-more", false, false));
}

TEST_F(EventsTest, UnnamedEventsAreDistinctAndWaitWithNamedOnes) {
  Event a = Event::Create("", false, false);
  Event b = Event::Create(u"", false, false);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // A second unnamed create still reports kErrorSuccess: each empty name gives a new event.
  EXPECT_EQ(GetLastError(), kErrorSuccess) << "never an existing one";
  a.Set();
  EXPECT_EQ(b.Wait(0), kWaitTimeout);
  EXPECT_EQ(a.Wait(0), kWaitObject0);

  Event named = Event::Create("named", false, false);
  const Event* mixed[] = {&named, &b};
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    b.Set();
  });
  // The result is kWaitObject0 plus the list index of the signalled event; b is at index 1.
  EXPECT_EQ(WaitForAny(mixed, 10000), kWaitObject0 + 1);
  setter.join();
}

TEST(EventsWithoutRootTest, UnnamedEventsWorkWithoutADeviceRoot) {
  testing_support::TempRoot root;
  // With the root removed, only named creation fails.
  std::filesystem::remove_all(root.root());  // the root is gone: no shared table
  Event a = Event::Create("", true, false);
  ASSERT_TRUE(a);
  EXPECT_FALSE(Event::Create("named", false, false));
  a.Set();
  EXPECT_EQ(a.Wait(0), kWaitObject0);
  // Unnamed events of the process table and named ones cannot share a wait.
  std::filesystem::create_directories(root.root());
  Event named = Event::Create("named", false, true);
  ASSERT_TRUE(named);
  const Event* mixed[] = {&a, &named};
  EXPECT_EQ(WaitForAny(mixed, 0), kWaitFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST_F(EventsTest, WaitTimesOutAndWakesOnSetFromAnotherThread) {
  Event e = Event::Create("timed", false, false);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(e.Wait(120), kWaitTimeout);
  // 115 ms leaves a little slack below the 120 ms time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 115ms);

  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    // SetData comes before Set, so the value is in place when the waiter wakes.
    e.SetData(7);
    e.Set();
  });
  EXPECT_EQ(e.Wait(10000), kWaitObject0);
  EXPECT_EQ(e.GetData(), 7u);
  setter.join();
}

TEST_F(EventsTest, SetWakesOneWaiterOfAutoAndAllOfManual) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    Event e = Event::Create(manual ? "many-manual" : "many-auto", manual, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        // Each waiter gives up after 3 s. In the auto case, each of the three Sets below releases
        // one waiter, so all three count before join.
        if (e.Wait(3000) == kWaitObject0) ++woken;
      });
    }
    std::this_thread::sleep_for(100ms);  // let them sleep
    e.Set();
    // Gives the released threads time to increment `woken` before it is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(woken.load(), manual ? 3 : 1);
    if (!manual) {
      e.Set();
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(woken.load(), 2);
      e.Set();
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
  }
}

TEST_F(EventsTest, ManualSetThenResetStillReleasesSleepingWaiter) {
  Event e = Event::Create("pulse", true, false);
  std::atomic<uint32_t> result{kWaitFailed};
  std::thread waiter([&] { result = e.Wait(3000); });
  std::this_thread::sleep_for(100ms);
  e.Set();
  // The Reset follows at once, yet the waiter that was already asleep still sees kWaitObject0.
  e.Reset();
  waiter.join();
  EXPECT_EQ(result.load(), kWaitObject0);
}

TEST_F(EventsTest, WaitForAnyReportsFirstSignalledAndConsumesIt) {
  Event a = Event::Create("any-a", false, false);
  Event b = Event::Create("any-b", false, false);
  Event c = Event::Create("any-c", true, false);
  const Event* list[] = {&a, &b, &c};
  EXPECT_EQ(WaitForAny(list, 30), kWaitTimeout);
  b.Set();
  c.Set();
  // b and c are both set; the lower index wins and auto-reset b is consumed, so the next call
  // reports c (index 2).
  EXPECT_EQ(WaitForAny(list, 0), kWaitObject0 + 1);
  EXPECT_EQ(WaitForAny(list, 0), kWaitObject0 + 2);
  EXPECT_EQ(WaitForAny(list, 0), kWaitObject0 + 2) << "manual-reset stays set";
  // c is cleared so that the next wait depends only on the Set of a.
  c.Reset();

  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    a.Set();
  });
  EXPECT_EQ(WaitForAny(list, 10000), kWaitObject0);
  setter.join();
  // The WaitForAny that returned a consumed its auto-reset signal.
  EXPECT_EQ(a.Wait(0), kWaitTimeout);
}

// Two threads hand a token back and forth; a lost wake-up shows as a time-out.
TEST_F(EventsTest, PingPongLosesNoWakeUp) {
  Event ping = Event::Create("ping", false, false);
  Event pong = Event::Create("pong", false, false);
  constexpr int kRounds = 5000;
  std::atomic<int> failures{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Checking the data against the round number shows each Set was matched with exactly one
      // wait. Failures are counted because gtest assertions are not used on this thread.
      if (ping.Wait(5000) != kWaitObject0 || ping.GetData() != uint32_t(i)) ++failures;
      pong.SetData(uint32_t(i));
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.SetData(uint32_t(i));
    ping.Set();
    if (pong.Wait(5000) != kWaitObject0 || pong.GetData() != uint32_t(i)) ++failures;
  }
  other.join();
  EXPECT_EQ(failures.load(), 0);
}

// The thread's voluntary context switches: each sleep it wakes from counts one.
long ContextSwitches(pid_t tid) {
  // Reads the Linux per-thread status file of this process.
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // 24 is the length of "voluntary_ctxt_switches:"; stol skips the tab before the number.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  // -1 when the file or line is missing; the caller asserts on it.
  return -1;
}

// A thread waiting on some events sleeps through Sets of the table's others:
// a device's service threads each wait on their own few events, and would
// otherwise all wake for every Set anywhere.
TEST_F(EventsTest, WaitOnSeveralSleepsThroughOtherEventsSets) {
  Event a = Event::Create("mine-a", false, false);
  Event b = Event::Create("mine-b", false, false);
  Event other = Event::Create("other", false, false);
  std::atomic<pid_t> tid{0};
  std::atomic<uint32_t> result{kWaitFailed};
  std::thread waiter([&] {
    tid = pid_t(::gettid());
    const Event* list[] = {&a, &b};
    result = WaitForAny(list, 20000);
  });
  while (tid == 0) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  long before = ContextSwitches(tid);
  ASSERT_GE(before, 0);
  constexpr int kSets = 100;
  for (int i = 0; i < kSets; ++i) {
    other.Set();
    std::this_thread::sleep_for(1ms);
  }
  long woken = ContextSwitches(tid) - before;
  b.Set();
  waiter.join();
  EXPECT_EQ(result.load(), kWaitObject0 + 1);
  // Fewer than 10 wake-ups for 100 Sets of an event the thread is not waiting on.
  EXPECT_LT(woken, kSets / 10) << "woken " << woken << " times by " << kSets << " Sets of another event";
}

// --- across processes, through the event tool ---

std::string Tool() { return std::string(KELO_BINARY_DIR) + "/tools/kelo-event"; }

class EventToolTest : public EventsTest {
 protected:
  std::string Cmd(const std::string& args) {
    return Tool() + " --device-root '" + root_.root().string() + "' " + args;
  }
  int Run(const std::string& args, std::string* out = nullptr) {
    // The tool's stderr is discarded; only stdout is captured.
    FILE* p = ::popen((Cmd(args) + " 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    if (out) *out = text;
    int status = ::pclose(p);
    // Returns the tool's exit code, or -1 if popen failed or the tool did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(EventToolTest, DataSetInOneProcessIsReadInTheOther) {
  Event e = Event::Create("NotifyArmEvent", false, false);
  // Tool -> this process.
  ASSERT_EQ(Run("set NotifyArmEvent 17"), 0);
  EXPECT_EQ(e.Wait(5000), kWaitObject0);
  EXPECT_EQ(e.GetData(), 17u);
  std::string out;
  // get prints the data word followed by a newline.
  ASSERT_EQ(Run("get NotifyArmEvent", &out), 0);
  EXPECT_EQ(out, "17\n");

  // This process -> a waiting tool.
  FILE* waiter = ::popen(Cmd("wait NotifyArmEvent --timeout 10000").c_str(), "r");
  ASSERT_NE(waiter, nullptr);
  std::this_thread::sleep_for(100ms);
  // 4000000000 does not fit in int32 but fits in uint32; the tool prints it unsigned.
  e.SetData(4000000000u);
  e.Set();
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, waiter), nullptr);
  EXPECT_STREQ(line, "4000000000\n");
  // pclose waits for the tool to exit and returns its status.
  EXPECT_EQ(WEXITSTATUS(::pclose(waiter)), 0);
  EXPECT_EQ(e.Wait(0), kWaitTimeout) << "the tool's wait consumed the signal";

  // A wait that times out exits with 1.
  EXPECT_EQ(Run("wait NotifyArmEvent --timeout 50"), 1);
  e.Set();
  // A reset from the tool clears the Set made by this process.
  EXPECT_EQ(Run("reset NotifyArmEvent"), 0);
  EXPECT_EQ(e.Wait(0), kWaitTimeout);
}

TEST_F(EventToolTest, EventLivesWhileAnotherProcessHoldsIt) {
  // A normal exit gives the hold back.
  FILE* holder = ::popen(Cmd("create START_RunNavi --manual --hold-ms 300").c_str(), "r");
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
  EXPECT_STREQ(line, "created START_RunNavi\n");
  EXPECT_TRUE(Event::Open("START_RunNavi"));
  ::pclose(holder);
  EXPECT_FALSE(Event::Open("START_RunNavi"));

  // A holder killed without closing is collected.
  holder = ::popen(("echo $$; exec " + Cmd("create START_TouchCali")).c_str(), "r");
  char pid[32] = {};
  ASSERT_NE(std::fgets(pid, sizeof pid, holder), nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
  EXPECT_STREQ(line, "created START_TouchCali\n");
  {
    // The scope closes this handle before the kill, leaving the killed tool as the only holder.
    Event e = Event::Open("START_TouchCali");
    ASSERT_TRUE(e);
  }
  EXPECT_EQ(std::system(("kill -KILL " + std::string(pid)).c_str()), 0);
  ::pclose(holder);
  // The hold of the killed process has been reclaimed, so the event no longer exists.
  EXPECT_FALSE(Event::Open("START_TouchCali"));
}

TEST_F(EventToolTest, BadArgumentsExitWithReason) {
  const char* bad[] = {"", "set", "set X notanumber", "set X 4294967296", "wait X --timeout",
                       "frobnicate X", "create X --bogus"};
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    // Usage errors exit with 2. Below, a missing event exits with 1 and --help exits with 0.
    EXPECT_EQ(Run(args), 2);
  }
  EXPECT_EQ(Run("get NoSuchEvent"), 1);
  EXPECT_EQ(Run("--help"), 0);
}

}  // namespace
