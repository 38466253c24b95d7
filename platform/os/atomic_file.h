#pragma once
// Replacing a file's whole content so that a power cut or a killed process at
// any moment leaves either the old or the new content, never an empty, short
// or mixed file: the content goes to a temporary file in the same folder, is
// flushed, renamed over the old file, and the folder is flushed.
//
// Every file the device keeps (settings, the navigation path, the map folder
// choice, the calibration, the simulator's state) is written this way.
//
// Temporary files are named ".kelo-new.<name>.<process>.<n>". Listings leave
// such names out (FindFile), and a replace clears the ones of its folder that
// a cut left behind (their process is gone).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct AtomicWriteOptions {
  // Fail with kErrorFileNotFound when the file does not exist, rather than
  // create it.
  bool mustExist = false;
  // The bytes replace only the start of the existing file; what it held beyond
  // them stays, as an in-place write at offset 0 without truncation would
  // leave it.
  bool keepTail = false;
  // Permission bits of a file that did not exist (less the process's umask).
  // An existing file keeps its own.
  uint32_t newFileMode = 0666;
  // False: still replaced whole (readers never see half a file), but the file
  // and its folder are not flushed; for a tool laying out many files, which
  // flushes the volume once at the end (FlushVolume).
  bool durable = true;
};

// Replaces the content of the file at a device path (the folder must exist).
// A link inside the device root is followed: the file it leads to is
// replaced. False, last error set, and the old file untouched when: the file
// is read-only, a folder or not a regular file (kErrorAccessDenied), the
// folder is write-protected (kErrorAccessDenied), the path leaves the root
// (kErrorBadPathname), or writing or flushing fails (kErrorDiskFull, ...).
bool WriteFileAtomic(std::u16string_view devicePath, std::span<const uint8_t> bytes,
                     const AtomicWriteOptions& options = {});
inline bool WriteFileAtomic(std::u16string_view devicePath, std::string_view bytes,
                            const AtomicWriteOptions& options = {}) {
  return WriteFileAtomic(devicePath,
                         std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                         options);
}

// Replaces `to` with a copy of the regular file `from`, as CopyFile
// overwriting would (the copy takes the source's read-only attribute), but
// atomically. A source that is not a regular file (a FIFO, a device) is
// refused with kErrorAccessDenied without being opened for long.
bool CopyFileAtomic(std::u16string_view from, std::u16string_view to);

// The same on a host path, for the simulator's own state under <root>/.kelo/
// and for tools that lay out a device. No device-root fence: the caller
// chose the path.
bool WriteHostFileAtomic(const std::filesystem::path& hostPath, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// True for the names the temporary files of a replace carry.
bool IsAtomicTemporaryName(std::u16string_view name);
bool IsAtomicTemporaryName(std::string_view name);

// Removes the temporary files a cut left in a folder (device path): those
// whose process no longer runs. Returns how many went.
int ClearStaleTemporaries(std::u16string_view deviceFolder);

}  // namespace platform
