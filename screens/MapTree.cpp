#include "MapTree.h"

#include <chrono>
#include <thread>
#include <unordered_set>

#include "core/trace.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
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

void PauseOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

uint64_t WholeClusters(uint64_t bytes, uint64_t cluster) { return (bytes + cluster - 1) / cluster * cluster; }

void CountInto(const std::u16string& base, uint64_t cluster, TreeCount* count) {
  platform::FindFile find;
  platform::FindData d;
  for (bool more = find.First(base + u"*.*", &d); more; more = find.Next(&d)) {
    if (IsDotEntry(d.name) || IsLink(d)) continue;
    if (IsFolder(d)) {
      ++count->folders;
      count->clusterBytes += cluster;
      CountInto(base + d.name + u"\\", cluster, count);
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
  std::atomic<bool> localGone{false};
  std::atomic<bool>& gone() { return progress ? progress->sourceGone : localGone; }
  void Failed(std::u16string_view source) {
    if (progress) {
      ++progress->failedFiles;
      progress->NoteFailure(source);
    }
  }
};

bool CopyOneFile(const std::u16string& from, const std::u16string& to, CopyWalk& walk) {
  MapUpdateProgress* p = walk.progress;
  for (int attempt = 0; attempt < kTreeAttempts; ++attempt) {
    uint64_t copied = 0;
    // Read back and compared with the source's size and CRC-32.
    const bool ok = platform::CopyFileVerified(from, to, [&](std::span<const uint8_t> chunk) {
      copied += chunk.size();
      if (p) p->bytesDone += chunk.size();
      return !walk.gone().load();
    });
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
    if (IsLink(d)) {
      app::DebugTrace("left out the link %s", U8(sourceBase + d.name).c_str());
      continue;
    }
    std::u16string folded;
    for (char16_t c : d.name) folded += platform::FoldCase(c);
    const std::u16string from = sourceBase + d.name;
    const std::u16string to = destBase + d.name;
    if (IsFolder(d)) {
      // An existing folder is no error. No pause follows: the folder is
      // complete when the call returns, and a pause per folder made a tree of
      // small folders copy at half the speed of cp.
      platform::CreateDirectory(to);
      // A failure below is counted there; this level goes on.
      if (!CopyLevel(from, to, walk)) ok = false;
      continue;
    }
    if (!placed.insert(folded).second) {
      app::DebugTrace("%s differs from another file only in letter case; not copied", U8(from).c_str());
      walk.Failed(from);
      ok = false;
      continue;
    }
    if (!CopyOneFile(from, to, walk)) {
      if (walk.gone().load()) {
        walk.Failed(from);
        return false;
      }
      app::DebugTrace("copy files error");
      walk.Failed(from);
      return false;
    }
  } while (find.Next(&d));
  return ok;
}

}  // namespace

void MapUpdateProgress::NoteFailure(std::u16string_view sourcePath) {
  std::lock_guard lock(m_mutex);
  if (m_firstFailure.empty()) m_firstFailure = sourcePath;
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

bool DeleteTree(std::u16string_view folder) {
  const std::u16string base = WithSeparator(folder);
  platform::FindFile find;
  platform::FindData d;
  if (!find.First(base + u"*.*", &d)) return true;
  do {
    if (IsDotEntry(d.name)) continue;
    const std::u16string path = base + d.name;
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
        if (!emptyingFailed) emptyingFailed = !DeleteTree(path);
      }
      if (!removed) return false;
      app::DebugTrace("RemoveDirectory OK");
      continue;
    }
    // A file, or a link (deleted itself, its target untouched).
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
    if (!deleted) return false;
    app::DebugTrace("Delete OK");
  } while (find.Next(&d));
  return true;
}

bool CopyTree(std::u16string_view source, std::u16string_view destination, MapUpdateProgress* progress) {
  CopyWalk walk;
  walk.sourceRoot = source;
  walk.progress = progress;
  return CopyLevel(source, destination, walk);
}
