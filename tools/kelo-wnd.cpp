// kelo-wnd: lists, raises and posts to the windows of a device's processes,
// as another program of the device would (the navigation program bringing
// the launcher forward, a process asking it to open a screen).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/error.h"
#include "platform/os/text.h"
#include "platform/window/window.h"
#include "tools/tool_support.h"

namespace {

const char kTool[] = "kelo-wnd";
const char kUsage[] =
    "usage: kelo-wnd [--device-root DIR] COMMAND\n"
    "  list                  one line per window of the device's processes, topmost\n"
    "                        first: process id, class, title, x, y, width, height,\n"
    "                        separated by tabs\n"
    "  front WINDOW          bring the window in front and show it\n"
    "  post WINDOW MSG [WPARAM LPARAM]\n"
    "                        post a message (numbers in decimal or 0x hex; the\n"
    "                        parameters default to 0, LPARAM may be negative)\n"
    "WINDOW is a process id (its topmost window), a window title or a class name\n"
    "(the engine's host windows are \"KeloWnd\"), tried in that order.\n"
    "Exit status: 0 done, 1 no such window or the request failed, 2 bad arguments.\n";

// Every argument error goes through tool_support::BadArguments, and main returns its result
// unchanged as the exit status.
int Fail(const std::string& reason) { return tool_support::BadArguments(kTool, reason); }

// A leading sign is refused because strtoull would accept "-1" and turn it into a huge value. Base
// 0 takes decimal, "0x" hex and leading-zero octal. errno catches values out of range, and *end
// catches trailing text, so "12x" fails. The max bound also rejects a value like "0x100000000"
// when max is UINT32_MAX.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

// Unlike ParseUnsigned, a sign is allowed, so "-1" gives -1 and "0x10" gives 16. Overflow (errno)
// and trailing characters fail.
bool ParseSigned(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno || *end) return false;
  *out = v;
  return true;
}

// Tabs and line ends would break the line's fields.
std::string Field(std::u16string_view text) {
  // Replacing byte by byte after conversion is sound because tab, LF and CR are ASCII, and no byte
  // of a multi-byte UTF-8 sequence is below 0x80.
  std::string s = platform::Utf16ToUtf8(text);
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

// The lookup order is process id, then title, then class name. A spec that parses as a number but
// matches no process still falls through to the title and class lookups, so a window titled "1234"
// is found.
platform::HWND Find(const std::string& spec) {
  uint64_t pid = 0;
  platform::HWND found = nullptr;
  if (ParseUnsigned(spec, UINT32_MAX, &pid)) {
    platform::EnumWindows([&](platform::HWND w) {
      uint32_t owner = 0;
      platform::GetWindowThreadProcessId(w, &owner);
      // Returning false stops the enumeration, so the first window reported for the process wins;
      // the usage text calls this its topmost window.
      if (owner != pid) return true;
      found = w;
      return false;
    });
    if (found) return found;
  }
  const std::u16string wanted = platform::Utf8ToUtf16(spec);
  if ((found = platform::FindWindow(nullptr, wanted.c_str()))) return found;
  return platform::FindWindow(wanted.c_str(), nullptr);
}

int NoWindow(const std::string& spec) {
  std::fprintf(stderr, "kelo-wnd: no window %s\n", spec.c_str());
  return 1;
}

int Failed(const std::string& what) {
  // GetLastError is read here, so this must run directly after the failing platform call, before
  // anything else can change the error.
  std::fprintf(stderr, "kelo-wnd: %s (error %u)\n", what.c_str(), platform::GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::fs::path root;
  // A returned value means the run is over with that exit status. Otherwise args is left with the
  // command and its operands, which is why args[0] is taken as the command below.
  if (auto end = tool_support::TakeHelpAndRoot(kTool, kUsage, args, &root)) return *end;
  if (auto end = tool_support::EnterDeviceRoot(kTool, root)) return *end;
  if (args.empty()) return Fail("missing command (see --help)");
  const std::string cmd = args[0];

  if (cmd == "list") {
    if (args.size() != 1) return Fail("list takes no arguments");
    platform::EnumWindows([](platform::HWND w) {
      uint32_t pid = 0;
      platform::GetWindowThreadProcessId(w, &pid);
      platform::RECT r;
      // A window can close between enumeration and these queries; a zero pid or a failed rectangle
      // skips it instead of printing stale fields.
      if (!pid || !platform::GetWindowRect(w, &r)) return true;  // gone meanwhile
      std::printf("%u\t%s\t%s\t%d\t%d\t%d\t%d\n", pid, Field(platform::GetClassName(w)).c_str(),
                  Field(platform::GetWindowText(w)).c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top);
      return true;
    });
    return 0;
  }

  if (cmd == "front") {
    if (args.size() != 2) return Fail("front takes WINDOW");
    platform::HWND w = Find(args[1]);
    if (!w) return NoWindow(args[1]);
    // As the launcher does for the navigation program: foreground, then shown in place.
    if (!platform::SetForegroundWindow(w)) return Failed("cannot bring " + args[1] + " in front");
    if (!platform::SetWindowPos(w, platform::HWND_TOP, 0, 0, 0, 0,
                                platform::SWP_NOSIZE | platform::SWP_NOMOVE | platform::SWP_SHOWWINDOW))
      return Failed("cannot show " + args[1]);
    return 0;
  }

  if (cmd == "post") {
    // WPARAM and LPARAM come together or not at all, so there are 3 or 5 arguments.
    if (args.size() != 3 && args.size() != 5) return Fail("post takes WINDOW MSG [WPARAM LPARAM]");
    uint64_t msg = 0, wParam = 0;
    int64_t lParam = 0;
    // Every number is parsed before the window is looked up, so a bad number exits as a bad
    // argument even when the window is also missing.
    if (!ParseUnsigned(args[2], UINT32_MAX, &msg)) return Fail("bad message number: " + args[2]);
    if (args.size() == 5) {
      if (!ParseUnsigned(args[3], UINT64_MAX, &wParam)) return Fail("bad WPARAM: " + args[3]);
      if (!ParseSigned(args[4], &lParam)) return Fail("bad LPARAM: " + args[4]);
    }
    platform::HWND w = Find(args[1]);
    if (!w) return NoWindow(args[1]);
    // PostMessage only queues the message; success means it was queued, not that the window
    // handled it.
    if (!platform::PostMessage(w, static_cast<uint32_t>(msg), static_cast<platform::WPARAM>(wParam),
                               static_cast<platform::LPARAM>(lParam)))
      return Failed("cannot post to " + args[1]);
    return 0;
  }

  return Fail("unknown command " + cmd + " (see --help)");
}
