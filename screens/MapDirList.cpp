/*
 * Filters the USB stick's listing to ".qmv" files. When one is tapped, it browses into that file
 * and writes the current path to kMapDirFile through SaveName. If the write fails, the not-saved
 * box is shown.
 */
#include "MapDirList.h"

#include <chrono>
#include <thread>

#include "MapMsgBoxDlg.h"
#include "core/trace.h"
#include "platform/os/atomic_file.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CMapDirList, CBrowseMapDirList)
KELO_DYNCREATE_END(CMapDirList)

CMapDirList::CMapDirList() {
  SetClassName(KELO_CLASS_NAME(CMapDirList));
  SetFlingFrames(20, 8);
}

bool CMapDirList::IsWantedFile(std::u16string_view name) { return HasExtension(name, u"qmv"); }

void CMapDirList::OnClickFile(int32_t index) {
  const BrowseEntry* entry = FileAt(index);
  if (!entry) {
    app::DebugTrace("error");
    return;
  }
  const std::u16string path = entry->name;
  // InitList moves the current path onto the tapped entry, so SaveName stores the file's path
  // rather than that of the folder it was in.
  InitList(path);
  if (!SaveName()) ShowNotSaved(GetLayerCtrl());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void CMapDirList::UpdateTitle() { ShowPathInField(); }

int32_t CMapDirList::SaveName() {
  const std::string text = platform::WideToAnsi(m_strCurPath);
  // The length is checked on the 8-bit text, because the reader takes at most kMaxMapDirBytes
  // bytes. Returning 0 here leaves the stored source as it was.
  if (text.size() > kMaxMapDirBytes) {
    app::DebugTrace("map folder path of %zu bytes is longer than %zu; not stored", text.size(), kMaxMapDirBytes);
    return 0;
  }
  // Replaced whole: a cut leaves the old choice or the new one, never an
  // empty file (which would read as the stick's root).
  if (!platform::WriteFileAtomic(kMapDirFile, text)) {
    app::DebugTrace("can not write the map folder file (error %u)", platform::GetLastError());
    return 0;
  }
  return 1;
}

void ShowNotSaved(CKeloLayerCtrl* ctrl) {
  ShowMapBox(ctrl, u"MapDirNotSaved", LauncherText(u"MapDirNotSaved"), true);
}
