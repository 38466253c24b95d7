#pragma once
// One line of debug output from the device layer, for what it decided on its
// own (a name left out of a folder listing). The program's own trace takes
// the lines once it has set itself as the sink; until then they go to
// standard error as "kelo: ...".
#include <functional>
#include <string>

namespace platform {

void OsTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every later line goes to sink (without a line end); an empty sink puts
// standard error back. Any thread.
void SetOsTraceSink(std::function<void(const std::string&)> sink);

}  // namespace platform
