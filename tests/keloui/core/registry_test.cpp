// Class registry: creation by name, kind-of tests by name, registration order.
#include <gtest/gtest.h>

#include <memory>

#include "KeloObject.h"
#include "core_fixture.h"
#include "inner/TqHandleDycInfo.h"

namespace {

// A small hierarchy shaped like the launcher's lists; the leaf registers
// before its bases do (static objects of one file run in order).
class TstLayer : public CKeloObject {
 public:
  // Each constructor sets the class name, and the most derived constructor runs last, so its name
  // is the one kept: a TstFileList passes through TstLayer, TstSwipe and TstVList and ends up
  // named TstFileList.
  TstLayer() { SetClassName(KELO_CLASS_NAME(TstLayer)); }
};
class TstSwipe : public TstLayer {
 public:
  TstSwipe() { SetClassName(KELO_CLASS_NAME(TstSwipe)); }
};
class TstVList : public TstSwipe {
 public:
  TstVList() { SetClassName(KELO_CLASS_NAME(TstVList)); }
};
class TstFileList : public TstVList {
 public:
  TstFileList() { SetClassName(KELO_CLASS_NAME(TstFileList)); }
};
class TstDlg : public TstLayer {
 public:
  TstDlg() { SetClassName(KELO_CLASS_NAME(TstDlg)); }
};

// Registrations are listed leaf first, so TstFileList names TstVList as its base before TstVList
// itself is registered; the registry keeps an empty record for such a base and fills it in later,
// as the last test shows. TstVList uses the DYNAMIC pair, which lets it take part in kind-of
// checks but not be created by name.
KELO_DYNCREATE_BEGIN(TstFileList, TstVList)
KELO_DYNCREATE_END(TstFileList)
KELO_DYNAMIC_BEGIN(TstVList, TstSwipe)
KELO_DYNAMIC_END(TstVList)
KELO_DYNCREATE_BEGIN(TstSwipe, TstLayer)
KELO_DYNCREATE_END(TstSwipe)
KELO_DYNCREATE_BEGIN(TstLayer, CKeloObject)
KELO_DYNCREATE_END(TstLayer)
KELO_DYNCREATE_BEGIN(TstDlg, TstLayer)
KELO_DYNCREATE_END(TstDlg)

class RegistryTest : public kelotest::DeviceRootFixture {};

// Creating by name must give the most derived object and its name, the root CKeloObject must be
// creatable too, and a successful creation logs nothing.
TEST_F(RegistryTest, CreatesByNameWithMostDerivedName) {
  std::unique_ptr<CKeloObject> obj(KeloCreateObject(u"TstFileList"));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(std::u16string(obj->GetClassName()), u"TstFileList");
  EXPECT_NE(dynamic_cast<TstFileList*>(obj.get()), nullptr);
  std::unique_ptr<CKeloObject> root(KeloCreateObject(u"CKeloObject"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(std::u16string(root->GetClassName()), u"CKeloObject");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(RegistryTest, KindOfFollowsTheBaseChain) {
  std::unique_ptr<CKeloObject> obj(KeloCreateObject(u"TstFileList"));
  ASSERT_NE(obj, nullptr);
  // Every name from the object's own class up to the root must match.
  for (const char16_t* base : {u"TstFileList", u"TstVList", u"TstSwipe", u"TstLayer", u"CKeloObject"})
    EXPECT_TRUE(obj->IsKindOf(base)) << platform::Utf16ToUtf8(base);
  // TstDlg sits on a separate branch under TstLayer, so the two classes share only TstLayer and
  // CKeloObject.
  EXPECT_FALSE(obj->IsKindOf(u"TstDlg"));
  std::unique_ptr<CKeloObject> dlg(KeloCreateObject(u"TstDlg"));
  EXPECT_FALSE(dlg->IsKindOf(u"TstSwipe"));
  EXPECT_TRUE(dlg->IsKindOf(u"TstLayer"));
  // A name counts as kind of itself even when the registry holds no record for it.
  EXPECT_TRUE(CTqHandleDycInfo::Instance().IsKindOf(u"Unregistered", u"Unregistered"));
}

// TstVList is registered without a create function, so creating it logs the DYNCREATE error; an
// unknown name and a wrongly cased name both give null.
TEST_F(RegistryTest, CreationErrorsAreLoggedAndGiveNull) {
  EXPECT_EQ(KeloCreateObject(u"TstVList"), nullptr);
  EXPECT_EQ(LastMessage(),
            "error: you must use KELO_DYNCREATE_BEGIN/KELO_DYNCREATE_END for dynamic create object,not "
            "KELO_DYNAMIC_BEGIN/KELO_DYNAMIC_END.");
  EXPECT_EQ(KeloCreateObject(u"CNoSuchDlg"), nullptr);
  EXPECT_EQ(LastMessage(), "error: can not create class:CNoSuchDlg, check KELO_DYNCREATE_BEGIN/ KELO_DYNCREATE_END");
  EXPECT_EQ(KeloCreateObject(u"tstfilelist"), nullptr);  // case matters
}

TEST_F(RegistryTest, CallerErrorsAreCheckedNotCrashed) {
  // With aborts off, a failed argument check logs a message and returns a failure instead of
  // stopping the process.
  TqSetCheckAborts(false);
  EXPECT_EQ(KeloCreateObject(u""), nullptr);
  EXPECT_EQ(LastMessage(), "error: KeloCreateObject,check(0 != className && 0 != className[0])fail");
  std::unique_ptr<CKeloObject> obj(KeloCreateObject(u"TstDlg"));
  // "NeverRegistered" has no record, so the check on the base fails, is logged, and IsKindOf
  // returns false.
  EXPECT_FALSE(obj->IsKindOf(u"NeverRegistered"));
  EXPECT_EQ(LastMessage(), "error: CTqHandleDycInfo::IsKindOf,check(0 != base)fail");
  TqSetCheckAborts(true);
  // With aborts back on, a null name makes the check stop the process, which EXPECT_DEATH
  // observes.
  EXPECT_DEATH(KeloCreateObject(nullptr), "ASSERTION FAILED");
#ifdef NDEBUG
  TqSetCheckAborts(false);
#endif
}

TEST_F(RegistryTest, LateBaseRegistrationFillsTheEmptyRecord) {
  // This is a local registry, separate from Instance(), so these records do not mix with the
  // classes above.
  CTqHandleDycInfo reg;
  // The static arrays live for the whole program, so it does not matter whether the registry keeps
  // these pointers or copies them.
  static const char16_t kChild[] = u"Child";
  static const char16_t kBase[] = u"Base";
  static const char16_t kRoot[] = u"0";
  auto make = []() -> CKeloObject* { return new CKeloObject; };
  // Child is registered before its base exists, which leaves Base as an empty record: it can be
  // found but has no create function, so Create returns null.
  EXPECT_TRUE(reg.Register(make, kChild, kBase));
  ASSERT_NE(reg.Find(kBase), nullptr);
  EXPECT_EQ(reg.Find(kBase)->pfnCreate, nullptr);  // the empty record
  EXPECT_EQ(reg.Create(kBase), nullptr);
  // Registering Base later fills that same record, so Child's base pointer, set earlier, now leads
  // to a complete record.
  EXPECT_TRUE(reg.Register(make, kBase, kRoot));
  EXPECT_EQ(reg.Find(kChild)->pBase, reg.Find(kBase));
  EXPECT_TRUE(reg.IsKindOf(kChild, kBase));
  EXPECT_FALSE(reg.IsKindOf(kBase, kChild));
  std::unique_ptr<CKeloObject> made(reg.Create(kBase));
  EXPECT_NE(made, nullptr);
}

}  // namespace
