#include "core/settings_store.h"

#include <mutex>
#include <span>
#include <string>

#include "core/controls.h"
#include "core/display_settings.h"
#include "core/trace.h"
#include "platform/os/atomic_file.h"
#include "platform/os/clock.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace app {

std::atomic<uint8_t> AllData[kAllDataSize] = {};
std::atomic<uint32_t> AutoRunNavi{0};
std::atomic<uint32_t> AutoRunCal{0};
std::atomic<uint32_t> SetNaviPath{0};
std::atomic<uint32_t> KeyTone{0};
std::atomic<uint8_t> Volume_Set{0};
std::atomic<uint8_t> Bright_set{0};
std::atomic<uint8_t> Lang_Set{0};
std::atomic<uint8_t> Zone_Set{0};
std::atomic<uint32_t> bAutoNavi{0};
SharedText g_NaviPath;
std::atomic<uint32_t> NaviWndNameLen{0};

namespace {

std::string Narrow(std::u16string_view path) { return platform::Utf16ToUtf8(path); }

// Makes sure a working copy opens; else replaces it by the shipped copy. The
// copy lands whole or not at all: a cut during it leaves the file missing or
// unreadable as before, and the next start copies again.
void PrepareOne(std::u16string_view working, std::u16string_view shipped) {
  platform::File f = platform::File::Open(working, platform::kRead, platform::Disposition::kOpenExisting);
  if (f.IsOpen()) return;
  if (!platform::CopyFileAtomic(shipped, working))
    DebugTrace("copy %s to %s failed, error %u", Narrow(shipped).c_str(), Narrow(working).c_str(),
               platform::GetLastError());
}

// Replaces a working copy by a factory copy; when that cannot be read the
// working copy goes, so that the next start takes the shipped copy.
void RestoreOne(std::u16string_view working, std::u16string_view factory) {
  if (platform::CopyFileAtomic(factory, working)) return;
  DebugTrace("restore %s failed, error %u", Narrow(working).c_str(), platform::GetLastError());
  platform::DeleteFile(working);
}

bool ReadRecord(std::u16string_view path) {
  platform::File f = platform::File::Open(path, platform::kRead, platform::Disposition::kOpenExisting);
  if (!f.IsOpen()) return false;
  uint8_t bytes[kAllDataSize];
  uint32_t got = 0;
  if (!f.Read(bytes, sizeof bytes, &got))
    DebugTrace("read %s failed, error %u", Narrow(path).c_str(), platform::GetLastError());
  // A short file still counts as read: only the bytes it holds change.
  for (uint32_t i = 0; i < got && i < kAllDataSize; ++i) AllData[i].store(bytes[i]);
  return true;
}

bool SetByte(size_t index, uint8_t value) {
  AllData[index].store(value);
  WriteConfigToGpsData();
  return true;
}

bool SetFlag(uint8_t bit, uint32_t on) {
  if (on) AllData[kFlagsIndex].fetch_or(bit);
  else AllData[kFlagsIndex].fetch_and(static_cast<uint8_t>(~bit));
  WriteConfigToGpsData();
  return true;
}

uint8_t LoadLevel(size_t index, const char* what) {
  uint8_t v = AllData[index].load();
  if (v <= kMaxLevel) return v;
  // Only a damaged file holds this; the level must stay inside the tables.
  DebugTrace("%s level %u in the settings is out of range, using %u", what, v, kMaxLevel);
  return kMaxLevel;
}

}  // namespace

bool PrepareWorkingCopies() {
  // Temporaries of saves that a cut interrupted hold nothing anyone needs.
  platform::ClearStaleTemporaries(u"\\GPSdata\\");
  PrepareOne(kWorkingConfigPath, kShippedConfigPath);
  PrepareOne(kWorkingNaviPath, kShippedNaviPath);
  return true;
}

bool ReadGpsDataConfigFile() { return ReadRecord(kWorkingConfigPath); }
bool ReadConfigFile() { return ReadRecord(kShippedConfigPath); }
bool ReadOrgConfigFile() { return ReadRecord(kFactoryConfigPath); }

bool LoadConfig() {
  bool read = ReadGpsDataConfigFile() || ReadConfigFile() || ReadOrgConfigFile();
  if (!read) {
    DebugTrace("no settings file could be read, using defaults");
    AllData[kFlagsIndex].store(0);
    AllData[kVolumeIndex].store(10);
    AllData[kBrightnessIndex].store(10);
    AllData[kLanguageIndex].store(0);
    AllData[kTimeZoneIndex].store(0);
  }
  uint8_t flags = AllData[kFlagsIndex].load();
  AutoRunNavi.store((flags & kFlagAutoRunNavi) ? 1 : 0);
  AutoRunCal.store((flags & kFlagAutoRunCal) ? 1 : 0);
  SetNaviPath.store((flags & kFlagSetNaviPath) ? 1 : 0);
  KeyTone.store((flags & kFlagKeyTone) ? 1 : 0);
  Volume_Set.store(LoadLevel(kVolumeIndex, "volume"));
  Bright_set.store(LoadLevel(kBrightnessIndex, "brightness"));
  Lang_Set.store(AllData[kLanguageIndex].load());
  Zone_Set.store(AllData[kTimeZoneIndex].load());
  bAutoNavi.store(AutoRunNavi.load());
  return read;
}

