/*
 * Keeps one process-wide file-operation observer behind a mutex, with an atomic flag mirroring
 * whether one is installed. The report functions test that flag first, so no FileOp is built and
 * no fstat is made while nobody observes; otherwise the observer is called under the lock.
 */
#include "platform/os/file_ops.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> g_observing{false};

struct Observer {
  std::mutex mutex;
  FileOpObserver fn;
};

Observer& TheObserver() {
  static Observer o;
  return o;
}

}  // namespace

void SetFileOpObserver(FileOpObserver observer) {
  Observer& o = TheObserver();
  std::lock_guard lock(o.mutex);
  o.fn = std::move(observer);
  g_observing = static_cast<bool>(o.fn);
}

namespace file_ops {

bool Observing() { return g_observing.load(std::memory_order_relaxed); }

void Report(const FileOp& op) {
  if (!Observing()) return;
  Observer& o = TheObserver();
  std::lock_guard lock(o.mutex);
  // Checked again under the lock: the observer may have been removed after the unlocked flag
  // check.
  if (o.fn) o.fn(op);
}

void ReportName(FileOp::Kind kind, const std::string& path, const std::string& target) {
  if (!Observing()) return;
  FileOp op;
  op.kind = kind;
  op.path = path;
  op.target = target;
  Report(op);
}

void ReportOnFd(FileOp::Kind kind, int fd, const std::string& path, uint64_t offset, const void* data, size_t size) {
  if (!Observing()) return;
  FileOp op;
  op.kind = kind;
  op.path = path;
  struct stat st;
  // When fstat fails, inode stays 0.
  if (::fstat(fd, &st) == 0) op.inode = static_cast<uint64_t>(st.st_ino);
  op.offset = offset;
  if (data) op.data.assign(static_cast<const char*>(data), size);
  Report(op);
}

}  // namespace file_ops

}  // namespace platform
