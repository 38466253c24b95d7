// Every widget class is known by name, with its base and its kind of creation.
#include <gtest/gtest.h>

#include <memory>

#include "KeloObject.h"
#include "inner/TqHandleDycInfo.h"
#include "tests/keloui/engine/engine_fixture.h"

namespace {

TEST(WidgetClasses, AreRegisteredWithTheirBasesAndCreationKinds) {
  // The tap collects log lines; clearing it for each case means Has only sees messages from that
  // class's creation.
  kelo_test::LogTap log;
  struct Case {
    const char16_t* name;
    const char16_t* base;
    bool creatable;
  } cases[] = {
      {u"CKeloButton", u"CKeloLayer", true},
      {u"CKeloStatic", u"CKeloLayer", true},
      {u"CKeloScroll", u"CKeloLayer", true},
      {u"CKeloScrBtn", u"CKeloLayer", true},
      {u"CKeloScrPage", u"CKeloLayer", true},
      {u"CKeloScrThumb", u"CKeloLayer", true},
      {u"CKeloSText", u"CKeloLayer", true},
      {u"CKeloVText", u"CKeloLayer", true},
      {u"CvnSwipeLayer", u"CKeloLayer", true},
      {u"CvnSwipeVList", u"CvnSwipeLayer", false},
      {u"CvnSwipeVSingle", u"CvnSwipeVList", false},
      {u"CvnSwipeVMul", u"CvnSwipeVList", false},
      {u"CvnSwipeGenericVList", u"CvnSwipeVList", false},
      {u"CvnSwipeButton", u"CKeloLayer", true},
      {u"CvnClassicSwipeBtn", u"CvnSwipeButton", true},
      {u"CvnSwipeItem", u"CKeloLayer", true},
      {u"CvnSwipeHScroll", u"CKeloLayer", true},
      {u"CvnSwipeVScroll", u"CKeloLayer", true},
      {u"CvnListCtrl", u"CKeloLayer", false},
      {u"CMyListCtrl", u"CvnListCtrl", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kelo_test::U8(c.name));
    log.Clear();
    // Each class must also count as a CKeloLayer and never as a CKeloDlg, whether its base is
    // CKeloLayer directly or another listed class.
    EXPECT_TRUE(CTqHandleDycInfo::Instance().IsKindOf(c.name, c.base));
    EXPECT_TRUE(CTqHandleDycInfo::Instance().IsKindOf(c.name, u"CKeloLayer"));
    EXPECT_FALSE(CTqHandleDycInfo::Instance().IsKindOf(c.name, u"CKeloDlg"));
    // The unique_ptr deletes each created object at the end of its case.
    std::unique_ptr<CKeloObject> obj(KeloCreateObject(c.name));
    // ASSERT ends the whole test on the first class whose creatability differs, not only that
    // case.
    ASSERT_EQ(obj != nullptr, c.creatable);
    if (!obj) {
      // A class that is registered but cannot be created must leave this hint in the log.
      EXPECT_TRUE(log.Has("you must use KELO_DYNCREATE_BEGIN/KELO_DYNCREATE_END")) << log.All();
      continue;
    }
    // The created object must report its own class name, not that of its base.
    EXPECT_EQ(kelo_test::U8(obj->GetClassName()), kelo_test::U8(c.name));
  }
}

}  // namespace
