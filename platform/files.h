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

// Which file a path led to and how it looked: a file replaced or rewritten
// differs in one of the fields.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  int64_t size = -1;
  int64_t mtimeSec = 0, mtimeNsec = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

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
  bool GetIdentity(FileIdentity* out) const;
  bool Flush();
  // Cuts the file at the current position.
  bool SetEndOfFile();
  void Close();
  int fd() const { return m_fd; }

 private:
  explicit File(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

bool GetFileIdentity(std::u16string_view devicePath, FileIdentity* out);

// A read-only view of an open file's first `size` bytes, mapped into memory.
// It stays valid after the file is closed, renamed over or deleted; a file
// cut shorter in place while it is read is outside the contract (the pages
// beyond the new end cannot be read).
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Not mapped (last error set) when the file cannot be mapped; an empty file
  // gives an empty mapping that IsMapped.
  static FileMapping Map(const File& file, uint64_t size);
  bool IsMapped() const { return m_bMapped; }
  const uint8_t* Data() const { return static_cast<const uint8_t*>(m_pData); }
  uint64_t Size() const { return m_nSize; }

 private:
  void Unmap();
  void* m_pData = nullptr;
  uint64_t m_nSize = 0;
  bool m_bMapped = false;
};

// ---- Change tracking --------------------------------------------------------
//
// Device paths are resolved through cached listings of the host folders,
// which the kernel's change notices keep current. Each lookup first takes in
// the notices that are waiting (one system call).

// While one lives on this thread, lookups take in the notices only once, at
// the first lookup: one operation that resolves several related paths sees
// the file system as it was when it started, for one system call.
class FileLookupBatch {
 public:
  FileLookupBatch();
  ~FileLookupBatch();
  FileLookupBatch(const FileLookupBatch&) = delete;
  FileLookupBatch& operator=(const FileLookupBatch&) = delete;
};

// A number that moves on whenever something may have changed in a folder
// that device paths were resolved through (a name, a file's contents or
// attributes), and on every call while such changes cannot be tracked. A file
// checked after resolving its path is unchanged while the number stays.
uint64_t FileChangeGeneration();

enum class PathKind { kNone, kFile, kFolder };
// What a device path names (links followed; anything but a folder counts as a
// file). Answered from the cached listings without a system call for plain
// files and folders. kNone sets the last error like GetFileAttributes.
PathKind GetPathKind(std::u16string_view devicePath);

uint32_t GetFileAttributes(std::u16string_view devicePath);
// Only kAttrReadOnly is kept by the host file system; the other bits are accepted and ignored.
bool SetFileAttributes(std::u16string_view devicePath, uint32_t attributes);
inline bool PathExists(std::u16string_view p) { return GetPathKind(p) != PathKind::kNone; }
inline bool IsDirectory(std::u16string_view p) { return GetPathKind(p) == PathKind::kFolder; }
inline bool IsFile(std::u16string_view p) { return GetPathKind(p) == PathKind::kFile; }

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
