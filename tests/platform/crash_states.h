#pragma once
// Crash states of recorded file operations, the way crash-consistency tools
// for file systems build them: the platform's operations of a save are
// recorded (file_ops.h), and for a cut after each operation every state the
// disk may then hold is built from the files before the save.
//
// The model of the disk, a journaling file system at its weakest:
// - Names (create, rename, unlink, folders) and sizes (truncate) reach the
//   disk in the order they were issued: after a cut, some prefix of them did.
//   An fsync of a folder makes every name change in it before the fsync
//   durable, an fsync of a file its truncations; with them everything issued
//   earlier (the journal's order).
// - Data reaches the disk on its own schedule, each write independently: not
//   at all, whole, torn (its first half), or (a write that grew the file) as
//   the new size filled with zeros. An fsync of the file makes its earlier
//   writes durable.
// A save is crash-consistent when in every such state each file it touched
// holds its whole old or whole new content.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/file_ops.h"

namespace crash {

// Files of a folder tree: host path → inode, inode → bytes.
struct Disk {
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, std::string> data;
  std::optional<std::string> Content(const std::string& path) const;
};

// The files under a host folder now, by their real inode numbers (which the
// recorded operations name).
Disk Snapshot(const std::filesystem::path& folder);

// Keeps every file operation of the platform while it lives.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  std::vector<platform::FileOp> Take();

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

struct State {
  size_t cut = 0;   // operations issued before the cut
  std::string how;  // which writes and names made it, for messages
  Disk disk;
};

struct Count {
  size_t cuts = 0;    // crash points: one after each operation, and one before the first
  size_t states = 0;  // disk states built over all of them
};

// Visits every state the disk may hold after a cut at each point of ops,
// starting from `before`.
Count ForEachState(const Disk& before, const std::vector<platform::FileOp>& ops,
                   const std::function<void(const State&)>& visit);

// One line per operation, for failure messages.
std::string Describe(const std::vector<platform::FileOp>& ops);

// A file a save touches, and what it may hold after a cut.
struct Expect {
  std::string path;                // host path
  std::optional<std::string> old;  // before the save; nullopt: absent
  std::string now;                 // after it
};
struct Checked {
  Count count;
  std::vector<std::string> bad;  // states with a file in another shape, described
};
// Runs save while recording, then checks every crash state of the files
// under folder: each expected file holds its old or its new content, whole.
Checked CheckSave(const std::filesystem::path& folder, const std::vector<Expect>& files,
                  const std::function<void()>& save);

}  // namespace crash
