/*
 * Creates a unique folder under the host's temporary directory, with a "device" folder inside it
 * that becomes the platform's device root, and deletes the whole folder when the object is
 * destroyed. Tests read and write files by paths relative to that root.
 */
#pragma once
// A fresh device root under the host's temporary folder, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/os/device_root.h"

namespace testing_support {

class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelo-root-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so each TempRoot gets its own folder.
    char* made = ::mkdtemp(tmpl.data());
    base_ = made ? std::filesystem::path(made) : std::filesystem::path();
    root_ = base_ / "device";
    std::filesystem::create_directories(root_);
    // The root is process-wide, so constructing a new TempRoot redirects every device path to the
    // new folder.
    platform::SetDeviceRoot(root_);
  }
  // Errors go into ec instead of being thrown, so the destructor never throws.
  ~TempRoot() {
    std::error_code ec;
    // Read-only files and folders left by a test must not stop the clean-up.
    for (auto& e : std::filesystem::recursive_directory_iterator(base_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(base_, ec);
  }
  // Copying is deleted so only one object ever removes the folder.
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // The device root and a sibling folder outside it.
  const std::filesystem::path& root() const { return root_; }
  // The outside folder is not created here.
  std::filesystem::path outside() const { return base_ / "outside"; }

  void Write(const std::filesystem::path& rel, std::string_view bytes) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file reads as an empty string.
  std::string Read(const std::filesystem::path& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::filesystem::path& rel) const {
    std::error_code ec;
    return std::filesystem::exists(root_ / rel, ec);
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
};

}  // namespace testing_support
