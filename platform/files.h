#pragma once
// Files and folders on device paths, shaped like the device's file calls: each
// returns a success flag (or an open/closed object) and sets the last error.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// File attributes, with the device's bit values.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
  // A symbolic link that stays inside the device root (links that lead out
  // are never listed or followed). Tree walks treat it as a leaf.
  kAttrReparsePoint = 0x400,
  kInvalidFileAttributes = 0xFFFFFFFF,
};

enum Access : uint32_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

enum class Disposition {
  kCreateNew,         // fails if it exists
  kCreateAlways,      // creates or truncates
  kOpenExisting,      // fails if missing
  kOpenAlways,        // opens or creates
  kTruncateExisting,  // opens and truncates; fails if missing
};

enum class SeekFrom { kBegin, kCurrent, kEnd };

// An open file. Move-only; closes itself.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a device path. Check IsOpen(); the last error tells why it failed.
  static File Open(std::u16string_view devicePath, uint32_t access, Disposition disposition);

  bool IsOpen() const { return m_fd >= 0; }
  // Reads up to size bytes; *got may be less at the end of the file.
  bool Read(void* buffer, uint32_t size, uint32_t* got);
  bool Write(const void* buffer, uint32_t size, uint32_t* written);
  // Returns the new position, or -1.
  int64_t Seek(int64_t offset, SeekFrom from);
  // File size in bytes, or -1.
  int64_t Size() const;
  bool Flush();
  // Cuts the file at the current position.
  bool SetEndOfFile();
  void Close();
  int fd() const { return m_fd; }

 private:
  explicit File(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

uint32_t GetFileAttributes(std::u16string_view devicePath);
// Only kAttrReadOnly is kept by the host file system; the other bits are accepted and ignored.
bool SetFileAttributes(std::u16string_view devicePath, uint32_t attributes);
inline bool PathExists(std::u16string_view p) { return GetFileAttributes(p) != kInvalidFileAttributes; }
inline bool IsDirectory(std::u16string_view p) {
  uint32_t a = GetFileAttributes(p);
  return a != kInvalidFileAttributes && (a & kAttrDirectory);
}
inline bool IsFile(std::u16string_view p) {
  uint32_t a = GetFileAttributes(p);
  return a != kInvalidFileAttributes && !(a & kAttrDirectory);
}

bool DeleteFile(std::u16string_view devicePath);
// Copies a file; with failIfExists a present target fails with kErrorFileExists.
bool CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists);
bool MoveFile(std::u16string_view from, std::u16string_view to);
// Copies a file like CopyFile (overwriting), handing each chunk to onChunk
// once it is written. onChunk returning false cancels the copy: the partial
// target is deleted and the last error is kErrorRequestAborted.
using CopyChunkFn = std::function<bool(std::span<const uint8_t> chunk)>;
bool CopyFileChunked(std::u16string_view from, std::u16string_view to, const CopyChunkFn& onChunk);
bool CreateDirectory(std::u16string_view devicePath);  // the parent must exist
bool RemoveDirectory(std::u16string_view devicePath);  // must be empty

// Space of the volume that holds a device path. In the simulator every
// volume shares the host's disk; device.ini "capacity_<volume>" (for example
// "capacity_StorageCard=64M", suffixes K, M, G) gives a volume a size of its
// own, and its free space is then that size less what its files take.
struct VolumeSpace {
  uint64_t freeBytes = 0;   // what the caller may still write
  uint64_t totalBytes = 0;
  uint32_t clusterBytes = 0;  // allocation unit: a file takes whole clusters
};
// False (last error set) when the path does not exist.
bool GetVolumeSpace(std::u16string_view devicePath, VolumeSpace* out);
// Writes what is cached for the volume holding the path to its medium, so the
// medium may be taken out. False (last error set) when that fails.
bool FlushVolume(std::u16string_view devicePath);

struct FindData {
  std::u16string name;  // file name without folder
  uint32_t attributes = 0;
  uint64_t size = 0;
};

// Folder listing with a wildcard pattern in the last component ("\SD\*.exe",
// "*" and "?" matching without regard to case; "*.*" matches every name, and
// a pattern's trailing ".*" also matches a name that ends where its dot would
// be, so "navi.exe*.*" finds navi.exe).
class FindFile {
 public:
  FindFile() = default;
  // False when nothing matches (kErrorFileNotFound) or the folder is missing.
  bool First(std::u16string_view pattern, FindData* out);
  bool Next(FindData* out);  // false at the end (last error kErrorNoMoreFiles-like: 18)
  void Close();

 private:
  std::vector<FindData> m_entries;
  size_t m_next = 0;
};

bool MatchWildcard(std::u16string_view pattern, std::u16string_view name);

}  // namespace platform
