/*
 * Keeps one process-wide device root and maps device paths into it. NormalizeDevicePath folds
 * separators, "." and "..". Walk then matches each component through the folder_cache listings,
 * and follows a link only when it resolves inside the canonical root. MapHostPath answers from
 * folder_cache's remembered results first, and stores new results unless a link was crossed. Root
 * state sits under g_rootMutex and gets its default from EnsureRoot. device.ini is parsed into a
 * cached map that is rebuilt when the root, or the file's size or mtime, changes.
 */
#include "platform/os/device_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/os/folder_cache.h"
#include "platform/os/text.h"

namespace platform {

namespace {

std::mutex g_rootMutex;
fs::path g_root;      // absolute, as given
fs::path g_realRoot;  // symbolic links resolved; the fence every mapping is checked against
// Set by SetDeviceRoot as well as by EnsureRoot, so a chosen root is never replaced by the
// default.
bool g_rootSet = false;

void EnsureRoot() {
  // Callers that never chose a root get the same default as the command line.
  std::lock_guard lock(g_rootMutex);
  if (g_rootSet) return;
  const char* env = std::getenv("KELO_DEVICE_ROOT");
  fs::path p = (env && *env) ? fs::path(env) : fs::path("device");
  std::error_code ec;
  g_root = fs::absolute(p, ec).lexically_normal();
  g_realRoot = fs::weakly_canonical(g_root, ec);
  // When resolution fails, the fence falls back to the unresolved absolute root.
  if (ec) g_realRoot = g_root;
  g_rootSet = true;
}

// True when p (already canonical) is the root itself or lies beneath it.
bool InsideRoot(const fs::path& p, const fs::path& realRoot) {
  // With "/" as root, stripping its slash below would leave an empty prefix, so any absolute path
  // counts as inside.
  if (realRoot == "/") return p.is_absolute();
  auto r = realRoot.native();
  auto s = p.native();
  if (!r.empty() && r.back() == '/') r.pop_back();
  if (s == r) return true;
  // The '/' check rejects siblings sharing a prefix: root "/a/dev" against "/a/device2" matches
  // six characters, but s[6] is 'i'.
  return s.size() > r.size() && s.compare(0, r.size(), r) == 0 && s[r.size()] == '/';
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Where a symbolic link at `link` finally leads, lexically resolved even when
// the target does not exist.
fs::path ResolveLink(const fs::path& link) {
  std::error_code ec;
  fs::path p = link;
  // At most 40 hops, so a link cycle ends. A relative target is taken from the link's own folder:
  // "/r/maps/cur" -> "../data" becomes "/r/data".
  for (int hops = 0; hops < 40; ++hops) {
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
    p = fs::weakly_canonical(p, ec);
    if (ec) break;
    if (!fs::is_symlink(p, ec)) break;
  }
  return fs::weakly_canonical(p, ec);
}

// The last parse of device.ini and the stat values it was read at; size -1 means the file was
// absent then.
struct DeviceConfig {
  fs::path root;
  bool loaded = false;
  struct timespec mtime {};
  off_t size = -1;
  std::map<std::string, std::string> values;
};
std::mutex g_configMutex;
DeviceConfig g_config;

// Strips spaces, tabs and '\r', so CRLF files parse like LF ones.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// g_root keeps the absolute spelling as given, while g_realRoot is canonical and serves as the
// fence. The folder cache is reset before the swap so no mapping of the old root survives.
bool SetDeviceRoot(const fs::path& hostDir) {
  std::error_code ec;
  fs::path abs = fs::absolute(hostDir, ec);
  if (ec || !fs::is_directory(abs, ec)) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  fs::path real = fs::canonical(abs, ec);
  if (ec) {
    SetLastErrorFromErrno(ec.value());
    return false;
  }
  folder_cache::Reset();
  std::lock_guard lock(g_rootMutex);
  g_root = abs.lexically_normal();
  // Drops a trailing slash: "/home/u/dev/" becomes "/home/u/dev". The size check keeps "/" intact.
  if (g_root.native().size() > 1 && !g_root.has_filename()) g_root = g_root.parent_path();
  g_realRoot = real;
  g_rootSet = true;
  return true;
}

const fs::path& DeviceRoot() {
  EnsureRoot();
  return g_root;
}

bool IsInsideDeviceRoot(const fs::path& hostPath) {
  EnsureRoot();
  fs::path realRoot;
  {
    std::lock_guard lock(g_rootMutex);
    // The fence is copied so the resolution below runs without the lock.
    realRoot = g_realRoot;
  }
  std::error_code ec;
  // A link is judged by where it finally leads, even when that target does not exist.
  fs::path p = fs::is_symlink(hostPath, ec) ? ResolveLink(hostPath) : fs::weakly_canonical(hostPath, ec);
  return InsideRoot(p, realRoot);
}

fs::path StateDir() { return DeviceRoot() / ".kelo"; }

fs::path TakeDeviceRootArg(std::vector<std::string>& args, std::string* error) {
  static const std::string kOpt = "--device-root";
  std::optional<fs::path> chosen;
  // Every occurrence is erased and the last value wins. After an erase, i stays put because the
  // next argument has moved into place.
  for (size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    if (a == kOpt) {
      // A bare option at the end, or one before an empty argument, is removed alone and reported.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        if (error) *error = "--device-root needs a folder";
        args.erase(args.begin() + i);
        continue;
      }
      chosen = args[i + 1];
      args.erase(args.begin() + i, args.begin() + i + 2);
      continue;
    }
    if (a.compare(0, kOpt.size() + 1, kOpt + "=") == 0) {
      std::string v = a.substr(kOpt.size() + 1);
      if (v.empty()) {
        if (error) *error = "--device-root needs a folder";
      } else {
        chosen = v;
      }
      args.erase(args.begin() + i);
      continue;
    }
    ++i;
  }
  if (chosen) return *chosen;
  const char* env = std::getenv("KELO_DEVICE_ROOT");
  if (env && *env) return fs::path(env);
  return fs::path("./device");
}

// Example: "a/./b/../c/" keeps parts a and c and gives "\a\c\". "\..\x" gives nullopt, and an
// empty path gives "\".
std::optional<std::u16string> NormalizeDevicePath(std::u16string_view devicePath) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i < devicePath.size()) {
    while (i < devicePath.size() && IsSeparator(devicePath[i])) ++i;
    size_t start = i;
    while (i < devicePath.size() && !IsSeparator(devicePath[i])) ++i;
    std::u16string_view part = devicePath.substr(start, i - start);
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string out;
  for (auto p : parts) {
    out.push_back(u'\\');
    out.append(p);
  }
  if (out.empty()) out.push_back(u'\\');
  // Keep a trailing separator: it tells "a folder" to callers that care.
  if (!devicePath.empty() && IsSeparator(devicePath.back()) && out.size() > 1) out.push_back(u'\\');
  return out;
}

std::optional<fs::path> MapDevicePath(std::u16string_view devicePath, MapMode mode) {
  folder_cache::Kind kind;
  std::string host;
  // The kind of the last component is dropped here; only the host path is returned.
  if (!folder_cache::MapHostPath(devicePath, mode, &kind, &host)) return std::nullopt;
  return fs::path(std::move(host));
}

namespace {

void AppendName(std::string& host, std::string_view name) {
  // Avoids "//" when host is the root "/" or already ends in a slash.
  if (host.empty() || host.back() != '/') host.push_back('/');
  host.append(name);
}

// One component at a time through the cached listings. *viaLink tells that a
// link was followed: its target is not watched, so the answer is not kept.
std::optional<std::string> Walk(std::u16string_view normal, MapMode mode, folder_cache::Kind* lastKind,
                                bool* viaLink) {
  using folder_cache::Kind;
  using folder_cache::Result;
  EnsureRoot();
  std::string host;
  {
    std::lock_guard lock(g_rootMutex);
    // The walk starts from the canonical root, so links in the root's own host path never reach
    // the fence check.
    host = g_realRoot.native();
  }
  const fs::path realRoot = host;
  *lastKind = Kind::kFolder;
  *viaLink = false;

  std::u16string_view rest = normal;
  std::string actual;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == u'\\') rest.remove_prefix(1);
    if (rest.empty()) break;
    const size_t cut = rest.find(u'\\');
    const std::u16string_view part = rest.substr(0, cut);
    rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut);
    // Names the listings never hand out cannot be made either.
    if (!IsPlainName(part)) {
      SetLastError(kErrorInvalidName);
      return std::nullopt;
    }
    // Only separators left means this is the last component, so "\a\b\" treats b as last.
    const bool last = rest.find_first_not_of(u'\\') == std::u16string_view::npos;
    Kind kind;
    switch (folder_cache::Lookup(host, part, &actual, &kind)) {
      case Result::kNotFolder:
        SetLastError(kErrorPathNotFound);
        return std::nullopt;
      case Result::kMissing:
        // Only the last component may be missing, and only in kCreate. The host path of the new
        // name is returned with kind kAbsent.
        if (last && mode == MapMode::kCreate) {
          AppendName(host, Utf16ToUtf8(part));
          *lastKind = Kind::kAbsent;
          return host;
        }
        SetLastError(last ? kErrorFileNotFound : kErrorPathNotFound);
        return std::nullopt;
      case Result::kFound:
        break;
    }
    AppendName(host, actual);
    *lastKind = kind;
    if (kind == Kind::kLink) {
      // A link is followed only when it stays inside the root; checking each
      // one before descending means no folder outside the root is ever listed.
      *viaLink = true;
      fs::path target = ResolveLink(host);
      if (!InsideRoot(target, realRoot)) {
        SetLastError(kErrorBadPathname);
        return std::nullopt;
      }
      // For a link in the middle, the next lookup lists the link's target folder. A final link
      // keeps its own path.
      if (!last) host = target.native();
    } else if (!last && kind != Kind::kFolder) {
      SetLastError(kErrorPathNotFound);
      return std::nullopt;
    }
  }
  // stat follows the link, so a final link in kExisting must lead to something.
  if (mode == MapMode::kExisting && *lastKind == Kind::kLink) {
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {  // a link to nothing
      SetLastError(kErrorFileNotFound);
      return std::nullopt;
    }
  }
  return host;
}

}  // namespace

