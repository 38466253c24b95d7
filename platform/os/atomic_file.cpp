#include "platform/os/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/file_ops.h"
#include "platform/os/files.h"

namespace platform {

namespace {

constexpr std::string_view kTempPrefix = ".kelo-new.";
constexpr size_t kChunk = 64 * 1024;

// Temporary files this process is writing now; any other of its own pid is
// left from an earlier process that had the same pid (a device boots the same
// way every time).
struct InFlight {
  std::mutex mutex;
  std::set<std::string> paths;
};

InFlight& Writing() {
  static InFlight w;
  return w;
}

std::atomic<uint64_t> g_sequence{0};

bool ModeReadOnly(mode_t mode) { return (mode & 0222) == 0; }

int OpenNoIntr(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    file_ops::ReportOnFd(FileOp::Kind::kWrite, fd, {}, offset + done, data + done, static_cast<size_t>(n));
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies everything from `from` (its current position) to the end into fd.
bool CopyRest(int from, int fd, uint64_t offset) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
  for (;;) {
    const ssize_t got = ::read(from, buffer.get(), kChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(fd, buffer.get(), static_cast<size_t>(got), offset)) return false;
    offset += static_cast<uint64_t>(got);
  }
}

// Opens a regular file for reading without blocking on a FIFO or a device.
int OpenRegularForReading(const char* path) {
  const int fd = OpenNoIntr(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool SyncFolder(const std::filesystem::path& folder) {
  const int fd = OpenNoIntr(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  // A file system that cannot flush a folder's names on their own (EINVAL)
  // has nothing more to offer; the rename is all it does.
  if (r != 0 && err != EINVAL) {
    SetLastErrorFromErrno(err);
    return false;
  }
  file_ops::ReportName(FileOp::Kind::kSyncFolder, folder.string());
  return true;
}

bool Unlink(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return false;
  file_ops::ReportName(FileOp::Kind::kUnlink, path);
  return true;
}

// The process id in a temporary name ".kelo-new.<name>.<pid>.<n>", or 0.
pid_t OwnerOf(std::string_view name) {
  if (!IsAtomicTemporaryName(name)) return 0;
  const size_t seqDot = name.rfind('.');
  if (seqDot == std::string_view::npos || seqDot < kTempPrefix.size()) return 0;
  const size_t pidDot = name.rfind('.', seqDot - 1);
  if (pidDot == std::string_view::npos || pidDot < kTempPrefix.size()) return 0;
  pid_t pid = 0;
  const char* first = name.data() + pidDot + 1;
  const char* last = name.data() + seqDot;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || end != last || pid <= 0) return 0;
  return pid;
}

bool Stale(const std::string& path, std::string_view name) {
  const pid_t owner = OwnerOf(name);
  if (owner == 0) return true;  // not one of ours in shape: nothing will finish it
  if (owner == ::getpid()) {
    InFlight& w = Writing();
    std::lock_guard lock(w.mutex);
    return w.paths.count(path) == 0;
  }
  return ::kill(owner, 0) != 0 && errno == ESRCH;
}

int ClearStaleIn(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int cleared = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!IsAtomicTemporaryName(name)) continue;
    const std::string path = (folder / e->d_name).string();
    if (Stale(path, name) && Unlink(path)) ++cleared;
  }
  ::closedir(dir);
  return cleared;
}

struct Target {
  std::filesystem::path path;  // the file to replace (a link resolved)
  bool exists = false;
  mode_t mode = 0;
};

// What replacing `host` replaces. A device path (device) follows a link that
// stays inside the root; a host path replaces the link itself.
bool ResolveTarget(const std::filesystem::path& host, bool device, const AtomicWriteOptions& options, Target* out) {
  out->path = host;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (options.mustExist) {
      SetLastError(kErrorFileNotFound);
      return false;
    }
    out->exists = false;
  } else {
    if (S_ISLNK(st.st_mode) && !device) {
      out->exists = false;
    } else if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const std::filesystem::path real = std::filesystem::canonical(host, ec);
      if (ec || ::stat(real.c_str(), &st) != 0) {
        // A link that leads nowhere: writing through it would make a file
        // somewhere the caller never named.
        SetLastError(kErrorPathNotFound);
        return false;
      }
      if (!IsInsideDeviceRoot(real)) {
        SetLastError(kErrorBadPathname);
        return false;
      }
      out->path = real;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode) || ModeReadOnly(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
      }
      out->exists = true;
      out->mode = st.st_mode & 07777;
    }
  }
  // A folder without write bits stands for a write-protected volume.
  struct stat parent;
  const std::filesystem::path folder = out->path.parent_path();
  if (::stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  if (ModeReadOnly(parent.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

// Writes through `fill` into a temporary beside target.path, flushes it,
// renames it over the target and flushes the folder. finalMode: bits set on
// the temporary before the rename (0: those it was created with).
bool Replace(const Target& target, const AtomicWriteOptions& options, mode_t finalMode,
             const std::function<bool(int fd)>& fill) {
  const std::filesystem::path folder = target.path.parent_path();
  ClearStaleIn(folder);
  const std::string temp = (folder / (std::string(kTempPrefix) + target.path.filename().string() + "." +
                                      std::to_string(::getpid()) + "." + std::to_string(++g_sequence)))
                               .string();
  InFlight& w = Writing();
  {
    std::lock_guard lock(w.mutex);
    w.paths.insert(temp);
  }
  struct Done {
    InFlight& w;
    const std::string& temp;
    ~Done() {
      std::lock_guard lock(w.mutex);
      w.paths.erase(temp);
    }
  } done{w, temp};

  const mode_t createMode = target.exists ? 0600 : static_cast<mode_t>(options.newFileMode & 07777);
  const int fd = OpenNoIntr(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  file_ops::ReportOnFd(FileOp::Kind::kCreate, fd, temp);
  auto fail = [&] {
    const uint32_t error = GetLastError();
    ::close(fd);
    Unlink(temp);
    SetLastError(error);
    return false;
  };
  if (!fill(fd)) return fail();
  const mode_t mode = target.exists ? target.mode : finalMode;
  if (mode && ::fchmod(fd, mode) != 0) {
    SetLastErrorFromErrno(errno);
    return fail();
  }
  int r = 0;
  while (options.durable && (r = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    SetLastErrorFromErrno(errno);
    return fail();
  }
  if (options.durable) file_ops::ReportOnFd(FileOp::Kind::kSync, fd, temp);
  if (::close(fd) != 0 && errno != EINTR) {
    SetLastErrorFromErrno(errno);
    Unlink(temp);
    return false;
  }
  if (::rename(temp.c_str(), target.path.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    Unlink(temp);
    return false;
  }
  file_ops::ReportName(FileOp::Kind::kRename, temp, target.path.string());
  if (options.durable && !SyncFolder(folder)) return false;
  SetLastError(kErrorSuccess);
  return true;
}

bool WriteBytes(const Target& target, std::span<const uint8_t> bytes, const AtomicWriteOptions& options) {
  return Replace(target, options, 0, [&](int fd) {
    if (!WriteAll(fd, bytes.data(), bytes.size(), 0)) return false;
    if (!options.keepTail || !target.exists) return true;
    const int old = OpenRegularForReading(target.path.c_str());
    if (old < 0) return false;
    bool ok = ::lseek(old, static_cast<off_t>(bytes.size()), SEEK_SET) >= 0;
    if (!ok) SetLastErrorFromErrno(errno);
    ok = ok && CopyRest(old, fd, bytes.size());
    ::close(old);
    return ok;
  });
}

}  // namespace

bool IsAtomicTemporaryName(std::string_view name) { return name.substr(0, kTempPrefix.size()) == kTempPrefix; }

bool IsAtomicTemporaryName(std::u16string_view name) {
  if (name.size() < kTempPrefix.size()) return false;
  for (size_t i = 0; i < kTempPrefix.size(); ++i)
    if (name[i] != static_cast<char16_t>(kTempPrefix[i])) return false;
  return true;
}

bool WriteFileAtomic(std::u16string_view devicePath, std::span<const uint8_t> bytes,
                     const AtomicWriteOptions& options) {
  auto host = MapDevicePath(devicePath, options.mustExist ? MapMode::kExisting : MapMode::kCreate);
  if (!host) return false;
  Target target;
  if (!ResolveTarget(*host, true, options, &target)) return false;
  return WriteBytes(target, bytes, options);
}

bool WriteHostFileAtomic(const std::filesystem::path& hostPath, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  Target target;
  if (!ResolveTarget(hostPath, false, options, &target)) return false;
  return WriteBytes(target,
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                    options);
}

bool CopyFileAtomic(std::u16string_view from, std::u16string_view to) {
  std::optional<std::filesystem::path> source, host;
  {
    // Both paths resolved against one look at the change notices.
    FileLookupBatch batch;
    source = MapDevicePath(from, MapMode::kExisting);
    if (!source) return false;
    host = MapDevicePath(to, MapMode::kCreate);
    if (!host) return false;
  }
  const int in = OpenRegularForReading(source->c_str());
  if (in < 0) return false;
  struct stat st;
  ::fstat(in, &st);
  Target target;
  AtomicWriteOptions options;
  bool ok = ResolveTarget(*host, true, options, &target);
  if (ok) {
    // As CopyFile: a fresh file, read-only when the source is.
    target.exists = false;
    const mode_t finalMode = ModeReadOnly(st.st_mode) ? (st.st_mode & 07777 & ~0222) : 0;
    ok = Replace(target, options, finalMode, [&](int fd) { return CopyRest(in, fd, 0); });
  }
  const uint32_t error = GetLastError();
  ::close(in);
  SetLastError(error);
  return ok;
}

int ClearStaleTemporaries(std::u16string_view deviceFolder) {
  auto host = MapDevicePath(deviceFolder, MapMode::kExisting);
  if (!host) return 0;
  return ClearStaleIn(*host);
}

}  // namespace platform
