#include "MapUpdateDlg.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ChildPath.h"
#include "KeloLayerCtrl.h"
#include "LauncherGlobals.h"
#include "MapDirList.h"
#include "MapMsgBoxDlg.h"
#include "MapProgressDlg.h"
#include "SelectDirDlg.h"
#include "core/trace.h"
#include "platform/os/clock.h"
#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CMapUpdateDlg, CKeloDlg)
KELO_DYNCREATE_END(CMapUpdateDlg)

app::SharedText g_strMapDir;
std::atomic<uint32_t> g_UsbWriteFailed{0};
std::atomic<uint32_t> g_MapUpdateRunning{0};

namespace {

std::atomic<uint32_t> g_settleMs{5000};
std::mutex g_hookMutex;
std::function<void()> g_beforeCheckHook;
constexpr auto kButtonPause = std::chrono::milliseconds(100);

std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

// The marker: written and flushed with its folder before the card is
// emptied, so a power cut after that point cannot lose it.
void WriteMarker(std::u16string_view source) {
  platform::File f = platform::File::Open(kMapUpdateMarker, platform::kWrite, platform::Disposition::kCreateAlways);
  const std::string text = platform::WideToAnsi(source);
  uint32_t written = 0;
  if (!f.IsOpen() || !f.Write(text.data(), static_cast<uint32_t>(text.size()), &written) || !f.Flush() ||
      !platform::FlushFolder(u"\\GPSdata")) {
    // The update goes on: the card is what it replaces, and an unwritable
    // data partition is no reason to keep old maps.
    app::DebugTrace("the unfinished-update marker could not be written (error %u)", platform::GetLastError());
  }
}

void RemoveMarker() {
  if (!platform::DeleteFile(kMapUpdateMarker) || !platform::FlushFolder(u"\\GPSdata"))
    app::DebugTrace("the unfinished-update marker could not be removed (error %u)", platform::GetLastError());
}

// Steps 6 to 10 of the update, on the worker thread, with the check of what
// the card holds after the copy.
void UpdateWork(std::u16string source, MapUpdateProgress* p) {
  p->phase = MapUpdateProgress::kDeleting;
  WriteMarker(source);
  std::u16string stuck;
  if (!DeleteTree(kCardRoot, &stuck)) {
    // Copying onto a card that still holds old files would mix two map sets.
    app::DebugTrace("the SD card could not be emptied at %s", U8(stuck).c_str());
    p->emptyingFailed = true;
    p->NoteFailure(stuck.empty() ? std::u16string(kCardRoot) : stuck);
    p->phase = MapUpdateProgress::kDone;
    return;
  }
  p->phase = MapUpdateProgress::kSettling;
  std::this_thread::sleep_for(std::chrono::milliseconds(g_settleMs.load()));
  if (!platform::CreateDirectory(kCardMapFolder) && platform::GetLastError() != platform::kErrorAlreadyExists)
    app::DebugTrace("can not create %s (error %u)", U8(kCardMapFolder).c_str(), platform::GetLastError());
  p->copyStartTick = platform::GetTickCount();
  p->phase = MapUpdateProgress::kCopying;
  std::vector<CopiedFile> copied;
  bool ok = CopyTree(source, kCardMapFolder, p, &copied);
  // A stick pulled before the walk got going leaves nothing to find, which
  // the walk alone takes for an empty folder: what was counted must be there.
  if (p->filesDone.load() < p->filesTotal.load()) {
    app::DebugTrace("%u of %u files copied", p->filesDone.load(), p->filesTotal.load());
    if (!platform::IsDirectory(source)) p->sourceGone = true;
    p->NoteFailure(source);
    ok = false;
  }
  p->phase = MapUpdateProgress::kFlushing;
  if (!platform::FlushVolume(kCardRoot)) {
    app::DebugTrace("the SD card could not be written to the end (error %u)", platform::GetLastError());
    p->NoteFailure(kCardMapFolder);
    ok = false;
  }
  if (ok) {
    {
      std::lock_guard lock(g_hookMutex);
      if (g_beforeCheckHook) g_beforeCheckHook();
    }
    p->phase = MapUpdateProgress::kChecking;
    p->checked = CheckCopiedFiles(copied, p);
    ok = p->checked.load();
  }
  app::DebugTrace("finish update");
  p->succeeded = ok && p->failedFiles.load() == 0 && !p->sourceGone.load();
  // Only a card whose every file was read back and matched is complete.
  if (p->succeeded.load()) RemoveMarker();
  p->phase = MapUpdateProgress::kDone;
}

struct RunningFlag {
  RunningFlag() { g_MapUpdateRunning = 1; }
  ~RunningFlag() {
    g_MapUpdateRunning = 0;
    // What the host window held back meanwhile is done now.
    PostToMainWnd(WM_MAPUPDATE_ENDED);
  }
};

}  // namespace

