/*
 * Checks the names it is given, then hands registration, kind-of tests and creation by name to the
 * process-wide CTqHandleDycInfo registry.
 */
#include "KeloObject.h"

#include "inner/TqHandleDycInfo.h"
#include "inner/TqLog.h"

KELO_DYNCREATE_BEGIN(CKeloObject, 0)
KELO_DYNCREATE_END(CKeloObject)

void CKeloObject::SetClassName(const char16_t* name) {
  if (!TQ_CHECK("CKeloObject::SetClassName", NULL != name && 0 != name[0])) return;
  // Only the pointer is kept, so the string must outlive the object.
  m_pClassName = name;
}

bool CKeloObject::IsKindOf(const char16_t* baseClassName) const {
  if (!TQ_CHECK("CKeloObject::IsKindOf", NULL != baseClassName && 0 != baseClassName[0]))
    return false;
  return CTqHandleDycInfo::Instance().IsKindOf(m_pClassName, baseClassName);
}

CKeloObject* KeloCreateObject(const char16_t* className) {
  if (!TQ_CHECK("KeloCreateObject", NULL != className && 0 != className[0])) return nullptr;
  return CTqHandleDycInfo::Instance().Create(className);
}

TqClassRegistrar::TqClassRegistrar(KeloCreatorFn creator, const char16_t* className,
                                   const char16_t* baseName) {
  CTqHandleDycInfo::Instance().Register(creator, className, baseName);
}

// KELO_DYNAMIC_BEGIN installs this as the creator, so creating a kind-of-only class by name logs
// an error and gives null.
CKeloObject* TqCreateNotDynCreate() {
  TqWriteLog(TQ_LOG_ERROR,
             u"you must use KELO_DYNCREATE_BEGIN/KELO_DYNCREATE_END for dynamic create object,not "
             u"KELO_DYNAMIC_BEGIN/KELO_DYNAMIC_END.");
  return nullptr;
}
