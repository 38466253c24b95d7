/*
 * Implements the language-bound text. Each object is registered with the language object for its
 * whole life and caches its text in Data. The text is fetched again only after the ID changes or
 * the language marks the object stale.
 */
#include "KeloLoadString.h"

#include <cstdio>

#include "inner/TqGVar.h"
#include "inner/TqLanguage.h"
#include "inner/TqLog.h"

struct CKeloLoadString::Data : TqLangLink {
  std::u16string strID;
  std::u16string strText;
  // Starts stale so that the first GetData with an ID does the lookup.
  bool bStale = true;
};

namespace {

std::u16string FormatNumber(uint32_t n) {
  char buf[16];
  // A uint32_t has at most ten digits, so the buffer always fits; the ASCII bytes are widened one
  // by one into char16_t.
  const int len = std::snprintf(buf, sizeof buf, "%u", n);
  return std::u16string(buf, buf + len);
}

}  // namespace

CKeloLoadString::CKeloLoadString() : m_pData(std::make_unique<Data>()) {
  TqGetLanguage()->AddLoadStringItem(this);
}

CKeloLoadString::CKeloLoadString(const char16_t* pID) : CKeloLoadString() {
  // Delegation registers the object once; a null or empty pID leaves the ID empty.
  if (TQ_CHECK("CKeloLoadString::CKeloLoadString", pID != nullptr && pID[0] != 0)) m_pData->strID = pID;
}

CKeloLoadString::CKeloLoadString(uint32_t nID) : CKeloLoadString() { m_pData->strID = FormatNumber(nID); }

CKeloLoadString::CKeloLoadString(const CKeloLoadString& other) : CKeloLoadString() {
  m_pData->strID = other.m_pData->strID;
}

CKeloLoadString& CKeloLoadString::operator=(const CKeloLoadString& other) {
  if (this != &other) SetTextResID(other.m_pData->strID);
  return *this;
}

CKeloLoadString::~CKeloLoadString() { CTqLanguage::DelLoadStringItem(this); }

void CKeloLoadString::SetTextResID(std::u16string_view id) {
  if (m_pData->strID == id) return;
  m_pData->strID.assign(id);
  m_pData->bStale = true;
}

void CKeloLoadString::SetTextResID(uint32_t nID) { SetTextResID(FormatNumber(nID)); }

const std::u16string& CKeloLoadString::GetTextResID() const { return m_pData->strID; }

const std::u16string& CKeloLoadString::GetData() {
  Data& d = *m_pData;
  // An empty ID clears the text without a lookup and leaves the stale flag as it is.
  if (d.strID.empty()) {
    d.strText.clear();
    return d.strText;
  }
  if (d.bStale) {
    const CTqLanguage* pLang = TqGetLanguage();
    const char16_t* pText = pLang->IsLoaded() ? pLang->GetString(d.strID) : nullptr;
    if (pText != nullptr) {
      d.strText = pText;
    } else {
      TqWriteLog(TQ_LOG_ERROR, u"LoadString %s failed", d.strID.c_str());
      d.strText.clear();
    }
    // Cleared on failure too, so a missing ID is logged once until the ID changes or MarkStale
    // runs.
    d.bStale = false;
  }
  return d.strText;
}

bool CKeloLoadString::IsStale() const { return m_pData->bStale; }

void CKeloLoadString::MarkStale() { m_pData->bStale = true; }

// Valid only for links from GetLink, whose TqLangLink is the base of a Data.
void CKeloLoadString::MarkStale(TqLangLink* pLink) { static_cast<Data*>(pLink)->bStale = true; }

TqLangLink* CKeloLoadString::GetLink() const { return m_pData.get(); }