void SetMapUpdateSettleMs(uint32_t ms) { g_settleMs = ms; }

void SetMapUpdateBeforeCheckHook(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_beforeCheckHook = std::move(hook);
}

bool MapUpdateWasInterrupted() { return platform::IsFile(kMapUpdateMarker); }

bool OfferUnfinishedMapUpdate(CKeloLayerCtrl* ctrl) {
  if (!MapUpdateWasInterrupted()) return false;
  app::DebugTrace("the last map update did not finish: the maps on the SD card are incomplete");
  auto* box = static_cast<CMapAskDlg*>(CreateScreen(ctrl, u"CMapAskDlg"));
  if (!box) return false;
  const bool update = box->Ask(u"MapIncomplete", LauncherText(u"MapIncomplete")) == CMapAskDlg::kUpdate;
  ctrl->DeleteLayer(box);
  return update;
}

CMapUpdateDlg::CMapUpdateDlg() { SetClassName(KELO_CLASS_NAME(CMapUpdateDlg)); }

void CMapUpdateDlg::OnInitDialog() {
  GetMapDir();
  ShowSourcePath();
}

void CMapUpdateDlg::GetMapDir() {
  platform::File f = platform::File::Open(kMapDirFile, platform::kRead, platform::Disposition::kOpenExisting);
  if (!f.IsOpen()) {
    app::DebugTrace("Can not open Map DIR files");
    g_strMapDir.Set(std::u16string(kUsbRoot));
    return;
  }
  char buffer[kMaxMapDirBytes];
  uint32_t got = 0;
  const bool read = f.Read(buffer, sizeof buffer, &got);
  f.Close();
  // An empty file chose nothing: read as it stands it would name the device's
  // root, and the card with it.
  if (!read || got == 0) {
    app::DebugTrace("the map folder file is %s: no folder chosen", read ? "empty" : "unreadable");
    g_strMapDir.Set(std::u16string(kUsbRoot));
    return;
  }
  g_strMapDir.Set(platform::AnsiToWide(std::string_view(buffer, got)));
}

void CMapUpdateDlg::ShowSourcePath() {
  if (CKeloLayer* path = GetChildByName(u"SourceDirPath")) {
    path->SetText(g_strMapDir.Get());
    path->InvalidateRect(nullptr);
  }
}

void CMapUpdateDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Quit")) {
    EndDialog(0);
    std::this_thread::sleep_for(kButtonPause);
  } else if (pLayer->IsEqualName(u"ChangeDir")) {
    CKeloLayerCtrl* ctrl = GetLayerCtrl();
    if (CKeloDlg* dlg = CreateScreen(ctrl, u"CSelectDirDlg")) {
      dlg->DoModal();
      ctrl->DeleteLayer(dlg);
    }
    GetMapDir();
    ShowSourcePath();
  } else if (pLayer->IsEqualName(u"MapUpdate")) {
    RunUpdate();
  }
}

