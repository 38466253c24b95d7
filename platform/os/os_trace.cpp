/*
 * Formats one debug line and hands it to the sink set through SetOsTraceSink, or writes it to
 * standard error as "kelo: ...". The sink is copied under its mutex and called outside it.
 */
#include "platform/os/os_trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& Sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

void OsTrace(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  // Text longer than 511 bytes is cut off; vsnprintf always ends the buffer with a null.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // A copy, so the sink runs without the lock held and may itself call SetOsTraceSink.
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(SinkMutex());
    sink = Sink();
  }
  if (sink) return sink(buf);
  const std::string line = std::string("kelo: ") + buf + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void SetOsTraceSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace platform
