#include "platform/os/events.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/text.h"

namespace platform {

namespace {

constexpr uint32_t kMagic = 0x4B455654;  // "KEVT"
constexpr uint32_t kLayoutVersion = 1;
constexpr uint32_t kSlotCount = 256;
constexpr uint32_t kHoldersPerEvent = 16;
constexpr size_t kMaxWaitHandles = 64;
constexpr const char* kTableFileName = "events-v1.shm";

// One process's hold on an event. A process is known by its id and its start
// time, so a recycled id is not mistaken for the holder that died.
struct Holder {
  int32_t pid;
  uint32_t count;
  uint64_t startTime;
};

struct Slot {
  uint32_t inUse;
  uint32_t manualReset;
  uint32_t signaled;
  uint32_t data;
  uint32_t seq;      // futex word: advanced by every Set
  uint32_t waiters;  // threads sleeping on seq, alone or with others (may overcount after a crash)
  char name[kMaxEventName + 1];
  Holder holders[kHoldersPerEvent];
};

struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t slotCount;
  // Futex word of a wait on several events where the kernel cannot wait on
  // several words at once: advanced by every Set, so such a waiter wakes for any.
  uint32_t anySeq;
  uint32_t anyWaiters;
  uint32_t reserved[3];
  pthread_mutex_t mutex;  // robust; guards every field but the futex words' reads by the kernel
};

struct TableMemory {
  Header header;
  Slot slots[kSlotCount];
};

uint32_t AtomicLoad(uint32_t& word) {
  return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}
void AtomicIncrement(uint32_t& word) {
  std::atomic_ref<uint32_t>(word).fetch_add(1, std::memory_order_acq_rel);
}

// Start time of a process in clock ticks since boot (field 22 of /proc/PID/stat);
// 0 when unknown. *zombie tells whether it has ended and waits to be reaped.
uint64_t ProcessStartTime(int pid, bool* zombie = nullptr) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  // The command name (field 2) is in parentheses and may hold anything; count from
  // the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  if (zombie) *zombie = p[1] == ' ' && (p[2] == 'Z' || p[2] == 'X');
  int field = 2;
  for (++p; *p && field < 22; ++p) {
    if (*p == ' ') ++field;
  }
  if (field != 22) return 0;
  return std::strtoull(p, nullptr, 10);
}

struct Self {
  int pid = 0;
  uint64_t startTime = 0;
};

Self CurrentProcess() {
  // Re-read after a fork: the child is another process.
  static thread_local Self cached;
  int pid = ::getpid();
  if (cached.pid != pid) {
    cached.pid = pid;
    cached.startTime = ProcessStartTime(pid);
  }
  return cached;
}

// A holder is alive while its process runs: an ended process waiting to be reaped
// holds nothing any more.
bool ProcessAlive(int pid, uint64_t startTime) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  bool zombie = false;
  uint64_t now = ProcessStartTime(pid, &zombie);
  if (zombie) return false;
  if (startTime == 0 || now == 0) return true;  // no /proc: the id is all we know
  return now == startTime;
}

timespec MsToTimespec(int64_t ms) { return timespec{time_t(ms / 1000), long(ms % 1000) * 1000000}; }

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// A table of events: the shared one of a device root, or the private one of the
// process. Mapped once per process and kept for its life.
struct EventTable {
  TableMemory* mem = nullptr;
  bool shared = false;
  int fd = -1;  // the backing file of a shared table, kept open with the mapping
  size_t handles = 0;  // this process's handles on a shared table (registry lock)

  bool Lock() {
    int rc = pthread_mutex_lock(&mem->header.mutex);
    if (rc == EOWNERDEAD) {
      // A holder died inside a few plain stores; the fields stay usable.
      pthread_mutex_consistent(&mem->header.mutex);
      rc = 0;
    }
    if (rc != 0) {
      SetLastError(kErrorGenFailure);
      return false;
    }
    return true;
  }
  void Unlock() { pthread_mutex_unlock(&mem->header.mutex); }

