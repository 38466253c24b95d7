// The scripted-input harness: a reader thread takes the script's lines and
// runs each command on the UI thread, in order with the input it injects.
#include "platform/window/script.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/os/thread_name.h"
#include "platform/display/display.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace platform {

namespace {

// Pause between tries of a command registered with a retry time. With retryMs 2000, about a
// hundred tries fit.
constexpr uint32_t kRetryIntervalMs = 20;
// Exit code of a failed script, used by FailLine and reported by ScriptExitCode.
constexpr int kFailedExitCode = 3;
constexpr auto kExitGrace = std::chrono::seconds(5);
// Upper bound a wait line may ask for; limits.maxWaitMs can lower it further.
constexpr long kMaxWaitMs = 3600L * 1000;

// A registered handler and how long a failing run may be retried (0 means it runs once).
struct Command {
  ScriptCommand handler;
  uint32_t retryMs = 0;
};

// Shared by the reader thread and RegisterScriptCommand. mutex guards commands and builtinsAdded;
// failed is atomic, so ScriptExitCode reads it without the lock.
struct ScriptState {
  std::mutex mutex;
  std::map<std::string, Command, std::less<>> commands;
  bool builtinsAdded = false;
  std::atomic<bool> failed{false};
};

ScriptState& State() {
  static auto* s = new ScriptState;  // the reader thread may outlive main
  return *s;
}

// Also strips '\r', so a script with CRLF line ends parses the same.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits on spaces and tabs; a run of blanks yields no empty word.
std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

// Accepts only a whole base-10 number within [min, max]. For example, "12ms", an empty text and
// out-of-range values all fail.
bool ParseInt(const std::string& text, long min, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

// "X Y" inside the screen.
ScriptResult ParsePoint(std::string_view args, POINT* pt) {
  // Exactly two integers are required, both inside the screen; on a 480-pixel-wide screen, for
  // example, x may be 0 to 479.
  auto w = Words(args);
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  long x, y;
  if (w.size() != 2 || !ParseInt(w[0], LONG_MIN, LONG_MAX, &x) || !ParseInt(w[1], LONG_MIN, LONG_MAX, &y))
    return "expected X Y";
  if (x < 0 || y < 0 || x >= width || y >= height)
    return "point " + w[0] + " " + w[1] + " is outside the screen (" + std::to_string(width) + "x" +
           std::to_string(height) + ")";
  *pt = POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  return {};
}

// Builds a handler that injects one event per kind at the parsed point, in the order given. So tap
// is a down followed by an up at the same spot.
ScriptCommand Touch(std::vector<InputEvent::Kind> kinds) {
  return [kinds](std::string_view args) -> ScriptResult {
    POINT pt;
    if (auto why = ParsePoint(args, &pt); !why.empty()) return why;
    for (auto kind : kinds) InjectInput(InputEvent{kind, pt.x, pt.y});
    return {};
  };
}

bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A single letter maps to its upper-case character code, with Shift pressed around it for a
// capital, and a digit uses its own character code. Any other name is matched case-blind against
// the table, so "return" works like "Return".
ScriptResult Key(std::string_view args) {
  const std::string name(Trim(args));
  static const struct {
    const char* name;
    uint32_t vk;
  } kNamed[] = {{"Return", VK_RETURN}, {"Escape", VK_ESCAPE}, {"Tab", VK_TAB},     {"Left", VK_LEFT},
                {"Right", VK_RIGHT},   {"Up", VK_UP},         {"Down", VK_DOWN},   {"Space", VK_SPACE},
                {"Back", VK_BACK}};
  uint32_t vk = 0;
  bool shift = false;
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    vk = static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(name[0])));
    shift = std::isupper(static_cast<unsigned char>(name[0])) != 0;
  } else if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) {
    vk = static_cast<uint32_t>(name[0]);
  } else {
    for (const auto& k : kNamed)
      if (EqualNoCaseAscii(name, k.name)) vk = k.vk;
  }
  // vk is still 0 when the name matched nothing.
  if (!vk)
    return name.empty() ? "expected a key name"
                        : "unknown key " + name + " (Return, Escape, Tab, Left, Right, Up, Down, a letter or a digit)";
  if (shift) InjectInput(InputEvent{InputEvent::Kind::kKeyDown, 0, 0, false, VK_SHIFT});
  InjectInput(InputEvent{InputEvent::Kind::kKeyDown, 0, 0, false, vk});
  InjectInput(InputEvent{InputEvent::Kind::kKeyUp, 0, 0, false, vk});
  if (shift) InjectInput(InputEvent{InputEvent::Kind::kKeyUp, 0, 0, false, VK_SHIFT});
  return {};
}