bool folder_cache::MapHostPath(std::u16string_view devicePath, MapMode mode, Kind* lastKind, std::string* host) {
  // An embedded NUL would cut the host path short once it is used as a C string.
  if (devicePath.find(u'\0') != std::u16string_view::npos) {
    SetLastError(kErrorInvalidName);
    return false;
  }
  // The whole walk takes in the change notices once.
  FileLookupBatch batch;
  bool found = false;
  uint32_t error = 0;
  uint64_t generation = 0;
  // Failures are recalled with their error code, so a repeated miss sets the same last error. The
  // generation reported here is handed back to Remember.
  if (Recall(devicePath, mode, &found, lastKind, &error, host, &generation)) {
    if (!found) SetLastError(error);
    return found;
  }
  auto normal = NormalizeDevicePath(devicePath);
  if (!normal) {
    SetLastError(kErrorBadPathname);
    return false;
  }
  bool viaLink = false;
  std::optional<std::string> walked = Walk(*normal, mode, lastKind, &viaLink);
  if (!viaLink) {
    Remember(devicePath, mode, generation,
             walked ? Mapped{true, *walked, *lastKind, 0} : Mapped{false, {}, Kind::kOther, GetLastError()});
  }
  if (!walked) return false;
  if (host) *host = std::move(*walked);
  return true;
}

