#pragma once
// The map update's work on folder trees: emptying the SD card, copying the
// chosen map folder onto it, checking every copied file as the card holds it,
// and the counts the update's checks and its progress display need.
//
// Only regular files and folders are copied. Symbolic links, named pipes and
// device nodes are left out with a trace (and never opened, so nothing can
// wait for ever); the update's checks refuse a source that holds one, since
// the card would not get the whole map folder. A link is deleted itself and
// never walked into, so no walk can loop or reach outside. Every path is built
// with ChildPath from a name the folder's listing handed out.
//
// Threads: the walks run on the map update's worker thread; MapUpdateProgress
// is what the screen reads meanwhile.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/files.h"

// What a running update has done, written by its worker and read by the
// screen's timer.
struct MapUpdateProgress {
  enum Phase : uint32_t { kIdle, kDeleting, kSettling, kCopying, kFlushing, kChecking, kDone };

  std::atomic<uint32_t> phase{kIdle};
  // Counted before the copy starts.
  std::atomic<uint32_t> filesTotal{0};
  std::atomic<uint64_t> bytesTotal{0};
  std::atomic<uint32_t> filesDone{0};
  std::atomic<uint64_t> bytesDone{0};
  // Read back from the card after the copy and its flush.
  std::atomic<uint32_t> filesChecked{0};
  std::atomic<uint64_t> bytesChecked{0};
  std::atomic<uint32_t> copyStartTick{0};
  // The source went away under the copy (the stick was pulled): every level of
  // the walk stops.
  std::atomic<bool> sourceGone{false};
  std::atomic<uint32_t> failedFiles{0};
  // The card could not be emptied; nothing was copied.
  std::atomic<bool> emptyingFailed{false};
  // True once every copied file was read back from the card and matched.
  std::atomic<bool> checked{false};
  // True once the worker is done and every file is on the card, checked.
  std::atomic<bool> succeeded{false};

  // Keeps the first failed entry's path (on the stick, or on the card when
  // emptying it failed).
  void NoteFailure(std::u16string_view path);
  std::u16string FirstFailure() const;

 private:
  mutable std::mutex m_mutex;
  std::u16string m_firstFailure;
};

struct TreeCount {
  uint32_t files = 0;
  uint32_t folders = 0;
  uint64_t bytes = 0;
  uint64_t clusterBytes = 0;  // what files and folders take in whole clusters
  // The first entry a copy could not take as it is (a link, a named pipe or
  // device, a name the listing leaves out, a folder that cannot be listed),
  // or the first a delete could not reach (a name the listing leaves out, a
  // folder that cannot be listed); empty when there is none. Not counted.
  std::u16string firstUncopyable;
  std::u16string firstUndeletable;
};

// Counts the regular files and folders below folder (the folder itself not
// included). A file source, or one that is missing, counts nothing.
TreeCount CountTree(std::u16string_view folder, uint32_t clusterBytes);

// Deletes everything below folder that its listings show; the folder itself
// stays. Each entry gets up to 11 attempts; files have their attributes
// cleared first, so read-only, hidden and system files go too. False when an
// entry could not be deleted (that level stops; the levels above go on), with
// the first such entry in *stuck when given.
bool DeleteTree(std::u16string_view folder, std::u16string* stuck = nullptr);

// One file the copy wrote: where from, where to, and what it read.
struct CopiedFile {
  std::u16string from;
  std::u16string to;
  platform::CopySummary summary;
};

// Copies the regular files and folders below source into destination (which
// must exist), creating folders as needed, each file with the source's
// permission bits. Each file gets up to 11 attempts; after the 11th failure
// the rest of that folder is left out and the levels above go on. Two names in
// one folder that differ only in letter case would land on one file of the
// card: the second one fails. When the source itself has gone, the whole walk
// stops at once. False when any file failed; with progress, counts and
// failures go there too; with copied, every file copied is added there for
// CheckCopiedFiles.
bool CopyTree(std::u16string_view source, std::u16string_view destination, MapUpdateProgress* progress = nullptr,
              std::vector<CopiedFile>* copied = nullptr);

// Reads every copied file back from the card's medium (flushed, its cached
// pages dropped) and compares it with what the copy read from the source. A
// file that differs is copied again and checked again, up to 11 attempts in
// all. False when a file still differs or cannot be read; it is noted in
// progress as a failure. Run after the card's volume was flushed.
bool CheckCopiedFiles(const std::vector<CopiedFile>& copied, MapUpdateProgress* progress = nullptr);

// Attempts per entry.
inline constexpr int kTreeAttempts = 11;
