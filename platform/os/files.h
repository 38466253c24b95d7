#pragma once
// Files and folders on device paths, shaped like the device's file calls: each
// returns a success flag (or an open/closed object) and sets the last error.
#include <cstdint>
#include <functional>
#include <optional>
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
  // Neither a file nor a folder: a named pipe, a socket or a device node.
  // Nothing opens one (an open could wait for ever); copies leave it out.
  kAttrDevice = 0x40,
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
  // Only regular files open: anything else (a named pipe, a device node)
  // fails with kErrorNotSupported, without waiting for a writer or reader.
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

// The same for everything a thread's message loop does in one turn (one
// message taken, NextFileLookupTurn): lookups made inside these take in the
// notices only at the first of them in each turn. Changes that other
// processes make during a turn are seen from the next one. On a thread that
// runs no loop, one of these is a FileLookupBatch.
class FileTurnBatch {
 public:
  FileTurnBatch();
  ~FileTurnBatch();
  FileTurnBatch(const FileTurnBatch&) = delete;
  FileTurnBatch& operator=(const FileTurnBatch&) = delete;

 private:
  std::optional<FileLookupBatch> m_plain;
};
// A new turn of this thread's message loop begins (the loop took a message).
void NextFileLookupTurn();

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

// True when name can be joined onto a folder's path and still name an entry
// of that folder: not empty, not "." or "..", without "\" or "/", and without
// control characters. Folder listings hand out no other names.
bool IsPlainName(std::u16string_view name);

// The path a device path really leads to, its links followed and "." and ".."
// applied, as a device path spelt the way the folders spell their names
// ("\" for the root). False (last error set) when it does not exist or leads
// outside the device.
bool GetRealDevicePath(std::u16string_view devicePath, std::u16string* realPath);

bool DeleteFile(std::u16string_view devicePath);
// Copies a regular file; with failIfExists a present target fails with
// kErrorFileExists. The copy gets the source's permission bits (read, write
// and execute; never set-id bits), where the target's file system keeps them.
bool CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists);
bool MoveFile(std::u16string_view from, std::u16string_view to);
// Copies a file like CopyFile (overwriting), handing each chunk to onChunk
// once it is written. onChunk returning false cancels the copy: the partial
// target is deleted and the last error is kErrorRequestAborted.
using CopyChunkFn = std::function<bool(std::span<const uint8_t> chunk)>;
bool CopyFileChunked(std::u16string_view from, std::u16string_view to, const CopyChunkFn& onChunk);
// What a copy read from its source.
struct CopySummary {
  uint64_t size = 0;
  uint32_t crc = 0;  // CRC-32 of the bytes, as they were read
};
// CopyFileChunked that also tells what it read from the source, for a check
// of the copy once it is on its medium (CheckFileOnMedium).
bool CopyFileSummed(std::u16string_view from, std::u16string_view to, const CopyChunkFn& onChunk,
                    CopySummary* summary);
// Reads a file back from its medium and compares it with what a copy read:
// its cached pages are dropped, then it is read and its size and CRC-32
// compared; a difference fails with kErrorCrc. onChunk sees the bytes read
// (false cancels: kErrorRequestAborted). Meant for after FlushVolume: the
// file is flushed on its own first only with flushFile (written since), or
// where the volume's flush does not reach (FUSE). Where a file system keeps
// its files in memory only (tmpfs) there is nothing to drop, and the read
// comes from that memory, which is its medium.
bool CheckFileOnMedium(std::u16string_view path, const CopySummary& expected, const CopyChunkFn& onChunk,
                       bool flushFile = false);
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
  // False when the volume tells no size (some FUSE file systems report none)
  // and no capacity is configured: freeBytes and totalBytes mean nothing.
  bool sizeKnown = true;
};
// False (last error set) when the path does not exist.
bool GetVolumeSpace(std::u16string_view devicePath, VolumeSpace* out);
// Writes what is cached for the volume holding the path to its medium, so the
// medium may be taken out. False (last error set) when that fails.
bool FlushVolume(std::u16string_view devicePath);
// Writes a folder's own entry list to its medium, so that a file created,
// renamed or deleted in it stays so after a power cut.
bool FlushFolder(std::u16string_view devicePath);

struct FindData {
  std::u16string name;  // file name without folder; always IsPlainName
  uint32_t attributes = 0;
  uint64_t size = 0;
};

// An entry a listing did not hand out, and why.
struct LeftOutEntry {
  enum class Why { kNameNotPlain, kLinkLeadsOut, kLinkLeadsNowhere, kUnreadable };
  std::u16string name;  // as text; what cannot be shown is U+FFFD
  Why why = Why::kNameNotPlain;
};

// Folder listing with a wildcard pattern in the last component ("\SD\*.exe",
// "*" and "?" matching without regard to case; "*.*" matches every name, and
// a pattern's trailing ".*" also matches a name that ends where its dot would
// be, so "navi.exe*.*" finds navi.exe).
//
// Entries that cannot safely be named by joining onto the folder's path (a
// name holding "\" or a control character, possible on any volume that is
// not FAT), links that lead out of the device or to nothing, and entries that
// cannot be looked at are not handed out: each is traced and kept in
// LeftOut().
class FindFile {
 public:
  FindFile() = default;
  // False when nothing matches (kErrorFileNotFound) or the folder is missing.
  bool First(std::u16string_view pattern, FindData* out);
  bool Next(FindData* out);  // false at the end (last error kErrorNoMoreFiles-like: 18)
  void Close();
  // What the last First left out of the folder (matching the pattern).
  const std::vector<LeftOutEntry>& LeftOut() const { return m_leftOut; }

 private:
  std::vector<FindData> m_entries;
  std::vector<LeftOutEntry> m_leftOut;
  size_t m_next = 0;
};

bool MatchWildcard(std::u16string_view pattern, std::u16string_view name);

}  // namespace platform
