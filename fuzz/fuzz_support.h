#pragma once
// Shared set-up of the engine's fuzz targets: a private empty device root (so
// the log stays closed and nothing touches the real device) and no log mirror.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/os/device_root.h"

namespace kelofuzz {

// The folder goes with the process (at a normal exit; a crash keeps it).
class FuzzRootFolder {
 public:
  FuzzRootFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelo-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    m_path = tmpl;
    platform::SetDeviceRoot(m_path);
  }
  ~FuzzRootFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline const std::filesystem::path& FuzzRoot() {
  static const FuzzRootFolder root;
  return root.path();
}

}  // namespace kelofuzz
