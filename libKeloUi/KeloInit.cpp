/*
 * Implements the engine's start-up and global settings, all kept in one CTqGlobalData reached
 * through TqGVar. KeloInit checks its arguments, then stores the instance, the bitmap limit from
 * the device configuration, the two directories and the language; the getters read the same object
 * back. The change functions update one setting and then reload the caches or notify the windows.
 * CWUniqueID hands out 16-bit IDs from a counter until it wraps, then from a bitmap of used IDs.
 */
#include "KeloInit.h"

#include "inner/TqGVar.h"
#include "inner/TqGlobalData.h"
#include "inner/TqLanguage.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "inner/TqResLoader.h"
#include "platform/os/device_root.h"

namespace {

// The four parts that KeloGetVerString formats as dotted decimals.
constexpr uint8_t kVersion[4] = {7, 0, 0, 2};

// Every setting below is read and written through this one global object.
CTqGlobalData& Global() { return TqGVar().GetCTqGlobalData(); }

}  // namespace

bool KeloInit(KeloInstance instance, const char16_t* pWndDir, const char16_t* pResDir,
              const char16_t* pLangFilePath, bool bEscape) {
  // The checks stop at the first null argument, before any global state has been touched.
  if (!TQ_CHECK("KeloInit", NULL != instance) || !TQ_CHECK("KeloInit", NULL != pWndDir) ||
      !TQ_CHECK("KeloInit", NULL != pResDir) || !TQ_CHECK("KeloInit", NULL != pLangFilePath))
    return false;
  CTqGlobalData& g = Global();
  g.SetInstance(instance);
  const uint64_t limit = platform::DeviceConfigSize("bitmap_limit", CTqGlobalData::kDefaultBitmapLimit);
  // A configured value of 0 falls back to the default, so KeloInit never stores a zero limit.
  g.SetBitmapLimit(limit > 0 ? limit : CTqGlobalData::kDefaultBitmapLimit);
  g.SetWndDir(pWndDir);
  g.SetResDir(pResDir);
  // The language load's result does not change ours.
  TqGVar().GetCTqLanguage().SetLanguage(pLangFilePath, bEscape);
  return true;
}

uint64_t KeloGetBitmapLimit() { return Global().GetBitmapLimit(); }
// Room for a bitmap's headers on top of its pixel limit: with the default 8 MB limit, a file may
// hold up to 8 MB plus 65536 bytes.
uint64_t KeloGetFileLimit() { return Global().GetBitmapLimit() + (uint64_t{64} << 10); }

KeloInstance KeloGetInstanceHandle() {
  KeloInstance h = Global().GetInstance();
  // The check only reports a call made before KeloInit; the null handle is still returned to the
  // caller.
  TQ_CHECK("KeloGetInstanceHandle", NULL != h);
  return h;
}

int32_t KeloGetBitsPixel() { return Global().GetBitsPixel(); }
int32_t KeloGetScreenWidth() { return Global().GetScreenWidth(); }
int32_t KeloGetScreenHeight() { return Global().GetScreenHeight(); }

bool KeloChangeWndDir(const char16_t* pWndDir) { return Global().SetWndDir(pWndDir); }

bool KeloChangeResDir(const char16_t* pResDir) {
  // A rejected directory leaves every cache as it was.
  if (!Global().SetResDir(pResDir)) return false;
  // Every cache reloads, even after another one failed.
  bool ok = TqBitmapResChangeSkin();
  // Each call sits to the left of && so that short-circuiting never skips it.
  ok = TqFontResChangeSkin() && ok;
  ok = TqColorResChangeSkin() && ok;
  return ok;
}

const std::u16string& KeloGetWndDir() { return Global().GetWndDir(); }
const std::u16string& KeloGetResDir() { return Global().GetResDir(); }