ScriptResult Shot(std::string_view args) {
  const std::string path(Trim(args));
  if (path.empty()) return "expected a file name";
  if (!SaveScreenPng(path)) return "cannot write " + path;
  return {};
}

// Runs once, before any lookup or registration. emplace never overwrites, and
// RegisterScriptCommand assigns after this, so the engine can replace a built-in by registering
// the same name.
void AddBuiltinsLocked(ScriptState& s) {
  if (s.builtinsAdded) return;
  s.builtinsAdded = true;
  using K = InputEvent::Kind;
  s.commands.emplace("tap", Command{Touch({K::kTouchDown, K::kTouchUp})});
  s.commands.emplace("down", Command{Touch({K::kTouchDown})});
  s.commands.emplace("move", Command{Touch({K::kTouchMove})});
  s.commands.emplace("up", Command{Touch({K::kTouchUp})});
  s.commands.emplace("key", Command{Key});
  s.commands.emplace("shot", Command{Shot});
  s.commands.emplace("quit", Command{[](std::string_view args) -> ScriptResult {
                       if (!Trim(args).empty()) return "quit takes no arguments";
                       PostQuitMessage(0);
                       return {};
                     }});
}

// Runs fn on the UI thread after the input queued so far has been dispatched.
ScriptResult OnUiThread(std::function<ScriptResult()> fn) {
  // The promise is shared with the queued call so it stays alive until set. Blocking on the future
  // keeps whatever fn captures by reference, such as RunLine's locals, alive until fn has run.
  auto done = std::make_shared<std::promise<ScriptResult>>();
  auto result = done->get_future();
  wm::EnqueueDisplayCall([done, fn = std::move(fn)] { done->set_value(fn()); });
  return result.get();
}

// The program is ended with code 3: its windows closed and quit posted on the
// UI thread, and if it is still there after a grace period, ended outright.
[[noreturn]] void FailLine(int line, const std::string& why) {
  std::fprintf(stderr, "script line %d: %s\n", line, why.c_str());
  // failed is set before anything else, so ScriptExitCode reports 3 even when the UI thread ends
  // the program on its own.
  State().failed = true;
  wm::EnqueueDisplayCall([] {
    wm::DestroyThreadWindows();
    PostQuitMessage(kFailedExitCode);
  });
  // Gives the UI thread time to close its windows and quit. If the process is still here
  // afterwards, _exit ends it without running destructors.
  std::this_thread::sleep_for(kExitGrace);
  std::fflush(stdout);
  ::_exit(kFailedExitCode);
}

// Empty when the line ran; the reason otherwise. *quit is set by "quit".
ScriptResult RunLine(const std::string& name, std::string_view args, const ScriptLimits& limits, bool* quit) {
  // wait sleeps on this reader thread, clamped to limits.maxWaitMs, while the UI thread keeps
  // running. The round trip afterwards lets queued work be dispatched before the next line.
  if (name == "wait") {
    long ms;
    if (!ParseInt(std::string(Trim(args)), 0, kMaxWaitMs, &ms)) return "expected a time in milliseconds";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, limits.maxWaitMs)));
    return OnUiThread([] { return ScriptResult(); });
  }
  // The command is copied and the lock released before it runs, so a handler that calls
  // RegisterScriptCommand does not block on the mutex.
  Command command;
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    AddBuiltinsLocked(s);
    auto it = s.commands.find(name);
    if (it == s.commands.end()) return "unknown command " + name;
    command = it->second;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    ScriptResult r = OnUiThread([&] { return command.handler(args); });
    if (r.empty()) break;
    const auto spent = std::chrono::steady_clock::now() - start;
    // A failure is final when limits turn retries off, when the command has no retry time, or when
    // retryMs has passed since the first try. The reason from the last try is returned.
    if (!limits.retry || command.retryMs == 0 || spent >= std::chrono::milliseconds(command.retryMs)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryIntervalMs));
  }
  // quit has only posted the quit message. Reporting it lets RunScript stop reading rather than
  // run further lines against a program that is ending.
  if (name == "quit") {
    *quit = true;
    return {};
  }
  // What the command caused has been dispatched once this comes back.
  return OnUiThread([] { return ScriptResult(); });
}

