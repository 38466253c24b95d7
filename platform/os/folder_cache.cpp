#include "platform/os/folder_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/os/files.h"
#include "platform/os/text.h"

namespace platform::folder_cache {

namespace {

// Names, contents and the folder itself; events of files unlinked while open
// elsewhere are no part of the folder any more.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A device holds a few dozen folders; a tool run on "/" may walk many more.
constexpr size_t kMaxFolders = 512;

// The names of a folder that fold to one key: the first in byte order, and
// how many there are.
struct FoldedNames {
  std::string first;
  uint32_t count = 0;
};

struct Folder {
  int wd = -1;          // -1: not watched (out of watches): checked by its time
  bool listed = false;  // the maps below are current
  // The folder's own permission bits when known (taken when it is listed,
  // forgotten when its attributes change).
  std::optional<mode_t> mode;
  std::unordered_map<std::string, Kind> exact;
  std::unordered_map<std::u16string, FoldedNames> folded;
  // An unwatched folder's listing holds while the folder's inode and time
  // stay, unless it was listed within the tick its time was set in.
  ino_t inode = 0;
  struct timespec mtime {};
  bool settled = false;
};

std::mutex g_mutex;
int g_fd = -1;
bool g_initTried = false;
// False once some folder could not be watched: changes may then go unseen,
// and the generation moves on at every query.
bool g_reliable = true;
uint64_t g_generation = 1;
std::unordered_map<std::string, Folder> g_folders;
std::unordered_map<int, std::vector<std::string>> g_byWatch;

// Heterogeneous lookup: a device path is looked up without a copy.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};
struct Remembered {
  Mapped mapped;
  uint64_t generation = 0;
};
// One map per mode; a device uses a few hundred paths.
constexpr size_t kMaxRemembered = 4096;
std::unordered_map<std::u16string, Remembered, PathHash, std::equal_to<>> g_remembered[2];

thread_local int t_batchDepth = 0;
thread_local bool t_batchSynced = false;
// Turns of this thread's message loop (0: it runs none), the turn whose
// notices were taken in, and how many turn batches are open.
thread_local uint64_t t_turn = 0;
thread_local uint64_t t_turnSynced = 0;
thread_local int t_turnBatchDepth = 0;

std::u16string Fold(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = FoldCase(c);
  return out;
}

// A created name whose kind is found out at its first lookup.
constexpr Kind kUnknown = static_cast<Kind>(0xFF);

Kind KindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::kFolder;
  if (S_ISREG(mode)) return Kind::kFile;
  if (S_ISLNK(mode)) return Kind::kLink;
  return Kind::kOther;
}

Kind KindOf(int dirFd, const dirent* e) {
  switch (e->d_type) {
    case DT_DIR: return Kind::kFolder;
    case DT_REG: return Kind::kFile;
    case DT_LNK: return Kind::kLink;
    case DT_UNKNOWN: break;
    default: return Kind::kOther;
  }
  struct stat st;
  if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kOther;
  return KindOfMode(st.st_mode);
}

void AddName(Folder& f, const std::string& name, Kind kind) {
  if (!HostNameIsPlain(name)) return;
  if (!f.exact.emplace(name, kind).second) return;  // listed already
  FoldedNames& names = f.folded[Fold(Utf8ToUtf16(name))];
  if (names.count++ == 0 || name < names.first) names.first = name;
}

void RemoveName(Folder& f, const std::string& name) {
  if (f.exact.erase(name) == 0) return;  // not listed (gone before the listing)
  auto it = f.folded.find(Fold(Utf8ToUtf16(name)));
  if (it == f.folded.end()) return;
  if (--it->second.count == 0) f.folded.erase(it);
  else if (it->second.first == name) f.listed = false;  // which twin comes first now: list again
}

// A name event applied to a listed folder, so that a folder gaining files one
// by one (a copy into it) is not listed again for each.
void ApplyNameEvent(Folder& f, const inotify_event& e) {
  const std::string name = e.name;
  if (e.mask & (IN_DELETE | IN_MOVED_FROM)) return RemoveName(f, name);
  // Whether a new name that is no folder is a file or a link is asked when
  // it is looked up: a copy creates many files that are never looked up.
  AddName(f, name, (e.mask & IN_ISDIR) ? Kind::kFolder : kUnknown);
}

void ForgetWatch(int wd, const std::string& key) {
  auto it = g_byWatch.find(wd);
  if (it == g_byWatch.end()) return;
  std::erase(it->second, key);
  if (it->second.empty()) {
    g_byWatch.erase(it);
    if (g_fd >= 0) ::inotify_rm_watch(g_fd, wd);
  }
}

void Erase(const std::string& key) {
  auto it = g_folders.find(key);
  if (it == g_folders.end()) return;
  if (it->second.wd >= 0) ForgetWatch(it->second.wd, key);
  g_folders.erase(it);
}

// The folder at `key` and every cached folder below it: after a folder moved
// or went, its old path names something else, or nothing.
void EraseTree(const std::string& key) {
  const std::string prefix = key.ends_with('/') ? key : key + "/";
  std::vector<std::string> gone{key};
  for (const auto& [k, f] : g_folders)
    if (k.compare(0, prefix.size(), prefix) == 0) gone.push_back(k);
  for (const std::string& k : gone) Erase(k);
}

void ResetLocked() {
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
  g_initTried = false;
  g_reliable = true;
  g_folders.clear();
  g_byWatch.clear();
  for (auto& m : g_remembered) m.clear();
  ++g_generation;
}

void Handle(const inotify_event& e) {
  if (e.mask & IN_Q_OVERFLOW) {
    for (auto& [k, f] : g_folders) f.listed = false;  // notices were lost
    return;
  }
  auto it = g_byWatch.find(e.wd);
  if (it == g_byWatch.end()) return;
  const std::vector<std::string> keys = it->second;
  for (const std::string& key : keys) {
    if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      EraseTree(key);
      continue;
    }
    auto f = g_folders.find(key);
    if (f == g_folders.end()) continue;
    if ((e.mask & IN_ATTRIB) && e.len == 0) f->second.mode.reset();  // the folder's own
    if ((e.mask & kNameEvents) && f->second.listed) {
      if (e.len > 0 && e.name[0] != '\0') ApplyNameEvent(f->second, e);
      else f->second.listed = false;
    }
    if ((e.mask & IN_ISDIR) && (e.mask & (IN_DELETE | IN_MOVED_FROM)) && e.len > 0)
      EraseTree((key.ends_with('/') ? key : key + "/") + e.name);
  }
}

