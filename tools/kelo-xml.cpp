// kelo-xml: checks and rewrites the engine's XML files.
//
//   kelo-xml [--password P] [--device-root DIR] check FILE...
//       loads each file as the engine does (includes resolved against the
//       file's own folder; files inside packs as "x.pack/item") and prints
//       every line the engine logs for it. Exit 1 when a file fails.
//   kelo-xml [...] format IN OUT
//       loads IN (keeping comments) and writes it back with the engine's writer.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "KeloInit.h"
#include "KeloXmlDoc.h"
#include "inner/TqLog.h"
#include "platform/device_root.h"
#include "platform/pack_codec.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "kelo-xml: %s\n", why);
  std::fprintf(stderr,
               "usage: kelo-xml [--password P] [--device-root DIR] check FILE...\n"
               "       kelo-xml [...] format IN OUT\n");
  return 2;
}

std::u16string DevicePath(const std::string& host) {
  std::u16string p = platform::Utf8ToUtf16(fs::absolute(host).lexically_normal().string());
  for (char16_t& c : p)
    if (c == u'/') c = u'\\';
  return p;
}

std::string CurrentFile;
int LinesForFile = 0;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  bool rootGiven = false;
  for (const auto& a : args)
    if (a == "--device-root" || a.rfind("--device-root=", 0) == 0) rootGiven = true;
  fs::path root = platform::TakeDeviceRootArg(args, &error);
  if (!error.empty()) return Usage(error.c_str());

  std::u16string password;
  bool havePassword = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      Usage(nullptr);
      return 0;
    }
    if (args[i] == "--password") {
      if (i + 1 >= args.size()) return Usage("--password needs a value");
      password = platform::Utf8ToUtf16(args[++i]);
      havePassword = true;
    } else if (args[i].rfind("--password=", 0) == 0) {
      password = platform::Utf8ToUtf16(args[i].substr(11));
      havePassword = true;
    } else if (args[i].rfind("--", 0) == 0) {
      return Usage(("unknown option " + args[i]).c_str());
    } else {
      rest.push_back(args[i]);
    }
  }
  if (!havePassword) {
    if (rootGiven && !platform::SetDeviceRoot(root)) return Usage("the device root is not a folder");
    if (!rootGiven && fs::is_directory(root)) platform::SetDeviceRoot(root);
    password = platform::PackPasswordSetting();
  }
  platform::SetDeviceRoot("/");
  KeloSetPackPassword(password.c_str());

  TqSetLogMirror([](int, std::u16string_view line) {
    std::u16string_view msg = line.size() > 21 ? line.substr(21) : line;  // drop the time stamp
    std::string text = platform::Utf16ToUtf8(msg);
    std::erase(text, '\r');
    std::printf("%s: %s", CurrentFile.c_str(), text.c_str());
    ++LinesForFile;
  });

  if (rest.empty()) return Usage("missing command");
  if (rest[0] == "check" && rest.size() >= 2) {
    int failed = 0;
    for (size_t i = 1; i < rest.size(); ++i) {
      CurrentFile = rest[i];
      LinesForFile = 0;
      CKeloXmlDoc doc;
      bool ok = doc.LoadXmlFile(DevicePath(rest[i]));
      if (!ok) ++failed;
      else std::printf("%s: ok\n", CurrentFile.c_str());
    }
    return failed ? 1 : 0;
  }
  if (rest[0] == "format" && rest.size() == 3) {
    CurrentFile = rest[1];
    CKeloXmlDoc doc;
    if (!doc.LoadXmlFile(DevicePath(rest[1]), true)) return 1;
    if (!doc.SaveFile(DevicePath(rest[2]))) {
      std::fprintf(stderr, "kelo-xml: cannot write %s\n", rest[2].c_str());
      return 1;
    }
    return 0;
  }
  return Usage("bad command or arguments");
}