  // Sleeps while *word == expected, at most timeoutMs (negative: no limit).
  void FutexWait(uint32_t* word, uint32_t expected, int64_t timeoutMs) {
    timespec ts = MsToTimespec(timeoutMs);
    int op = shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE;
    // EINTR, EAGAIN (word changed) and ETIMEDOUT all send the caller back to re-check.
    ::syscall(SYS_futex, word, op, expected, timeoutMs >= 0 ? &ts : nullptr, nullptr, 0);
  }
  // Set once the kernel turned the vectored wait down (before 5.16, or an
  // emulator's): waits on several events then sleep on anySeq.
  static std::atomic<bool>& NoVectoredWait() {
    static std::atomic<bool> missing{false};
    return missing;
  }
  // Sleeps while every words[i] == expected[i], until the absolute monotonic
  // deadline (negative: no limit).
  void FutexWaitAny(uint32_t* const* words, const uint32_t* expected, size_t count, int64_t deadlineMs) {
    futex_waitv waiters[kMaxWaitHandles]{};
    for (size_t i = 0; i < count; ++i) {
      waiters[i].val = expected[i];
      waiters[i].uaddr = reinterpret_cast<uintptr_t>(words[i]);
      waiters[i].flags = FUTEX_32 | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    }
    timespec ts = MsToTimespec(deadlineMs);
    if (::syscall(SYS_futex_waitv, waiters, count, 0, deadlineMs >= 0 ? &ts : nullptr, CLOCK_MONOTONIC) < 0 &&
        errno == ENOSYS) {
      NoVectoredWait().store(true, std::memory_order_relaxed);
    }
  }
  void FutexWakeAll(uint32_t* word) {
    int op = shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE;
    ::syscall(SYS_futex, word, op, INT_MAX, nullptr, nullptr, 0);
  }

