// kelo-skin: builds the launcher's skin from its readable sources.
//
//   kelo-skin [--password P] [--device-root DIR] build SRC_DIR OUT_DIR
//       checks the sources and writes OUT_DIR: Wnd.pack, res.pack,
//       language/lang0.ini ... lang20.ini and kelo.xml
//   kelo-skin check SRC_DIR
//       runs the checks alone: every style, bitmap, font, colour and text ID
//       referenced exists, and every caption fits its place in every language
//   --verbose lists the captions that had to shrink or wrap to fit.
//
// Every fault is printed as one line naming its file and line, or its text ID
// and language; the exit status is then 1. The pack password is --password,
// else "pack_password" of DIR/device.ini, else the shipped default.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/skin/skin.h"
#include "tools/tool_support.h"

namespace {

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "kelo-skin: %s\n", why);
  std::fprintf(stderr,
               "usage: kelo-skin [--password P] [--device-root DIR] [--verbose] build SRC_DIR OUT_DIR\n"
               "       kelo-skin [--verbose] check SRC_DIR\n");
  return 2;
}

void Print(const skin::Report& r, bool built, bool verbose, double seconds) {
  for (const std::string& e : r.errors) std::fprintf(stderr, "kelo-skin: %s\n", e.c_str());
  if (!r.ok()) return;
  if (verbose)
    for (const std::string& n : r.notes) std::printf("kelo-skin: %s\n", n.c_str());
  std::printf("kelo-skin: %s in %.2f s\n", built ? "built" : "checked", seconds);
  std::printf("  caption bitmaps: %zu; smallest caption size %d px (%s)\n", r.captionBitmaps, r.smallestCaptionPx,
              r.smallestCaptionAt.c_str());
  std::printf("  lowest text contrast %.2f:1 (%s)\n", r.lowestContrast, r.lowestContrastAt.c_str());
  if (r.lowestContrastNight > 0)
    std::printf("  lowest text contrast in the night colours %.2f:1 (%s)\n", r.lowestContrastNight,
                r.lowestContrastNightAt.c_str());
  std::printf("  smallest touch target %d x %d (%s)\n", r.smallestTargetW, r.smallestTargetH,
              r.smallestTargetAt.c_str());
  if (built)
    std::printf("  Wnd.pack %llu bytes, res.pack %llu bytes\n", static_cast<unsigned long long>(r.wndPackBytes),
                static_cast<unsigned long long>(r.resPackBytes));
  if (built && !r.nightPack.empty())
    std::printf("  %s %llu bytes\n", r.nightPack.c_str(), static_cast<unsigned long long>(r.nightPackBytes));
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string(argv[i]) == "--verbose")
      verbose = true;
    else
      args.push_back(argv[i]);
  }
  std::u16string password;
  std::vector<std::string> rest;
  if (auto end = tool_support::TakePackToolArgs(static_cast<int>(args.size()), args.data(), Usage, &password, &rest))
    return *end;
  if (rest.empty()) return Usage("missing command");
  const auto start = std::chrono::steady_clock::now();
  skin::Report report;
  bool built = false;
  if (rest[0] == "build" && rest.size() == 3) {
    skin::Build(rest[1], rest[2], password, &report);
    built = true;
  } else if (rest[0] == "check" && rest.size() == 2) {
    skin::Check(rest[1], &report);
  } else {
    return Usage("bad command or arguments");
  }
  Print(report, built, verbose, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return report.ok() ? 0 : 1;
}
