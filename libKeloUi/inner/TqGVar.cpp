#include "inner/TqGVar.h"

#include "inner/TqBmp.h"
#include "inner/TqGlobalData.h"
#include "inner/TqHandleDycInfo.h"
#include "inner/TqIgnoreMsg.h"
#include "inner/TqLanguage.h"
#include "inner/TqLog.h"
#include "inner/TqPackedFile.h"
#include "inner/TqResLoader.h"
#include "inner/XiWndHelper.h"

namespace {

template <class T>
T& TqSingleton() {
  static T instance;
  return instance;
}

// The registry is reached during static initialisation, before the holder
// exists; it keeps its own function-local static.
template <>
CTqHandleDycInfo& TqSingleton<CTqHandleDycInfo>() {
  return CTqHandleDycInfo::Instance();
}

}  // namespace

CTqGVar::CTqGVar() {
#define TQ_GVAR_CREATE(T) m_p##T = &TqSingleton<T>();
  TQ_GVAR_SINGLETONS(TQ_GVAR_CREATE)
#undef TQ_GVAR_CREATE
}

#define TQ_GVAR_DEFINE_GETTER(T)                                   \
  T& CTqGVar::Get##T() {                                           \
    if (!m_p##T) TqCheckFailed("CTqGVar", "0 != m_p" #T, __FILE__, __LINE__); \
    return *m_p##T;                                                \
  }
TQ_GVAR_SINGLETONS(TQ_GVAR_DEFINE_GETTER)
#undef TQ_GVAR_DEFINE_GETTER

CTqGVar& TqGVar() {
  static CTqGVar* holder = new CTqGVar;  // never freed: singletons outlive static destructors
  return *holder;
}