void SyncLocked() {
  if (t_batchDepth > 0) {
    if (t_batchSynced) return;
    t_batchSynced = true;
  } else if (t_turnBatchDepth > 0) {
    if (t_turnSynced == t_turn) return;
    t_turnSynced = t_turn;
  }
  if (g_fd < 0) return;
  // Reads until none is left; a read that left room for another notice took
  // all there were (one arriving later is taken in by the next lookup).
  alignas(inotify_event) char buf[4096];
  constexpr ssize_t kRoomForOne = sizeof(inotify_event) + NAME_MAX + 1;
  for (;;) {
    const ssize_t n = ::read(g_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing is waiting
    ++g_generation;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      Handle(*e);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (n <= static_cast<ssize_t>(sizeof buf) - kRoomForOne) break;
  }
}

// The listing of an unwatched folder is current when the folder's inode and
// time are as they were when it was listed, and the listing was made in a
// later tick of the clock the file system stamps times with (a change in the
// same tick would keep the time). One stat.
bool UnwatchedListingCurrent(Folder& f, const std::string& key) {
  struct stat st;
  if (::stat(key.c_str(), &st) != 0) return false;
  const bool same = f.listed && f.settled && st.st_ino == f.inode && st.st_mtim.tv_sec == f.mtime.tv_sec &&
                    st.st_mtim.tv_nsec == f.mtime.tv_nsec;
  f.inode = st.st_ino;
  f.mtime = st.st_mtim;
  f.mode = st.st_mode;
  return same;
}

bool List(Folder& f, const std::string& key) {
  DIR* dir = ::opendir(key.c_str());
  if (!dir) return false;
  f.exact.clear();
  f.folded.clear();
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    AddName(f, name, KindOf(::dirfd(dir), e));
  }
  struct stat st;
  if (::fstat(::dirfd(dir), &st) == 0) f.mode = st.st_mode;
  ::closedir(dir);
  f.listed = true;
  if (f.wd < 0) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    f.settled = now.tv_sec > f.mtime.tv_sec || (now.tv_sec == f.mtime.tv_sec && now.tv_nsec > f.mtime.tv_nsec);
  }
  return true;
}

