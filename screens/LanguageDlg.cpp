/*
 * Holds the language flag table, the two page marks and the CLanguageFlags helper that both
 * language pages use, and runs the first page. CLanguageFlags maps a page's flag buttons to
 * language numbers by their place in the table and swaps their pictures. OnInitDialog binds flags
 * 0..11 and marks the current language. A flag tap moves only g_LanguageMark1, and OK passes that
 * mark to ApplyLanguage. NextPage runs the second page modally on top of this one and deletes it
 * once it ends.
 */
#include "LanguageDlg.h"

#include <chrono>
#include <thread>

#include "KeloLayerCtrl.h"
#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "KeloInit.h"
#include "core/settings_store.h"
#include "core/trace.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CLanguageDlg, CDirectDlg)
KELO_DYNCREATE_END(CLanguageDlg)

const LanguageFlag kLanguageFlags[kLanguageCount] = {
    {u"English", u"language/GUOQI0.565a.conf", u"language/GUOQI0_p.565a.conf"},
    {u"SChinese", u"language/GUOQI1.565a.conf", u"language/GUOQI1_p.565a.conf"},
    {u"TChinese", u"language/GUOQI2.565a.conf", u"language/GUOQI2_p.565a.conf"},
    {u"Malaysia", u"language/GUOQI3.565a.conf", u"language/GUOQI3_p.565a.conf"},
    {u"German", u"language/GUOQI4.565a.conf", u"language/GUOQI4_p.565a.conf"},
    {u"Russian", u"language/GUOQI5.565a.conf", u"language/GUOQI5_p.565a.conf"},
    {u"French", u"language/GUOQI6.565a.conf", u"language/GUOQI6_p.565a.conf"},
    {u"Japanese", u"language/GUOQI7.565a.conf", u"language/GUOQI7_p.565a.conf"},
    {u"Dutch", u"language/GUOQI8.565a.conf", u"language/GUOQI8_p.565a.conf"},
    {u"Italian", u"language/GUOQI9.565a.conf", u"language/GUOQI9_p.565a.conf"},
    {u"Portuguese", u"language/GUOQI10.565a.conf", u"language/GUOQI10_p.565a.conf"},
    {u"Spanish", u"language/GUOQI11.565a.conf", u"language/GUOQI11_p.565a.conf"},
    {u"Czech", u"language/Czech.565a.conf", u"language/Czech_p.565a.conf"},
    {u"Finland", u"language/Finland.565a.conf", u"language/Finland_p.565a.conf"},
    {u"Greek", u"language/Greek.565a.conf", u"language/Greek_p.565a.conf"},
    {u"Indonesia", u"language/Indonesia.565a.conf", u"language/Indonesia_p.565a.conf"},
    {u"Poland", u"language/Poland.565a.conf", u"language/Poland_p.565a.conf"},
    {u"Romania", u"language/Romania.565a.conf", u"language/Romania_p.565a.conf"},
    {u"Swedish", u"language/Swedish.565a.conf", u"language/Swedish_p.565a.conf"},
    {u"Turkey", u"language/Turkey.565a.conf", u"language/Turkey_p.565a.conf"},
    {u"Thai", u"language/Thai.565a.conf", u"language/Thai_p.565a.conf"},
};

// Both marks stay kNoLanguage until their page's OnInitDialog sets them to the current language.
uint8_t g_LanguageMark1 = kNoLanguage;
uint8_t g_LanguageMark2 = kNoLanguage;

namespace {
// Spaces out repeated presses.
constexpr auto kButtonPause = std::chrono::milliseconds(100);
}  // namespace

// Keeps at most m_layers.size() (12) buttons, so the second page's 9 flags fill slots 0..8 and the
// rest stay null. A button the page lacks is stored as whatever GetChildByName returns, and
// ButtonPicture gives null for a null button, so ShowFlag then changes nothing.
void CLanguageFlags::Init(CKeloLayer* pDlg, uint8_t first, uint8_t count) {
  m_first = first;
  m_count = count;
  for (uint8_t i = 0; i < count && i < m_layers.size(); ++i)
    m_layers[i] = pDlg->GetChildByName(kLanguageFlags[first + i].layer);
}

