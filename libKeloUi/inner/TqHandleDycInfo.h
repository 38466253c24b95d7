#pragma once
// The class registry: class name -> (base class record, creator).
#include "KeloObject.h"
#include "inner/TqMap.h"

struct TqClassInfo {
  TqClassInfo* pBase = nullptr;
  KeloCreatorFn pfnCreate = nullptr;
};

class CTqHandleDycInfo {
 public:
  CTqHandleDycInfo();
  ~CTqHandleDycInfo();
  // The process-wide registry. A function-local static, so registrations made
  // during static initialisation find it constructed whatever the order of
  // the translation units; CTqGVar hands out the same object.
  static CTqHandleDycInfo& Instance();

  // className and baseName must be static strings (the map keeps the pointer).
  // baseName "0" marks the root. A base not yet registered gets an empty
  // record, filled in when it registers.
  bool Register(KeloCreatorFn creator, const char16_t* className, const char16_t* baseName);
  TqClassInfo* Find(const char16_t* className);
  // Null (with an error line) for unknown classes.
  CKeloObject* Create(const char16_t* className);
  // Both names must be registered unless they are equal.
  bool IsKindOf(const char16_t* className, const char16_t* baseName);

 private:
  TqClassInfo* FindOrAdd(const char16_t* name);

  TQMapStringToType<TqClassInfo*> m_map;
  const char16_t* m_pLastRegistered = nullptr;
};
