#include "core/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/os/os_trace.h"

namespace app {

namespace {
std::mutex g_mirrorMutex;
std::function<void(const std::string&)> g_mirror;

// What the device layer decides on its own (a name left out of a listing)
// joins the launcher's trace, mirror included.
[[maybe_unused]] const bool g_osTraceJoined = [] {
  platform::SetOsTraceSink([](const std::string& line) { DebugTrace("%s", line.c_str()); });
  return true;
}();
}  // namespace

void DebugTrace(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // One write per line, so traces of several threads do not interleave.
  std::string line = std::string("launcher: ") + buf + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::lock_guard lock(g_mirrorMutex);
  if (g_mirror) g_mirror(buf);
}

void SetTraceMirror(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(g_mirrorMutex);
  g_mirror = std::move(fn);
}

}  // namespace app
