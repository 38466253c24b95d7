#pragma once
// The launcher's persistent settings: the 20-byte record AllData and the
// navigation-path file, each with a shipped and a factory copy in internal
// flash and a working copy on the data partition. Only working copies are
// written.
//
// Record layout (index: content):
//   0      flags: bit 0 AutoRunNavi, bit 1 AutoRunCal, bit 2 SetNaviPath,
//          bit 3 KeyTone; bits 4-7 kept as read
//   1-9    kept as read
//   10     volume 0..10          11  brightness 0..10
//   12     language 0..20        13  time-zone index 0..33
//   14-19  kept as read
//
// Threads: the setters run on the UI thread, except SetLanguage (language
// event thread) and SetAutoRunCal (host window start-up). Every byte and
// working value is an atomic of its stored width, so no store tears; each
// setter rewrites the whole record, and saves are serialised so that the file
// ends holding the newest record.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace app {

constexpr size_t kAllDataSize = 20;
enum AllDataIndex : size_t {
  kFlagsIndex = 0,
  kVolumeIndex = 10,
  kBrightnessIndex = 11,
  kLanguageIndex = 12,
  kTimeZoneIndex = 13,
};
enum AllDataFlag : uint8_t {
  kFlagAutoRunNavi = 0x01,
  kFlagAutoRunCal = 0x02,
  kFlagSetNaviPath = 0x04,
  kFlagKeyTone = 0x08,
};
constexpr uint8_t kMaxLevel = 10;  // volume and brightness

// Device paths of the files.
inline constexpr std::u16string_view kWorkingConfigPath = u"\\GPSdata\\config.qmv";
inline constexpr std::u16string_view kShippedConfigPath = u"\\NFlash\\APP\\config.qmv";
inline constexpr std::u16string_view kFactoryConfigPath = u"\\NFlash\\APP\\ORGconfig.qmv";
inline constexpr std::u16string_view kWorkingNaviPath = u"\\GPSdata\\NaviPath.txt";
inline constexpr std::u16string_view kShippedNaviPath = u"\\NFlash\\APP\\NaviPath.txt";
inline constexpr std::u16string_view kFactoryNaviPath = u"\\NFlash\\APP\\ORGNaviPath.txt";
// Longest navigation path the file format holds, in bytes.
constexpr size_t kMaxNaviPathBytes = 99;

// A text shared between threads; readers get a copy.
class SharedText {
 public:
  std::u16string Get() const {
    std::lock_guard lock(m_mutex);
    return m_text;
  }
  void Set(std::u16string text) {
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
  }

 private:
  mutable std::mutex m_mutex;
  std::u16string m_text;
};

// The record, index 0 first; zero at program start.
extern std::atomic<uint8_t> AllData[kAllDataSize];

// Working values, filled by LoadConfig. The setters change only AllData, so a
// screen that saves a value keeps its working value in step itself.
extern std::atomic<uint32_t> AutoRunNavi;
extern std::atomic<uint32_t> AutoRunCal;
extern std::atomic<uint32_t> SetNaviPath;
extern std::atomic<uint32_t> KeyTone;
extern std::atomic<uint8_t> Volume_Set;
extern std::atomic<uint8_t> Bright_set;
extern std::atomic<uint8_t> Lang_Set;
extern std::atomic<uint8_t> Zone_Set;
extern std::atomic<uint32_t> bAutoNavi;  // copy of AutoRunNavi for the navigation-path screen

// Filled by GetNaviPath.
extern SharedText g_NaviPath;
// Length of the program's file name before its ".exe"; 0: no program configured.
extern std::atomic<uint32_t> NaviWndNameLen;

// Recreates missing working copies from the shipped copies; a failed copy is
// only traced. Always true.
bool PrepareWorkingCopies();
// Loads AllData from the working, else the shipped, else the factory file;
// defaults when none opens (not saved). Then fills the working values.
// Returns false when defaults were used.
bool LoadConfig();
// Read up to 20 bytes into AllData from the start of the file; bytes a short
// file does not cover keep their values. False only if the file cannot be opened.
bool ReadGpsDataConfigFile();
bool ReadConfigFile();
bool ReadOrgConfigFile();
// Writes AllData over the start of the existing working copy (never creates
// it; bytes after the record stay). The file is replaced whole, so a cut
// leaves the old record or the new one. False, traced, when it is missing,
// read-only or cannot be written.
bool WriteConfigToGpsData();

uint8_t GetVolume();
uint8_t GetBrightness();
// Set one value in AllData and save the record. They report success even when
// the save fails: the record in memory keeps the value.
bool SetVolume(uint8_t level);
bool SetBrightness(uint8_t level);
bool SetLanguage(uint8_t number);
bool SetTimeZone(uint8_t index);
bool SetAutoRunNavi(uint32_t on);
bool SetAutoRunCal(uint32_t on);

// Reads the working NaviPath.txt into g_NaviPath and NaviWndNameLen. False,
// with both unchanged, when the file cannot be opened.
bool GetNaviPath();
// Position of the last ".exe" (any letter case) in the file name of a path,
// i.e. the length of the program name; 0 when there is none.
uint32_t NaviNameLength(std::u16string_view path);
// Stores an executable's path in the working NaviPath.txt. Stores nothing and
// returns false for a path not ending in ".exe" (any case) or longer than the
// file format's 99 bytes; false, traced, when the file cannot be written (the
// old path then stays, whole).
bool SaveNaviPath(std::u16string_view path);

// Replaces both working copies with the factory copies (a working copy whose
// factory copy cannot be read is deleted, so the next start takes the
// shipped copy), deletes the day and night settings (display_settings.h) and
// resets the device. Returns only where the device's reset returns (a
// recording device).
bool RestoreFactorySettings();

}  // namespace app
