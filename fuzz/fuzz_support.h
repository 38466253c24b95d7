#pragma once
// Shared set-up of the engine's fuzz targets: a private empty device root (so
// the log stays closed and nothing touches the real device) and no log mirror.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/device_root.h"

namespace kelofuzz {

inline const std::filesystem::path& FuzzRoot() {
  static const std::filesystem::path root = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelo-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    platform::SetDeviceRoot(tmpl);
    return std::filesystem::path(tmpl);
  }();
  return root;
}

}  // namespace kelofuzz
