#pragma once
// The launcher's debug output: one line on stderr per trace, "launcher: ...".
// Traces are for whoever watches the device; nothing depends on them.

namespace app {

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace app
