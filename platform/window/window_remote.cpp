// Windows of other processes of the device.
//
// The table. Each process with windows keeps one file in <root>/.kelo/windows/,
// named "<pid>-<start time>" (the start time in clock ticks since boot, from
// /proc, tells a reused process id apart), rewritten whole on every change by
// its owner only, so no lock is needed. UTF-8, tab-separated fields:
//   kelo-windows 1
//   process <pid> <start time> <front stamp> <inbox name>
//   window <id> <z> <shown 0|1> <enabled 0|1> <x> <y> <width> <height> <class> <title>
// one "window" line per window, topmost first (z counts from 0); class and
// title escape "\", tab, CR and LF as \\, \t, \r, \n. The front stamp is the
// monotonic clock (ns) of the process's last raise: the process with the
// largest stamp is in front. Readers skip and delete files of processes that
// have ended.
//
// The inbox. Each such process binds a Unix datagram socket in the abstract
// namespace, "kelo-wnd-<hash of the device root, 16 hex digits>-<pid>", and
// a small thread serves it: posted messages go into the window's queue;
// z-order, show and raise requests are applied by the window's own thread.
// Only datagrams from the same user are taken (their credentials come from
// the kernel).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/os/thread_name.h"
#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/text.h"
#include "platform/window/window_internal.h"

namespace platform::wm {

namespace {

constexpr const char* kTableHeader = "kelo-windows 1";
constexpr size_t kMaxTableFile = 256 * 1024;
constexpr uint32_t kPacketMagic = 0x4B574E31;  // "KWN1"
constexpr int32_t kAfterTop = 0, kAfterBottom = 1, kAfterTopmost = -1;

enum PacketKind : uint32_t { kPost = 1, kSetPos = 2, kShow = 3, kForeground = 4 };

struct Packet {
  uint32_t magic = kPacketMagic;
  uint32_t kind = 0;
  uint64_t window = 0;  // the window's id in its process
  uint32_t msg = 0;
  uint32_t flags = 0;  // SWP_* or the show command
  uint64_t wParam = 0;
  int64_t lParam = 0;
  int32_t insertAfter = kAfterTop;
  uint32_t reserved = 0;
};

// ---- Processes ------------------------------------------------------------------

// Start time (clock ticks since boot) of a running process; nullopt when it has ended.
std::optional<uint64_t> StartTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  char state = 0;
  uint64_t start = 0;
  // After the name: state is field 3, the start time field 22.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3) state = field.empty() ? 0 : field[0];
    if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (!start || state == 'Z' || state == 'X') return std::nullopt;
  return start;
}

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// ---- Escaping ---------------------------------------------------------------------

std::string Escape(std::u16string_view text) {
  std::string out;
  for (char c : Utf16ToUtf8(text)) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::u16string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return Utf8ToUtf16(out);
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return f;
    start = tab + 1;
  }
}

// ---- The table ----------------------------------------------------------------------

struct TableWindow {
  uint64_t id = 0;
  RemoteInfo info;
};

struct TableEntry {
  uint32_t pid = 0;
  uint64_t startTime = 0;
  uint64_t stamp = 0;
  std::string inbox;
  std::vector<TableWindow> windows;  // topmost first
};

fs::path TableDir() { return StateDir() / "windows"; }

std::string EntryName(uint32_t pid, uint64_t startTime) {
  return std::to_string(pid) + "-" + std::to_string(startTime);
}

uint64_t HashRoot() {
  // FNV-1a of the device root as this process sees it.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : DeviceRoot().string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string InboxName(uint64_t rootHash, uint32_t pid) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "kelo-wnd-%016llx-%u", static_cast<unsigned long long>(rootHash), pid);
  return buf;
}

