#pragma once
// Pack archives: one file holding many compressed items behind a directory
// scrambled with a key derived from the password.
//
// Layout (little-endian 32-bit words):
//   preamble   [0] free  [4] header length (preamble + header block)  [8] check value
//   header     scrambled: check value, item count N, free word, pack name length L
//              (UTF-16 units with terminator, < 260), pack name, N records
//   record     [0] record length  [4] free  [8] size  [12] stored size
//              [16] data offset  [20..28) free  [28] item name, UTF-16, zero-terminated,
//              lower case, "\" separated; records sorted by name
//   item data  a zlib stream per item, anywhere outside the header
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inner/TqMap.h"
#include "platform/os/files.h"

inline constexpr uint32_t kTqPackKeySeed = 0x71D3E58B;
inline constexpr uint32_t kTqPackScrambleMask = 0x3A91C46E;
inline constexpr size_t kTqPackPreambleSize = 12;
inline constexpr size_t kTqPackRecordFixedSize = 28;
inline constexpr uint32_t kTqPackMaxNameLen = 260;

// Key of a password; null and empty both give the seed.
uint32_t TqGetPackKey(const char16_t* password);
// XOR of each 32-bit little-endian word with key and mask, in place. length
// must be a multiple of 4. Scrambling and unscrambling are the same operation.
void TqUnscrambleBuffer(uint8_t* buffer, size_t length, uint32_t key);
void TqScrambleBuffer(uint8_t* buffer, size_t length, uint32_t key);

// One pack file, kept open and mapped from its first lookup on. Every lookup
// checks that it is still current: nothing changes while neither the password
// nor the file system changed; after a change anywhere on the way, the file's
// identity (inode, size, modification time) is compared, and a pack that is
// another file now is opened again: its check value decides whether the
// directory is read again, as when each lookup opened the file.
class CTqPackedFile {
 public:
  explicit CTqPackedFile(std::u16string_view packPath);

  // Reads an item ("sub\item.bmp", lower case, "\" separated). Null with
  // *pSize = 0 on failure (logged), or when it decompresses to more than
  // limit bytes (refused before anything is allocated for it).
  std::unique_ptr<uint8_t[]> ReadItem(std::u16string_view itemPath, uint32_t* pSize,
                                      const char16_t* password, uint64_t limit = UINT64_MAX);
  // Reads directory entry i (0 <= i < GetItemCount()) of the loaded pack,
  // whatever its name: the way to reach every record.
  std::unique_ptr<uint8_t[]> ReadItemAt(int i, uint32_t* pSize);
  // True when the pack loads and holds the item; a missing item is not logged.
  bool HasItem(std::u16string_view itemPath, const char16_t* password);

  // Loads the directory, or checks that the loaded one is still current.
  // False (logged) when the pack cannot be read, the password is wrong, the
  // header is damaged or its names are not strictly ascending (lookups search
  // them by halves, so they must be sorted and unique).
  bool LoadDirectory(const char16_t* password) { return LoadOrVerify(password); }
  bool IsLoaded() const { return m_bLoaded; }
  int GetItemCount() const { return m_nItemCount; }

  struct ItemInfo {
    std::u16string name;
    uint32_t size;
    uint32_t storedSize;
    uint32_t offset;
  };
  // Directory entry i (0 <= i < GetItemCount()) of a loaded pack.
  ItemInfo GetItemInfo(int i) const;

 private:
  bool LoadOrVerify(const char16_t* password);
  bool Load(uint32_t key, platform::File file, uint64_t generation);
  bool Open(const char16_t* failFormat, platform::File* file);
  void Clear();
  int FindItem(std::u16string_view itemPath) const;
  std::unique_ptr<uint8_t[]> Extract(int index, std::u16string_view name, uint32_t* pSize,
                                     uint64_t limit = UINT64_MAX);

  uint32_t m_nKey = 0;
  std::u16string m_strPackPath;
  uint32_t m_nCheckValue = 0;
  std::vector<uint32_t> m_pFileItem;  // offsets of the records in m_pHeadContent
  int m_nItemCount = 0;
  bool m_bLoaded = false;
  std::unique_ptr<uint8_t[]> m_pHeadContent;
  // The pack's bytes, which file they are, and the file system's change
  // generation when that was last confirmed.
  platform::FileMapping m_mapping;
  platform::FileIdentity m_identity;
  uint64_t m_nGeneration = 0;
};

// Pack objects by lower-case pack path, kept to program exit.
class CTqPackedFileMgr {
 public:
  CTqPackedFileMgr();
  ~CTqPackedFileMgr();
  CTqPackedFile& Get(std::u16string_view lowerPackPath);

  // The pack and item a request path led to, remembered with the file
  // system's change generation of that lookup: while the generation stays,
  // the path leads there again (no loose file came, the pack is where it was).
  struct Route {
    CTqPackedFile* pack;
    std::u16string itemPath;
    uint64_t generation;
  };
  // Null when the path was not looked up at this generation.
  const Route* FindRoute(std::u16string_view path, uint64_t generation) const;
  void RememberRoute(std::u16string_view path, CTqPackedFile* pack, std::u16string itemPath, uint64_t generation);

 private:
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
  };
  TQMapStringToType<CTqPackedFile*> m_map;
  std::unordered_map<std::u16string, Route, PathHash, std::equal_to<>> m_routes;
};

// Splits "<pack>.pack\<item>" into the lower-case pack path ("<pack>.pack")
// and item path ("/" turned into "\"). False when the marker is missing or
// either part is empty.
bool TqSplitPackItemPath(std::u16string_view path, std::u16string& packPath,
                         std::u16string& itemPath);

// True for an item name that stays inside the folder it is extracted to: a
// relative path ("\" or "/" separated) of non-empty components, none of them
// "." or "..", with no drive letter or other ":".
bool TqIsSafeItemName(std::u16string_view name);

// Writer side, shared by the pack tool and tests: builds a complete pack image
// from items (names are lower-cased, "/" -> "\" and sorted here). Returns
// false when an item cannot be compressed or a name is too long.
struct TqPackWriterItem {
  std::u16string name;
  std::vector<uint8_t> data;
};
// The check value is a CRC of the names and contents unless checkValue is given.
bool TqBuildPack(std::vector<TqPackWriterItem> items, std::u16string_view packName,
                 const char16_t* password, std::vector<uint8_t>& out,
                 std::optional<uint32_t> checkValue = std::nullopt);
