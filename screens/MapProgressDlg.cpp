/*
 * Shows the map update's progress from a shared MapUpdateProgress of atomic counters, which a poll
 * timer reads. On each tick it reads the phase, counters and copy start tick. It then redraws the
 * phase caption, the bar picture, the files-and-megabytes line and the time left, but only where
 * their text or step changed. The dialog ends itself once the phase reaches kDone, or when no
 * progress is attached. BarStep, FormatMegabytes and FormatTimeLeft depend only on their
 * arguments.
 */
#include "MapProgressDlg.h"

#include <cstdio>

#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "MapMsgBoxDlg.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CMapProgressDlg, CKeloDlg)
KELO_DYNCREATE_END(CMapProgressDlg)

namespace {

// Below this much done, an estimate swings too much to show.
constexpr uint32_t kMinEstimateMs = 1000;
// An estimate also waits until at least a hundredth of the bytes are done, for example 5 MB of 500
// MB.
constexpr uint64_t kMinEstimateDivisor = 100;  // 1 %

std::u16string Number(uint64_t n) { return platform::Utf8ToUtf16(std::to_string(n)); }

}  // namespace

int32_t CMapProgressDlg::BarStep(const MapUpdateProgress& p) {
  const uint32_t phase = p.phase.load();
  if (phase < MapUpdateProgress::kCopying) return 0;
  // The bar is the work done: copying, then reading back, a byte of which
  // takes a fraction of the time a copied one does. It is full only when
  // both are complete, so a failure leaves it where the work stopped.
  constexpr uint64_t kCopyWeight = 4, kCheckWeight = 1;
  uint64_t total = p.bytesTotal.load(), copied = p.bytesDone.load(), checked = p.bytesChecked.load();
  if (total == 0) {
    // Only empty files: counted by files instead.
    total = p.filesTotal.load();
    copied = p.filesDone.load();
    checked = p.filesChecked.load();
  }
  // When there is nothing to count at all, the bar is full only if the update succeeded.
  if (total == 0) return p.succeeded.load() ? kBarSteps : 0;
  // Counts are clamped to the total, so a counter that runs past it cannot overfill the bar.
  // Example: total 100, copied 100 and checked 50 give 450 of 500, which is 90% of kBarSteps.
  const uint64_t done = std::min(copied, total) * kCopyWeight + std::min(checked, total) * kCheckWeight;
  return static_cast<int32_t>(done * kBarSteps / (total * (kCopyWeight + kCheckWeight)));
}

std::u16string FormatMegabytes(uint64_t bytes) {
  char buf[32];
  // Rounds to the nearest tenth of a mebibyte by adding half of 2^20 before the shift. Example:
  // 1,572,864 bytes give 15 tenths, shown as "1.5".
  const uint64_t tenths = (bytes * 10 + (1u << 19)) >> 20;
  std::snprintf(buf, sizeof buf, "%llu.%llu", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10));
  return platform::Utf8ToUtf16(buf);
}

std::u16string FormatTimeLeft(uint64_t bytesDone, uint64_t bytesTotal, uint32_t elapsedMs) {
  if (bytesTotal == 0 || bytesDone == 0 || elapsedMs < kMinEstimateMs || bytesDone < bytesTotal / kMinEstimateDivisor)
    return {};
  const uint64_t left = bytesDone >= bytesTotal ? 0 : bytesTotal - bytesDone;
  // Rounded up: "0:00 left" only when nothing is left.
  const uint64_t seconds = (left * elapsedMs + bytesDone * 1000 - 1) / (bytesDone * 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return platform::Utf8ToUtf16(buf);
}

CMapProgressDlg::CMapProgressDlg() { SetClassName(KELO_CLASS_NAME(CMapProgressDlg)); }

void CMapProgressDlg::OnInitDialog() {
  m_pBar = FindBgItem(this, u"Progress", u"bar");
  ShowProgress();
  SetTimer(kTimerPoll, kPollMs);
}

void CMapProgressDlg::OnTimer(uint32_t nID) {
  if (nID != kTimerPoll) return;
  ShowProgress();
  // The dialog also ends when no progress is attached, since nothing would ever move it on.
  if (!m_pProgress || m_pProgress->phase.load() == MapUpdateProgress::kDone) {
    KillTimer(kTimerPoll);
    EndDialog(0);
  }
}

void CMapProgressDlg::ShowProgress() {
  if (!m_pProgress) return;
  const MapUpdateProgress& p = *m_pProgress;
  const uint32_t phase = p.phase.load();
  const uint32_t filesTotal = p.filesTotal.load();
  const uint32_t filesDone = p.filesDone.load();
  const uint64_t bytesTotal = p.bytesTotal.load();
  const uint64_t bytesDone = p.bytesDone.load();

  if (phase != m_nShownPhase) {
    m_nShownPhase = phase;
    if (CKeloLayer* text = GetChildByName(u"ProgressText")) {
      // Phases below kCopying show the deleting caption, and every phase from kFlushing on shows
      // the finishing one.
      const char16_t* id = phase == MapUpdateProgress::kCopying    ? u"Copying"
                           : phase == MapUpdateProgress::kChecking ? u"MapChecking"
                           : phase >= MapUpdateProgress::kFlushing ? u"MapFinishing"
                                                                   : u"MapDeleting";
      text->SetTextId(std::u16string_view(id));
      text->InvalidateRect(nullptr);
    }
  }

  const int32_t step = BarStep(p);
  if (step != m_nShownStep) {
    m_nShownStep = step;
    if (m_pBar) {
      char id[32];
      // Each step has its own bar picture, named by its step number.
      std::snprintf(id, sizeof id, "progress/%d.565a.conf", static_cast<int>(step));
      m_pBar->SetBitmapID(platform::Utf8ToUtf16(id));
      if (CKeloLayer* bar = GetChildByName(u"Progress")) bar->InvalidateRect(nullptr);
    }
  }

  std::u16string files, time;
  // The files-and-megabytes line appears from copying on. Before that, the empty string clears the
  // field.
  if (phase >= MapUpdateProgress::kCopying) {
    files = LauncherText(u"MapFilesBytes", {{u"files", Number(std::min(filesDone, filesTotal))},
                                            {u"total", Number(filesTotal)},
                                            {u"mb", FormatMegabytes(std::min(bytesDone, bytesTotal))},
                                            {u"totalmb", FormatMegabytes(bytesTotal)}});
  }
  if (phase == MapUpdateProgress::kCopying) {
    const uint32_t elapsed = platform::GetTickCount() - p.copyStartTick.load();
    const std::u16string left = FormatTimeLeft(bytesDone, bytesTotal, elapsed);
    // An estimate that is still too early comes back empty and leaves the time field blank;
    // outside copying the field is cleared.
    if (!left.empty()) time = LauncherText(u"MapTimeLeft", {{u"time", left}});
  }
  // Layers are only touched on a change, because this runs on every poll tick.
  if (files != m_strFiles) {
    m_strFiles = files;
    if (CKeloLayer* l = GetChildByName(u"ProgressFiles")) {
      l->SetText(files);
      l->InvalidateRect(nullptr);
    }
  }
  if (time != m_strTime) {
    m_strTime = time;
    if (CKeloLayer* l = GetChildByName(u"ProgressTime")) {
      l->SetText(time);
      l->InvalidateRect(nullptr);
    }
  }
}
