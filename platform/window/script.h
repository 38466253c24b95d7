#pragma once
// Scripted input: one harness for every program with a host window (--script
// FILE, or "-" for standard input). A reader thread takes one command a line
// (a line whose first non-blank character is "#" is a comment, so texts to
// expect may hold "#") and runs it against the UI thread:
//   tap X Y | down X Y | move X Y | up X Y     touch in screen coordinates
//   key NAME       Return, Escape, Tab, Left, Right, Up, Down, a letter or a digit
//                  (an upper-case letter is typed with Shift), also Space and Back
//   wait MS        lets the message loop and timers run that long (real time)
//   shot FILE.png  the screen as shown now, after pending paints
//   quit           ends the program (PostQuitMessage(0) on the UI thread)
// plus the commands the engine registers (tap-layer, dump, expect-screen,
// expect-text). Every command is followed by a round trip through the UI
// thread's queue, so what it caused has been dispatched before the next line.
// A failed line prints "script line N: <why>" on standard error and ends the
// program with exit code 3 (its windows are closed first). A script that ends
// without quit leaves the program running.
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Outcome of a command: empty = success, else the reason it failed.
using ScriptResult = std::string;
// A command handler runs on the UI thread with the rest of the line (trimmed).
using ScriptCommand = std::function<ScriptResult(std::string_view args)>;

// Adds or replaces a command (before StartScript; the engine registers its own).
// With retryMs > 0 a failed run is retried every 20 ms (the UI thread keeps
// running in between) until it succeeds or retryMs has passed: the "expect"
// commands use 2000.
void RegisterScriptCommand(std::string name, ScriptCommand handler, uint32_t retryMs = 0);

// Starts running the script on a reader thread; the commands run on the
// calling (UI) thread as it gets messages. False with *why when the file
// cannot be opened.
bool StartScript(const std::string& path, std::string* why);

// The exit code the program should end with: 3 after a failed line, else the
// code it was about to use.
int ScriptExitCode(int normalCode);

// How long a script may let time pass: StartScript allows an hour a "wait"
// and the retries of the commands registered with a retry time; a caller
// that must not wait (a fuzz target) gives 0 for both.
struct ScriptLimits {
  long maxWaitMs = 3600L * 1000;
  bool retry = true;
};
// Runs a script's lines on the calling thread, which must not be the UI
// thread: each command runs on the UI thread, as under StartScript. Returns 0
// when the text ran out or "quit" ran, else the number of the failed line
// with the reason in *why; the program goes on either way.
int RunScript(std::istream& in, const ScriptLimits& limits, std::string* why);

// The command line of a program with a host window: removes "--display NAME"
// (sdl, headless or fbdev) and "--script FILE" (and their "--x=y" forms)
// from args into *display and *script. False with *error on a missing value
// or an unknown display.
bool TakeDisplayArgs(std::vector<std::string>& args, std::string* display, std::string* script,
                     std::string* error);

}  // namespace platform
