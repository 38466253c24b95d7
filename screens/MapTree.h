#pragma once
// The map update's work on folder trees: emptying the SD card, copying the
// chosen map folder onto it with every file read back and checked, and the
// counts the update's checks and its progress display need.
//
// Symbolic links are leaves: a link is deleted itself and never walked into,
// and the copy leaves links out (links that lead out of the device are not
// even listed), so no walk can loop or reach outside.
//
// Threads: the walks run on the map update's worker thread; MapUpdateProgress
// is what the screen reads meanwhile.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// What a running update has done, written by its worker and read by the
// screen's timer.
struct MapUpdateProgress {
  enum Phase : uint32_t { kIdle, kDeleting, kSettling, kCopying, kFlushing, kDone };

  std::atomic<uint32_t> phase{kIdle};
  // Counted before the copy starts.
  std::atomic<uint32_t> filesTotal{0};
  std::atomic<uint64_t> bytesTotal{0};
  std::atomic<uint32_t> filesDone{0};
  std::atomic<uint64_t> bytesDone{0};
  std::atomic<uint32_t> copyStartTick{0};
  // The source went away under the copy (the stick was pulled): every level of
  // the walk stops.
  std::atomic<bool> sourceGone{false};
  std::atomic<uint32_t> failedFiles{0};
  // True once the worker is done and every file is on the card, checked.
  std::atomic<bool> succeeded{false};

  // Keeps the first failed file's source path.
  void NoteFailure(std::u16string_view sourcePath);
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
};

// Counts what lies below folder (the folder itself not included). A file
// source, or one that is missing, counts nothing.
TreeCount CountTree(std::u16string_view folder, uint32_t clusterBytes);

// Deletes everything below folder; the folder itself stays. Each entry gets up
// to 11 attempts; files have their attributes cleared first, so read-only,
// hidden and system files go too. False when an entry could not be deleted
// (that level stops; the levels above go on).
bool DeleteTree(std::u16string_view folder);

// Copies the tree below source into destination (which must exist), creating
// folders as needed. Each file gets up to 11 attempts; an attempt succeeds
// only when the copy on the destination has the source's size and CRC-32.
// After the 11th failure the rest of that folder is left out and the levels
// above go on. Two names in one folder that differ only in letter case would
// land on one file of the card: the second one fails. When the source itself
// has gone, the whole walk stops at once. False when any file failed; with
// progress, counts and failures go there too.
bool CopyTree(std::u16string_view source, std::u16string_view destination, MapUpdateProgress* progress = nullptr);

// Attempts per entry, and the pause between copy attempts.
inline constexpr int kTreeAttempts = 11;
