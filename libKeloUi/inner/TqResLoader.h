#pragma once
// Reference-counted caches of bitmaps, fonts and colours by resource ID, and
// the bitmap conf reader.
//
// IDs of bitmaps and fonts are relative paths of conf files under the resource
// directory's "bitmap\" and "font\" folders ("/" and "\" are the same); colour
// IDs are keys of "color\kelo.color". Each cache loads an ID once, counts its
// users and, on a skin change, reloads every cached item into the same object,
// so pointers handed out stay valid and show the new skin.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KeloColor.h"
#include "KeloFont.h"
#include "KeloTypes.h"
#include "inner/TqConfDoc.h"
#include "inner/TqLog.h"
#include "inner/TqMap.h"

class CKeloGenericBitmap;

// The keys of a bitmap conf file, read and checked.
//   src  the BMP, relative to the conf file's folder (required)
//   pa   "true": alpha file beside the BMP (".bmp" -> ".alpha"), premultiplied;
//        "false" or missing: none; other text: the alpha file's path, straight
//   tc   RRGGBB transparent colour, or "false"
//   ca   constant alpha 0..255, or "false"
class CReadBitmapConfInfo {
 public:
  // FALSE, with a log line, when the file cannot be loaded or a key is invalid.
  bool LoadBitmapConfFile(std::u16string_view confPath);

  const std::u16string& GetBitmapFullPath() const { return m_strBmpPath; }
  // Empty without per-pixel alpha.
  const std::u16string& GetAlphaFullPath() const { return m_strAlphaPath; }
  bool HasPerPixelAlpha() const { return m_bPerPixelAlpha; }
  bool HasAdditionalAlpha() const { return m_bAdditionalAlpha; }
  // KELO_INVALID_TRANS_COLOR (0xFFFFFFFF) when none.
  COLORREF GetTransColor() const { return m_transColor; }
  // -1 when none, else 0..255.
  int32_t GetConstantAlpha() const { return m_nConstantAlpha; }

 private:
  std::u16string m_strBmpPath;
  std::u16string m_strAlphaPath;
  bool m_bPerPixelAlpha = false;
  bool m_bAdditionalAlpha = false;
  COLORREF m_transColor = 0xFFFFFFFF;
  int32_t m_nConstantAlpha = -1;
};

// Loads the bitmap a conf file describes; null (logged) on failure.
std::unique_ptr<CKeloGenericBitmap> TqLoadBitmapFromConfFile(std::u16string_view confPath);

// Objects cached by ID and counted by their users. An entry is removed when
// its last user releases it; objects never move, so handed-out pointers stay
// valid until then.
template <class T>
class TqResCache {
 public:
  TqResCache() { m_map.InitHashTable(17, true); }
  TqResCache(const TqResCache&) = delete;
  TqResCache& operator=(const TqResCache&) = delete;

  // The cached object of key, loaded by load() (a unique_ptr<T>, null on
  // failure) when missing; counts one more user. Null when loading failed.
  template <class Load>
  T* Acquire(std::u16string_view key, Load&& load) {
    std::unique_ptr<Entry>* found = m_map.Lookup(key);
    Entry* e = found ? found->get() : nullptr;
    if (e == nullptr) {
      std::unique_ptr<T> obj = load();
      if (!obj) return nullptr;
      auto entry = std::make_unique<Entry>();
      entry->pObj = std::move(obj);
      e = m_map.SetAt(key, std::move(entry)).get();
    }
    e->nRef.fetch_add(1);
    return e->pObj.get();
  }
  // Counts one user less; FALSE for a pointer that the cache did not hand out.
  bool Release(const T* p) {
    for (POSITION pos = m_map.GetStartPosition(); pos != nullptr;) {
      const char16_t* key;
      std::unique_ptr<Entry>* e;
      m_map.GetNextAssoc(pos, key, e);
      if ((*e)->pObj.get() != p) continue;
      // The key lives in the node being removed.
      if ((*e)->nRef.fetch_sub(1) - 1 <= 0) m_map.RemoveKey(std::u16string(key));
      return true;
    }
    return false;
  }
  // f(key, object) for every entry.
  template <class F>
  void ForEach(F&& f) {
    for (POSITION pos = m_map.GetStartPosition(); pos != nullptr;) {
      const char16_t* key;
      std::unique_ptr<Entry>* e;
      m_map.GetNextAssoc(pos, key, e);
      f(key, *(*e)->pObj);
    }
  }
  // Logs every entry still held with format (key %s, count %d).
  void ReportUnreleased(std::u16string_view format) const {
    for (POSITION pos = m_map.GetStartPosition(); pos != nullptr;) {
      const char16_t* key;
      std::unique_ptr<Entry>* e;
      m_map.GetNextAssoc(pos, key, e);
      TqWriteLog(TQ_LOG_ERROR, format, key, (*e)->nRef.load());
    }
  }
  int32_t GetRefCount(std::u16string_view key) const {
    const std::unique_ptr<Entry>* e = m_map.Lookup(key);
    return e ? (*e)->nRef.load() : 0;
  }
  int GetCount() const { return m_map.GetCount(); }

