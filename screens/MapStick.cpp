#include "MapStick.h"

#include <memory>

#include "LauncherGlobals.h"
#include "MapDirList.h"
#include "core/LauncherThreads.h"
#include "core/trace.h"
#include "platform/os/device_root.h"
#include "platform/os/files.h"
#include "platform/os/path_watch.h"
#include "platform/os/text.h"

namespace {

constexpr std::u16string_view kStickRoot = u"\\USB";
constexpr std::u16string_view kDefaultMapFolder = u"\\USB\\Navi";
// A stick mounts, or a folder is copied onto it, in a burst of changes: it
// counts once the burst is over.
constexpr uint32_t kSettleMs = 300;

bool OnStick(std::u16string_view normal) {
  return normal.size() >= kStickRoot.size() &&
         platform::EqualNoCase(normal.substr(0, kStickRoot.size()), kStickRoot) &&
         (normal.size() == kStickRoot.size() || normal[kStickRoot.size()] == u'\\');
}

void MapStickThread(const std::shared_ptr<platform::PathWatch>& watch) {
  watch->SetPaths({MapStickFolder()});
  bool present = MapStickPresent();
  for (;;) {
    platform::PathWatch::Wake wake = watch->Wait(platform::kInfinite);
    // A poll (no change notices) says nothing of a burst: look at once.
    if (watch->IsNotified())
      while (wake == platform::PathWatch::Wake::kChanged) wake = watch->Wait(kSettleMs);
    if (wake == platform::PathWatch::Wake::kStopped) return;
    // The folder chosen may have changed too: watch the one named now, then look.
    watch->SetPaths({MapStickFolder()});
    const bool now = MapStickPresent();
    if (now == present) continue;
    present = now;
    app::DebugTrace("the USB stick's map folder %s %s", platform::Utf16ToUtf8(MapStickFolder()).c_str(),
                    now ? "arrived" : "went");
    PostToMainWnd(WM_LAUNCHER_MAPSTICK, now ? 1 : 0);
  }
}

}  // namespace

std::u16string MapStickFolder() {
  platform::File f = platform::File::Open(kMapDirFile, platform::kRead, platform::Disposition::kOpenExisting);
  if (!f.IsOpen()) return std::u16string(kDefaultMapFolder);
  char buffer[kMaxMapDirBytes];
  uint32_t got = 0;
  f.Read(buffer, sizeof buffer, &got);
  auto chosen = platform::NormalizeDevicePath(platform::AnsiToWide(std::string_view(buffer, got)));
  if (!chosen || !OnStick(*chosen)) return std::u16string(kDefaultMapFolder);
  return *chosen;
}

bool MapStickPresent() {
  std::u16string pattern = MapStickFolder();
  if (!platform::IsDirectory(pattern)) return false;
  pattern += u"\\*.*";
  platform::FindFile find;
  platform::FindData data;
  return find.First(pattern, &data);
}

void StartMapStickWatch() {
  auto watch = std::make_shared<platform::PathWatch>();
  if (!watch->IsNotified()) app::DebugTrace("the USB stick is looked at every second (no change notices)");
  StartLauncherThread("MapStickThread", [watch] { MapStickThread(watch); }, [watch] { watch->Stop(); });
}
