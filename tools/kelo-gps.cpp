// kelo-gps: opens the GPS receiver as the monitor screen does and prints every
// state change and fix it announces.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gps/GpsDevice.h"
#include "platform/os/clock.h"
#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/events.h"
#include "platform/os/serial.h"
#include "tools/tool_support.h"

namespace {

using tool_support::g_stop;
using tool_support::ParseLong;

const char kTool[] = "kelo-gps";
const char kUsage[] =
    "usage: kelo-gps [--device-root DIR] [--port N] [--seconds S]\n"
    "Opens COM<N> (default 3) at 115200 baud, 8 data bits, no parity, one stop bit,\n"
    "and prints one line per GPS event until SIGINT or S seconds:\n"
    "  state N NAME                                     for the states 0 to 4\n"
    "  fix DATE TIME NS LAT EW LON SPEED                for a new fix\n"
    "Exit status: 0 done, 1 the port did not open, 2 bad arguments.\n";

int Fail(const std::string& reason) { return tool_support::BadArguments(kTool, reason); }

const char* StateName(uint32_t state) {
  switch (state) {
    case GPS_VALID_DATA: return "GPS_VALID_DATA";
    case GPS_INVALID_DATA: return "GPS_INVALID_DATA";
    case GPS_DEV_NOTOPENED: return "GPS_DEV_NOTOPENED";
    case GPS_DEV_OPENED: return "GPS_DEV_OPENED";
    case GPS_NODATA: return "GPS_NODATA";
    default: return "UNKNOWN";
  }
}

// Takes at most width characters and stops early at a NUL, so fixed fields without a terminator
// print cleanly: "12345" with width 3 gives "123".
std::string Slot(const char* text, size_t width) {
  size_t n = 0;
  while (n < width && text[n]) ++n;
  return std::string(text, n);
}

// GPS_NEW_DATA means a new fix, which is read through CopyLastGpsFix and skipped when no copy is
// available; every other data word is printed as a state.
void PrintEvent(uint32_t data) {
  if (data == GPS_NEW_DATA) {
    GpsFixRecord r;
    if (!CopyLastGpsFix(&r)) return;
    // Each hemisphere is a single char, so its address with width 1 turns it into a one-character
    // string.
    std::printf("fix %s %s %s %s %s %s %s\n", Slot(r.date, 10).c_str(), Slot(r.time, 8).c_str(),
                Slot(&r.latHemi, 1).c_str(), Slot(r.latitude, 9).c_str(), Slot(&r.lonHemi, 1).c_str(),
                Slot(r.longitude, 10).c_str(), Slot(r.speed, 5).c_str());
  } else {
    std::printf("state %u %s\n", data, StateName(data));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::fs::path root;
  if (auto end = tool_support::TakeHelpAndRoot(kTool, kUsage, args, &root)) return *end;
  long port = 3, seconds = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      if (!ParseLong(args[++i], 0, 255, &port)) return Fail("bad port: " + args[i]);
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      if (!ParseLong(args[++i], 0, 86400 * 365, &seconds)) return Fail("bad seconds: " + args[i]);
    } else {
      return Fail("unknown argument: " + args[i]);
    }
  }
  // The device root is entered only after all arguments have parsed, so bad arguments give status
  // 2 without touching it.
  if (auto end = tool_support::EnterDeviceRoot(kTool, root)) return *end;
  tool_support::StopOnSignals();

  // Created before the receiver is opened, so a state announced while Open runs stays pending on
  // this auto-reset event.
  platform::Event event = platform::Event::Create(u"GPS_DEV_EVENT1", false, false);
  if (!event) {
    std::fprintf(stderr, "kelo-gps: cannot create GPS_DEV_EVENT1 (error %u)\n", platform::GetLastError());
    return 1;
  }
  CGpsDevice gps;
  if (!gps.Open(int(port), 115200, platform::NOPARITY, 8, platform::ONESTOPBIT)) {
    // The error code is saved first, since the wait and the printing below may overwrite it.
    uint32_t why = platform::GetLastError();
    // A zero wait only polls, printing a state that Open announced before it failed.
    if (event.Wait(0) == platform::kWaitObject0) PrintEvent(event.GetData());
    std::fprintf(stderr, "kelo-gps: cannot open COM%ld: (error %u)\n", port, why);
    return 1;
  }
  const uint32_t start = platform::GetTickCount();
  // With S given, the loop runs for S*1000 ms of unsigned elapsed ticks; each wait lasts 100 ms,
  // so a signal is noticed within that time.
  while (!g_stop && (seconds < 0 || platform::GetTickCount() - start < uint32_t(seconds) * 1000u)) {
    if (event.Wait(100) == platform::kWaitObject0) PrintEvent(event.GetData());
  }
  gps.Close();
  // After Close, one last pending announcement, such as the closed state, is printed.
  if (event.Wait(0) == platform::kWaitObject0) PrintEvent(event.GetData());
  return 0;
}