// An inbox name as every process makes it, for this pid; anything else in a
// table is not followed.
bool IsInboxNameOf(const std::string& name, uint32_t pid) {
  const std::string prefix = "kelo-wnd-";
  const std::string suffix = "-" + std::to_string(pid);
  if (name.size() != prefix.size() + 16 + suffix.size() || name.rfind(prefix, 0) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     name.begin() + static_cast<std::ptrdiff_t>(prefix.size() + 16),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool ParseU64(const std::string& s, uint64_t* out) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoull(s.c_str(), &end, 10);
  return !errno && !*end;
}

bool ParseI32(const std::string& s, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Reads one process's file; false for a malformed or missing one.
bool ReadEntry(const fs::path& file, TableEntry* entry) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text;
  text.resize(kMaxTableFile);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kTableHeader) return false;
  bool haveProcess = false;
  while (std::getline(lines, line)) {
    const auto f = SplitTabs(line);
    if (f[0] == "process" && f.size() == 5) {
      uint64_t pid;
      if (!ParseU64(f[1], &pid) || pid > UINT32_MAX || !ParseU64(f[2], &entry->startTime) ||
          !ParseU64(f[3], &entry->stamp))
        return false;
      entry->pid = static_cast<uint32_t>(pid);
      entry->inbox = f[4];
      haveProcess = true;
    } else if (f[0] == "window" && f.size() == 11) {
      TableWindow w;
      int32_t x, y, cx, cy, z;
      if (!ParseU64(f[1], &w.id) || !ParseI32(f[2], &z) || !ParseI32(f[5], &x) || !ParseI32(f[6], &y) ||
          !ParseI32(f[7], &cx) || !ParseI32(f[8], &cy))
        return false;
      w.info.visible = f[3] == "1";
      w.info.enabled = f[4] == "1";
      w.info.rect = RECT{x, y, x + cx, y + cy};
      w.info.className = Unescape(f[9]);
      w.info.title = Unescape(f[10]);
      entry->windows.push_back(std::move(w));
    }
  }
  return haveProcess;
}

// Entries of the other live processes of the device; files of ended ones are removed.
std::vector<TableEntry> ReadTable() {
  std::vector<TableEntry> entries;
  std::error_code ec;
  if (!fs::is_directory(DeviceRoot(), ec)) return entries;
  const uint32_t self = static_cast<uint32_t>(::getpid());
  for (fs::directory_iterator it(TableDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".tmp") != std::string::npos) continue;
    TableEntry e;
    if (!ReadEntry(it->path(), &e)) continue;
    if (name != EntryName(e.pid, e.startTime)) continue;
    if (StartTimeOf(static_cast<pid_t>(e.pid)) != e.startTime) {
      fs::remove(it->path(), ec);  // its process has ended
      ec.clear();
      continue;
    }
    if (e.pid == self) continue;
    entries.push_back(std::move(e));
  }
  return entries;
}

// The entry of a proxy's process, if that process still runs.
std::optional<TableEntry> EntryOf(const Wnd* w) {
  TableEntry e;
  std::error_code ec;
  const fs::path file = TableDir() / EntryName(w->pid, w->startTime);
  if (!ReadEntry(file, &e) || e.pid != w->pid || e.startTime != w->startTime) return std::nullopt;
  if (StartTimeOf(static_cast<pid_t>(e.pid)) != e.startTime) {
    fs::remove(file, ec);
    return std::nullopt;
  }
  return e;
}

// ---- This process ---------------------------------------------------------------------

struct LocalState {
  std::mutex mutex;  // publishing and the inbox; taken before the window manager's
  std::atomic<uint64_t> stamp{0};
  fs::path published;  // the file last written
  int inbox = -1;
  std::string inboxName;
  // Proxies of other processes' windows (under the window manager's mutex).
  std::map<std::tuple<uint32_t, uint64_t, uint64_t>, Wnd*> proxies;
};

LocalState& Local() {
  static auto* s = new LocalState;
  return *s;
}

uint64_t SelfStartTime() {
  static const uint64_t start = StartTimeOf(::getpid()).value_or(0);
  return start;
}

