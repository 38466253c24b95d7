#pragma once
// The device root: a host folder that holds the whole device. Every device path
// (rooted at "\", "\" or "/" separated, case-insensitive) maps into it and never
// outside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

// Sets the root for this process (made absolute). Returns false if it is not a folder.
bool SetDeviceRoot(const fs::path& hostDir);
const fs::path& DeviceRoot();
// "<root>/.kelo": host folder for the simulated device's own state (events, controls).
fs::path StateDir();

// Common command line: removes "--device-root DIR" (or "--device-root=DIR") from
// argv and returns the root: that value, else $KELO_DEVICE_ROOT, else "./device".
// *error is set when the option lacks its value.
fs::path TakeDeviceRootArg(std::vector<std::string>& args, std::string* error);

enum class MapMode {
  kExisting,   // every component must exist
  kCreate,     // the parent must exist; the last component may be new
};

// Maps a device path to a host path. Each component is matched exactly, or else
// without regard to case. Fails (empty result, last error set) for a path that
// climbs above "\" (kErrorBadPathname), whose resolved location lies outside the
// root through a symbolic link (kErrorBadPathname), or that does not exist as the
// mode requires (kErrorFileNotFound / kErrorPathNotFound).
std::optional<fs::path> MapDevicePath(std::u16string_view devicePath, MapMode mode);

// True when a host path, with its symbolic links resolved, lies inside the root.
bool IsInsideDeviceRoot(const fs::path& hostPath);

// Normalises a device path: "/" becomes "\", "." dropped, ".." applied; a leading
// "\" is added when missing. Returns nullopt when ".." climbs above the root.
std::optional<std::u16string> NormalizeDevicePath(std::u16string_view devicePath);

// Device configuration: <root>/device.ini, UTF-8 "key=value" lines, "#" comments.
// Reloaded when the root changes. Missing keys give the default.
std::string DeviceConfigValue(std::string_view key, std::string_view fallback = {});
// A size key: a number of bytes, optionally followed by K, M or G. The
// fallback when the key is missing or is not such a size.
uint64_t DeviceConfigSize(std::string_view key, uint64_t fallback);

// The program directory as a device path ending in "\" (default "\NFlash\APP\").
std::u16string ProgramDir();
// File name of the running program (host binary name), e.g. "launcher".
std::u16string ProgramFileName();

}  // namespace platform

namespace platform {

// The running program's instance handle: an opaque, non-null token the engine
// keeps for the program (the device hands one to every program at start).
void* ProgramInstance();

}  // namespace platform
