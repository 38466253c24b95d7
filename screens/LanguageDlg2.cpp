/*
 * Runs the second language page, which binds flags 12..20 through CLanguageFlags and keeps its own
 * mark in g_LanguageMark2. OK applies that mark as the first page does. The page runs modally over
 * the first page, so NextPage hands control back to it.
 */
#include <chrono>
#include <thread>

#include "LanguageDlg.h"
#include "LauncherGlobals.h"
#include "core/settings_store.h"

KELO_DYNCREATE_BEGIN(CLanguageDlg2, CDirectDlg)
KELO_DYNCREATE_END(CLanguageDlg2)

namespace {
// Spaces out repeated presses.
constexpr auto kButtonPause = std::chrono::milliseconds(100);
}  // namespace

CLanguageDlg2::CLanguageDlg2() { SetClassName(KELO_CLASS_NAME(CLanguageDlg2)); }

void CLanguageDlg2::OnInitDialog() {
  g_CurScreen = kScreenLanguage2;
  // kLanguageCount 21 minus 12 gives nine flags, so slots 0..8 hold languages 12..20.
  m_flags.Init(this, kFirstPageLanguages, kLanguageCount - kFirstPageLanguages);
  const uint8_t current = app::Lang_Set.load();
  MarkFlag(kNoLanguage, current);
  g_LanguageMark2 = current;
}

void CLanguageDlg2::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Home")) {
    PostToMainWnd(WM_GOHOME);
  } else if (pLayer->IsEqualName(u"Quit")) {
    // A settings menu opens above both pages, which stay open beneath it.
    PostToMainWnd(WM_OPEN_SETTING);
    std::this_thread::sleep_for(kButtonPause);
  } else if (const uint8_t language = m_flags.LanguageOf(pLayer); language != kNoLanguage) {
    MarkFlag(g_LanguageMark2, language);
    g_LanguageMark2 = language;
  } else if (pLayer->IsEqualName(u"NextPage")) {
    // The first page's DoModal returns, and that page deletes this one.
    EndDialog(0);
  } else if (pLayer->IsEqualName(u"OK")) {
    ApplyLanguage(g_LanguageMark2);
    PostToMainWnd(WM_GOHOME);
  }
}