sockaddr_un AbstractAddress(const std::string& name, socklen_t* length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // sun_path[0] = 0: the abstract namespace
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

Wnd* LocalWindowById(uint64_t id) {
  std::lock_guard lock(Wm().mutex);
  for (Wnd* w : Wm().zorder)
    if (w->id == id && IsLiveLocal(w)) return w;
  return nullptr;
}

HWND InsertAfterOf(int32_t code) {
  return code == kAfterBottom ? HWND_BOTTOM : code == kAfterTopmost ? HWND_TOPMOST : HWND_TOP;
}

// A request from another process, applied by the window's own thread.
void Apply(const Packet& p) {
  Wnd* w = LocalWindowById(p.window);
  if (!w) return;
  if (p.kind == kPost) {
    PostMessage(w, p.msg, static_cast<WPARAM>(p.wParam), static_cast<LPARAM>(p.lParam));
    return;
  }
  w->queue->Call([w, p] {
    if (p.kind == kForeground) {
      SetForegroundWindow(w);
      return;
    }
    if (p.kind == kShow) {
      ShowWindow(w, static_cast<int>(p.flags));
      return;
    }
    const uint32_t flags = (p.flags & (SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_HIDEWINDOW)) |
                           SWP_NOMOVE | SWP_NOSIZE;
    const bool zorder = !(flags & SWP_NOZORDER);
    // Raised or lowered among the device's processes as well (SetWindowPos
    // then writes the table).
    if (zorder) {
      if (p.insertAfter == kAfterBottom)
        Local().stamp = 1;
      else
        MarkProcessInFront();
    }
    SetWindowPos(w, InsertAfterOf(p.insertAfter), 0, 0, 0, 0, flags);
    if (zorder && p.insertAfter != kAfterBottom)
      if (DisplayBackend* backend = display::Active()) backend->Raise();
  });
}

void ServeInbox(int fd) {
  NameThisThread("WindowInbox");
  const uid_t self = ::getuid();
  for (;;) {
    Packet p;
    iovec iov{&p, sizeof p};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bool sameUser = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        sameUser = cred.uid == self;
      }
    }
    if (!sameUser || n != static_cast<ssize_t>(sizeof p) || (msg.msg_flags & MSG_TRUNC) || p.magic != kPacketMagic)
      continue;
    Apply(p);
  }
}

// Opens this process's inbox on first need; caller holds Local().mutex.
bool EnsureInboxLocked() {
  LocalState& s = Local();
  if (s.inbox >= 0) return true;
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  const std::string name = InboxName(HashRoot(), pid);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  socklen_t len;
  sockaddr_un addr = AbstractAddress(name, &len);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return false;
  }
  s.inbox = fd;
  s.inboxName = name;
  std::thread(ServeInbox, fd).detach();
  return true;
}

bool Send(const Wnd* w, const Packet& p) {
  auto entry = EntryOf(w);
  if (!entry || !IsInboxNameOf(entry->inbox, entry->pid)) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  socklen_t len;
  sockaddr_un addr = AbstractAddress(entry->inbox, &len);
  const ssize_t n = ::sendto(fd, &p, sizeof p, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), len);
  const int err = errno;
  ::close(fd);
  if (n == static_cast<ssize_t>(sizeof p)) return true;
  // No one listens there: the process has gone. A full inbox: the process
  // does not take its messages, as a full queue on the device.
  SetLastError(err == ECONNREFUSED || err == ENOENT ? kErrorInvalidHandle : kErrorNotEnoughMemory);
  return false;
}

Packet Request(const Wnd* w, PacketKind kind) {
  Packet p;
  p.kind = kind;
  p.window = w->remoteId;
  return p;
}

}  // namespace

void MarkProcessInFront() { Local().stamp = MonotonicNs(); }

