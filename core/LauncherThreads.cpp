#include "core/LauncherThreads.h"

#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/events.h"
#include "platform/os/thread_name.h"

namespace {

struct Threads {
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> wakes;
  // Manual reset: once set, every wait of every thread returns. Made afresh
  // with the first thread of a run, in the table of the device root in use
  // then, so it can be waited on together with that root's named events.
  platform::Event stop;
};

Threads& All() {
  static Threads t;
  return t;
}

}  // namespace

void StartLauncherThread(const char* name, std::function<void()> body, std::function<void()> wake) {
  Threads& t = All();
  std::lock_guard lock(t.mutex);
  if (t.threads.empty()) t.stop = platform::Event::Create(std::u16string_view(), true, false);
  if (wake) t.wakes.push_back(std::move(wake));
  t.threads.emplace_back([name, body = std::move(body)] {
    platform::NameThisThread(name);
    body();
  });
}

void StopLauncherThreads() {
  Threads& t = All();
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(t.mutex);
    threads.swap(t.threads);
    wakes.swap(t.wakes);
    t.stop.Set();
  }
  for (auto& wake : wakes) wake();
  for (std::thread& th : threads) th.join();
}

bool StopRequested() { return All().stop.IsSet(); }

bool WaitOrStop(const platform::Event& event) {
  Threads& t = All();
  if (!event.IsValid()) {
    t.stop.Wait(platform::kInfinite);
    return false;
  }
  const platform::Event* list[] = {&t.stop, &event};
  return platform::WaitForAny(list, platform::kInfinite) == platform::kWaitObject0 + 1;
}

bool SleepOrStop(uint32_t ms) { return All().stop.Wait(ms) == platform::kWaitTimeout; }