bool CMapUpdateDlg::CheckSourceAndCard(const std::u16string& source, TreeCount* sourceCount,
                                       std::u16string* copyFrom) {
  auto refuse = [this](MapUpdateRefusal why, std::u16string_view key, std::u16string text,
                       std::u16string path = {}) {
    m_lastRefusal = why;
    app::DebugTrace("map update refused: %s %s", U8(text).c_str(), U8(path).c_str());
    // A box naming a path stays until OK, so the path can be read.
    const bool stays = !path.empty();
    ShowMapBox(GetLayerCtrl(), key, std::move(text), stays, std::move(path));
    return false;
  };
  // Where the source and the card really are, links and ".." followed: the
  // source may not be the card, lie on it, or hold it (the device's root
  // holds everything), whichever way a link points.
  std::u16string realSource, realCard;
  if (!platform::GetRealDevicePath(source, &realSource))
    return refuse(MapUpdateRefusal::kNoSource, u"MapNoSource", LauncherText(u"MapNoSource"));
  platform::VolumeSpace card;
  if (!platform::GetRealDevicePath(kCardRoot, &realCard) || !platform::IsDirectory(kCardRoot) ||
      !platform::GetVolumeSpace(kCardRoot, &card))
    return refuse(MapUpdateRefusal::kNoCard, u"MapNoCard", LauncherText(u"MapNoCard"));
  if (IsSameOrBelow(realSource, realCard) || IsSameOrBelow(realCard, realSource)) {
    app::DebugTrace("the map source %s (%s) and the SD card (%s) overlap", U8(source).c_str(), U8(realSource).c_str(),
                    U8(realCard).c_str());
    return refuse(MapUpdateRefusal::kSourceOnCard, u"MapSourceOnCard", LauncherText(u"MapSourceOnCard"));
  }
  *sourceCount = CountTree(realSource, card.clusterBytes);
  if (!sourceCount->firstUncopyable.empty())
    return refuse(MapUpdateRefusal::kUncopyable, u"MapCannotCopy", LauncherText(u"MapCannotCopy"),
                  sourceCount->firstUncopyable);
  if (sourceCount->files == 0)
    return refuse(MapUpdateRefusal::kEmptySource, u"MapEmpty", LauncherText(u"MapEmpty"));
  // What the card will have once it is emptied, against what the copy takes:
  // the files and folders in whole clusters, and the folder Navi.
  const TreeCount onCard = CountTree(kCardRoot, card.clusterBytes);
  if (!onCard.firstUndeletable.empty())
    return refuse(MapUpdateRefusal::kUndeletable, u"MapCannotDelete", LauncherText(u"MapCannotDelete"),
                  onCard.firstUndeletable);
  const uint64_t available = card.freeBytes + onCard.clusterBytes;
  const uint64_t needed = sourceCount->clusterBytes + card.clusterBytes;
  if (!card.sizeKnown) {
    app::DebugTrace("the SD card tells no size: its space is not checked");
  } else if (needed > available) {
    return refuse(MapUpdateRefusal::kNoSpace, u"MapNoSpace",
                  LauncherText(u"MapNoSpace", {{u"need", FormatMegabytes(needed)}, {u"free", FormatMegabytes(available)}}));
  }
  *copyFrom = realSource;
  return true;
}

void CMapUpdateDlg::RunUpdate() {
  const RunningFlag running;
  m_lastRefusal = MapUpdateRefusal::kNone;
  CKeloLayerCtrl* ctrl = GetLayerCtrl();

  // Can the stick be written? Its answer is used only after the navigation check.
  platform::File check = platform::File::Open(kUsbCheckFile, platform::kWrite, platform::Disposition::kCreateAlways);
  if (!check.IsOpen()) {
    g_UsbWriteFailed = 1;
    app::DebugTrace("the USB check file can not be written (error %u)", platform::GetLastError());
  } else {
    g_UsbWriteFailed = 0;
    check.Close();
    platform::DeleteFile(kUsbCheckFile);
  }
  if (g_NaviRunning.load() == 1) {
    m_lastRefusal = MapUpdateRefusal::kNaviRunning;
    ShowMapBox(ctrl, u"msginfo4", LauncherText(u"msginfo4"), false);
    return;
  }
  if (g_UsbWriteFailed.load() == 1) {
    m_lastRefusal = MapUpdateRefusal::kUsbNotWritable;
    ShowMapBox(ctrl, u"msginfo5", LauncherText(u"msginfo5"), false);
    return;
  }

  GetMapDir();
  ShowSourcePath();
  const std::u16string source = g_strMapDir.Get();
  app::DebugTrace("map source: %s", U8(source).c_str());
  TreeCount count;
  std::u16string copyFrom;
  if (!CheckSourceAndCard(source, &count, &copyFrom)) return;

  ShowMapBox(ctrl, u"msginfo3", LauncherText(u"msginfo3"), false);

  MapUpdateProgress progress;
  progress.filesTotal = count.files;
  progress.bytesTotal = count.bytes;
  std::thread worker(UpdateWork, copyFrom, &progress);
  auto* dlg = static_cast<CMapProgressDlg*>(CreateScreen(ctrl, u"CMapProgressDlg"));
  if (dlg) {
    dlg->SetProgress(&progress);
    dlg->DoModal();
  }
  // Without its screen the update still runs to its end, as it must.
  worker.join();
  if (dlg) ctrl->DeleteLayer(dlg);

  if (progress.succeeded.load()) {
    app::DebugTrace("map update done: %u files copied and checked", progress.filesChecked.load());
    ShowMapBox(ctrl, u"MapDone", LauncherText(u"MapDone"), true);
  } else if (progress.sourceGone.load()) {
    app::DebugTrace("map update failed at %s: the USB stick was removed", U8(progress.FirstFailure()).c_str());
    ShowMapBox(ctrl, u"MapStickRemoved", LauncherText(u"MapStickRemoved"), true);
  } else {
    app::DebugTrace("map update failed at %s", U8(progress.FirstFailure()).c_str());
    ShowMapBox(ctrl, u"MapFailed", LauncherText(u"MapFailed"), true, progress.FirstFailure());
  }
}
