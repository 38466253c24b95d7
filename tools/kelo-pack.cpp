// kelo-pack: writes, lists, extracts and verifies pack archives.
//
//   kelo-pack [--password P] [--device-root DIR] create OUT.pack DIR
//   kelo-pack [...] list PACK
//   kelo-pack [...] extract PACK DIR
//   kelo-pack [...] verify PACK
//
// The password is --password, else "pack_password" of DIR/device.ini, else
// the shipped default. Host paths are used as device paths (root "/").
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "KeloFile.h"
#include "inner/TqLog.h"
#include "inner/TqPackedFile.h"
#include "platform/os/atomic_file.h"
#include "platform/os/error.h"
#include "platform/os/text.h"
#include "tools/tool_support.h"

namespace fs = std::filesystem;

namespace {

using tool_support::DevicePath;

// Prints the reason when one is given, then the synopsis, and returns 2, so callers can return its
// result directly. main also passes it to TakePackToolArgs.
int Usage(const char* why) {
  if (why) std::fprintf(stderr, "kelo-pack: %s\n", why);
  std::fprintf(stderr,
               "usage: kelo-pack [--password P] [--device-root DIR] create OUT.pack DIR\n"
               "       kelo-pack [...] list PACK | extract PACK DIR | verify PACK\n");
  return 2;
}

// Reads a whole file into out. A failed open returns false; reaching the end of the file is not a
// failure, only a hard stream error is.
bool ReadHostFile(const fs::path& p, std::vector<uint8_t>& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteHostFile(const fs::path& p, const uint8_t* data, size_t size) {
  // Creates or truncates the file. The stream state after the write is the result, so a short
  // write returns false.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

int Create(const fs::path& outPath, const fs::path& dir, const std::u16string& password) {
  std::error_code ec;
  // A source that is not a folder gets the usage message and status 2.
  if (!fs::is_directory(dir, ec)) return Usage("the source is not a folder");
  std::vector<TqPackWriterItem> items;
  // Walks the tree with an error_code, so a listing failure ends the loop and is reported after it
  // instead of throwing.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Only regular files go into the pack. Directories, and with them empty folders, leave no
    // entry.
    if (!it->is_regular_file()) continue;
    TqPackWriterItem item;
    // Names are relative to DIR and use '/' separators: DIR/a/b.txt becomes a/b.txt, stored as
    // UTF-16.
    item.name = platform::Utf8ToUtf16(fs::relative(it->path(), dir).generic_string());
    if (!ReadHostFile(it->path(), item.data)) {
      std::fprintf(stderr, "kelo-pack: cannot read %s\n", it->path().c_str());
      return 1;
    }
    items.push_back(std::move(item));
  }
  if (ec) {
    std::fprintf(stderr, "kelo-pack: cannot list %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::vector<uint8_t> image;
  std::u16string packName = platform::Utf8ToUtf16(outPath.filename().string());
  // The pack's own file name is passed along with the items and the password.
  if (!TqBuildPack(std::move(items), packName, password.c_str(), image)) {
    std::fprintf(stderr, "kelo-pack: cannot build the pack (duplicate names after lower-casing?)\n");
    return 1;
  }
  // Replaced whole (atomic_file.h): a program reading the old pack keeps
  // reading it whole, and neither a reader nor a cut sees a half-written one.
  if (!platform::WriteHostFileAtomic(
          outPath, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()))) {
    std::fprintf(stderr, "kelo-pack: cannot write %s (error %u)\n", outPath.c_str(), platform::GetLastError());
    return 1;
  }
  return 0;
}

int WithPack(const char* cmd, const fs::path& packPath, const fs::path& outDir,
             const std::u16string& password) {
  std::error_code ec;
  if (!fs::is_regular_file(packPath, ec)) {
    std::fprintf(stderr, "kelo-pack: %s is not a file\n", packPath.c_str());
    return 1;
  }
  // The host path is turned into a device path and case-folded one character at a time before the
  // pack is opened.
  std::u16string pack = DevicePath(packPath);
  for (char16_t& c : pack) c = platform::FoldCase(c);
  CTqPackedFile file(pack);
  // If the directory cannot be loaded, nothing is listed or read and the status is 1.
  if (!file.LoadDirectory(password.c_str())) return 1;
  std::string command(cmd);
  int failures = 0;
  for (int i = 0; i < file.GetItemCount(); ++i) {
    CTqPackedFile::ItemInfo info = file.GetItemInfo(i);
    std::string name = platform::Utf16ToUtf8(info.name);
    if (command == "list") {
      // One tab-separated line per item: name, size and stored size. list reads no item data.
      std::printf("%s\t%u\t%u\n", name.c_str(), info.size, info.storedSize);
      continue;
    }
    // By position, not by name: every record is checked, whatever its name.
    uint32_t size = 0;
    // extract and verify both read every item. A failed read is counted and the loop goes on, so
    // one bad item does not hide the others.
    std::unique_ptr<uint8_t[]> data = file.ReadItemAt(i, &size);
    if (!data) {
      ++failures;
      continue;
    }
    if (command == "extract") {
      // Each name is checked with TqIsSafeItemName before any host path is built from it. A
      // refused name counts as a failure, but the other items still extract.
      if (!TqIsSafeItemName(info.name)) {
        std::fprintf(stderr, "kelo-pack: refusing item name %s\n", name.c_str());
        ++failures;
        continue;
      }
      std::string rel = name;
      // Backslashes become '/', so each name part becomes a host subfolder under DIR.
      for (char& c : rel)
        if (c == '\\') c = '/';
      fs::path target = outDir / rel;
      // Errors from create_directories are not checked here. A missing folder shows up as the
      // write failing.
      fs::create_directories(target.parent_path(), ec);
      if (!WriteHostFile(target, data.get(), size)) {
        std::fprintf(stderr, "kelo-pack: cannot write %s\n", target.c_str());
        ++failures;
      }
    }
  }
  // verify prints a count only when every item was read. Otherwise it prints nothing and returns
  // 1.
  if (command == "verify" && failures == 0)
    std::printf("%d items ok\n", file.GetItemCount());
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::u16string password;
  std::vector<std::string> rest;
  // Takes the password and options out of argv. A set result is an exit status to return at once;
  // rest keeps the command and its operands.
  if (auto end = tool_support::TakePackToolArgs(argc, argv, Usage, &password, &rest)) return *end;
  // Log lines from the pack code are copied to stderr as text.
  TqSetLogMirror([](int, std::u16string_view line) {
    std::fputs(tool_support::LogLineText(line).c_str(), stderr);
  });

  if (rest.empty()) return Usage("missing command");
  const std::string& cmd = rest[0];
  // Each command is accepted only with its exact number of operands. Any other combination gets
  // the usage message.
  if (cmd == "create" && rest.size() == 3) return Create(rest[1], rest[2], password);
  if ((cmd == "list" || cmd == "verify") && rest.size() == 2) return WithPack(cmd.c_str(), rest[1], {}, password);
  if (cmd == "extract" && rest.size() == 3) return WithPack("extract", rest[1], rest[2], password);
  return Usage("bad command or arguments");
}
