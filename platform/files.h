#pragma once
// Files and folders on device paths, shaped like the device's file calls: each
// returns a success flag (or an open/closed object) and sets the last error.
#include <cstdint>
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
bool CreateDirectory(std::u16string_view devicePath);  // the parent must exist
bool RemoveDirectory(std::u16string_view devicePath);  // must be empty

struct FindData {
  std::u16string name;  // file name without folder
  uint32_t attributes = 0;
  uint64_t size = 0;
};

// Folder listing with a wildcard pattern in the last component ("\SD\*.exe",
// "*" and "?" matching without regard to case; "*.*" matches every name).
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
