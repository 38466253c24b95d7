// Texts by resource ID from the language file, refreshed lazily after a change.
#include <gtest/gtest.h>

#include <memory>

#include "KeloInit.h"
#include "KeloLoadString.h"
#include "inner/TqGVar.h"
#include "inner/TqLanguage.h"
#include "tests/keloui/res/test_support.h"

namespace {

using kelo_test::LogTap;
using kelo_test::Utf16File;

// Converts the engine's UTF-16 strings to UTF-8 so expectations compare against narrow literals
// and failures print readable text.
std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// A fixed non-null handle whose only use here is as KeloInit's first argument.
KeloInstance Instance() { return reinterpret_cast<KeloInstance>(1); }

class Language : public ::testing::Test {
 protected:
  // The files go under the temporary root before KeloInit, which reads the language file during
  // init. lang0 has a value with trailing blanks and a non-numeric key "back". lang1 starts with a
  // section line and has no "back". esc.ini holds a backslash sequence for the escape test.
  void SetUp() override {
    m_root.Write("NFlash/APP/language/lang0.ini",
                 Utf16File(";English\n1=Navigation\n2=Settings  \nback=Back\n"));
    m_root.Write("NFlash/APP/language/lang1.ini", Utf16File("[de]\n1=Navigation DE\n2=Einstellungen\n"));
    m_root.Write("NFlash/APP/language/esc.ini", Utf16File("1=a\\tb\n"));
    ASSERT_TRUE(KeloInit(Instance(), u"Wnd", u"res", u"language/lang0.ini", false));
    // The path is kept exactly as it was given, relative and with forward slashes.
    ASSERT_EQ(U8(KeloGetLanguageFilePath()), "language/lang0.ini");
  }
  // A fixture member, so the written files exist for the whole test body and are removed after it.
  testing_support::TempRoot m_root;
};

// Strings read before a language change are marked stale by the change and look their text up
// again only on the next GetData.
TEST_F(Language, ChangeGivesNewTextsOnNextRead) {
  CKeloLoadString nav(u"1");
  CKeloLoadString set(2u);  // numeric IDs are looked up as "%u"
  EXPECT_EQ(U8(nav.GetData()), "Navigation");
  EXPECT_EQ(U8(set.GetData()), "Settings  ");

  ASSERT_TRUE(KeloChangeLanguage(u"language/lang1.ini", false));
  // Still stale before any read: the change itself does no lookups.
  EXPECT_TRUE(nav.IsStale());
  EXPECT_EQ(U8(nav.GetData()), "Navigation DE");
  EXPECT_EQ(U8(set.GetData()), "Einstellungen");
  EXPECT_EQ(U8(KeloGetLanguageFilePath()), "language/lang1.ini");
}

// A failed lookup is remembered per ID and language. Repeated reads return the remembered empty
// text without logging. Only a new ID or a language change makes it look again.
TEST_F(Language, MissingIdLogsOnceUntilIdOrLanguageChanges) {
  LogTap log;
  CKeloLoadString back(u"back");
  EXPECT_EQ(U8(back.GetData()), "Back");

  ASSERT_TRUE(KeloChangeLanguage(u"language/lang1.ini", false));  // has no "back"
  EXPECT_EQ(U8(back.GetData()), "");
  EXPECT_EQ(U8(back.GetData()), "");
  // Two reads, one log line: the second read used the remembered failure.
  EXPECT_EQ(log.Count("LoadString back failed"), 1) << log.All();

  back.SetTextResID(u"back");  // the same ID: no new lookup, no new line
  EXPECT_EQ(U8(back.GetData()), "");
  EXPECT_EQ(log.Count("LoadString back failed"), 1);

  ASSERT_TRUE(KeloChangeLanguage(u"language/lang1.ini", false));  // even the same file
  EXPECT_EQ(U8(back.GetData()), "");
  EXPECT_EQ(log.Count("LoadString back failed"), 2);

  // A different ID is looked up in the current language, lang1.
  back.SetTextResID(u"1");
  EXPECT_EQ(U8(back.GetData()), "Navigation DE");
}

// SetTextResID compares the new ID with the current one and clears nothing when they match, so the
// cached text stays valid.
TEST_F(Language, SameIdKeepsCachedTextWithoutLookup) {
  CKeloLoadString s(u"1");
  EXPECT_EQ(U8(s.GetData()), "Navigation");
  s.SetTextResID(u"1");
  EXPECT_FALSE(s.IsStale());
  s.SetTextResID(1u);  // the number form formats first, and gives the same ID
  EXPECT_FALSE(s.IsStale());
  s.SetTextResID(u"2");
  EXPECT_TRUE(s.IsStale());
  EXPECT_EQ(U8(s.GetData()), "Settings  ");
}

// A failed change returns false and keeps the old path, and strings already read are not marked
// stale, so they keep their cached texts.
TEST_F(Language, FailedChangeKeepsPathAndTexts) {
  LogTap log;
  CKeloLoadString nav(u"1");
  EXPECT_EQ(U8(nav.GetData()), "Navigation");

  EXPECT_FALSE(KeloChangeLanguage(u"language/none.ini", false));
  EXPECT_TRUE(log.Has("SetLanguage language/none.ini failed")) << log.All();
  EXPECT_EQ(U8(KeloGetLanguageFilePath()), "language/lang0.ini");
  EXPECT_FALSE(nav.IsStale());
  EXPECT_EQ(U8(nav.GetData()), "Navigation");

  // Texts read after the failure find no document: empty, logged.
  CKeloLoadString fresh(u"1");
  // The path still names lang0.ini, yet no document answers a new lookup, so the kept path does
  // not mean texts can still be loaded.
  EXPECT_EQ(U8(fresh.GetData()), "");
  EXPECT_TRUE(log.Has("LoadString 1 failed"));
}

// The same file is loaded twice: with the flag on, the two characters backslash-t become a tab;
// with it off, they stay as written.
TEST_F(Language, EscapeFlagReachesTheDocument) {
  ASSERT_TRUE(KeloChangeLanguage(u"language/esc.ini", true));
  EXPECT_EQ(U8(CKeloLoadString(u"1").GetData()), "a\tb");
  ASSERT_TRUE(KeloChangeLanguage(u"language/esc.ini", false));
  EXPECT_EQ(U8(CKeloLoadString(u"1").GetData()), "a\\tb");
}

// Every live string registers with the language object so a change can mark it stale. Copies and
// assignment targets register too, and each one unregisters when destroyed.
TEST_F(Language, CopiesAndAssignmentTakeTheIdAndRegister) {
  CTqLanguage& lang = TqGVar().GetCTqLanguage();
  const size_t before = lang.GetLoadStringCount();
  {
    CKeloLoadString a(u"1");
    EXPECT_EQ(U8(a.GetData()), "Navigation");
    CKeloLoadString b(a);
    // A copy takes the ID but not the text: it does its own lookup on first read.
    EXPECT_TRUE(b.IsStale());
    EXPECT_EQ(U8(b.GetData()), "Navigation");
    CKeloLoadString c;
    EXPECT_EQ(U8(c.GetData()), "");  // empty ID: empty text, nothing logged
    c = a;
    EXPECT_EQ(U8(c.GetTextResID()), "1");
    EXPECT_EQ(U8(c.GetData()), "Navigation");
    // Three registrations, a, b and c: assigning to c did not register it a second time.
    EXPECT_EQ(lang.GetLoadStringCount(), before + 3);

    // Removal from the middle of the registration list.
    auto heap = std::make_unique<CKeloLoadString>(u"2");
    CKeloLoadString tail(u"1");
    heap.reset();
    // Still four more after heap's destruction removed it from between c and tail, and tail is
    // still reached by the change that follows.
    EXPECT_EQ(lang.GetLoadStringCount(), before + 4);
    ASSERT_TRUE(KeloChangeLanguage(u"language/lang1.ini", false));
    EXPECT_TRUE(a.IsStale() && b.IsStale() && c.IsStale() && tail.IsStale());
    EXPECT_EQ(U8(tail.GetData()), "Navigation DE");
  }
  EXPECT_EQ(lang.GetLoadStringCount(), before);
}

TEST_F(Language, ChangeRunsTheWindowHook) {
  // Static so the lambda needs no capture; reset because a static keeps its value if the test runs
  // again.
  static int calls = 0;
  calls = 0;
  TqSetLanguageChangedHook([] { ++calls; });
  EXPECT_FALSE(KeloChangeLanguage(u"language/none.ini", false));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(KeloChangeLanguage(u"language/lang1.ini", false));
  EXPECT_EQ(calls, 1);
  // Cleared so later tests do not call into this test's counter.
  TqSetLanguageChangedHook(nullptr);
}

// KeloInit still returns true when the language file cannot be read; it only logs the file name.
TEST_F(Language, InitSucceedsWithoutLanguageFile) {
  LogTap log;
  EXPECT_TRUE(KeloInit(Instance(), u"Wnd", u"res", u"language/missing.ini", false));
  EXPECT_TRUE(log.Has("missing.ini")) << log.All();
}

}  // namespace
