#pragma once
// The map update: replaces what is on the SD card with a map folder of the
// USB stick. "ChangeDir" picks the folder (CSelectDirDlg), which is kept in
// \GPSdata\MapDir.qmv; "MapUpdate" checks that the stick can be written and
// that the navigation program is not running, then checks the source and the
// card, empties the card and copies the folder into \StorageCard\Navi.
//
// The checks before anything is deleted: the source must exist and must not
// be the card, lie on it or hold it (compared as the paths really lead, links
// and ".." followed); it must hold files and nothing the copy cannot take
// (links, named pipes, names that leave their folder); the card must hold
// nothing that cannot be deleted, and the maps must fit.
//
// The emptying and the copy run on a worker thread while CMapProgressDlg shows
// how far they are; after the copy the card is flushed and every file read
// back from it and compared with what was read from the stick. The screen
// ends with a message box saying whether every file reached the card intact.
//
// From before the card is emptied until the last file is checked, the file
// \GPSdata\MapUpdating.qmv says that the card's maps are incomplete: a power
// cut or a pulled stick leaves it behind, and the next start offers the update
// again (OfferUnfinishedMapUpdate).
//
// While an update runs, the launcher's host window holds back the messages
// that would open or close screens over it (g_MapUpdateRunning) and handles
// them when WM_MAPUPDATE_ENDED arrives.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "KeloDlg.h"
#include "MapTree.h"
#include "core/settings_store.h"
#include "platform/window/window.h"

class CKeloLayerCtrl;

// The source folder (or file) on the stick; "\USB" until one is chosen.
extern app::SharedText g_strMapDir;
// 1 when the last test write to the stick failed.
extern std::atomic<uint32_t> g_UsbWriteFailed;
// 1 from the press of "MapUpdate" until its result is shown.
extern std::atomic<uint32_t> g_MapUpdateRunning;

// Posted to the host window when an update's result box has closed.
constexpr uint32_t WM_MAPUPDATE_ENDED = platform::WM_USER + 3030;
// Posted by the host window to itself at start-up when an update was left
// unfinished: OfferUnfinishedMapUpdate, then the map update if chosen.
constexpr uint32_t WM_MAPUPDATE_UNFINISHED = platform::WM_USER + 3031;

inline constexpr std::u16string_view kUsbCheckFile = u"\\USB\\CheckUSBFile.qmv";
inline constexpr std::u16string_view kCardRoot = u"\\StorageCard";
inline constexpr std::u16string_view kCardMapFolder = u"\\StorageCard\\Navi";
inline constexpr std::u16string_view kUsbRoot = u"\\USB";
// Present while the card's maps are incomplete; holds the source path.
inline constexpr std::u16string_view kMapUpdateMarker = u"\\GPSdata\\MapUpdating.qmv";

// Why an update did not start, in the order the checks run.
enum class MapUpdateRefusal {
  kNone,
  kNaviRunning,     // "msginfo4"
  kUsbNotWritable,  // "msginfo5"
  kNoSource,        // the source is missing
  kSourceOnCard,    // the source is the card, lies on it or holds it
  kNoCard,          // the card is missing
  kUncopyable,      // the source holds something the copy cannot take
  kEmptySource,     // no file below the source (a file as the source, an empty folder)
  kUndeletable,     // the card holds something that cannot be deleted
  kNoSpace,         // the source does not fit the emptied card
};

class CMapUpdateDlg : public CKeloDlg {
 public:
  CMapUpdateDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  // Reads the source path file into g_strMapDir: "\USB" when it cannot be
  // read or is empty (no folder chosen).
  virtual void GetMapDir();

  // What the last "MapUpdate" refused, or kNone when it ran.
  MapUpdateRefusal GetLastRefusal() const { return m_lastRefusal; }

 private:
  void ShowSourcePath();
  void RunUpdate();
  // The checks that come before anything on the card is deleted; shows the
  // refusal's message box. *copyFrom gets the source as it really lies.
  bool CheckSourceAndCard(const std::u16string& source, TreeCount* sourceCount, std::u16string* copyFrom);

  MapUpdateRefusal m_lastRefusal = MapUpdateRefusal::kNone;
};

// The pause between emptying the card and copying (5 s on the device). Tests
// shorten it.
void SetMapUpdateSettleMs(uint32_t ms);
// Runs between the card's flush and the check of the copied files; tests use
// it to change what the card holds. Empty: nothing.
void SetMapUpdateBeforeCheckHook(std::function<void()> hook);

// True when an update was left unfinished (the marker file is there).
bool MapUpdateWasInterrupted();
// At start-up: when an update was left unfinished, tells the person that the
// card's maps are incomplete and asks whether to update them again. True when
// they chose to; the caller then opens the map update.
bool OfferUnfinishedMapUpdate(CKeloLayerCtrl* ctrl);