// The slot is the language minus the page's first language, so on the second page language 15 is
// slot 3. MarkFlag checks OnPage first, which keeps the subtraction inside the slots Init filled.
void CLanguageFlags::ShowFlag(uint8_t language, bool marked) {
  CKeloLayer* layer = m_layers[language - m_first];
  CKeloBgItem* item = ButtonPicture(layer);
  if (!item) return;
  const LanguageFlag& flag = kLanguageFlags[language];
  item->GetBitmapCtrl().SetBitmapFromRes(marked ? flag.marked : flag.normal);
  layer->InvalidateRect(nullptr);
}

// The old flag is unmarked before the new one is marked, so tapping the flag already marked leaves
// it marked.
void CLanguageFlags::MarkFlag(uint8_t oldLanguage, uint8_t newLanguage) {
  if (OnPage(oldLanguage)) ShowFlag(oldLanguage, false);
  if (OnPage(newLanguage)) ShowFlag(newLanguage, true);
}

// Slot i maps back to m_first + i, so slot 0 of the second page is language 12. Home, OK and the
// other buttons match no slot.
uint8_t CLanguageFlags::LanguageOf(const CKeloLayer* pLayer) const {
  for (uint8_t i = 0; i < m_count; ++i)
    if (m_layers[i] == pLayer) return static_cast<uint8_t>(m_first + i);
  return kNoLanguage;
}

bool LoadLanguageTexts(uint8_t language) {
  // The number goes in through %d, so language 12 gives language/lang12.ini.
  const std::u16string file = LangResPath("language/lang%d.ini", language);
  if (KeloChangeLanguage(file.c_str(), false)) return true;
  app::DebugTrace("language file %s cannot be loaded; texts stay as they were", platform::Utf16ToUtf8(file).c_str());
  return false;
}

// The language is stored before the texts load, and the load result is not used. A file that fails
// to load still leaves the new language stored.
void ApplyLanguage(uint8_t language) {
  app::Lang_Set = language;
  app::SetLanguage(language);
  LoadLanguageTexts(language);
}

// ---- First page ----------------------------------------------------------------------------

CLanguageDlg::CLanguageDlg() { SetClassName(KELO_CLASS_NAME(CLanguageDlg)); }

// kNoLanguage as the old mark unmarks nothing, and only a current language in 0..11 gets a marked
// flag. g_LanguageMark1 takes the current language either way.
void CLanguageDlg::OnInitDialog() {
  g_CurScreen = kScreenLanguage1;
  m_flags.Init(this, 0, kFirstPageLanguages);
  const uint8_t current = app::Lang_Set.load();
  MarkFlag(kNoLanguage, current);
  g_LanguageMark1 = current;
}

void CLanguageDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Home")) {
    PostToMainWnd(WM_GOHOME);
  } else if (pLayer->IsEqualName(u"Quit")) {
    EndDialog(0);
    std::this_thread::sleep_for(kButtonPause);
  } else if (const uint8_t language = m_flags.LanguageOf(pLayer); language != kNoLanguage) {
    // The old mark may be kNoLanguage or a second-page language, and MarkFlag then only marks the
    // new flag.
    MarkFlag(g_LanguageMark1, language);
    g_LanguageMark1 = language;
  } else if (pLayer->IsEqualName(u"NextPage")) {
    CKeloLayerCtrl* ctrl = GetLayerCtrl();
    // DoModal returns once page two calls EndDialog, and only then is its layer deleted here. A
    // page that cannot be built opens nothing.
    if (CKeloDlg* page2 = CreateScreen(ctrl, u"CLanguageDlg2")) {
      page2->DoModal();
      ctrl->DeleteLayer(page2);
    }
  } else if (pLayer->IsEqualName(u"OK")) {
    // When the page opened on a second-page language and no flag was tapped, this applies that
    // language again.
    ApplyLanguage(g_LanguageMark1);
    PostToMainWnd(WM_GOHOME);
  }
}