// The cached folder, watched from now on; null when it is not a folder. The
// watch is in place before the folder is listed, so no change falls between.
Folder* Ensure(const std::string& key) {
  auto it = g_folders.find(key);
  if (it != g_folders.end()) return &it->second;
  if (g_folders.size() >= kMaxFolders) ResetLocked();
  if (!g_initTried) {
    // KELO_NO_FILE_WATCH=1 checks every folder by its time, as on a file
    // system whose changes the kernel does not report (a network share).
    g_initTried = true;
    const char* off = std::getenv("KELO_NO_FILE_WATCH");
    g_fd = off && *off && *off != '0' ? -1 : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g_fd < 0) g_reliable = false;
  }
  Folder f;
  if (g_fd >= 0) {
    f.wd = ::inotify_add_watch(g_fd, key.c_str(), kWatchMask);
    if (f.wd < 0 && (errno == ENOENT || errno == ENOTDIR)) return nullptr;
    if (f.wd < 0) g_reliable = false;  // out of watches: checked by its time
  }
  if (f.wd >= 0) g_byWatch[f.wd].push_back(key);
  return &g_folders.emplace(key, std::move(f)).first->second;
}

}  // namespace

bool HostNameIsPlain(std::string_view name) {
  const std::u16string wide = Utf8ToUtf16(name);
  return Utf16ToUtf8(wide) == name && IsPlainName(wide);
}

Result Lookup(const std::string& key, std::u16string_view name, std::string* actual, Kind* kind) {
  std::lock_guard lock(g_mutex);
  SyncLocked();
  Folder* f = Ensure(key);
  if (!f) return Result::kNotFolder;
  if (f->wd < 0 && !UnwatchedListingCurrent(*f, key)) f->listed = false;
  if (!f->listed && !List(*f, key)) {
    Erase(key);
    return Result::kNotFolder;
  }
  auto found = f->exact.find(Utf16ToUtf8(name));
  if (found == f->exact.end()) {
    auto folded = f->folded.find(Fold(name));
    if (folded == f->folded.end()) return Result::kMissing;
    found = f->exact.find(folded->second.first);
  }
  if (found->second == kUnknown) {
    struct stat st;
    const std::string path = (key.ends_with('/') ? key : key + "/") + found->first;
    if (::lstat(path.c_str(), &st) != 0) {
      // Gone again; its removal is still on its way. Listed afresh next time.
      f->listed = false;
      return Result::kMissing;
    }
    found->second = KindOfMode(st.st_mode);
  }
  *actual = found->first;
  *kind = found->second;
  return Result::kFound;
}

std::optional<mode_t> FolderMode(const std::string& key) {
  std::lock_guard lock(g_mutex);
  SyncLocked();
  auto it = g_folders.find(key);
  if (it == g_folders.end() || !it->second.listed || it->second.wd < 0) return std::nullopt;
  return it->second.mode;
}

bool Recall(std::u16string_view devicePath, MapMode mode, bool* found, Kind* kind, uint32_t* error,
            std::string* host, uint64_t* generation) {
  std::lock_guard lock(g_mutex);
  SyncLocked();
  *generation = g_generation;
  if (!g_reliable) return false;
  auto& map = g_remembered[mode == MapMode::kCreate];
  auto it = map.find(devicePath);
  if (it == map.end() || it->second.generation != g_generation) return false;
  const Mapped& m = it->second.mapped;
  *found = m.found;
  *kind = m.kind;
  *error = m.error;
  if (host) *host = m.host;
  return true;
}

void Remember(std::u16string_view devicePath, MapMode mode, uint64_t generation, Mapped mapped) {
  std::lock_guard lock(g_mutex);
  if (!g_reliable || generation != g_generation) return;
  auto& map = g_remembered[mode == MapMode::kCreate];
  if (map.size() >= kMaxRemembered) map.clear();
  map.insert_or_assign(std::u16string(devicePath), Remembered{std::move(mapped), generation});
}

void Sync() {
  std::lock_guard lock(g_mutex);
  SyncLocked();
}

uint64_t Generation() {
  std::lock_guard lock(g_mutex);
  SyncLocked();
  return g_reliable ? g_generation : ++g_generation;
}

void Reset() {
  std::lock_guard lock(g_mutex);
  ResetLocked();
}

}  // namespace platform::folder_cache

namespace platform {

FileLookupBatch::FileLookupBatch() {
  if (folder_cache::t_batchDepth++ == 0) folder_cache::t_batchSynced = false;
}

FileLookupBatch::~FileLookupBatch() {
  if (--folder_cache::t_batchDepth == 0) folder_cache::t_batchSynced = false;
}

FileTurnBatch::FileTurnBatch() {
  if (folder_cache::t_turn == 0) {
    m_plain.emplace();  // no loop on this thread: one operation, one look
  } else {
    ++folder_cache::t_turnBatchDepth;
  }
}

FileTurnBatch::~FileTurnBatch() {
  if (!m_plain) --folder_cache::t_turnBatchDepth;
}

void NextFileLookupTurn() { ++folder_cache::t_turn; }

uint64_t FileChangeGeneration() { return folder_cache::Generation(); }

}  // namespace platform
