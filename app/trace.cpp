#include "app/trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace app {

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
}

}  // namespace app
