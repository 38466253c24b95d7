#pragma once
// The file-system operations the platform issues to the host, as a record a
// test can keep: from them a crash-consistency check rebuilds every state the
// disk may hold after a power cut at any point (unflushed writes lost, torn
// or reordered). Nothing is recorded while no observer is installed, and the
// cost is then one atomic load per operation.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct FileOp {
  enum class Kind : uint8_t {
    kCreate,        // path: a new empty file, inode
    kTruncate,      // inode cut (or grown) to `offset` bytes
    kWrite,         // data written to inode at offset
    kSync,          // inode's data and size flushed (fsync)
    kRename,        // path renamed to target, replacing what target named
    kUnlink,        // path removed
    kMakeFolder,    // path
    kRemoveFolder,  // path
    kSyncFolder,    // path: the folder's names flushed (fsync of the folder)
  };
  Kind kind = Kind::kWrite;
  std::string path;    // host path
  std::string target;  // kRename: the new name
  uint64_t inode = 0;  // kCreate, kTruncate, kWrite, kSync
  uint64_t offset = 0; // kWrite: where; kTruncate: the new size
  std::string data;    // kWrite: the bytes
};

using FileOpObserver = std::function<void(const FileOp&)>;

// Installs the observer every later operation of any thread is handed to,
// after it succeeded; an empty function removes it. For tests.
void SetFileOpObserver(FileOpObserver observer);

namespace file_ops {
bool Observing();
void Report(const FileOp& op);
// Reports an operation on names (create, rename, unlink, folders).
void ReportName(FileOp::Kind kind, const std::string& path, const std::string& target = {});
// Reports an operation on an open file; looks up its inode (and for a write
// its position before the write) only while someone observes.
void ReportOnFd(FileOp::Kind kind, int fd, const std::string& path, uint64_t offset = 0, const void* data = nullptr,
                size_t size = 0);
}  // namespace file_ops

}  // namespace platform
