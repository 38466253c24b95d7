#pragma once
// The text console under a board's framebuffer. While the launcher draws on
// the panel, its virtual terminal is in graphics mode (KDSETMODE KD_GRAPHICS),
// so the kernel neither prints its messages over the picture nor blinks a
// cursor into it, and the cursor is hidden. Both come back when the program
// exits, or ends on a signal: a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) or a stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT); the signal then does
// what it did before. A console found in graphics mode is another program's
// on the same panel (the navigation program starts under the launcher): it is
// left as it is. Only SIGKILL keeps a console from being given back.
#include <string>

namespace platform {

// Takes the console at path (a virtual terminal: /dev/tty0 is the one in
// front): graphics mode and a hidden cursor. A terminal that is no virtual
// terminal (a serial line, a pseudo-terminal) only gets its cursor hidden; a
// virtual terminal that refuses graphics mode says so on standard error.
// False with a one-line reason when path cannot be opened; nothing changes
// then. One console per process: a second call gives the first back first.
bool TakeConsole(const std::string& path, std::string* why);

// Gives the console back as it was found: text mode and the cursor shown
// again. Does nothing when none is held. Async-signal-safe.
void ReleaseConsole();

}  // namespace platform
