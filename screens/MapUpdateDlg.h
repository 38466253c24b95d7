#pragma once
// The map update: replaces what is on the SD card with a map folder of the
// USB stick. "ChangeDir" picks the folder (CSelectDirDlg), which is kept in
// \GPSdata\MapDir.qmv; "MapUpdate" checks that the stick can be written and
// that the navigation program is not running, then checks the source and the
// card's space, empties the card and copies the folder into \StorageCard\Navi.
//
// The emptying and the copy run on a worker thread while CMapProgressDlg shows
// how far they are; the screen ends with a message box saying whether every
// file reached the card intact. While an update runs, the launcher's host
// window refuses the messages that would open or close screens over it
// (g_MapUpdateRunning).
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "KeloDlg.h"
#include "MapTree.h"
#include "core/settings_store.h"

// The source folder (or file) on the stick; "\USB" until one is chosen.
extern app::SharedText g_strMapDir;
// 1 when the last test write to the stick failed.
extern std::atomic<uint32_t> g_UsbWriteFailed;
// 1 from the press of "MapUpdate" until its result is shown.
extern std::atomic<uint32_t> g_MapUpdateRunning;

inline constexpr std::u16string_view kUsbCheckFile = u"\\USB\\CheckUSBFile.qmv";
inline constexpr std::u16string_view kCardRoot = u"\\StorageCard";
inline constexpr std::u16string_view kCardMapFolder = u"\\StorageCard\\Navi";

// Why an update did not start, in the order the checks run.
enum class MapUpdateRefusal {
  kNone,
  kNaviRunning,   // "msginfo4"
  kUsbNotWritable,  // "msginfo5"
  kNoSource,      // the source is missing, or lies on the card it would be deleted from
  kNoCard,        // the card is missing
  kEmptySource,   // no file below the source (a file as the source, an empty folder)
  kNoSpace,       // the source does not fit the emptied card
};

class CMapUpdateDlg : public CKeloDlg {
 public:
  CMapUpdateDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  // Reads the source path file into g_strMapDir ("\USB" when it cannot be read).
  virtual void GetMapDir();

  // What the last "MapUpdate" refused, or kNone when it ran.
  MapUpdateRefusal GetLastRefusal() const { return m_lastRefusal; }

 private:
  void ShowSourcePath();
  void RunUpdate();
  // The checks that come before anything on the card is deleted; shows the
  // refusal's message box.
  bool CheckSourceAndCard(const std::u16string& source, TreeCount* sourceCount);
  void ShowBox(std::u16string_view key, std::u16string text, bool bStay);

  MapUpdateRefusal m_lastRefusal = MapUpdateRefusal::kNone;
};

// The pause between emptying the card and copying (5 s on the device). Tests
// shorten it.
void SetMapUpdateSettleMs(uint32_t ms);
