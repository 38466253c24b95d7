#include "MapTree.h"

#include <chrono>
#include <thread>
#include <unordered_set>

#include "ChildPath.h"
#include "core/trace.h"
#include "platform/os/error.h"
#include "platform/os/text.h"

namespace {

std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string WithSeparator(std::u16string_view folder) {
  std::u16string base(folder);
  if (base.empty() || !IsSeparator(base.back())) base += u'\\';
  return base;
}

bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }
bool IsLink(const platform::FindData& d) { return (d.attributes & platform::kAttrReparsePoint) != 0; }
bool IsFolder(const platform::FindData& d) { return (d.attributes & platform::kAttrDirectory) != 0; }
// A named pipe, socket or device node: nothing to copy, and an open could wait.
bool IsSpecial(const platform::FindData& d) { return (d.attributes & platform::kAttrDevice) != 0; }

void PauseOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

uint64_t WholeClusters(uint64_t bytes, uint64_t cluster) { return (bytes + cluster - 1) / cluster * cluster; }

// The listing of base (ending in "\"); false when the folder cannot be listed
// (an empty folder lists fine).
bool ListFolder(const std::u16string& base, platform::FindFile* find, platform::FindData* first, bool* any) {
  *any = find->First(base + u"*.*", first);
  const uint32_t error = platform::GetLastError();
  return *any || error == platform::kErrorFileNotFound;
}

void NoteFirst(std::u16string* slot, const std::u16string& path) {
  if (slot->empty()) *slot = path;
}

void CountInto(const std::u16string& base, uint64_t cluster, TreeCount* count) {
  platform::FindFile find;
  platform::FindData d;
  bool more = false;
  if (!ListFolder(base, &find, &d, &more)) {
    NoteFirst(&count->firstUncopyable, base);
    NoteFirst(&count->firstUndeletable, base);
    return;
  }
  for (const platform::LeftOutEntry& left : find.LeftOut()) {
    NoteFirst(&count->firstUncopyable, base + left.name);
    NoteFirst(&count->firstUndeletable, base + left.name);
  }
  for (; more; more = find.Next(&d)) {
    if (IsDotEntry(d.name)) continue;
    const auto path = ChildPath(base, d.name);
    if (!path) continue;  // the listing hands out no such name
    if (IsLink(d) || IsSpecial(d)) {
      NoteFirst(&count->firstUncopyable, *path);
      continue;
    }
    if (IsFolder(d)) {
      ++count->folders;
      count->clusterBytes += cluster;
      CountInto(*path + u"\\", cluster, count);
    } else {
      ++count->files;
      count->bytes += d.size;
      count->clusterBytes += WholeClusters(d.size, cluster);
    }
  }
}

// ---- Copy -------------------------------------------------------------------------------------------

struct CopyWalk {
  std::u16string sourceRoot;
  MapUpdateProgress* progress = nullptr;
  std::vector<CopiedFile>* copied = nullptr;
  std::atomic<bool> localGone{false};
  std::atomic<bool>& gone() { return progress ? progress->sourceGone : localGone; }
  void Failed(std::u16string_view source) {
    if (progress) {
      ++progress->failedFiles;
      progress->NoteFailure(source);
    }
  }
};

// Up to kTreeAttempts copies of one file; the summary of the one that worked.
bool CopyOneFile(const std::u16string& from, const std::u16string& to, CopyWalk& walk,
                 platform::CopySummary* summary) {
  MapUpdateProgress* p = walk.progress;
  for (int attempt = 0; attempt < kTreeAttempts; ++attempt) {
    uint64_t copied = 0;
    const bool ok = platform::CopyFileSummed(
        from, to,
        [&](std::span<const uint8_t> chunk) {
          copied += chunk.size();
          if (p) p->bytesDone += chunk.size();
          return !walk.gone().load();
        },
        summary);
    const uint32_t error = platform::GetLastError();
    if (ok) {
      if (p) ++p->filesDone;
      return true;
    }
    if (p) p->bytesDone -= copied;  // a failed attempt's bytes are not done
    app::DebugTrace("%s", U8(from).c_str());
    app::DebugTrace("%s", U8(to).c_str());
    app::DebugTrace("Copy GetLastError = %u", error);
    if (!platform::IsDirectory(walk.sourceRoot)) {
      // The stick was pulled: nothing of the walk can succeed any more.
      if (!walk.gone().exchange(true)) app::DebugTrace("the map source %s is gone", U8(walk.sourceRoot).c_str());
      return false;
    }
    PauseOneMs();
  }
  return false;
}

bool CopyLevel(std::u16string_view source, std::u16string_view destination, CopyWalk& walk) {
  const std::u16string sourceBase = WithSeparator(source);
  const std::u16string destBase = WithSeparator(destination);
  platform::FindFile find;
  platform::FindData d;
  if (!find.First(sourceBase + u"*.*", &d)) return true;
  // Names placed in this folder, folded: the card does not tell letter case apart.
  std::unordered_set<std::u16string> placed;
  bool ok = true;
  do {
    if (walk.gone().load()) return false;
    if (IsDotEntry(d.name)) continue;
    if (IsLink(d) || IsSpecial(d)) {
      app::DebugTrace("left out %s %s", IsLink(d) ? "the link" : "the pipe or device", U8(sourceBase + d.name).c_str());
      continue;
    }
    const auto from = ChildPath(sourceBase, d.name);
    const auto to = ChildPath(destBase, d.name);
    if (!from || !to) {
      // The listing hands out no such name; should one come, it goes nowhere.
      app::DebugTrace("left out a name that leaves its folder");
      walk.Failed(sourceBase);
      ok = false;
      continue;
    }
    std::u16string folded;
    for (char16_t c : d.name) folded += platform::FoldCase(c);
    if (IsFolder(d)) {
      // An existing folder is no error. No pause follows: the folder is
      // complete when the call returns, and the copy runs on a worker thread,
      // so there is no other work on this thread to give the processor to.
      platform::CreateDirectory(*to);
      // A failure below is counted there; this level goes on.
      if (!CopyLevel(*from, *to, walk)) ok = false;
      continue;
    }
    if (!placed.insert(folded).second) {
      app::DebugTrace("%s differs from another file only in letter case; not copied", U8(*from).c_str());
      walk.Failed(*from);
      ok = false;
      continue;
    }
    CopiedFile file{*from, *to, {}};
    if (!CopyOneFile(*from, *to, walk, &file.summary)) {
      if (!walk.gone().load()) app::DebugTrace("copy files error");
      walk.Failed(*from);
      return false;
    }
    if (walk.copied) walk.copied->push_back(std::move(file));
  } while (find.Next(&d));
  return ok;
}

}  // namespace

