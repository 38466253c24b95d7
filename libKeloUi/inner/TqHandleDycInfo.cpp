/*
 * Maps class names to records, each holding a creator function and a pointer to its base class's
 * record. Register fills these records and creates an empty placeholder for any base not yet seen,
 * so the base pointers stay valid once that base registers. Create calls a record's creator, and
 * IsKindOf follows the base pointers. The registry owns the records and deletes them when it is
 * destroyed.
 */
#include "inner/TqHandleDycInfo.h"

#include <memory>
#include <string_view>

#include "inner/TqLog.h"

namespace {

// A null name becomes the empty view, so it looks up the empty key instead of dereferencing null.
std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

}  // namespace

CTqHandleDycInfo::CTqHandleDycInfo() : m_map(10) { m_map.InitHashTable(47, true); }

CTqHandleDycInfo::~CTqHandleDycInfo() {
  POSITION pos = m_map.GetStartPosition();
  while (pos) {
    const char16_t* key;
    TqClassInfo** info;
    m_map.GetNextAssoc(pos, key, info);
    delete *info;
  }
}

CTqHandleDycInfo& CTqHandleDycInfo::Instance() {
  static CTqHandleDycInfo registry;
  return registry;
}

TqClassInfo* CTqHandleDycInfo::Find(const char16_t* className) {
  TqClassInfo** p = m_map.Lookup(View(className));
  return p ? *p : nullptr;
}

TqClassInfo* CTqHandleDycInfo::FindOrAdd(const char16_t* name) {
  if (TqClassInfo* info = Find(name)) return info;
  auto info = std::make_unique<TqClassInfo>();
  TqClassInfo* raw = info.get();
  // Ownership of the record passes to the map, and the destructor deletes it.
  m_map.SetAt(View(name), info.release(), false);
  return raw;
}

bool CTqHandleDycInfo::Register(KeloCreatorFn creator, const char16_t* className,
                                const char16_t* baseName) {
  if (!TQ_CHECK("CTqHandleDycInfo::Register", NULL != creator) ||
      !TQ_CHECK("CTqHandleDycInfo::Register", NULL != className && 0 != className[0]) ||
      !TQ_CHECK("CTqHandleDycInfo::Register", NULL != baseName && 0 != baseName[0]))
    return false;
  if (className == m_pLastRegistered) return true;  // the same statement seen again
  m_pLastRegistered = className;
  TqClassInfo* info = FindOrAdd(className);
  info->pfnCreate = creator;
  // Registering a name again overwrites both fields. Example: Button registered with base Control
  // before Control itself gets an empty Control record, and Control's later Register fills that
  // same record.
  info->pBase = View(baseName) == u"0" ? nullptr : FindOrAdd(baseName);
  return true;
}

CKeloObject* CTqHandleDycInfo::Create(const char16_t* className) {
  TqClassInfo* info = Find(className);
  // A record that exists only as some class's base has no creator yet, so it is treated as
  // unknown.
  if (!info || !info->pfnCreate) {
    TqWriteLog(TQ_LOG_ERROR, u"can not create class:%s, check KELO_DYNCREATE_BEGIN/ KELO_DYNCREATE_END",
               className);
    return nullptr;
  }
  return info->pfnCreate();
}

bool CTqHandleDycInfo::IsKindOf(const char16_t* className, const char16_t* baseName) {
  if (View(className) == View(baseName)) return true;
  TqClassInfo* cls = Find(className);
  TqClassInfo* base = Find(baseName);
  if (!TQ_CHECK("CTqHandleDycInfo::IsKindOf", NULL != cls) ||
      !TQ_CHECK("CTqHandleDycInfo::IsKindOf", NULL != base))
    return false;
  // A registration cycle (a class naming a descendant as its base) must not hang.
  int guard = 0;
  // The walk starts at the base, so a class counts as a kind of itself only through the name test
  // above. The walk stops after 4096 steps.
  for (TqClassInfo* p = cls->pBase; p && guard < 4096; p = p->pBase, ++guard) {
    if (p == base) return true;
  }
  return false;
}