bool KeloChangeLanguage(const char16_t* pLangFilePath, bool bEscape) {
  if (!TQ_CHECK("KeloChangeLanguage", NULL != pLangFilePath)) return false;
  // On failure no notification is sent, so windows keep the texts they have.
  if (!TqGVar().GetCTqLanguage().SetLanguage(pLangFilePath, bEscape)) {
    TqWriteLog(TQ_LOG_ERROR, u"SetLanguage %s failed", pLangFilePath);
    return false;
  }
  // Only after a successful load do the host windows reload and repaint.
  TqNotifyLanguageChanged();
  return true;
}

const std::u16string& KeloGetLanguageFilePath() {
  return TqGVar().GetCTqLanguage().GetLanguageFilePath();
}

void KeloSetPackPassword(const char16_t* password) { Global().SetPackPassword(password); }
const char16_t* KeloGetPackPassword() { return Global().GetPackPassword(); }

bool KeloSetLogFile(const char16_t* directory, uint32_t maxSize) {
  // Bad arguments are refused here, before the open log is touched.
  if (!directory || !*directory || maxSize == 0) return false;
  return TqGVar().GetCTqWriteLogFile().Open(directory, maxSize);
}

// Exact equality with the sentinel; a drawing item uses it to mean the whole client rectangle or
// the whole bitmap.
bool KeloIsRectLarge(const KeloRect& rect) { return rect == kKeloLargeRect; }

std::u16string KeloGetVerString() {
  char16_t buf[32];
  // 32 characters leave room: four parts of at most three digits, three dots and the terminator
  // need 16.
  TqFormat(buf, 32, u"%u.%u.%u.%u", kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
  return buf;
}

bool KeloConvertRectStrToRect(std::u16string_view text, KeloRect& rect) {
  if (ConvertRectStrToRect(text, rect)) return true;
  TqWriteLog(TQ_LOG_ERROR, u"in KeloConvertRectStrToRect, convert %s to rect failed", text);
  return false;
}

// ---------------------------------------------------------------------------

uint32_t CWUniqueID::GetID() {
  uint32_t id = kInvalidID;
  if (m_nNextID != kInvalidID) {
    // Before the wrap the IDs count 1, 2, 3 and so on; handing out 65534 leaves m_nNextID at
    // 65535, which switches every later call to the bitmap search for good.
    id = m_nNextID++;
  } else {
    // After the wrap: the lowest free ID (0 and 65535 are never handed out).
    for (uint32_t w = 0; w < m_used.size() && id == kInvalidID; ++w) {
      // Each word covers 64 IDs, so the 1024 words cover 0..65535; a set bit in free is an ID not
      // handed out.
      uint64_t free = ~m_used[w];
      // Bit 0 of word 0 is ID 0, and bit 63 of the last word is ID 65535; neither is ever handed
      // out.
      if (w == 0) free &= ~uint64_t{1};
      if (w == m_used.size() - 1) free &= ~(uint64_t{1} << 63);
      // The lowest set bit is the lowest free ID in this word: if word 2 has bits 0..4 used, the
      // result is 2 * 64 + 5 = 133.
      if (free) id = w * 64 + static_cast<uint32_t>(__builtin_ctzll(free));
    }
    if (id == kInvalidID) {
      TqWriteLog(TQ_LOG_ERROR, u"CWUniqueID::GetID failed, all 1-65534 is used.");
      return kInvalidID;
    }
  }
  // Both paths mark the ID, so ReleaseID can check it and the search after the wrap skips it.
  m_used[id >> 6] |= uint64_t{1} << (id & 63);
  return id;
}

void CWUniqueID::ReleaseID(uint32_t dwID) {
  if (!TQ_CHECK("CWUniqueID::ReleaseID", 0 == (dwID >> 16))) return;
  // ID 0, ID 65535 and an ID not handed out are logged and ignored, so releasing an ID twice
  // changes nothing.
  if (dwID == 0 || dwID >= kInvalidID || !IsUsed(dwID)) {
    TqWriteLog(TQ_LOG_WARNING, u"CWUniqueID::ReleaseID, Release ID %d, but not found", dwID);
    return;
  }
  // A freed ID is found again only by the search after the wrap; before that, the counter never
  // goes back.
  m_used[dwID >> 6] &= ~(uint64_t{1} << (dwID & 63));
}
