#pragma once
// The map update's progress: what the update is doing, a bar of ten steps,
// files and megabytes done of the totals counted before the copy, and an
// estimate of the time left. It reads the worker's progress on a timer (the
// worker never touches a layer) and ends itself when the worker is done.
#include <cstdint>
#include <string>

#include "KeloDlg.h"
#include "MapTree.h"

class CKeloBgItem;

class CMapProgressDlg : public CKeloDlg {
 public:
  static constexpr uint32_t kTimerPoll = 1;
  static constexpr uint32_t kPollMs = 100;
  static constexpr int32_t kBarSteps = 10;

  CMapProgressDlg();

  // Must be set before DoModal; the progress outlives the dialog.
  void SetProgress(const MapUpdateProgress* pProgress) { m_pProgress = pProgress; }

  void OnInitDialog() override;
  void OnTimer(uint32_t nID) override;

  // The bar's step (0..10) for what the update has done: full only when every
  // file is copied and checked.
  static int32_t BarStep(const MapUpdateProgress& p);

  // The bar's step (0..10) and the detail lines shown now.
  int32_t GetShownStep() const { return m_nShownStep; }
  const std::u16string& GetFilesText() const { return m_strFiles; }
  const std::u16string& GetTimeText() const { return m_strTime; }

 private:
  void ShowProgress();

  const MapUpdateProgress* m_pProgress = nullptr;
  CKeloBgItem* m_pBar = nullptr;
  uint32_t m_nShownPhase = UINT32_MAX;
  int32_t m_nShownStep = -1;
  std::u16string m_strFiles;
  std::u16string m_strTime;
};

// "12.3": megabytes with one decimal.
std::u16string FormatMegabytes(uint64_t bytes);
// Time left from what the copy did in elapsedMs: "m:ss", or empty while too
// little is done to say.
std::u16string FormatTimeLeft(uint64_t bytesDone, uint64_t bytesTotal, uint32_t elapsedMs);
