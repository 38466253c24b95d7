/*
 * Reads a whole file into memory, either from a loose file on disk or from an item inside a pack
 * file, and answers whether such a file exists. Loose files take precedence. A path that names
 * nothing on disk is split into a pack path and an item path, and the resulting route is
 * remembered with the current change generation, so repeated lookups go straight to the pack.
 */
#include "KeloFile.h"

#include <algorithm>
#include <new>

#include "KeloInit.h"
#include "inner/TqGVar.h"
#include "inner/TqLog.h"
#include "inner/TqPackedFile.h"
#include "platform/os/error.h"
#include "platform/os/files.h"

namespace {

std::unique_ptr<uint8_t[]> ReadOrdinaryFile(std::u16string_view path, uint32_t* pSize, uint64_t limit) {
  platform::File f = platform::File::Open(path, platform::kRead, platform::Disposition::kOpenExisting);
  if (!f.IsOpen()) {
    TqWriteLog(TQ_LOG_ERROR, u"CreateFile : %s failed, GetLastError is %d", path,
               platform::GetLastError());
    return nullptr;
  }
  int64_t size = f.Size();
  // Rejects sizes that do not fit the 32-bit size the caller receives.
  if (size < 0 || size > UINT32_MAX) {
    TqWriteLog(TQ_LOG_ERROR, u"GetFileSize %s failed , GetLastError is %d", path, platform::GetLastError());
    return nullptr;
  }
  if (static_cast<uint64_t>(size) > limit) {
    TqWriteLog(TQ_LOG_ERROR, u"KeloReadFile, %s is %u bytes, more than the %u a file may have", path,
               static_cast<uint32_t>(size), static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)));
    return nullptr;
  }
  uint32_t n = static_cast<uint32_t>(size);
  // Allocates at least one byte so that an empty file still yields a non-null buffer. With
  // nothrow, an allocation failure is reported as a read failure.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[n ? n : 1]);
  uint32_t got = 0;
  if (!data || (n > 0 && (!f.Read(data.get(), n, &got) || got != n))) {
    TqWriteLog(TQ_LOG_ERROR, u"ReadFile %s failed", path);
    return nullptr;
  }
  *pSize = n;
  return data;
}

// Splits the path and finds its pack; null when the path names no readable
// pack file (logged when log is set).
CTqPackedFile* FindPack(std::u16string_view path, std::u16string& itemPath, bool log) {
  std::u16string packPath;
  if (!TqSplitPackItemPath(path, packPath, itemPath)) {
    if (log) TqWriteLog(TQ_LOG_ERROR, u"%s is not a valid packed file path", path);
    return nullptr;
  }
  if (!platform::IsFile(packPath)) {
    if (log) TqWriteLog(TQ_LOG_ERROR, u"%s is not a valid packed file", packPath);
    return nullptr;
  }
  return &TqGVar().GetCTqPackedFileMgr().Get(packPath);
}

}  // namespace

std::unique_ptr<uint8_t[]> KeloReadFile(std::u16string_view path, uint32_t* pSize,
                                        const char16_t* password) {
  uint32_t dummy;
  // The dummy lets callers pass null; zeroing first makes every failure report size 0.
  if (!pSize) pSize = &dummy;
  *pSize = 0;
  // The loose file, the pack and its check see the file system as it was at
  // the start of this turn of the message loop: one look at the change
  // notices per turn, however many files it reads.
  platform::FileTurnBatch batch;
  const uint64_t generation = platform::FileChangeGeneration();
  CTqPackedFileMgr& packs = TqGVar().GetCTqPackedFileMgr();
  const uint64_t limit = KeloGetFileLimit();
  // A remembered route skips the disk check and the path splitting.
  if (const CTqPackedFileMgr::Route* route = packs.FindRoute(path, generation))
    return route->pack->ReadItem(route->itemPath, pSize, password, limit);
  // Anything that exists on disk under the path wins over a pack item.
  switch (platform::GetPathKind(path)) {
    case platform::PathKind::kFolder:
      TqWriteLog(TQ_LOG_ERROR, u"KeloReadFile failed, %s is a directory", path);
      return nullptr;
    case platform::PathKind::kFile:
      return ReadOrdinaryFile(path, pSize, limit);
    case platform::PathKind::kNone:
      break;
  }
  std::u16string itemPath;
  // Errors are logged here, whereas KeloIsFileExist passes false because absence is an ordinary
  // answer there.
  CTqPackedFile* pack = FindPack(path, itemPath, true);
  if (!pack) return nullptr;
  packs.RememberRoute(path, pack, itemPath, generation);
  return pack->ReadItem(itemPath, pSize, password, limit);
}

bool KeloIsFileExist(std::u16string_view path, const char16_t* password) {
  platform::FileTurnBatch batch;
  const uint64_t generation = platform::FileChangeGeneration();
  CTqPackedFileMgr& packs = TqGVar().GetCTqPackedFileMgr();
  if (const CTqPackedFileMgr::Route* route = packs.FindRoute(path, generation))
    return route->pack->HasItem(route->itemPath, password);
  switch (platform::GetPathKind(path)) {
    // A folder counts as no file.
    case platform::PathKind::kFolder: return false;
    case platform::PathKind::kFile: return true;
    case platform::PathKind::kNone: break;
  }
  std::u16string itemPath;
  CTqPackedFile* pack = FindPack(path, itemPath, false);
  if (!pack) return false;
  packs.RememberRoute(path, pack, itemPath, generation);
  return pack->HasItem(itemPath, password);
}
