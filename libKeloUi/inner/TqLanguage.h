#pragma once
// The loaded language file and the list of every live CKeloLoadString.
//
// Texts are fetched lazily: a language change only marks the registered strings
// stale, each fetches its text again on its next read. Every text-bearing layer
// owns such strings, so registration is O(1): the strings' data blocks form an
// intrusive ring with a sentinel held here.
#include <cstdint>
#include <string>
#include <string_view>

#include "inner/TqConfDoc.h"

class CKeloLoadString;

// Link fields of a registered string (part of its data block).
struct TqLangLink {
  TqLangLink* pPrev = this;
  TqLangLink* pNext = this;
  bool IsLinked() const { return pNext != this; }
};

class CTqLanguage {
 public:
  CTqLanguage() = default;
  // Detaches every string still registered, so that strings outliving the
  // language object (statics destroyed later) unlink themselves harmlessly.
  ~CTqLanguage();
  CTqLanguage(const CTqLanguage&) = delete;
  CTqLanguage& operator=(const CTqLanguage&) = delete;

  // Loads the language file (resolved against the program directory). On success
  // every registered string turns stale and the path is kept as passed in. On
  // failure FALSE; the document stays empty, the kept path and the strings'
  // texts are left as they were.
  bool SetLanguage(const char16_t* pLangeFilePath, bool bEscape);

  // The text of an ID, or null (no such key, or no file loaded).
  const char16_t* GetString(std::u16string_view id) const;
  const char16_t* GetString(uint32_t id) const;
  bool IsLoaded() const { return m_doc.IsLoaded(); }
  // The path as last passed to a successful SetLanguage.
  const std::u16string& GetLanguageFilePath() const { return m_strPath; }

  void AddLoadStringItem(CKeloLoadString* pString);
  // Static on purpose: removal needs only the neighbours, never this object.
  static void DelLoadStringItem(CKeloLoadString* pString);
  size_t GetLoadStringCount() const;

 private:
  void MarkAllStale();

  std::u16string m_strPath;
  CTqConfDoc m_doc;
  TqLangLink m_ring;  // sentinel
};

CTqLanguage* TqGetLanguage();

// Called by KeloChangeLanguage after a successful load. The host windows set it
// to walk their layer controllers (reload every layer's text) and repaint; null
// (the default) does nothing.
using TqLanguageChangedHook = void (*)();
void TqSetLanguageChangedHook(TqLanguageChangedHook hook);
void TqNotifyLanguageChanged();