void MapUpdateProgress::NoteFailure(std::u16string_view path) {
  std::lock_guard lock(m_mutex);
  if (m_firstFailure.empty()) m_firstFailure = path;
}

std::u16string MapUpdateProgress::FirstFailure() const {
  std::lock_guard lock(m_mutex);
  return m_firstFailure;
}

TreeCount CountTree(std::u16string_view folder, uint32_t clusterBytes) {
  TreeCount count;
  if (!platform::IsDirectory(folder)) return count;
  CountInto(WithSeparator(folder), clusterBytes ? clusterBytes : 1, &count);
  return count;
}

bool DeleteTree(std::u16string_view folder, std::u16string* stuck) {
  const std::u16string base = WithSeparator(folder);
  platform::FindFile find;
  platform::FindData d;
  if (!find.First(base + u"*.*", &d)) return true;
  const auto fail = [&](const std::u16string& path) {
    if (stuck && stuck->empty()) *stuck = path;
    return false;
  };
  do {
    if (IsDotEntry(d.name)) continue;
    const auto named = ChildPath(base, d.name);
    if (!named) return fail(base);  // the listing hands out no such name
    const std::u16string& path = *named;
    if (IsFolder(d) && !IsLink(d)) {
      app::DebugTrace("Del Floder:%s", U8(path).c_str());
      bool removed = false;
      bool emptyingFailed = false;
      for (int attempt = 0; attempt < kTreeAttempts && !removed; ++attempt) {
        removed = platform::RemoveDirectory(path);
        if (removed) break;
        app::DebugTrace("RemoveDirectory error code %u", platform::GetLastError());
        // Once emptying it has failed, walking it again on every attempt
        // would only multiply the same failures down the tree.
        if (!emptyingFailed) emptyingFailed = !DeleteTree(path, stuck);
      }
      if (!removed) return fail(path);
      app::DebugTrace("RemoveDirectory OK");
      continue;
    }
    // A file, a link (deleted itself, its target untouched) or a pipe.
    bool deleted = false;
    for (int attempt = 0; attempt < kTreeAttempts && !deleted; ++attempt) {
      app::DebugTrace("Del File:%s", U8(path).c_str());
      if (!IsLink(d)) {
        if (platform::SetFileAttributes(path, platform::kAttrNormal))
          app::DebugTrace("SetFileAttributes ok");
        else
          app::DebugTrace("SetFileAttributes error %u \n", platform::GetLastError());
      }
      deleted = platform::DeleteFile(path);
    }
    if (!deleted) return fail(path);
    app::DebugTrace("Delete OK");
  } while (find.Next(&d));
  return true;
}

bool CopyTree(std::u16string_view source, std::u16string_view destination, MapUpdateProgress* progress,
              std::vector<CopiedFile>* copied) {
  CopyWalk walk;
  walk.sourceRoot = source;
  walk.progress = progress;
  walk.copied = copied;
  return CopyLevel(source, destination, walk);
}

bool CheckCopiedFiles(const std::vector<CopiedFile>& copied, MapUpdateProgress* progress) {
  bool ok = true;
  for (const CopiedFile& file : copied) {
    platform::CopySummary summary = file.summary;
    bool matched = false;
    for (int attempt = 0; attempt < kTreeAttempts && !matched; ++attempt) {
      if (attempt > 0) {
        // What the card holds differs: copied again, and the new copy is
        // what gets checked.
        if (!platform::CopyFileSummed(file.from, file.to, {}, &summary)) {
          app::DebugTrace("copying %s again failed (error %u)", U8(file.from).c_str(), platform::GetLastError());
          if (!platform::IsFile(file.from)) break;  // the stick is gone
          PauseOneMs();
          continue;
        }
      }
      uint64_t read = 0;
      // A copy made again has not been through the volume's flush.
      matched = platform::CheckFileOnMedium(
          file.to, summary,
          [&](std::span<const uint8_t> chunk) {
            read += chunk.size();
            if (progress) progress->bytesChecked += chunk.size();
            return true;
          },
          /*flushFile=*/attempt > 0);
      if (progress) progress->bytesChecked -= read;
      if (!matched)
        app::DebugTrace("%s on the card differs from what was copied (error %u)", U8(file.to).c_str(),
                        platform::GetLastError());
    }
    if (!matched) {
      ok = false;
      if (progress) {
        ++progress->failedFiles;
        progress->NoteFailure(file.from);
      }
      continue;
    }
    if (progress) {
      ++progress->filesChecked;
      progress->bytesChecked += summary.size;
    }
  }
  return ok;
}
