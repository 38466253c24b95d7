#pragma once
// What the kelo-* tools share: the stop flag their loops watch, argument errors,
// the device root option, and for the tools that read the engine's files the
// pack password option, device paths for host files and engine log lines
// without their time stamp.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/device_root.h"
#include "platform/os/pack_codec.h"
#include "platform/os/text.h"

namespace tool_support {

namespace fs = std::filesystem;

// ---- Device tools: usage on stdout, argument errors exit with 2 ---------------

// Set once SIGINT or SIGTERM arrives after StopOnSignals; loops end at their next turn.
inline volatile std::sig_atomic_t g_stop = 0;
inline void OnStopSignal(int) { g_stop = 1; }
inline void StopOnSignals() {
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
}

// "TOOL: REASON" on stderr; gives 2, the exit status for bad arguments.
inline int BadArguments(const char* tool, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", tool, reason.c_str());
  return 2;
}

// --help or -h anywhere prints USAGE on stdout and ends the tool with 0; then
// --device-root DIR (or =DIR) is taken out of ARGS into *ROOT. Gives the exit
// status when the tool is to end now.
inline std::optional<int> TakeHelpAndRoot(const char* tool, const char* usage, std::vector<std::string>& args,
                                          fs::path* root) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  std::string error;
  *root = platform::TakeDeviceRootArg(args, &error);
  if (!error.empty()) return BadArguments(tool, error);
  return std::nullopt;
}

// Makes ROOT the device root; gives the exit status when it is not a folder.
inline std::optional<int> EnterDeviceRoot(const char* tool, const fs::path& root) {
  if (platform::SetDeviceRoot(root)) return std::nullopt;
  return BadArguments(tool, "device root is not a folder: " + root.string());
}

// A decimal number in [min, max] and nothing after it.
inline bool ParseLong(const std::string& text, long min, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

// ---- Tools on the engine's files: usage on stderr ------------------------------

// The tool's usage on stderr after "TOOL: WHY" when there is a reason; gives 2.
using UsageFn = int (*)(const char* why);

// [--device-root DIR] [--password P | --password=P] and the command words, which
// go to *REST. The password is --password, else "pack_password" of the device's
// device.ini: of DIR when given (a DIR that is not a folder is an error), else
// of the default root when that exists; else the shipped default. Afterwards the
// device root is "/", so host paths serve as device paths (see DevicePath).
// --help or -h prints the usage and ends with 0. Gives the exit status when the
// tool is to end now.
inline std::optional<int> TakePackToolArgs(int argc, char** argv, UsageFn usage, std::u16string* password,
                                           std::vector<std::string>* rest) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  bool rootGiven = false;
  for (const auto& a : args)
    if (a == "--device-root" || a.rfind("--device-root=", 0) == 0) rootGiven = true;
  fs::path root = platform::TakeDeviceRootArg(args, &error);
  if (!error.empty()) return usage(error.c_str());

  bool havePassword = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      usage(nullptr);
      return 0;
    }
    if (args[i] == "--password") {
      if (i + 1 >= args.size()) return usage("--password needs a value");
      *password = platform::Utf8ToUtf16(args[++i]);
      havePassword = true;
    } else if (args[i].rfind("--password=", 0) == 0) {
      *password = platform::Utf8ToUtf16(args[i].substr(11));
      havePassword = true;
    } else if (args[i].rfind("--", 0) == 0) {
      return usage(("unknown option " + args[i]).c_str());
    } else {
      rest->push_back(args[i]);
    }
  }
  if (!havePassword) {
    if (rootGiven && !platform::SetDeviceRoot(root)) return usage("the device root is not a folder");
    if (!rootGiven && fs::is_directory(root)) platform::SetDeviceRoot(root);
    *password = platform::PackPasswordSetting();
  }
  platform::SetDeviceRoot("/");
  return std::nullopt;
}

// The device path of a host file under the device root "/".
inline std::u16string DevicePath(const fs::path& host) {
  std::u16string p = platform::Utf8ToUtf16(fs::absolute(host).lexically_normal().string());
  for (char16_t& c : p)
    if (c == u'/') c = u'\\';
  return p;
}

// An engine log line as the console shows it: without the time stamp
// "hh:mm:ss yyyy-mm-dd  " and without the CR, ending in LF.
inline std::string LogLineText(std::u16string_view line) {
  std::u16string_view msg = line.size() > 21 ? line.substr(21) : line;
  std::string text = platform::Utf16ToUtf8(msg);
  std::erase(text, '\r');
  return text;
}

}  // namespace tool_support