bool WriteConfigToGpsData() {
  // Taking the copy and writing it under one lock means the file always ends
  // with the newest record: two threads saving at once cannot leave the file
  // with the older copy written last.
  static std::mutex saveMutex;
  std::lock_guard lock(saveMutex);
  uint8_t bytes[kAllDataSize];
  for (size_t i = 0; i < kAllDataSize; ++i) bytes[i] = AllData[i].load();
  // Replaced whole, never rewritten in place: a cut leaves the old record or
  // the new one. As with a write at offset 0, a missing file is not created
  // (the next start recreates it) and bytes after the record stay.
  if (!platform::WriteFileAtomic(kWorkingConfigPath, std::span<const uint8_t>(bytes),
                                 {.mustExist = true, .keepTail = true})) {
    DebugTrace("write %s failed, error %u; setting not saved", Narrow(kWorkingConfigPath).c_str(),
               platform::GetLastError());
    return false;
  }
  return true;
}

uint8_t GetVolume() { return AllData[kVolumeIndex].load(); }
uint8_t GetBrightness() { return AllData[kBrightnessIndex].load(); }
bool SetVolume(uint8_t level) { return SetByte(kVolumeIndex, level); }
bool SetBrightness(uint8_t level) { return SetByte(kBrightnessIndex, level); }
bool SetLanguage(uint8_t number) { return SetByte(kLanguageIndex, number); }
bool SetTimeZone(uint8_t index) { return SetByte(kTimeZoneIndex, index); }
bool SetAutoRunNavi(uint32_t on) { return SetFlag(kFlagAutoRunNavi, on); }
bool SetAutoRunCal(uint32_t on) { return SetFlag(kFlagAutoRunCal, on); }

uint32_t NaviNameLength(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  if (name.size() < 4) return 0;
  for (size_t i = name.size() - 4 + 1; i-- > 0;) {
    if (name[i] == u'.' && platform::FoldCase(name[i + 1]) == u'e' && platform::FoldCase(name[i + 2]) == u'x' &&
        platform::FoldCase(name[i + 3]) == u'e')
      return static_cast<uint32_t>(i);
  }
  return 0;
}

bool GetNaviPath() {
  // Opened for reading only: nothing is written here, and a write-protected
  // working copy must still name the program.
  platform::File f = platform::File::Open(kWorkingNaviPath, platform::kRead, platform::Disposition::kOpenExisting);
  if (!f.IsOpen()) {
    DebugTrace("open %s failed, error %u", Narrow(kWorkingNaviPath).c_str(), platform::GetLastError());
    return false;
  }
  int64_t size = f.Size();
  // Longer than the format allows is read as it is, within reason.
  constexpr int64_t kReadLimit = 64 * 1024;
  std::string text(static_cast<size_t>(size < 0 ? 0 : std::min(size, kReadLimit)), '\0');
  uint32_t got = 0;
  if (!text.empty() && !f.Read(text.data(), static_cast<uint32_t>(text.size()), &got)) {
    DebugTrace("read %s failed, error %u", Narrow(kWorkingNaviPath).c_str(), platform::GetLastError());
    return false;
  }
  text.resize(got);
  std::u16string path = platform::AnsiToWide(text);
  NaviWndNameLen.store(NaviNameLength(path));
  g_NaviPath.Set(std::move(path));
  return true;
}

bool SaveNaviPath(std::u16string_view path) {
  if (path.size() < 4 || !platform::EqualNoCase(path.substr(path.size() - 4), u".exe")) return false;
  std::string bytes = platform::WideToAnsi(path);
  if (bytes.size() > kMaxNaviPathBytes) {
    // Readers of the file expect at most 99 bytes; a cut path would name
    // another program, so nothing is stored.
    DebugTrace("navigation path of %zu bytes is longer than %zu, not saved", bytes.size(), kMaxNaviPathBytes);
    return false;
  }
  // Replaced whole: deleting, creating and then writing would leave an empty
  // file after a cut, and with it no program to start.
  if (!platform::WriteFileAtomic(kWorkingNaviPath, bytes)) {
    DebugTrace("write %s failed, error %u", Narrow(kWorkingNaviPath).c_str(), platform::GetLastError());
    return false;
  }
  return true;
}

bool RestoreFactorySettings() {
  RestoreOne(kWorkingConfigPath, kFactoryConfigPath);
  RestoreOne(kWorkingNaviPath, kFactoryNaviPath);
  DeleteDisplaySettings();
  platform::Sleep(50);
  ResetDevice();
  return true;
}

}  // namespace app