  static void InitMemory(TableMemory* mem, bool shared) {
    std::memset(static_cast<void*>(mem), 0, sizeof *mem);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    if (shared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mem->header.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    mem->header.slotCount = kSlotCount;
    mem->header.version = kLayoutVersion;
    std::atomic_ref<uint32_t>(mem->header.magic).store(kMagic, std::memory_order_release);
  }

  // Drops holders that died without closing, and frees events nobody holds.
  // Called with the lock held.
  void CollectDead(const Self& self) {
    std::unordered_map<int, bool> alive;
    for (Slot& s : mem->slots) {
      if (!s.inUse || s.name[0] == 0) continue;
      bool any = false;
      for (Holder& h : s.holders) {
        if (h.count == 0) continue;
        if (h.pid != self.pid) {
          auto it = alive.find(h.pid);
          bool ok = it != alive.end() ? it->second : (alive[h.pid] = ProcessAlive(h.pid, h.startTime));
          if (!ok) {
            h = Holder{};
            continue;
          }
        }
        any = true;
      }
      if (!any) FreeSlot(s);
    }
  }

  static void FreeSlot(Slot& s) {
    s.inUse = 0;
    s.signaled = 0;
    s.data = 0;
    std::memset(s.name, 0, sizeof s.name);
    for (Holder& h : s.holders) h = Holder{};
  }

  // Adds one hold of this process. Called with the lock held.
  static bool AddHolder(Slot& s, const Self& self) {
    Holder* free = nullptr;
    for (Holder& h : s.holders) {
      if (h.count && h.pid == self.pid && h.startTime == self.startTime) {
        ++h.count;
        return true;
      }
      if (!h.count && !free) free = &h;
    }
    if (!free) return false;
    *free = Holder{self.pid, 1, self.startTime};
    return true;
  }

  Slot* Find(std::string_view name) {
    for (Slot& s : mem->slots) {
      if (s.inUse && s.name[0] && name == std::string_view(s.name, strnlen(s.name, sizeof s.name))) return &s;
    }
    return nullptr;
  }
};

namespace {

EventTable* PrivateTable() {
  static EventTable* table = [] {
    auto* t = new EventTable;
    t->mem = new TableMemory;
    EventTable::InitMemory(t->mem, false);
    t->shared = false;
    return t;
  }();
  return table;
}

// The shared table of the current device root, mapped while this process holds a
// handle on it. Tables are known by the file's identity, and each keeps its file
// open so that a removed table's inode cannot be reused by a new table while we
// hold the old mapping.
struct TableRegistry {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, EventTable*> byFile;
};

TableRegistry& Registry() {
  static auto* registry = new TableRegistry;  // used until the very end of the process
  return *registry;
}

// Gives back one handle's use of a shared table; the last one unmaps it.
void ReleaseTable(EventTable* table) {
  if (!table->shared) return;
  TableRegistry& reg = Registry();
  std::lock_guard lock(reg.mutex);
  if (--table->handles > 0) return;
  for (auto it = reg.byFile.begin(); it != reg.byFile.end(); ++it) {
    if (it->second == table) {
      reg.byFile.erase(it);
      break;
    }
  }
  ::munmap(table->mem, sizeof(TableMemory));
  ::close(table->fd);
  delete table;
}

// Returns the table with one more handle's use taken (give it back with
// ReleaseTable), or null.
EventTable* SharedTable() {
  TableRegistry& reg = Registry();
  std::error_code ec;
  fs::path root = DeviceRoot();
  if (root.empty() || !fs::is_directory(root, ec)) {
    SetLastError(kErrorPathNotFound);
    return nullptr;
  }
  fs::path dir = StateDir();
  fs::create_directories(dir, ec);
  fs::path file = dir / kTableFileName;
  std::lock_guard lock(reg.mutex);
  // Shared by the processes of the device's user; the umask decides about others.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  auto key = std::make_pair(st.st_dev, st.st_ino);
  if (auto it = reg.byFile.find(key); it != reg.byFile.end()) {
    ::close(fd);
    ++it->second->handles;
    return it->second;
  }

  // One process initialises the file; the others wait on the file lock and then
  // find the magic in place.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  ::fstat(fd, &st);
  bool fresh = false;
  if (size_t(st.st_size) != sizeof(TableMemory)) {
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(TableMemory)) != 0) {
      SetLastErrorFromErrno(errno);
      ::close(fd);
      return nullptr;
    }
    fresh = true;
  }
  void* p = ::mmap(nullptr, sizeof(TableMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  auto* mem = static_cast<TableMemory*>(p);
  if (fresh || AtomicLoad(mem->header.magic) != kMagic || mem->header.version != kLayoutVersion ||
      mem->header.slotCount != kSlotCount) {
    EventTable::InitMemory(mem, true);
  }
  ::flock(fd, LOCK_UN);

  auto* table = new EventTable;
  table->mem = mem;
  table->shared = true;
  table->fd = fd;
  table->handles = 1;
  reg.byFile[key] = table;
  return table;
}

// Adds this process as a holder of a slot found under the table's lock, then
// unlocks. On failure (the slot's holder list is full) it also lets go of the
// table and sets the last error. Returns the slot's index.
std::optional<uint32_t> HoldSlot(EventTable* table, Slot& s, Self self) {
  bool ok = EventTable::AddHolder(s, self);
  uint32_t index = uint32_t(&s - table->mem->slots);
  table->Unlock();
  if (!ok) {
    ReleaseTable(table);
    SetLastError(kErrorNotEnoughMemory);
    return std::nullopt;
  }
  return index;
}

}  // namespace

Event::~Event() { Close(); }

Event::Event(Event&& other) noexcept : m_table(other.m_table), m_slot(other.m_slot) {
  other.m_table = nullptr;
}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    Close();
    m_table = other.m_table;
    m_slot = other.m_slot;
    other.m_table = nullptr;
  }
  return *this;
}

