#pragma once
// The two language pages: flags of languages 0..11 on the first, 12..20 on
// the second. A tap only marks a flag; "OK" makes the page's marked language
// current, stores it and goes home. Each page has its own mark, which starts
// on the current language when the page holds it and nowhere otherwise.
#include <array>
#include <cstdint>

#include "DirectDlg.h"

inline constexpr uint8_t kLanguageCount = 21;
inline constexpr uint8_t kFirstPageLanguages = 12;
// A mark that names no flag (the set-up's "nothing marked before").
inline constexpr uint8_t kNoLanguage = 255;

struct LanguageFlag {
  const char16_t* layer;  // the flag button's name
  const char16_t* normal;
  const char16_t* marked;
};
// By language number.
extern const LanguageFlag kLanguageFlags[kLanguageCount];

// The marked language of each page; UI thread only.
extern uint8_t g_LanguageMark1;
extern uint8_t g_LanguageMark2;

// The flags of one page. It keeps the button layers, not their pictures: a
// press gives a button its pressed style and then its normal one again, and
// each style brings pictures of its own.
class CLanguageFlags {
 public:
  void Init(CKeloLayer* pDlg, uint8_t first, uint8_t count);
  // The old language's flag shows normal, the new one's marked; a language
  // not on this page (kNoLanguage) is skipped.
  void MarkFlag(uint8_t oldLanguage, uint8_t newLanguage);
  // The language of a flag button of this page, or kNoLanguage.
  uint8_t LanguageOf(const CKeloLayer* pLayer) const;

 private:
  bool OnPage(uint8_t language) const { return language >= m_first && language < m_first + m_count; }
  void ShowFlag(uint8_t language, bool marked);

  uint8_t m_first = 0;
  uint8_t m_count = 0;
  std::array<CKeloLayer*, kFirstPageLanguages> m_layers{};
};

// Makes language current: saves it in the settings and loads its language
// file into the engine, so the texts by ID follow the per-language pictures
// (a file that cannot be loaded leaves the texts as they were). UI thread.
void ApplyLanguage(uint8_t language);
// Loads the language file of language into the engine; every text by ID is
// drawn in it from the next paint. UI thread: the engine takes no locks.
bool LoadLanguageTexts(uint8_t language);

class CLanguageDlg : public CDirectDlg {
 public:
  CLanguageDlg();
  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  void MarkFlag(uint8_t oldLanguage, uint8_t newLanguage) { m_flags.MarkFlag(oldLanguage, newLanguage); }

 private:
  CLanguageFlags m_flags;
};

class CLanguageDlg2 : public CDirectDlg {
 public:
  CLanguageDlg2();
  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  void MarkFlag(uint8_t oldLanguage, uint8_t newLanguage) { m_flags.MarkFlag(oldLanguage, newLanguage); }

 private:
  CLanguageFlags m_flags;
};
