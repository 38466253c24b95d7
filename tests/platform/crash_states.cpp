/*
 * Enumerates the disk states that a crash during a save could leave, and checks each one. Snapshot
 * records the regular files under a folder as path to inode to bytes. A Recorder hooks the
 * platform's file-operation observer while the save runs. ForEachState replays every prefix of the
 * recorded operations, with each allowed outcome for writes and name changes that are not yet
 * durable. CheckSave ties these steps together in order: snapshot, record, then visit every state
 * and report any expected file that holds neither its old nor its new content.
 */
#include "tests/platform/crash_states.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>

namespace crash {

using platform::FileOp;
using Kind = FileOp::Kind;

// A path that is not known gives nullopt. A known name whose inode has no bytes recorded reads as
// an empty string, so "absent" and "empty" stay distinct.
std::optional<std::string> Disk::Content(const std::string& path) const {
  auto name = names.find(path);
  if (name == names.end()) return std::nullopt;
  auto bytes = data.find(name->second);
  return bytes == data.end() ? std::string() : bytes->second;
}

// lstat skips symlinks, folders and other non-regular entries. Hard links share one data entry
// through their inode. An iteration error ends the walk and returns what was gathered so far.
Disk Snapshot(const std::filesystem::path& folder) {
  Disk disk;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    disk.names[it->path().string()] = st.st_ino;
    disk.data[st.st_ino] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return disk;
}

// The observer lambda holds its own shared_ptr to this state, so the state outlives the Recorder
// for as long as the lambda exists. The mutex orders concurrent pushes and Take.
struct Recorder::Shared {
  std::mutex mutex;
  std::vector<FileOp> ops;
};

Recorder::Recorder() : m_shared(std::make_shared<Shared>()) {
  platform::SetFileOpObserver([shared = m_shared](const FileOp& op) {
    std::lock_guard lock(shared->mutex);
    shared->ops.push_back(op);
  });
}

// Clearing the observer stops recording, so operations after destruction are not collected.
Recorder::~Recorder() { platform::SetFileOpObserver({}); }

// Moves out the operations gathered so far; CheckSave calls it once, after the save.
std::vector<FileOp> Recorder::Take() {
  std::lock_guard lock(m_shared->mutex);
  return std::move(m_shared->ops);
}

namespace {

// Truncate is ordered with the name changes, but only an fsync of its inode makes it durable.
bool IsName(Kind k) {
  return k == Kind::kCreate || k == Kind::kRename || k == Kind::kUnlink || k == Kind::kMakeFolder ||
         k == Kind::kRemoveFolder || k == Kind::kTruncate;
}

// The parent is compared to a folder-sync path as a plain string, so both spellings must match
// exactly.
std::string Folder(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// How a write that is not yet durable reached the disk.
enum class Fate { kLost, kWhole, kTorn, kZeros };
// Indexed by Fate's order; kZeros is shown as "size-only".
constexpr const char* kFateNames[] = {"lost", "whole", "torn", "size-only"};

// Take a write of 10 bytes at offset 4 into a 6-byte file. Whole gives 14 bytes. Torn writes the
// first 5 bytes and leaves 9 bytes. Zeros grows the file to 14 but replaces nothing, so bytes 6–13
// are zero and 4–5 keep their old values. Unlink drops only the name, and a rename whose source is
// missing does nothing.
void Apply(const FileOp& op, Fate fate, Disk* disk) {
  switch (op.kind) {
    case Kind::kCreate:
      disk->names[op.path] = op.inode;
      disk->data[op.inode].clear();
      break;
    case Kind::kTruncate:
      disk->data[op.inode].resize(op.offset, '\0');
      break;
    case Kind::kWrite: {
      std::string& bytes = disk->data[op.inode];
      const size_t end = op.offset + op.data.size();
      size_t keep = 0;
      switch (fate) {
        case Fate::kLost: return;
        case Fate::kWhole: keep = op.data.size(); break;
        case Fate::kTorn: keep = op.data.size() / 2; break;
        case Fate::kZeros: keep = 0; break;
      }
      const size_t size = fate == Fate::kTorn ? op.offset + keep : end;
      if (bytes.size() < size) bytes.resize(size, '\0');
      bytes.replace(op.offset, keep, op.data, 0, keep);
      break;
    }
    case Kind::kRename: {
      auto from = disk->names.find(op.path);
      if (from == disk->names.end()) break;
      const uint64_t inode = from->second;
      disk->names.erase(from);
      disk->names[op.target] = inode;
      break;
    }
    case Kind::kUnlink:
      disk->names.erase(op.path);
      break;
    case Kind::kMakeFolder:
    case Kind::kRemoveFolder:
    case Kind::kSync:
    case Kind::kSyncFolder:
      break;
  }
}

// Whether a later operation before the cut makes op durable.
bool Flushed(const std::vector<FileOp>& ops, size_t at, size_t cut) {
  // A later fsync of the same inode makes a write or truncate durable. A later fsync of the folder
  // holding the path, or holding a rename's target, makes any other name change durable.
  const FileOp& op = ops[at];
  for (size_t j = at + 1; j < cut; ++j) {
    const FileOp& later = ops[j];
    if (later.kind == Kind::kSync && (op.kind == Kind::kWrite || op.kind == Kind::kTruncate) &&
        later.inode == op.inode)
      return true;
    if (later.kind == Kind::kSyncFolder && IsName(op.kind) && op.kind != Kind::kTruncate &&
        (Folder(op.path) == later.path || (op.kind == Kind::kRename && Folder(op.target) == later.path)))
      return true;
  }
  return false;
}

}  // namespace

// Inode numbers can be reused after an unlink. For example, create A #5, unlink A, then create B
// #5. Each create is renumbered from 2^62 + 1 upward, and later operations on the old number
// follow the most recent create.
Count ForEachState(const Disk& before, const std::vector<FileOp>& recorded,
                   const std::function<void(const State&)>& visit) {
  Count count;
  // A file deleted during the save may hand its inode number to one created
  // after it: every create makes a file of its own here.
  std::vector<FileOp> ops = recorded;
  {
    std::map<uint64_t, uint64_t> current;
    uint64_t next = uint64_t{1} << 62;
    for (FileOp& op : ops) {
      if (op.kind == Kind::kCreate) {
        current[op.inode] = ++next;
        op.inode = next;
      } else if (auto it = current.find(op.inode); it != current.end()) {
        op.inode = it->second;
      }
    }
  }
  // Which writes grew their file, as the running system saw them.
  std::vector<bool> grows(ops.size(), false);
  {
    // A full replay marks a write as growing when it ends past the file's size at that moment;
    // only growing writes get the size-only fate.
    Disk live = before;
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].kind == Kind::kWrite) grows[i] = ops[i].offset + ops[i].data.size() > live.data[ops[i].inode].size();
      Apply(ops[i], Fate::kWhole, &live);
    }
  }
  // There are ops.size()+1 cut points, from a crash before any operation to a crash after all of
  // them.
  for (size_t cut = 0; cut <= ops.size(); ++cut) {
    ++count.cuts;
    // Name changes in issue order; the last flushed one and all before it are durable.
    std::vector<size_t> names;
    size_t durableNames = 0;
    std::vector<size_t> openWrites;  // writes not yet durable
    for (size_t i = 0; i < cut; ++i) {
      if (IsName(ops[i].kind)) {
        names.push_back(i);
        // Every name change up to the last flushed one is treated as durable, so prefixes start
        // there.
        if (Flushed(ops, i, cut)) durableNames = names.size();
      } else if (ops[i].kind == Kind::kWrite && !Flushed(ops, i, cut)) {
        openWrites.push_back(i);
      }
    }
    // Every fate of every open write, times every prefix of the name changes.
    std::vector<std::vector<Fate>> fates;
    for (size_t w : openWrites) {
      std::vector<Fate> f{Fate::kLost, Fate::kWhole};
      // Half of a 1-byte write is 0 bytes, which is the same as lost, so torn needs at least 2
      // bytes.
      if (ops[w].data.size() >= 2) f.push_back(Fate::kTorn);
      if (grows[w]) f.push_back(Fate::kZeros);
      fates.push_back(std::move(f));
    }
    std::vector<size_t> pick(openWrites.size(), 0);
    for (;;) {
      // Each cut yields the product of the fate counts times (names − durableNames + 1) states.
      // For example, fate counts of 2 and 4 with 3 names, 1 of them durable, give 2 × 4 × 3 = 24.
      for (size_t prefix = durableNames; prefix <= names.size(); ++prefix) {
        State state;
        state.cut = cut;
        state.disk = before;
        state.how = "cut after " + std::to_string(cut) + " ops; names " + std::to_string(prefix) + "/" +
                    std::to_string(names.size());
        size_t nameAt = 0, writeAt = 0;
        for (size_t i = 0; i < cut; ++i) {
          const FileOp& op = ops[i];
          if (IsName(op.kind)) {
            if (nameAt++ < prefix) Apply(op, Fate::kWhole, &state.disk);
          } else if (op.kind == Kind::kWrite) {
            // openWrites is in issue order, so one cursor matches each open write to its chosen
            // fate. Writes to a file whose create lies beyond the prefix still change its inode's
            // bytes, but no name reaches them.
            if (writeAt < openWrites.size() && openWrites[writeAt] == i) {
              const Fate fate = fates[writeAt][pick[writeAt]];
              // Here # is the operation's index, matching the "i:" prefix in Describe and not the
              // inode shown after # there.
              state.how += "; write #" + std::to_string(i) + " " + kFateNames[static_cast<int>(fate)];
              Apply(op, fate, &state.disk);
              ++writeAt;
            } else {
              Apply(op, Fate::kWhole, &state.disk);
            }
          }
        }
        ++count.states;
        visit(state);
      }
      // Next combination of fates.
      size_t i = 0;
      while (i < pick.size() && ++pick[i] == fates[i].size()) pick[i++] = 0;
      if (i == pick.size()) break;
    }
  }
  return count;
}

