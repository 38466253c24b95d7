#pragma once
// Listings of host folders by name without regard to case, kept until the
// kernel reports a change in the folder (inotify); a folder that cannot be
// watched (the system is out of watches, or KELO_NO_FILE_WATCH=1 for file
// systems that report no changes) is checked by its modification time
// instead, one stat per lookup. Used by the device path mapping only;
// everything here is internal to platform/.
//
// A lookup first takes in the change notices that are waiting (one system
// call, or none inside a FileLookupBatch that already did), then answers from
// the cached listing. Names the kernel reports created, moved or deleted are
// applied to the listing; a folder is listed again only when notices were
// lost or the first of names differing only in case went. Every change in a watched folder, names or contents, also moves the
// change generation on (FileChangeGeneration in files.h).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/device_root.h"

namespace platform::folder_cache {

// True when a host name can be handed out as a device name: it is UTF-8
// that comes back the same from UTF-16, and IsPlainName. Listings keep no
// other names, so no lookup ever finds one.
bool HostNameIsPlain(std::string_view name);

// kAbsent: a mapping for creation whose last name the folder does not hold.
enum class Kind : uint8_t { kFile, kFolder, kLink, kOther, kAbsent };

enum class Result {
  kFound,
  kMissing,    // the folder holds no such name
  kNotFolder,  // the folder is missing or is not a folder
};

// Finds `name` in the host folder: the exact name, else the first entry in
// byte order of its name that equals it without regard to case. On kFound,
// *actual is the entry's name and *kind its type (a link is not followed).
Result Lookup(const std::string& folder, std::u16string_view name, std::string* actual, Kind* kind);

// The permission bits of a watched folder that is listed, when known; a
// change of its attributes forgets them.
std::optional<mode_t> FolderMode(const std::string& folder);

// MapDevicePath giving the host path as text in *host (when host is not
// null), and the kind of the last component found (a folder for the root; a
// link is reported as such, having been checked). False, with the last error
// set, where MapDevicePath fails.
bool MapHostPath(std::u16string_view devicePath, MapMode mode, Kind* lastKind, std::string* host);

// Whole mappings remembered by the device path as given, good while the
// change generation stays where it was when they were made.
struct Mapped {
  bool found = false;
  std::string host;
  Kind kind = Kind::kOther;
  uint32_t error = 0;  // the last error when not found
};
// Takes in the change notices; *generation gets the generation to remember
// a new result with. False when nothing current is remembered. The host path
// is copied out only when `host` is not null.
bool Recall(std::u16string_view devicePath, MapMode mode, bool* found, Kind* kind, uint32_t* error,
            std::string* host, uint64_t* generation);
void Remember(std::u16string_view devicePath, MapMode mode, uint64_t generation, Mapped mapped);

// Takes in the waiting change notices now (outside a batch that has done so).
void Sync();
uint64_t Generation();
// Drops every listing and watch (the device root changed).
void Reset();

}  // namespace platform::folder_cache