// file owns in when it is not standard input, and keeps it open while it is read.
void ReadScript(std::istream* in, std::unique_ptr<std::istream> /*file*/) {
  NameThisThread("Script");
  std::string why;
  // A failed line does not return here: FailLine ends the program.
  if (const int line = RunScript(*in, ScriptLimits{}, &why)) FailLine(line, why);
}

}  // namespace

// Line numbers count every line read, blank and comment lines included, so they match the file.
// The first word of a line is the command name, and the trimmed rest is its argument text.
int RunScript(std::istream& in, const ScriptLimits& limits, std::string* why) {
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    std::string_view t = Trim(text);
    if (t.empty() || t.front() == '#') continue;
    size_t end = 0;
    while (end < t.size() && t[end] != ' ' && t[end] != '\t') ++end;
    const std::string name(t.substr(0, end));
    bool quit = false;
    ScriptResult failed = RunLine(name, Trim(t.substr(end)), limits, &quit);
    if (!failed.empty()) {
      if (why) *why = std::move(failed);
      return line;
    }
    if (quit) return 0;
  }
  return 0;
}

// Replaces any command with the same name, built-ins included.
void RegisterScriptCommand(std::string name, ScriptCommand handler, uint32_t retryMs) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  AddBuiltinsLocked(s);
  s.commands[std::move(name)] = Command{std::move(handler), retryMs};
}

bool StartScript(const std::string& path, std::string* why) {
  InitDisplay();
  // isDisplay is set by OnDisplayOpened on the thread that opened the display. Commands run
  // through that thread's queue, so a call from any other thread is refused.
  if (!wm::CurrentQueue()->isDisplay) {
    if (why) *why = "the script must be started on the thread that opened the display";
    return false;
  }
  std::unique_ptr<std::istream> owned;
  std::istream* in = &std::cin;
  // "-" reads standard input. A file is instead opened here and handed to the reader thread, which
  // keeps it open while it reads.
  if (path != "-") {
    auto file = std::make_unique<std::ifstream>(path);
    if (!*file) {
      if (why) *why = "cannot open script " + path + ": " + std::strerror(errno);
      return false;
    }
    in = file.get();
    owned = std::move(file);
  }
  // The thread is detached, so the program may end while it still waits for input.
  std::thread(ReadScript, in, std::move(owned)).detach();
  return true;
}

int ScriptExitCode(int normalCode) { return State().failed ? kFailedExitCode : normalCode; }

// Accepts "--display NAME" and "--display=NAME", and the same two forms for --script. For example,
// {"app", "--script=a.txt", "x"} leaves {"app", "x"} with *script set to "a.txt". i is not
// advanced after an erase, so the argument that moved into place is examined next.
bool TakeDisplayArgs(std::vector<std::string>& args, std::string* display, std::string* script, std::string* error) {
  struct Option {
    const char* name;
    std::string* out;
  } options[] = {{"--display", display}, {"--script", script}};
  for (size_t i = 0; i < args.size();) {
    bool taken = false;
    for (const auto& o : options) {
      const std::string name = o.name;
      std::string value;
      if (args[i] == name) {
        if (i + 1 >= args.size() || args[i + 1].empty()) {
          // Comparing o.out with display tells which option lacks its value, to word the message.
          if (error) *error = name + (o.out == display ? " needs a name" : " needs a file");
          return false;
        }
        value = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      } else if (args[i].rfind(name + "=", 0) == 0) {
        value = args[i].substr(name.size() + 1);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        if (value.empty()) {
          if (error) *error = name + (o.out == display ? " needs a name" : " needs a file");
          return false;
        }
      } else {
        continue;
      }
      if (o.out == display && value != "sdl" && value != "headless" && value != "fbdev") {
        if (error) *error = "unknown display " + value + " (sdl, headless or fbdev)";
        return false;
      }
      // A null output pointer still removes the option from args but stores nothing.
      if (o.out) *o.out = value;
      taken = true;
      break;
    }
    if (!taken) ++i;
  }
  return true;
}

}  // namespace platform
