#pragma once
// Holder of every engine singleton. Created on first use of TqGVar() and never
// freed; each singleton is a function-local static, so they are built in the
// order of the list below and destroyed in reverse order at program exit. The
// log writer comes first so that it outlives everything that logs.
//
// Adding a singleton: one X(...) line here, in the place its creation order
// needs, and the class's header included in TqGVar.cpp. The getter is
// Get<Class>(), e.g. TqGVar().GetCTqGlobalData().
#define TQ_GVAR_SINGLETONS(X) \
  X(CTqWriteLogFile)          \
  X(CTqHandleDycInfo)         \
  X(CTqLanguage)              \
  X(CTqGlobalData)            \
  X(CTqIgnoreMsg)             \
  X(CInitTqBitmapData)        \
  X(CTqPackedFileMgr)          \
  X(CXiWndHelper)              \
  X(CTqBitmapResLoader)        \
  X(CTqFontResLoader)          \
  X(CTqColorResLoader)

#define TQ_GVAR_DECLARE_CLASS(T) class T;
TQ_GVAR_SINGLETONS(TQ_GVAR_DECLARE_CLASS)
#undef TQ_GVAR_DECLARE_CLASS

class CTqGVar {
 public:
#define TQ_GVAR_GETTER(T) T& Get##T();
  TQ_GVAR_SINGLETONS(TQ_GVAR_GETTER)
#undef TQ_GVAR_GETTER

 private:
  friend CTqGVar& TqGVar();
  CTqGVar();
  CTqGVar(const CTqGVar&) = delete;
  CTqGVar& operator=(const CTqGVar&) = delete;

#define TQ_GVAR_MEMBER(T) T* m_p##T = nullptr;
  TQ_GVAR_SINGLETONS(TQ_GVAR_MEMBER)
#undef TQ_GVAR_MEMBER
};

// The global accessor; creates the holder on first call (UI thread, start-up).
CTqGVar& TqGVar();