uint64_t DeviceConfigSize(std::string_view key, uint64_t fallback) {
  std::string text = Trim(DeviceConfigValue(key));
  if (text.empty()) return fallback;
  uint64_t unit = 1;
  // Example: "64M" gives unit 2^20, digits "64", result 67108864. "1.5G" and "-3" fall back.
  switch (std::toupper(static_cast<unsigned char>(text.back()))) {
    case 'K': unit = uint64_t{1} << 10; break;
    case 'M': unit = uint64_t{1} << 20; break;
    case 'G': unit = uint64_t{1} << 30; break;
    default: break;
  }
  if (unit != 1) text.pop_back();
  // At most 12 digits, so stoull never meets a value beyond its range and throws.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) return fallback;
  return std::stoull(text) * unit;
}

// Stats the file on every call. A reload happens when the root differs, when size or nanosecond
// mtime differ, or when the file appeared or vanished.
std::string DeviceConfigValue(std::string_view key, std::string_view fallback) {
  fs::path root = DeviceRoot();
  fs::path file = root / "device.ini";
  std::lock_guard lock(g_configMutex);
  struct stat st;
  bool present = ::stat(file.c_str(), &st) == 0;
  bool stale = !g_config.loaded || g_config.root != root ||
               (present ? (st.st_size != g_config.size || st.st_mtim.tv_sec != g_config.mtime.tv_sec ||
                           st.st_mtim.tv_nsec != g_config.mtime.tv_nsec)
                        : g_config.size != -1);
  if (stale) {
    // Starting from an empty config means a deleted file yields only fallbacks.
    g_config = DeviceConfig{};
    g_config.root = root;
    g_config.loaded = true;
    if (present) {
      g_config.size = st.st_size;
      g_config.mtime = st.st_mtim;
      std::ifstream in(file);
      std::string line;
      while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string k = Trim(std::string_view(t).substr(0, eq));
        // The key is the text before the first '='. A later duplicate key overwrites an earlier
        // one, and lines with an empty key are skipped.
        if (!k.empty()) g_config.values[k] = Trim(std::string_view(t).substr(eq + 1));
      }
    }
  }
  auto it = g_config.values.find(std::string(key));
  return it == g_config.values.end() ? std::string(fallback) : it->second;
}

std::u16string ProgramDir() {
  std::u16string dir = Utf8ToUtf16(DeviceConfigValue("program_dir", "\\NFlash\\APP\\"));
  auto normal = NormalizeDevicePath(dir);
  // A configured value that climbs above the root falls back to the default. A value without a
  // trailing separator gets one: "APP" becomes "\APP\".
  std::u16string out = normal ? *normal : u"\\NFlash\\APP\\";
  if (out.back() != u'\\') out.push_back(u'\\');
  return out;
}

std::u16string ProgramFileName() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // The name is taken from the /proc/self/exe link; when that cannot be read, "launcher" stands
  // in.
  if (ec) return u"launcher";
  return Utf8ToUtf16(exe.filename().string());
}

}  // namespace platform

namespace platform {

void* ProgramInstance() {
  // The address of a function-local static is non-null and the same on every call within the
  // process.
  static char tag;
  return &tag;
}

}  // namespace platform