Event Event::Create(std::u16string_view name, bool manualReset, bool initialState) {
  return Create(std::string_view(Utf16ToUtf8(name)), manualReset, initialState);
}

Event Event::Open(std::u16string_view name) { return Open(std::string_view(Utf16ToUtf8(name))); }

Event Event::Create(std::string_view name, bool manualReset, bool initialState) {
  if (name.size() > kMaxEventName || name.find('\0') != std::string_view::npos) {
    SetLastError(kErrorInvalidName);
    return {};
  }
  // Unnamed events share the device's table too, so that one wait can cover named
  // and unnamed events; without a usable device root they stay in the process.
  EventTable* table = SharedTable();
  if (!table) {
    if (!name.empty()) return {};
    table = PrivateTable();
  }
  Self self = CurrentProcess();
  if (!table->Lock()) {
    ReleaseTable(table);
    return {};
  }
  if (!name.empty()) {
    table->CollectDead(self);
    if (Slot* s = table->Find(name)) {
      std::optional<uint32_t> index = HoldSlot(table, *s, self);
      if (!index) return {};
      SetLastError(kErrorAlreadyExists);
      return Event(table, *index);
    }
  }
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    Slot& s = table->mem->slots[i];
    if (s.inUse) continue;
    EventTable::FreeSlot(s);
    s.inUse = 1;
    s.manualReset = manualReset;
    s.signaled = initialState;
    s.data = 0;
    std::memcpy(s.name, name.data(), name.size());
    EventTable::AddHolder(s, self);
    table->Unlock();
    SetLastError(kErrorSuccess);
    return Event(table, i);
  }
  table->Unlock();
  ReleaseTable(table);
  SetLastError(kErrorNotEnoughMemory);
  return {};
}

Event Event::Open(std::string_view name) {
  if (name.empty() || name.size() > kMaxEventName) {
    SetLastError(name.empty() ? kErrorInvalidParameter : kErrorInvalidName);
    return {};
  }
  EventTable* table = SharedTable();
  if (!table) return {};
  Self self = CurrentProcess();
  if (!table->Lock()) {
    ReleaseTable(table);
    return {};
  }
  table->CollectDead(self);
  Slot* s = table->Find(name);
  if (!s) {
    table->Unlock();
    ReleaseTable(table);
    SetLastError(kErrorFileNotFound);
    return {};
  }
  std::optional<uint32_t> index = HoldSlot(table, *s, self);
  if (!index) return {};
  SetLastError(kErrorSuccess);
  return Event(table, *index);
}

void Event::Close() {
  if (!m_table) return;
  EventTable* table = m_table;
  m_table = nullptr;
  Self self = CurrentProcess();
  if (!table->Lock()) {
    ReleaseTable(table);
    return;
  }
  Slot& s = table->mem->slots[m_slot];
  bool any = false;
  bool dropped = false;
  for (Holder& h : s.holders) {
    if (!dropped && h.count && h.pid == self.pid) {
      if (--h.count == 0) h = Holder{};
      dropped = true;
    }
    if (h.count) any = true;
  }
  if (!any) EventTable::FreeSlot(s);
  table->Unlock();
  ReleaseTable(table);
}

bool Event::Set() {
  if (!m_table) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (!m_table->Lock()) return false;
  Slot& s = m_table->mem->slots[m_slot];
  Header& h = m_table->mem->header;
  s.signaled = 1;
  AtomicIncrement(s.seq);
  AtomicIncrement(h.anySeq);
  bool wakeOne = s.waiters != 0;
  bool wakeAny = h.anyWaiters != 0;
  m_table->Unlock();
  // Every sleeper re-checks under the lock: for an auto-reset event the first one
  // takes the signal and the others sleep again.
  if (wakeOne) m_table->FutexWakeAll(&s.seq);
  if (wakeAny) m_table->FutexWakeAll(&h.anySeq);
  return true;
}

