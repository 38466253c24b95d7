#pragma once
// Root of every object the engine creates by class name.
//
// A class takes part by
//  - setting its name in each constructor: SetClassName(KELO_CLASS_NAME(CMyDlg));
//  - registering once, in its .cpp, at namespace scope, either as creatable
//        KELO_DYNCREATE_BEGIN(CMyDlg, CKeloDlg)
//        KELO_DYNCREATE_END(CMyDlg)
//    or as kind-of only (KeloCreateObject logs an error and gives null)
//        KELO_DYNAMIC_BEGIN(CKeloWndAnimate, CKeloObject)
//        KELO_DYNAMIC_END(CKeloWndAnimate)
// Registration runs during static initialisation, before main. Static
// libraries that register classes must be linked whole (see keloui's
// CMakeLists), or the linker drops the registering objects.
#include <type_traits>

#define KELO_CLASS_NAME(Class) (u"" #Class)

class CKeloObject {
 public:
  CKeloObject() { SetClassName(KELO_CLASS_NAME(CKeloObject)); }
  virtual ~CKeloObject() = default;

  // name: a static, non-empty string naming the most derived class so far.
  void SetClassName(const char16_t* name);
  const char16_t* GetClassName() const { return m_pClassName; }
  // True if this object's class is baseClassName or derives from it.
  bool IsKindOf(const char16_t* baseClassName) const;

 private:
  const char16_t* m_pClassName;
};

// Creates an object by class name; null (and an error line) for an unknown or
// kind-of-only class. The caller owns the result.
CKeloObject* KeloCreateObject(const char16_t* className);

using KeloCreatorFn = CKeloObject* (*)();

// Registers a class with the process-wide registry when constructed.
struct TqClassRegistrar {
  TqClassRegistrar(KeloCreatorFn creator, const char16_t* className, const char16_t* baseName);
};

// Creator of kind-of-only classes: logs and returns null.
CKeloObject* TqCreateNotDynCreate();

#define KELO_DYNCREATE_BEGIN(Class, Base)                                            \
  static CKeloObject* KeloCreate_##Class() { return new Class; }                     \
  static const TqClassRegistrar s_keloRegister_##Class(&KeloCreate_##Class,          \
                                                       KELO_CLASS_NAME(Class),       \
                                                       KELO_CLASS_NAME(Base));
#define KELO_DYNCREATE_END(Class)                                                    \
  static_assert(std::is_base_of_v<CKeloObject, Class>,                               \
                #Class " must derive from CKeloObject");

#define KELO_DYNAMIC_BEGIN(Class, Base)                                              \
  static const TqClassRegistrar s_keloRegister_##Class(&TqCreateNotDynCreate,        \
                                                       KELO_CLASS_NAME(Class),       \
                                                       KELO_CLASS_NAME(Base));
#define KELO_DYNAMIC_END(Class) KELO_DYNCREATE_END(Class)
