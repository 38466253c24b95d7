#pragma once
// Engine start-up and its global settings.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KeloTypes.h"

// Starts the engine: stores the instance, sets the screen-file and resource
// directories (resolved against the program directory, e.g. "Wnd.pack" becomes
// "<program dir>Wnd.pack\") and loads the language file. False only when an
// argument is null; the language load's result does not count.
bool KeloInit(KeloInstance instance, const char16_t* pWndDir, const char16_t* pResDir,
              const char16_t* pLangFilePath, bool bEscape);

KeloInstance KeloGetInstanceHandle();
int32_t KeloGetBitsPixel();
int32_t KeloGetScreenWidth();
int32_t KeloGetScreenHeight();

bool KeloChangeWndDir(const char16_t* pWndDir);
// Also reloads the bitmap, font and colour caches from the new directory;
// true only when all of them succeed.
bool KeloChangeResDir(const char16_t* pResDir);
const std::u16string& KeloGetWndDir();
const std::u16string& KeloGetResDir();

// Loads another language file (resolved against the program directory); every
// text by ID is fetched again on its next read, and the host windows reload
// their layers' texts and repaint. FALSE, with "SetLanguage %s failed" logged,
// when the file cannot be loaded; the texts already fetched stay then.
bool KeloChangeLanguage(const char16_t* pLangFilePath, bool bEscape);
// The language file path as last loaded successfully (as passed in).
const std::u16string& KeloGetLanguageFilePath();

// Stores a copy of the pack password (null clears it). It is never logged.
void KeloSetPackPassword(const char16_t* password);
// The stored password, or null.
const char16_t* KeloGetPackPassword();

// The largest bitmap the engine decodes, its pixels and alpha plane together:
// device.ini "bitmap_limit" (bytes, or with K, M or G), 8 MB by default, read
// by KeloInit. A bitmap file asking for more is refused, logged, before
// anything is allocated for it.
uint64_t KeloGetBitmapLimit();
// The largest file KeloReadFile returns: such a bitmap with its headers. No
// file the engine reads (screens, styles, confs, languages, masks) comes near.
uint64_t KeloGetFileLimit();

// Reopens the log in directory with the given size limit (clamped to
// 4096..10240000 bytes). False when directory is null/empty or maxSize is 0.
bool KeloSetLogFile(const char16_t* directory, uint32_t maxSize);

// True only for exactly (-65535, -65535, 65535, 65535).
bool KeloIsRectLarge(const KeloRect& rect);
// "7.0.0.2"
std::u16string KeloGetVerString();
// ConvertRectStrToRect that logs its failure.
bool KeloConvertRectStrToRect(std::u16string_view text, KeloRect& rect);

// Hands out 16-bit IDs (1..65534) in increasing order; released IDs are reused
// only after 65534 have been handed out. 65535 means none is left.
class CWUniqueID {
 public:
  static constexpr uint32_t kInvalidID = 65535;
  uint32_t GetID();
  void ReleaseID(uint32_t dwID);

 private:
  bool IsUsed(uint32_t id) const { return (m_used[id >> 6] >> (id & 63)) & 1; }
  uint32_t m_nNextID = 1;
  // One bit an ID, set while it is handed out: a release, and the search for
  // a free ID after the wrap, cost no more than a walk over 1024 words
  // however many layers a screen has.
  std::array<uint64_t, 1024> m_used{};
};
