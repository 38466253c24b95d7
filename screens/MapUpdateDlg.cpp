#include "MapUpdateDlg.h"

#include <chrono>
#include <thread>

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
constexpr auto kButtonPause = std::chrono::milliseconds(100);
// A failed file's path longer than this is shown by its tail.
constexpr size_t kShownPathMax = 60;

std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

std::u16string ShownPath(std::u16string path) {
  if (path.size() > kShownPathMax) path = u"\u2026" + path.substr(path.size() - (kShownPathMax - 1));
  return path;
}

bool LiesOnCard(std::u16string_view source) {
  auto normal = platform::NormalizeDevicePath(source);
  if (!normal) return false;
  const std::u16string_view card = kCardRoot;
  return normal->size() >= card.size() && platform::EqualNoCase(std::u16string_view(*normal).substr(0, card.size()), card) &&
         (normal->size() == card.size() || (*normal)[card.size()] == u'\\');
}

// Steps 6 to 10 of the update, on the worker thread.
void UpdateWork(std::u16string source, MapUpdateProgress* p) {
  p->phase = MapUpdateProgress::kDeleting;
  if (!DeleteTree(kCardRoot)) app::DebugTrace("the SD card could not be emptied completely");
  p->phase = MapUpdateProgress::kSettling;
  std::this_thread::sleep_for(std::chrono::milliseconds(g_settleMs.load()));
  if (!platform::CreateDirectory(kCardMapFolder) && platform::GetLastError() != platform::kErrorAlreadyExists)
    app::DebugTrace("can not create %s (error %u)", U8(kCardMapFolder).c_str(), platform::GetLastError());
  p->copyStartTick = platform::GetTickCount();
  p->phase = MapUpdateProgress::kCopying;
  bool ok = CopyTree(source, kCardMapFolder, p);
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
  app::DebugTrace("finish update");
  p->succeeded = ok && p->failedFiles.load() == 0 && !p->sourceGone.load();
  p->phase = MapUpdateProgress::kDone;
}

struct RunningFlag {
  RunningFlag() { g_MapUpdateRunning = 1; }
  ~RunningFlag() { g_MapUpdateRunning = 0; }
};

}  // namespace

void SetMapUpdateSettleMs(uint32_t ms) { g_settleMs = ms; }

CMapUpdateDlg::CMapUpdateDlg() { SetClassName(KELO_CLASS_NAME(CMapUpdateDlg)); }

void CMapUpdateDlg::OnInitDialog() {
  GetMapDir();
  ShowSourcePath();
}

void CMapUpdateDlg::GetMapDir() {
  platform::File f = platform::File::Open(kMapDirFile, platform::kRead, platform::Disposition::kOpenExisting);
  if (!f.IsOpen()) {
    app::DebugTrace("Can not open Map DIR files");
    g_strMapDir.Set(u"\\USB");
    return;
  }
  char buffer[kMaxMapDirBytes];
  uint32_t got = 0;
  f.Read(buffer, sizeof buffer, &got);
  f.Close();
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

void CMapUpdateDlg::ShowBox(std::u16string_view key, std::u16string text, bool bStay) {
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  auto* box = static_cast<CMapMsgBoxDlg*>(CreateScreen(ctrl, u"CMapMsgBoxDlg"));
  if (!box) return;
  box->ShowText(key, std::move(text), bStay);
  ctrl->DeleteLayer(box);
}

bool CMapUpdateDlg::CheckSourceAndCard(const std::u16string& source, TreeCount* sourceCount) {
  auto refuse = [this](MapUpdateRefusal why, std::u16string_view key, std::u16string text) {
    m_lastRefusal = why;
    app::DebugTrace("map update refused: %s", U8(text).c_str());
    ShowBox(key, std::move(text), false);
    return false;
  };
  if (LiesOnCard(source) || !platform::PathExists(source))
    return refuse(MapUpdateRefusal::kNoSource, u"MapNoSource", LauncherText(u"MapNoSource"));
  platform::VolumeSpace card;
  if (!platform::IsDirectory(kCardRoot) || !platform::GetVolumeSpace(kCardRoot, &card))
    return refuse(MapUpdateRefusal::kNoCard, u"MapNoCard", LauncherText(u"MapNoCard"));
  *sourceCount = CountTree(source, card.clusterBytes);
  if (sourceCount->files == 0)
    return refuse(MapUpdateRefusal::kEmptySource, u"MapEmpty", LauncherText(u"MapEmpty"));
  // What the card will have once it is emptied, against what the copy takes:
  // the files and folders in whole clusters, and the folder Navi.
  const TreeCount onCard = CountTree(kCardRoot, card.clusterBytes);
  const uint64_t available = card.freeBytes + onCard.clusterBytes;
  const uint64_t needed = sourceCount->clusterBytes + card.clusterBytes;
  if (needed > available) {
    return refuse(MapUpdateRefusal::kNoSpace, u"MapNoSpace",
                  LauncherText(u"MapNoSpace", {{u"need", FormatMegabytes(needed)}, {u"free", FormatMegabytes(available)}}));
  }
  return true;
}

void CMapUpdateDlg::RunUpdate() {
  const RunningFlag running;
  m_lastRefusal = MapUpdateRefusal::kNone;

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
    ShowBox(u"msginfo4", LauncherText(u"msginfo4"), false);
    return;
  }
  if (g_UsbWriteFailed.load() == 1) {
    m_lastRefusal = MapUpdateRefusal::kUsbNotWritable;
    ShowBox(u"msginfo5", LauncherText(u"msginfo5"), false);
    return;
  }

  GetMapDir();
  ShowSourcePath();
  const std::u16string source = g_strMapDir.Get();
  app::DebugTrace("map source: %s", U8(source).c_str());
  TreeCount count;
  if (!CheckSourceAndCard(source, &count)) return;

  ShowBox(u"msginfo3", LauncherText(u"msginfo3"), false);

  MapUpdateProgress progress;
  progress.filesTotal = count.files;
  progress.bytesTotal = count.bytes;
  std::thread worker(UpdateWork, source, &progress);
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  auto* dlg = static_cast<CMapProgressDlg*>(CreateScreen(ctrl, u"CMapProgressDlg"));
  if (dlg) {
    dlg->SetProgress(&progress);
    dlg->DoModal();
  }
  // Without its screen the update still runs to its end, as it must.
  worker.join();
  if (dlg) ctrl->DeleteLayer(dlg);

  if (progress.succeeded.load()) {
    ShowBox(u"MapDone", LauncherText(u"MapDone"), true);
  } else {
    app::DebugTrace("map update failed at %s", U8(progress.FirstFailure()).c_str());
    ShowBox(u"MapFailed", LauncherText(u"MapFailed") + u"\n" + ShownPath(progress.FirstFailure()), true);
  }
}
