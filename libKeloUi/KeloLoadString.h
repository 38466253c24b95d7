#pragma once
// A text held by its resource ID and fetched from the current language file on
// read. The text is cached until the ID or the language changes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct TqLangLink;

class CKeloLoadString {
 public:
  CKeloLoadString();
  // pID must not be null or empty (checked).
  explicit CKeloLoadString(const char16_t* pID);
  explicit CKeloLoadString(uint32_t nID);
  // A copy takes the source's ID and fetches its own text.
  CKeloLoadString(const CKeloLoadString& other);
  CKeloLoadString& operator=(const CKeloLoadString& other);
  ~CKeloLoadString();

  // The same ID (exact compare) keeps the cached text; another marks it stale.
  void SetTextResID(std::u16string_view id);
  void SetTextResID(uint32_t nID);  // formatted with "%u"
  const std::u16string& GetTextResID() const;

  // The current text: empty for an empty ID or an ID missing from the language
  // file (logged once until the ID or the language changes).
  const std::u16string& GetData();
  bool IsStale() const;

  // Used by the language object on a language change.
  void MarkStale();
  static void MarkStale(TqLangLink* pLink);
  TqLangLink* GetLink() const;

 private:
  struct Data;
  std::unique_ptr<Data> m_pData;
};