std::string Describe(const std::vector<FileOp>& ops) {
  std::string out;
  for (size_t i = 0; i < ops.size(); ++i) {
    const FileOp& op = ops[i];
    out += std::to_string(i) + ": ";
    switch (op.kind) {
      case Kind::kCreate: out += "create " + op.path + " #" + std::to_string(op.inode); break;
      case Kind::kTruncate: out += "truncate #" + std::to_string(op.inode) + " to " + std::to_string(op.offset); break;
      case Kind::kWrite:
        out += "write #" + std::to_string(op.inode) + " @" + std::to_string(op.offset) + " " +
               std::to_string(op.data.size()) + " bytes";
        break;
      case Kind::kSync: out += "fsync #" + std::to_string(op.inode); break;
      case Kind::kRename: out += "rename " + op.path + " -> " + op.target; break;
      case Kind::kUnlink: out += "unlink " + op.path; break;
      case Kind::kMakeFolder: out += "mkdir " + op.path; break;
      case Kind::kRemoveFolder: out += "rmdir " + op.path; break;
      case Kind::kSyncFolder: out += "fsync folder " + op.path; break;
    }
    out += "\n";
  }
  return out;
}

Checked CheckSave(const std::filesystem::path& folder, const std::vector<Expect>& files,
                  const std::function<void()>& save) {
  // The snapshot must come before the save, because states are built on top of it.
  const Disk before = Snapshot(folder);
  std::vector<FileOp> ops;
  {
    // The Recorder's scope removes the observer before enumeration starts, so the checks are not
    // recorded.
    Recorder recorder;
    save();
    ops = recorder.Take();
  }
  Checked result;
  result.count = ForEachState(before, ops, [&](const State& s) {
    for (const Expect& e : files) {
      const std::optional<std::string> now = s.disk.Content(e.path);
      // Content is optional, so an expected absent file matches only nullopt. Every other state is
      // reported with its description and the full list of operations.
      if (now == e.old || now == e.now) continue;
      result.bad.push_back(s.how + ": " + e.path + " holds " + (now ? "\"" + *now + "\"" : "nothing") + "\n" +
                           Describe(ops));
    }
  });
  return result;
}

}  // namespace crash