 private:
  struct Entry {
    std::unique_ptr<T> pObj;
    std::atomic<int32_t> nRef{0};
  };
  TQMapStringToType<std::unique_ptr<Entry>> m_map{10};
};

class CTqBitmapResLoader {
 public:
  CTqBitmapResLoader();
  // Logs every entry still held.
  ~CTqBitmapResLoader();
  CTqBitmapResLoader(const CTqBitmapResLoader&) = delete;
  CTqBitmapResLoader& operator=(const CTqBitmapResLoader&) = delete;

  CKeloGenericBitmap* Get(std::u16string_view id);
  // FALSE (logged) for a pointer that the cache did not hand out.
  bool Release(const CKeloGenericBitmap* pBitmap);
  // Reloads every entry from the current resource directory; TRUE only if all
  // of them reloaded.
  bool ChangeSkin();
  // Users of an ID (after "/" -> "\"), 0 when not cached.
  int32_t GetRefCount(std::u16string_view id) const;
  int GetCount() const { return m_cache.GetCount(); }

 private:
  TqResCache<CKeloGenericBitmap> m_cache;
};

class CTqFontResLoader {
 public:
  CTqFontResLoader();
  ~CTqFontResLoader();
  CTqFontResLoader(const CTqFontResLoader&) = delete;
  CTqFontResLoader& operator=(const CTqFontResLoader&) = delete;

  CKeloFont* Get(std::u16string_view id);
  bool Release(const CKeloFont* pFont);
  bool ChangeSkin();
  int32_t GetRefCount(std::u16string_view id) const;
  int GetCount() const { return m_cache.GetCount(); }

  // Sub-folder of "font\" searched for font conf files; must not be empty or
  // longer than 259 characters (checked). It is joined to the ID directly, so
  // it normally ends with "\".
  bool SetLanguageName(const char16_t* pName);
  const std::u16string& GetLanguageName() const { return m_strLanguageName; }

 private:
  std::u16string ConfPath(std::u16string_view id) const;

  TqResCache<CKeloFont> m_cache;
  std::u16string m_strLanguageName;
};

class CTqColorResLoader {
 public:
  CTqColorResLoader();
  ~CTqColorResLoader();
  CTqColorResLoader(const CTqColorResLoader&) = delete;
  CTqColorResLoader& operator=(const CTqColorResLoader&) = delete;

  CKeloColor* Get(std::u16string_view id);
  bool Release(const CKeloColor* pColor);
  bool ChangeSkin();
  int32_t GetRefCount(std::u16string_view id) const;
  int GetCount() const { return m_cache.GetCount(); }

 private:
  // Loads "color\kelo.color" when it is not loaded yet.
  bool LoadColorFile();

  TqResCache<CKeloColor> m_cache;
  CTqConfDoc m_doc;
};

// Reload calls of a skin change (KeloChangeResDir).
bool TqBitmapResChangeSkin();
bool TqFontResChangeSkin();
bool TqColorResChangeSkin();

// Loads a font conf file into a LOGFONT; FALSE (logged) when it cannot be read.
bool TqLoadLogFontFromConfFile(std::u16string_view confPath, struct platform::LOGFONT& logFont);