bool Event::Reset() {
  if (!m_table) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (!m_table->Lock()) return false;
  m_table->mem->slots[m_slot].signaled = 0;
  m_table->Unlock();
  return true;
}

bool Event::SetData(uint32_t data) {
  if (!m_table) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (!m_table->Lock()) return false;
  m_table->mem->slots[m_slot].data = data;
  m_table->Unlock();
  return true;
}

uint32_t Event::GetData() const {
  if (!m_table) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  if (!m_table->Lock()) return 0;
  uint32_t d = m_table->mem->slots[m_slot].data;
  m_table->Unlock();
  return d;
}

bool Event::IsSet() const {
  if (!m_table || !m_table->Lock()) return false;
  bool set = m_table->mem->slots[m_slot].signaled != 0;
  m_table->Unlock();
  return set;
}

uint32_t Event::Wait(uint32_t timeoutMs) const {
  const Event* self = this;
  return WaitForAny(std::span<const Event* const>(&self, 1), timeoutMs);
}

uint32_t WaitForAny(std::span<const Event* const> events, uint32_t timeoutMs) {
  if (events.empty() || events.size() > kMaxWaitHandles) {
    SetLastError(kErrorInvalidParameter);
    return kWaitFailed;
  }
  EventTable* table = events[0] ? events[0]->m_table : nullptr;
  for (const Event* e : events) {
    if (!e || !e->m_table) {
      SetLastError(kErrorInvalidHandle);
      return kWaitFailed;
    }
    if (e->m_table != table) {
      SetLastError(kErrorInvalidParameter);
      return kWaitFailed;
    }
  }
  const bool single = events.size() == 1;
  const int64_t deadline = timeoutMs == kInfinite ? -1 : MonotonicMs() + timeoutMs;
  uint32_t startSeq[kMaxWaitHandles];
  Slot* slots[kMaxWaitHandles];
  Header& header = table->mem->header;

  if (!table->Lock()) return kWaitFailed;
  for (size_t i = 0; i < events.size(); ++i) {
    slots[i] = &table->mem->slots[events[i]->m_slot];
    startSeq[i] = slots[i]->seq;
  }
  for (;;) {
    for (size_t i = 0; i < events.size(); ++i) {
      Slot& s = *slots[i];
      if (s.signaled) {
        if (!s.manualReset) s.signaled = 0;
        table->Unlock();
        return kWaitObject0 + uint32_t(i);
      }
      // A manual-reset event set and reset again while we slept still releases us.
      if (s.manualReset && s.seq != startSeq[i]) {
        table->Unlock();
        return kWaitObject0 + uint32_t(i);
      }
    }
    int64_t remaining = deadline < 0 ? -1 : deadline - MonotonicMs();
    if (deadline >= 0 && remaining <= 0) {
      table->Unlock();
      return kWaitTimeout;
    }
    if (!single && !EventTable::NoVectoredWait().load(std::memory_order_relaxed)) {
      // Sleep on the events' own words, so that a Set elsewhere in the table
      // does not wake this thread.
      uint32_t* words[kMaxWaitHandles];
      uint32_t seen[kMaxWaitHandles];
      for (size_t i = 0; i < events.size(); ++i) {
        words[i] = &slots[i]->seq;
        seen[i] = slots[i]->seq;
        ++slots[i]->waiters;
      }
      table->Unlock();
      table->FutexWaitAny(words, seen, events.size(), deadline);
      if (!table->Lock()) return kWaitFailed;
      for (size_t i = 0; i < events.size(); ++i) --slots[i]->waiters;
      continue;
    }
    uint32_t* word = single ? &slots[0]->seq : &header.anySeq;
    uint32_t* counter = single ? &slots[0]->waiters : &header.anyWaiters;
    uint32_t seen = *word;
    ++*counter;
    table->Unlock();
    table->FutexWait(word, seen, remaining);
    if (!table->Lock()) return kWaitFailed;
    --*counter;
  }
}

}  // namespace platform
