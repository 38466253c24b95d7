#pragma once
// Names the calling thread for the system's tools (ps -L, top -H, gdb,
// /proc/PID/task/TID/comm), so a look at a running device tells its threads
// apart. Names longer than the system's 15 characters are cut.
#include <string_view>

namespace platform {

void NameThisThread(std::string_view name);

}  // namespace platform
