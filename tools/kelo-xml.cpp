// kelo-xml: checks and rewrites the engine's XML files.
//
//   kelo-xml [--password P] [--device-root DIR] check FILE...
//       loads each file as the engine does (includes resolved against the
//       file's own folder; files inside packs as "x.pack/item") and prints
//       every line the engine logs for it. Exit 1 when a file fails.
//   kelo-xml [...] format IN OUT
//       loads IN (keeping comments) and writes it back with the engine's writer.
#include <cstdio>
#include <string>
#include <vector>

#include "KeloInit.h"
#include "KeloXmlDoc.h"
#include "inner/TqLog.h"
#include "tools/tool_support.h"

namespace {

using tool_support::DevicePath;

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "kelo-xml: %s\n", why);
  std::fprintf(stderr,
               "usage: kelo-xml [--password P] [--device-root DIR] check FILE...\n"
               "       kelo-xml [...] format IN OUT\n");
  return 2;
}

std::string CurrentFile;
int LinesForFile = 0;

}  // namespace

int main(int argc, char** argv) {
  std::u16string password;
  std::vector<std::string> rest;
  if (auto end = tool_support::TakePackToolArgs(argc, argv, Usage, &password, &rest)) return *end;
  KeloSetPackPassword(password.c_str());

  TqSetLogMirror([](int, std::u16string_view line) {
    std::printf("%s: %s", CurrentFile.c_str(), tool_support::LogLineText(line).c_str());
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
