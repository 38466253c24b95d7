/*
 * Owns the language document and a ring of registered strings anchored on a sentinel. A successful
 * SetLanguage reloads the document and marks every string in the ring stale. Strings join and
 * leave the ring through their own link fields.
 */
#include "inner/TqLanguage.h"

#include <cstddef>
#include <cstdio>

#include "KeloLoadString.h"
#include "inner/TqGVar.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"

CTqLanguage::~CTqLanguage() {
  TqLangLink* p = m_ring.pNext;
  while (p != &m_ring) {
    TqLangLink* next = p->pNext;
    // Each node is left pointing at itself, so a later DelLoadStringItem on it only rewrites its
    // own links.
    p->pPrev = p->pNext = p;
    p = next;
  }
  m_ring.pPrev = m_ring.pNext = &m_ring;
}

bool CTqLanguage::SetLanguage(const char16_t* pLangeFilePath, bool bEscape) {
  if (!TQ_CHECK("CTqLanguage::SetLanguage", NULL != pLangeFilePath)) return false;
  const std::u16string real = TqGetRealPath(pLangeFilePath);
  // The document is cleared before loading, so a failed load leaves no document rather than the
  // previous one.
  m_doc.Clean();
  if (!m_doc.LoadFile(real.c_str(), bEscape)) return false;
  MarkAllStale();
  m_strPath = pLangeFilePath;
  return true;
}

const char16_t* CTqLanguage::GetString(std::u16string_view id) const { return m_doc.GetValue(id); }

const char16_t* CTqLanguage::GetString(uint32_t id) const { return m_doc.GetValue(id); }

void CTqLanguage::AddLoadStringItem(CKeloLoadString* pString) {
  TqLangLink* p = pString->GetLink();
  // Strings are appended just before the sentinel, and a string that is already linked is not
  // added twice.
  if (p->IsLinked()) return;
  p->pPrev = m_ring.pPrev;
  p->pNext = &m_ring;
  m_ring.pPrev->pNext = p;
  m_ring.pPrev = p;
}

void CTqLanguage::DelLoadStringItem(CKeloLoadString* pString) {
  TqLangLink* p = pString->GetLink();
  // These steps are also harmless on an unlinked node, whose links point at itself.
  p->pPrev->pNext = p->pNext;
  p->pNext->pPrev = p->pPrev;
  p->pPrev = p->pNext = p;
}

size_t CTqLanguage::GetLoadStringCount() const {
  size_t n = 0;
  for (const TqLangLink* p = m_ring.pNext; p != &m_ring; p = p->pNext) ++n;
  return n;
}

void CTqLanguage::MarkAllStale() {
  for (TqLangLink* p = m_ring.pNext; p != &m_ring; p = p->pNext) CKeloLoadString::MarkStale(p);
}

CTqLanguage* TqGetLanguage() { return &TqGVar().GetCTqLanguage(); }

namespace {
TqLanguageChangedHook g_languageChanged = nullptr;
}  // namespace

void TqSetLanguageChangedHook(TqLanguageChangedHook hook) { g_languageChanged = hook; }

void TqNotifyLanguageChanged() {
  if (g_languageChanged != nullptr) g_languageChanged();
}
