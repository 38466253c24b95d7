#include "platform/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/os/atomic_file.h"
#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/file_ops.h"
#include "platform/os/folder_cache.h"
#include "platform/os/os_trace.h"
#include "platform/os/pack_codec.h"
#include "platform/os/text.h"

namespace platform {

namespace {

// The device's read-only attribute lives in the write bits. It is enforced here
// rather than left to the kernel, which lets a privileged user write anyway.
bool ModeReadOnly(mode_t mode) { return (mode & 0222) == 0; }

// A folder without write bits stands for a write-protected volume.
bool ParentWritable(const fs::path& host) {
  const fs::path parent = host.parent_path();
  if (auto mode = folder_cache::FolderMode(parent.native())) return !ModeReadOnly(*mode);
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0) return false;
  return !ModeReadOnly(st.st_mode);
}

ssize_t WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Every open is non-blocking: a named pipe would otherwise hold the caller
// until some process opened its other end. Regular files ignore the flag.
constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK;

// An opened descriptor kept only when it is a regular file; anything else is
// closed again (kErrorNotSupported; a folder kErrorAccessDenied as on the
// device).
int KeepRegular(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    return -1;
  }
  if (S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  SetLastError(S_ISDIR(st.st_mode) ? kErrorAccessDenied : kErrorNotSupported);
  return -1;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

File File::Open(std::u16string_view devicePath, uint32_t access, Disposition disposition) {
  if ((access & kReadWrite) == 0) {
    SetLastError(kErrorInvalidParameter);
    return File();
  }
  bool mustExist = disposition == Disposition::kOpenExisting ||
                   disposition == Disposition::kTruncateExisting;
  folder_cache::Kind kind = folder_cache::Kind::kOther;
  std::string hostText;
  if (!folder_cache::MapHostPath(devicePath, mustExist ? MapMode::kExisting : MapMode::kCreate, &kind, &hostText))
    return File();
  const std::optional<fs::path> host(std::move(hostText));
  if (kind == folder_cache::Kind::kAbsent) {
    // A new name, as the folder's listing has it: created without looking at
    // it first. Should it have appeared since, the checks below run.
    if (!ParentWritable(*host)) {
      SetLastError(kErrorAccessDenied);
      return File();
    }
    const int mode = (access & kReadWrite) == kRead ? O_RDONLY : (access & kReadWrite) == kWrite ? O_WRONLY : O_RDWR;
    int fd;
    do {
      fd = ::open(host->c_str(), mode | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      file_ops::ReportOnFd(FileOp::Kind::kCreate, fd, host->string());
      SetLastError(kErrorSuccess);
      return File(fd);
    }
    if (errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return File();
    }
  }

  if ((access & kReadWrite) == kRead && disposition == Disposition::kOpenExisting) {
    // Reading an existing plain file: opened first and looked at through the
    // handle, one path walk. A link goes the long way below.
    int fd;
    do {
      fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | kOpenFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      fd = KeepRegular(fd);
      if (fd < 0) return File();
      SetLastError(kErrorSuccess);
      return File(fd);
    }
    if (errno != ELOOP) {
      SetLastErrorFromErrno(errno);
      return File();
    }
  }
  // The name itself first: a plain file or a missing name needs no second look.
  struct stat st;
  bool exists = ::lstat(host->c_str(), &st) == 0;
  const bool link = exists && S_ISLNK(st.st_mode);
  if (link) exists = ::stat(host->c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return File();
  }
  if (exists && !S_ISREG(st.st_mode)) {
    SetLastError(kErrorNotSupported);
    return File();
  }
  if (exists && disposition == Disposition::kCreateNew) {
    SetLastError(kErrorFileExists);
    return File();
  }
  bool truncates = disposition == Disposition::kCreateAlways ||
                   disposition == Disposition::kTruncateExisting;
  if (exists && ((access & kWrite) || truncates) && ModeReadOnly(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return File();
  }
  if (!exists && !ParentWritable(*host)) {
    SetLastError(kErrorAccessDenied);
    return File();
  }

  int flags = kOpenFlags;
  switch (access & kReadWrite) {
    case kRead: flags |= O_RDONLY; break;
    case kWrite: flags |= O_WRONLY; break;
    default: flags |= O_RDWR; break;
  }
  switch (disposition) {
    case Disposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::kOpenExisting: break;
    case Disposition::kOpenAlways: flags |= O_CREAT; break;
    case Disposition::kTruncateExisting: flags |= O_TRUNC; break;
  }
  if ((flags & O_TRUNC) && (access & kWrite) == 0) {
    // Truncating needs write access on the host; the device allows it with
    // generic write only, so ask for it.
    flags = (flags & ~O_ACCMODE) | O_RDWR;
  }
  // A link put in place of a checked plain name after the mapping is not followed.
  if (!link) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(host->c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) SetLastError(kErrorFileExists);
    else SetLastErrorFromErrno(errno);
    return File();
  }
  // Something else may have taken the checked name meanwhile.
  fd = KeepRegular(fd);
  if (fd < 0) return File();
  if (!exists && (flags & O_CREAT)) file_ops::ReportOnFd(FileOp::Kind::kCreate, fd, host->string());
  else if (exists && (flags & O_TRUNC)) file_ops::ReportOnFd(FileOp::Kind::kTruncate, fd, host->string(), 0);
  // Like the device: success with "already exists" when an existing file was
  // opened by a creating disposition.
  bool creates = disposition == Disposition::kCreateAlways || disposition == Disposition::kOpenAlways;
  SetLastError(exists && creates ? kErrorAlreadyExists : kErrorSuccess);
  return File(fd);
}

bool File::Read(void* buffer, uint32_t size, uint32_t* got) {
  if (got) *got = 0;
  if (m_fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  char* p = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = ::read(m_fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      if (got) *got = done;
      return false;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (got) *got = done;
  return true;
}

bool File::Write(const void* buffer, uint32_t size, uint32_t* written) {
  if (written) *written = 0;
  if (m_fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const off_t at = file_ops::Observing() ? ::lseek(m_fd, 0, SEEK_CUR) : 0;
  ssize_t n = WriteAll(m_fd, buffer, size);
  if (n < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  file_ops::ReportOnFd(FileOp::Kind::kWrite, m_fd, {}, static_cast<uint64_t>(std::max<off_t>(at, 0)), buffer,
                       static_cast<size_t>(n));
  if (written) *written = static_cast<uint32_t>(n);
  return true;
}

int64_t File::Seek(int64_t offset, SeekFrom from) {
  if (m_fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return -1;
  }
  int whence = from == SeekFrom::kBegin ? SEEK_SET : from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
  if (r < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  return r;
}

int64_t File::Size() const {
  struct stat st;
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
    SetLastError(kErrorInvalidHandle);
    return -1;
  }
  return st.st_size;
}

bool File::Flush() {
  if (m_fd < 0 || ::fsync(m_fd) != 0) {
    SetLastError(m_fd < 0 ? kErrorInvalidHandle : SetLastErrorFromErrno(errno));
    return false;
  }
  file_ops::ReportOnFd(FileOp::Kind::kSync, m_fd, {});
  return true;
}

bool File::SetEndOfFile() {
  if (m_fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(m_fd, pos) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  file_ops::ReportOnFd(FileOp::Kind::kTruncate, m_fd, {}, static_cast<uint64_t>(pos));
  return true;
}

void File::Close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

namespace {

void IdentityOf(const struct stat& st, FileIdentity* out) {
  out->device = st.st_dev;
  out->inode = st.st_ino;
  out->size = st.st_size;
  out->mtimeSec = st.st_mtim.tv_sec;
  out->mtimeNsec = st.st_mtim.tv_nsec;
}

}  // namespace

bool File::GetIdentity(FileIdentity* out) const {
  struct stat st;
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  IdentityOf(st, out);
  return true;
}

bool GetFileIdentity(std::u16string_view devicePath, FileIdentity* out) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return false;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  IdentityOf(st, out);
  return true;
}

PathKind GetPathKind(std::u16string_view devicePath) {
  folder_cache::Kind kind;
  if (!folder_cache::MapHostPath(devicePath, MapMode::kExisting, &kind, nullptr)) return PathKind::kNone;
  if (kind == folder_cache::Kind::kFolder) return PathKind::kFolder;
  if (kind == folder_cache::Kind::kFile) return PathKind::kFile;
  // A link or a special file: what it is comes from the file itself.
  std::string host;
  if (!folder_cache::MapHostPath(devicePath, MapMode::kExisting, &kind, &host)) return PathKind::kNone;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return PathKind::kNone;
  }
  return S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kFile;
}

FileMapping::~FileMapping() { Unmap(); }

FileMapping::FileMapping(FileMapping&& other) noexcept
    : m_pData(other.m_pData), m_nSize(other.m_nSize), m_bMapped(other.m_bMapped) {
  other.m_pData = nullptr;
  other.m_nSize = 0;
  other.m_bMapped = false;
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    Unmap();
    m_pData = other.m_pData;
    m_nSize = other.m_nSize;
    m_bMapped = other.m_bMapped;
    other.m_pData = nullptr;
    other.m_nSize = 0;
    other.m_bMapped = false;
  }
  return *this;
}

void FileMapping::Unmap() {
  if (m_pData) ::munmap(m_pData, m_nSize);
  m_pData = nullptr;
  m_nSize = 0;
  m_bMapped = false;
}

FileMapping FileMapping::Map(const File& file, uint64_t size) {
  FileMapping m;
  if (!file.IsOpen()) {
    SetLastError(kErrorInvalidHandle);
    return m;
  }
  if (size > SIZE_MAX) {
    SetLastError(kErrorNotEnoughMemory);
    return m;
  }
  if (size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, file.fd(), 0);
    if (p == MAP_FAILED) {
      SetLastErrorFromErrno(errno);
      return m;
    }
    m.m_pData = p;
  }
  m.m_nSize = size;
  m.m_bMapped = true;
  return m;
}

uint32_t GetFileAttributes(std::u16string_view devicePath) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return kInvalidFileAttributes;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidFileAttributes;
  }
  uint32_t a = 0;
  struct stat lst;
  if (::lstat(host->c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) a |= kAttrReparsePoint;
  if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
  if (ModeReadOnly(st.st_mode)) a |= kAttrReadOnly;
  std::string name = host->filename().string();
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
  if (a == 0) a = kAttrNormal;
  return a;
}

bool SetFileAttributes(std::u16string_view devicePath, uint32_t attributes) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return false;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kAttrReadOnly) ? (mode & ~0222) : (mode | S_IWUSR);
  if (::chmod(host->c_str(), mode) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool DeleteFile(std::u16string_view devicePath) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return false;
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && ModeReadOnly(st.st_mode)) ||
      !ParentWritable(*host)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (::unlink(host->c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  file_ops::ReportName(FileOp::Kind::kUnlink, host->string());
  return true;
}

namespace {

// Chunks of this size keep the system calls per megabyte few without holding
// much memory on a small board.
constexpr size_t kCopyChunk = 256 * 1024;

struct CopyOptions {
  bool failIfExists = false;
  const CopyChunkFn* onChunk = nullptr;
  CopySummary* summary = nullptr;
};

// The permission bits a copy takes: read, write and execute of the source.
// Set-id and sticky bits stay behind, so a program brought in from a stick
// never runs with its owner's rights.
constexpr mode_t kCopiedModeBits = 0777;

// Copies in's bytes to out and sums what was read. The source's size at the
// start ends the copy without a last empty read (a file that grows meanwhile
// is copied as it was).
bool CopyOpenFiles(File& in, const struct stat& source, File& out, const CopyOptions& options, uint8_t* buffer,
                   CopySummary* sum, bool* cancelled) {
  if (source.st_size > static_cast<off_t>(kCopyChunk)) ::posix_fadvise(in.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const uint64_t expected = static_cast<uint64_t>(std::max<off_t>(source.st_size, 0));
  for (;;) {
    if (sum->size == expected && expected > 0) return true;
    const ssize_t got = ::read(in.fd(), buffer, kCopyChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (got == 0) return true;
    uint32_t written = 0;
    if (!out.Write(buffer, static_cast<uint32_t>(got), &written)) return false;
    const std::span<const uint8_t> chunk(buffer, static_cast<size_t>(got));
    sum->crc = PackCrc32(sum->crc, chunk);
    sum->size += static_cast<uint64_t>(got);
    if (options.onChunk && *options.onChunk && !(*options.onChunk)(chunk)) {
      *cancelled = true;
      return false;
    }
  }
}

constexpr unsigned long kFuseSuperMagic = 0x65735546;

// A file system without permission bits (FAT) refuses to set them; the copy
// is no worse for it.
bool ModeBitsUnsupported(int err) { return err == ENOSYS || err == EOPNOTSUPP || err == EPERM; }

bool CopyFileImpl(std::u16string_view from, std::u16string_view to, const CopyOptions& options) {
  File in, out;
  struct stat source;
  {
    // Both paths resolved against one look at the change notices.
    FileLookupBatch batch;
    in = File::Open(from, kRead, Disposition::kOpenExisting);
    if (!in.IsOpen()) return false;
    if (::fstat(in.fd(), &source) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (options.failIfExists) {
      auto target = MapDevicePath(to, MapMode::kCreate);
      if (!target) return false;
      struct stat st;
      if (::stat(target->c_str(), &st) == 0) {
        SetLastError(kErrorFileExists);
        return false;
      }
    }
    out = File::Open(to, kWrite, Disposition::kCreateAlways);
    if (!out.IsOpen()) return false;
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyChunk]);
  bool cancelled = false;
  CopySummary sum;
  if (!CopyOpenFiles(in, source, out, options, buffer.get(), &sum, &cancelled)) {
    if (cancelled) {
      out.Close();
      if (auto target = MapDevicePath(to, MapMode::kExisting); target && ::unlink(target->c_str()) == 0)
        file_ops::ReportName(FileOp::Kind::kUnlink, target->string());
      SetLastError(kErrorRequestAborted);
    }
    return false;
  }
  if (::fchmod(out.fd(), source.st_mode & kCopiedModeBits) != 0 && !ModeBitsUnsupported(errno)) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (options.summary) *options.summary = sum;
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace

bool CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists) {
  return CopyFileImpl(from, to, {.failIfExists = failIfExists});
}

bool CopyFileChunked(std::u16string_view from, std::u16string_view to, const CopyChunkFn& onChunk) {
  return CopyFileImpl(from, to, {.onChunk = &onChunk});
}

bool CopyFileSummed(std::u16string_view from, std::u16string_view to, const CopyChunkFn& onChunk,
                    CopySummary* summary) {
  return CopyFileImpl(from, to, {.onChunk = &onChunk, .summary = summary});
}

bool CheckFileOnMedium(std::u16string_view path, const CopySummary& expected, const CopyChunkFn& onChunk,
                       bool flushFile) {
  // A fresh open: a FUSE file system also drops its cache of the file here.
  File f = File::Open(path, kRead, Disposition::kOpenExisting);
  if (!f.IsOpen()) return false;
  // The file's pages are dropped, so the read below asks the medium and not
  // the memory the copy wrote into. Pages still dirty would stay: the
  // volume's flush wrote them. A FUSE file system is the exception: the
  // volume's flush does not reach its daemon (the kernel asks only servers
  // that take FUSE_SYNCFS), the file's own flush does. Elsewhere a flush per
  // file would only repeat the volume's, at the price of a device cache flush
  // each (twenty times the check's own time on a loop-mounted ext4 card).
  struct statfs fsInfo {};
  const bool fuse = ::fstatfs(f.fd(), &fsInfo) == 0 && static_cast<unsigned long>(fsInfo.f_type) == kFuseSuperMagic;
  if ((flushFile || fuse) && ::fdatasync(f.fd()) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  ::posix_fadvise(f.fd(), 0, 0, POSIX_FADV_DONTNEED);
  if (expected.size > kCopyChunk) ::posix_fadvise(f.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyChunk]);
  CopySummary seen;
  // Read to the end, but never much past the expected size: the last read
  // asks for one byte more than should be left, so a longer file shows.
  while (seen.size <= expected.size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, expected.size - seen.size + 1));
    const ssize_t got = ::read(f.fd(), buffer.get(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (got == 0) break;
    const std::span<const uint8_t> chunk(buffer.get(), static_cast<size_t>(got));
    seen.crc = PackCrc32(seen.crc, chunk);
    seen.size += static_cast<uint64_t>(got);
    if (onChunk && !onChunk(chunk)) {
      SetLastError(kErrorRequestAborted);
      return false;
    }
  }
  // Read and done with: its pages need not stay in memory either.
  ::posix_fadvise(f.fd(), 0, 0, POSIX_FADV_DONTNEED);
  if (seen.size != expected.size || seen.crc != expected.crc) {
    SetLastError(kErrorCrc);
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool MoveFile(std::u16string_view from, std::u16string_view to) {
  auto src = MapDevicePath(from, MapMode::kExisting);
  if (!src) return false;
  auto dst = MapDevicePath(to, MapMode::kCreate);
  if (!dst) return false;
  struct stat st;
  if (::lstat(dst->c_str(), &st) == 0) {
    SetLastError(kErrorAlreadyExists);
    return false;
  }
  if (!ParentWritable(*src) || !ParentWritable(*dst)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (::rename(src->c_str(), dst->c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  file_ops::ReportName(FileOp::Kind::kRename, src->string(), dst->string());
  return true;
}

bool CreateDirectory(std::u16string_view devicePath) {
  auto host = MapDevicePath(devicePath, MapMode::kCreate);
  if (!host) return false;
  struct stat st;
  if (::lstat(host->c_str(), &st) == 0) {
    SetLastError(kErrorAlreadyExists);
    return false;
  }
  if (!ParentWritable(*host)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (::mkdir(host->c_str(), 0777) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  file_ops::ReportName(FileOp::Kind::kMakeFolder, host->string());
  return true;
}

bool RemoveDirectory(std::u16string_view devicePath) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return false;
  auto normal = NormalizeDevicePath(devicePath);
  if (normal && *normal == u"\\") {
    SetLastError(kErrorAccessDenied);  // never the device root itself
    return false;
  }
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(kErrorInvalidName);
    return false;
  }
  if (::rmdir(host->c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  file_ops::ReportName(FileOp::Kind::kRemoveFolder, host->string());
  return true;
}

namespace {

bool MatchPlain(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchWildcard(std::u16string_view pattern, std::u16string_view name) {
  // "*.*" means every name, with or without a dot, as on the device; so does
  // any trailing ".*": "a.*" finds "a" too.
  if (pattern == u"*.*") return true;
  if (MatchPlain(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
         MatchPlain(pattern.substr(0, pattern.size() - 2), name);
}

bool IsPlainName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'\\' || c == u'/' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  return true;
}

bool GetRealDevicePath(std::u16string_view devicePath, std::u16string* realPath) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(*host, ec);
  if (ec) {
    SetLastErrorFromErrno(ec.value());
    return false;
  }
  const fs::path realRoot = fs::canonical(DeviceRoot(), ec);
  if (ec || !IsInsideDeviceRoot(real)) {
    SetLastError(kErrorBadPathname);
    return false;
  }
  std::u16string out;
  for (const fs::path& part : real.lexically_relative(realRoot)) {
    if (part == ".") continue;
    out += u'\\';
    out += Utf8ToUtf16(part.native());
  }
  if (out.empty()) out = u"\\";
  if (realPath) *realPath = std::move(out);
  SetLastError(kErrorSuccess);
  return true;
}

namespace {

// What a listing shows of a name it leaves out.
std::u16string ShownName(const std::string& hostName) {
  std::u16string shown = Utf8ToUtf16(hostName);
  for (char16_t& c : shown)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u'\uFFFD';
  return shown;
}

const char* WhyText(LeftOutEntry::Why why) {
  switch (why) {
    case LeftOutEntry::Why::kNameNotPlain: return "its name cannot be joined onto a path";
    case LeftOutEntry::Why::kLinkLeadsOut: return "a link that leads out of the device";
    case LeftOutEntry::Why::kLinkLeadsNowhere: return "a link that leads nowhere";
    case LeftOutEntry::Why::kUnreadable: break;
  }
  return "it cannot be looked at";
}

}  // namespace

bool FindFile::First(std::u16string_view pattern, FindData* out) {
  m_entries.clear();
  m_leftOut.clear();
  m_next = 0;
  size_t cut = pattern.find_last_of(u"\\/");
  std::u16string_view folder = cut == std::u16string_view::npos ? u"\\" : pattern.substr(0, cut + 1);
  std::u16string_view mask = cut == std::u16string_view::npos ? pattern : pattern.substr(cut + 1);
  if (mask.empty()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  auto host = MapDevicePath(folder, MapMode::kExisting);
  if (!host) {
    if (GetLastError() == kErrorFileNotFound) SetLastError(kErrorPathNotFound);
    return false;
  }
  const std::optional<std::u16string> normalFolder = NormalizeDevicePath(folder);
  const bool atRoot = normalFolder && *normalFolder == u"\\";
  DIR* dir = ::opendir(host->c_str());
  if (!dir) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const auto leaveOut = [&](const std::string& name, LeftOutEntry::Why why) {
    LeftOutEntry left{ShownName(name), why};
    OsTrace("left out of %s: \"%s\", %s", Utf16ToUtf8(*normalFolder).c_str(), Utf16ToUtf8(left.name).c_str(),
            WhyText(why));
    m_leftOut.push_back(std::move(left));
  };
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The simulator's own state is no part of the device's file system.
    if (atRoot && (name == ".kelo" || name == "device.ini")) continue;
    // Half-written replacements are no file of the device's.
    if (IsAtomicTemporaryName(std::string_view(name))) continue;
    std::u16string wide = Utf8ToUtf16(name);
    if (!MatchWildcard(mask, wide)) continue;
    // A name joined onto the folder's path must name an entry of the folder:
    // "..\GPSdata\config.qmv" would name another. Text that is no UTF-8 would
    // come back as another name too.
    if (!folder_cache::HostNameIsPlain(name)) {
      leaveOut(name, LeftOutEntry::Why::kNameNotPlain);
      continue;
    }
    // Looked at through the open folder: no walk of the whole path per entry.
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      leaveOut(name, LeftOutEntry::Why::kUnreadable);
      continue;
    }
    const bool link = S_ISLNK(st.st_mode);
    if (link) {
      const fs::path full = *host / name;
      if (!IsInsideDeviceRoot(full)) {
        leaveOut(name, LeftOutEntry::Why::kLinkLeadsOut);
        continue;
      }
      if (::stat(full.c_str(), &st) != 0) {
        leaveOut(name, LeftOutEntry::Why::kLinkLeadsNowhere);
        continue;
      }
    }
    FindData d;
    d.name = std::move(wide);
    uint32_t a = link ? uint32_t{kAttrReparsePoint} : 0;
    if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
    else if (!S_ISREG(st.st_mode)) a |= kAttrDevice;
    if (ModeReadOnly(st.st_mode)) a |= kAttrReadOnly;
    if (name[0] == '.') a |= kAttrHidden;
    d.attributes = a;
    if (d.attributes == 0) d.attributes = kAttrNormal;
    d.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    m_entries.push_back(std::move(d));
  }
  ::closedir(dir);
  // Name order, so listings do not depend on the host's directory order.
  std::sort(m_entries.begin(), m_entries.end(),
            [](const FindData& a, const FindData& b) { return CompareNoCase(a.name, b.name) < 0; });
  if (m_entries.empty()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  return Next(out);
}

bool FindFile::Next(FindData* out) {
  if (m_next >= m_entries.size()) {
    SetLastError(18);  // no more files
    return false;
  }
  if (out) *out = m_entries[m_next];
  ++m_next;
  SetLastError(kErrorSuccess);
  return true;
}

void FindFile::Close() {
  m_entries.clear();
  m_next = 0;
}

namespace {

// "64M", "512K", "2G" or plain bytes; 0 for anything else.
uint64_t ParseSize(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) return 0;
  uint64_t unit = 1;
  switch (std::toupper(static_cast<unsigned char>(text.back()))) {
    case 'K': unit = 1ull << 10; break;
    case 'M': unit = 1ull << 20; break;
    case 'G': unit = 1ull << 30; break;
    default: break;
  }
  if (unit != 1) text.pop_back();
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return 0;
  return n * unit;
}

uint64_t RoundUp(uint64_t n, uint64_t unit) { return unit ? (n + unit - 1) / unit * unit : n; }

// Bytes the files under a host folder take in whole clusters (links not followed).
uint64_t UsedBytes(const fs::path& dir, uint64_t cluster) {
  uint64_t used = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    used += S_ISREG(st.st_mode) ? RoundUp(static_cast<uint64_t>(st.st_size), cluster) : cluster;
  }
  return used;
}

}  // namespace

bool GetVolumeSpace(std::u16string_view devicePath, VolumeSpace* out) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return false;
  struct statvfs vs;
  if (::statvfs(host->c_str(), &vs) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
  VolumeSpace space;
  space.clusterBytes = static_cast<uint32_t>(vs.f_bsize ? vs.f_bsize : unit);
  space.freeBytes = static_cast<uint64_t>(vs.f_bavail) * unit;
  space.totalBytes = static_cast<uint64_t>(vs.f_blocks) * unit;
  // A volume of no blocks tells nothing (fusefat reports zeros), rather than
  // being full.
  space.sizeKnown = vs.f_blocks != 0;
  // The volume is the path's first folder, as the host spells it:
  // \StorageCard\Navi lies on StorageCard.
  const fs::path relative = host->lexically_relative(DeviceRoot());
  if (!relative.empty() && *relative.begin() != "." && *relative.begin() != "..") {
    const fs::path top = DeviceRoot() / *relative.begin();
    if (uint64_t capacity = ParseSize(DeviceConfigValue("capacity_" + relative.begin()->string()))) {
      const uint64_t used = UsedBytes(top, space.clusterBytes);
      const uint64_t left = capacity > used ? capacity - used : 0;
      space.freeBytes = space.sizeKnown ? std::min(space.freeBytes, left) : left;
      space.totalBytes = capacity;
      space.sizeKnown = true;
    }
  }
  if (out) *out = space;
  SetLastError(kErrorSuccess);
  return true;
}

bool FlushFolder(std::u16string_view devicePath) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return false;
  const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // Some file systems cannot flush a folder on its own (EINVAL): their
  // entries are written with the files.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  if (!ok) SetLastErrorFromErrno(errno);
  ::close(fd);
  return ok;
}

bool FlushVolume(std::u16string_view devicePath) {
  auto host = MapDevicePath(devicePath, MapMode::kExisting);
  if (!host) return false;
  const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const bool ok = ::syncfs(fd) == 0;
  if (!ok) SetLastErrorFromErrno(errno);
  ::close(fd);
  return ok;
}

}  // namespace platform