void PublishWindows() {
  LocalState& s = Local();
  std::lock_guard lock(s.mutex);
  std::error_code ec;
  if (!fs::is_directory(DeviceRoot(), ec)) return;
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  const fs::path file = TableDir() / EntryName(pid, SelfStartTime());
  if (!s.published.empty() && s.published != file) fs::remove(s.published, ec);  // the device root changed

  std::string body;
  size_t count = 0;
  {
    std::lock_guard wmLock(Wm().mutex);
    int z = 0;
    for (auto it = Wm().zorder.rbegin(); it != Wm().zorder.rend(); ++it, ++z) {
      const Wnd* w = *it;
      body += "window\t" + std::to_string(w->id) + "\t" + std::to_string(z) + "\t" + (w->Visible() ? "1" : "0") +
              "\t" + (w->Enabled() ? "1" : "0") + "\t" + std::to_string(w->rect.left) + "\t" +
              std::to_string(w->rect.top) + "\t" + std::to_string(w->Width()) + "\t" + std::to_string(w->Height()) +
              "\t" + Escape(w->className) + "\t" + Escape(w->title) + "\n";
      ++count;
    }
  }
  if (count == 0) {
    if (!s.published.empty()) fs::remove(s.published, ec);
    s.published.clear();
    return;
  }
  if (!EnsureInboxLocked()) return;
  if (!s.stamp) s.stamp = MonotonicNs();
  const std::string text = std::string(kTableHeader) + "\nprocess\t" + std::to_string(pid) + "\t" +
                           std::to_string(SelfStartTime()) + "\t" + std::to_string(s.stamp.load()) + "\t" +
                           s.inboxName + "\n" + body;
  fs::create_directories(TableDir(), ec);
  // Written aside and renamed, so a reader never sees half a table.
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return;
  }
  fs::rename(tmp, file, ec);
  if (!ec) s.published = file;
}

std::vector<Wnd*> DeviceWindowsTopFirst() {
  std::vector<TableEntry> others = ReadTable();
  const uint64_t selfStamp = Local().stamp.load();
  std::vector<Wnd*> result;
  auto& m = Wm();
  std::lock_guard lock(m.mutex);
  // Processes in front first; this process among them by its own stamp.
  std::sort(others.begin(), others.end(), [](const TableEntry& a, const TableEntry& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.pid < b.pid;
  });
  bool selfDone = false;
  auto addSelf = [&] {
    result.insert(result.end(), m.zorder.rbegin(), m.zorder.rend());
    selfDone = true;
  };
  for (const TableEntry& e : others) {
    if (!selfDone && selfStamp >= e.stamp) addSelf();
    for (const TableWindow& tw : e.windows) {
      Wnd*& proxy = Local().proxies[{e.pid, e.startTime, tw.id}];
      if (!proxy) {
        auto shell = std::make_unique<Wnd>();
        shell->remote = true;
        shell->id = m.nextId++;
        shell->pid = e.pid;
        shell->startTime = e.startTime;
        shell->remoteId = tw.id;
        proxy = shell.get();
        m.handles.insert(proxy);
        m.shells.push_back(std::move(shell));
      }
      result.push_back(proxy);
    }
  }
  if (!selfDone) addSelf();
  return result;
}

bool RemoteLookup(Wnd* w, RemoteInfo* info) {
  auto entry = EntryOf(w);
  if (entry) {
    for (const TableWindow& tw : entry->windows) {
      if (tw.id != w->remoteId) continue;
      *info = tw.info;
      return true;
    }
  }
  SetLastError(kErrorInvalidHandle);
  return false;
}

bool RemotePost(Wnd* w, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  Packet p = Request(w, kPost);
  p.msg = msg;
  p.wParam = wParam;
  p.lParam = lParam;
  return Send(w, p);
}

bool RemoteSetWindowPos(Wnd* w, HWND insertAfter, uint32_t flags) {
  Packet p = Request(w, kSetPos);
  p.flags = flags;
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_TOP) {
      p.insertAfter = kAfterTop;
    } else if (insertAfter == HWND_BOTTOM) {
      p.insertAfter = kAfterBottom;
    } else if (insertAfter == HWND_TOPMOST) {
      p.insertAfter = kAfterTopmost;
    } else {
      SetLastError(kErrorNotSupported);  // below a given window of another process
      return false;
    }
  }
  return Send(w, p);
}

bool RemoteShowWindow(Wnd* w, int cmd, bool* wasVisible) {
  RemoteInfo info;
  if (!RemoteLookup(w, &info)) return false;
  *wasVisible = info.visible;
  Packet p = Request(w, kShow);
  p.flags = static_cast<uint32_t>(cmd);
  return Send(w, p);
}

bool RemoteSetForeground(Wnd* w) { return Send(w, Request(w, kForeground)); }

}  // namespace platform::wm
