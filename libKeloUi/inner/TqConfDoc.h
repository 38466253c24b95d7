#pragma once
// The engine's key=value text format: bitmap, font and colour conf files and the
// language files all use it.
//
//   UTF-16 little-endian with a byte-order mark, one "key = value" a line.
//   Lines whose first non-blank character is ";" (comment) or "[" (section
//   header, without meaning) are skipped, as are blank lines.
//   The key ends at the first "=" or blank; only blanks may stand between the key
//   and "=". The value starts after "=" and the blanks that follow it and runs to
//   the end of the line; trailing blanks belong to the value.
//   With the escape flag, "\\", "\n", "\r" and "\t" in values stand for a
//   backslash, LF, CR and tab; any other backslash sequence fails the load.
//
// A key that occurs more than once is logged and its first value kept.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inner/TqMap.h"

class CTqConfDoc {
 public:
  CTqConfDoc() = default;
  CTqConfDoc(const CTqConfDoc&) = delete;
  CTqConfDoc& operator=(const CTqConfDoc&) = delete;

  // Reads the file through the resource reader (loose file or pack item, with the
  // pack password). FALSE, with a log line, when the document is already loaded,
  // the file cannot be read or is not valid; a failed load leaves it empty.
  bool LoadFile(const char16_t* pPath, bool bEscape);
  // Same as LoadFile on bytes already in memory (a whole file, byte-order mark
  // included); pName is only used in log lines.
  bool LoadFromMemory(std::span<const uint8_t> data, const char16_t* pName, bool bEscape);

  // The value of a key (exact, case-sensitive), or null. The pointer stays valid
  // until Clean.
  const char16_t* GetValue(std::u16string_view key) const;
  // The value of the key written as the number with "%u".
  const char16_t* GetValue(uint32_t nKey) const;

  bool IsLoaded() const { return m_bLoaded; }
  bool IsEscape() const { return m_bEscape; }
  const std::u16string& GetFilePath() const { return m_strPath; }
  size_t GetCount() const { return static_cast<size_t>(m_map.GetCount()); }
  // Bucket count of the key map, chosen from the entry count when loaded.
  uint32_t GetHashTableSize() const { return m_map.GetHashTableSize(); }
  void Clean();

 private:
  struct Line {
    size_t keyBegin, keyLen;  // in the parsed text
    std::u16string value;     // escapes already applied
  };

  bool ParseStr(std::u16string_view text, std::vector<Line>& lines) const;
  bool ParseLine(std::u16string_view text, size_t begin, size_t eq, size_t end, bool bSlash, Line& out) const;
  void BuildMap(std::u16string_view text, std::vector<Line>& lines);

  std::u16string m_strPath;
  bool m_bLoaded = false;
  bool m_bEscape = false;
  std::vector<char16_t> m_store;             // every key and value, each NUL-terminated
  TQMapStringToType<const char16_t*> m_map;  // key -> value, both in m_store
};
