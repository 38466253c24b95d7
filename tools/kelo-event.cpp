// kelo-event: signals and watches the device's named events from the host, as
// another process of the device would.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/events.h"
#include "tools/tool_support.h"

namespace {

using tool_support::g_stop;

const char kTool[] = "kelo-event";
const char kUsage[] =
    "usage: kelo-event [--device-root DIR] COMMAND NAME [ARGS]\n"
    "  set NAME [DATA]        set the data word (default 0), then signal the event;\n"
    "                         creates it auto-reset when missing\n"
    "  reset NAME             reset the event\n"
    "  get NAME               print the data word in decimal\n"
    "  wait NAME [--timeout MS]\n"
    "                         wait until the event is signalled and print its data\n"
    "                         word; exit 1 on time-out. Creates the event auto-reset\n"
    "                         when missing, so it may be waited for before its owner runs\n"
    "                         (an owner that creates it meanwhile shares that event)\n"
    "  create NAME [--manual] [--initial] [--hold-ms MS]\n"
    "                         create the event and hold it (an event lives while some\n"
    "                         process holds it): until SIGINT/SIGTERM, or MS ms.\n"
    "                         Prints \"created NAME\" or \"opened NAME\" once it holds it\n"
    "Exit status: 0 done, 1 time-out or failed operation, 2 bad arguments.\n";

// Every argument error goes through the shared tool_support reporter under this tool's name.
int Fail(const std::string& reason) { return tool_support::BadArguments(kTool, reason); }

// Reports the last platform error code, so it must be called before any other platform call can
// change that code.
int OpFailed(const std::string& what) {
  std::fprintf(stderr, "kelo-event: %s (error %u)\n", what.c_str(), platform::GetLastError());
  return 1;
}

// strtoull with base 0 also takes hex and octal ("0x10" is 16, "010" is 8); a leading '-' is
// refused here because strtoull would wrap it to a huge value, and trailing text, overflow and
// values above 32 bits are refused too.
bool ParseU32(const std::string& text, uint32_t* out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

// Opening first keeps an existing event's manual or auto reset and its state; only a missing event
// is created, as auto-reset and not signalled.
platform::Event OpenOrCreate(const std::string& name) {
  platform::Event e = platform::Event::Open(name);
  if (!e) e = platform::Event::Create(name, false, false);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::fs::path root;
  if (auto end = tool_support::TakeHelpAndRoot(kTool, kUsage, args, &root)) return *end;
  if (auto end = tool_support::EnterDeviceRoot(kTool, root)) return *end;
  if (args.size() < 2) return Fail(args.empty() ? "missing command (see --help)" : "missing event name");

  const std::string cmd = args[0];
  const std::string name = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  // Names longer than platform::kMaxEventName are refused before any event call.
  if (name.empty() || name.size() > platform::kMaxEventName) return Fail("bad event name");

  if (cmd == "set") {
    uint32_t data = 0;
    if (rest.size() > 1) return Fail("set takes NAME [DATA]");
    if (rest.size() == 1 && !ParseU32(rest[0], &data)) return Fail("bad data word: " + rest[0]);
    platform::Event e = OpenOrCreate(name);
    if (!e) return OpFailed("cannot open " + name);
    // The data word is set before the signal, so a waiter woken by Set reads the new word.
    if (!e.SetData(data) || !e.Set()) return OpFailed("cannot set " + name);
    return 0;
  }
  if (cmd == "reset" || cmd == "get") {
    if (!rest.empty()) return Fail(cmd + " takes only NAME");
    // reset and get only open the event and never create it, so a missing name gives status 1.
    platform::Event e = platform::Event::Open(name);
    if (!e) return OpFailed("no event " + name);
    if (cmd == "reset") return e.Reset() ? 0 : OpFailed("cannot reset " + name);
    std::printf("%u\n", e.GetData());
    return 0;
  }
  if (cmd == "wait") {
    uint32_t timeout = platform::kInfinite;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--timeout" && i + 1 < rest.size()) {
        // An explicit kInfinite is refused even though it parses; leaving out --timeout is the
        // only way to wait forever.
        if (!ParseU32(rest[++i], &timeout) || timeout == platform::kInfinite)
          return Fail("bad time-out: " + rest[i]);
      } else {
        return Fail("unknown argument: " + rest[i]);
      }
    }
    platform::Event e = OpenOrCreate(name);
    if (!e) return OpFailed("cannot open " + name);
    // Any result other than a time-out or kWaitObject0 counts as a failed wait.
    uint32_t r = e.Wait(timeout);
    if (r == platform::kWaitTimeout) {
      std::fprintf(stderr, "kelo-event: time-out waiting for %s\n", name.c_str());
      return 1;
    }
    if (r != platform::kWaitObject0) return OpFailed("wait failed on " + name);
    std::printf("%u\n", e.GetData());
    return 0;
  }
  if (cmd == "create") {
    bool manual = false, initial = false;
    // -1 means the event is held until a signal arrives, with no time limit.
    int64_t holdMs = -1;
    for (size_t i = 0; i < rest.size(); ++i) {
      uint32_t v;
      if (rest[i] == "--manual") {
        manual = true;
      } else if (rest[i] == "--initial") {
        initial = true;
      } else if (rest[i] == "--hold-ms" && i + 1 < rest.size()) {
        if (!ParseU32(rest[++i], &v)) return Fail("bad --hold-ms: " + rest[i]);
        holdMs = v;
      } else {
        return Fail("unknown argument: " + rest[i]);
      }
    }
    // Handlers are installed before the event exists, so a SIGINT or SIGTERM during the hold ends
    // the loop and the process returns normally.
    tool_support::StopOnSignals();
    platform::Event e = platform::Event::Create(name, manual, initial);
    if (!e) return OpFailed("cannot create " + name);
    // The last error is read right after Create, before printf or any other call can change it.
    bool existed = platform::GetLastError() == platform::kErrorAlreadyExists;
    std::printf("%s %s\n", existed ? "opened" : "created", name.c_str());
    // Flushes so a script reading through a pipe sees the line while the event is still held.
    std::fflush(stdout);
    uint32_t start = platform::GetTickCount();
    // The unsigned subtraction stays correct across a tick-counter wrap; the stop flag and the
    // time are checked every 20 ms.
    while (!g_stop && (holdMs < 0 || platform::GetTickCount() - start < uint32_t(holdMs)))
      platform::Sleep(20);
    return 0;
  }
  return Fail("unknown command: " + cmd);
}
