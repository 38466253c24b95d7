#pragma once
// The launcher's debug output: one line on stderr per trace, "launcher: ...".
// Traces are for whoever watches the device; nothing depends on them.
#include <functional>
#include <string>

namespace app {

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Also hands every trace line (without "launcher: " and the line end) to fn;
// an empty fn stops it. Tests watch traces through it. Any thread; fn runs
// on the tracing thread.
void SetTraceMirror(std::function<void(const std::string&)> fn);

}  // namespace app
