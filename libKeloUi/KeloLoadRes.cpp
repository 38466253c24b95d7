#include "KeloLoadRes.h"

#include "KeloBitmap.h"
#include "inner/TqLog.h"
#include "platform/text.h"

// ---- CKeloLoadBitmap ------------------------------------------------------------

struct CKeloLoadBitmap::Data {
  KeloResSource source = KELO_RES_EMPTY;
  std::u16string id;
  CKeloGenericBitmap* pCached = nullptr;     // from the cache (source 100)
  std::unique_ptr<CKeloGenericBitmap> pOwn;  // own copy (source 102)
  bool bFailed = false;                      // the ID could not be loaded
};

CKeloLoadBitmap::CKeloLoadBitmap() : m_pData(std::make_unique<Data>()) {}

CKeloLoadBitmap::CKeloLoadBitmap(const CKeloLoadBitmap& other) : CKeloLoadBitmap() { *this = other; }

CKeloLoadBitmap& CKeloLoadBitmap::operator=(const CKeloLoadBitmap& other) {
  if (this == &other) return *this;
  switch (other.m_pData->source) {
    case KELO_RES_FROM_ID:
      SetBitmapFromRes(other.m_pData->id);
      break;
    case KELO_RES_FROM_APP:
      SetBitmapFromApp(other.m_pData->pOwn.get());
      break;
    default:
      Clean();
      break;
  }
  return *this;
}

CKeloLoadBitmap::~CKeloLoadBitmap() { Clean(); }

void CKeloLoadBitmap::Clean() {
  Data& d = *m_pData;
  if (d.pCached != nullptr) KeloReleaseBitmap(d.pCached);
  d.pCached = nullptr;
  d.pOwn.reset();
  d.id.clear();
  d.bFailed = false;
  d.source = KELO_RES_EMPTY;
}

void CKeloLoadBitmap::SetBitmapFromRes(std::u16string_view id) {
  Data& d = *m_pData;
  if (d.source == KELO_RES_FROM_ID && platform::EqualNoCase(d.id, id)) return;
  Clean();
  d.id.assign(id);
  d.source = KELO_RES_FROM_ID;
}

bool CKeloLoadBitmap::SetBitmapFromApp(CKeloGenericBitmap* pBitmap) {
  Clean();
  if (pBitmap == nullptr) return false;
  CKeloGenericBitmap* pCopy = nullptr;
  if (!pBitmap->MakeACopy(&pCopy) || pCopy == nullptr) {
    TqWriteLog(3, u"In CKeloLoadBitmap::SetBitmapFromApp, pBitmap->MakeACopy failed");
    return false;
  }
  m_pData->pOwn.reset(pCopy);
  m_pData->source = KELO_RES_FROM_APP;
  return true;
}

CKeloGenericBitmap* CKeloLoadBitmap::GetBitmap() {
  Data& d = *m_pData;
  switch (d.source) {
    case KELO_RES_FROM_APP:
      return d.pOwn.get();
    case KELO_RES_FROM_ID:
      if (d.pCached == nullptr && !d.bFailed) {
        d.pCached = KeloGetBitmap(d.id);
        if (d.pCached == nullptr) {
          TqWriteLog(3, u"In CKeloLoadBitmap::GetBitmap, load bitmap id %s failed", d.id);
          d.bFailed = true;
        }
      }
      return d.pCached;
    default:
      return nullptr;
  }
}

KeloResSource CKeloLoadBitmap::GetSource() const { return m_pData->source; }
const std::u16string& CKeloLoadBitmap::GetResID() const { return m_pData->id; }

// ---- CKeloLoadFont ----------------------------------------------------------------

struct CKeloLoadFont::Data {
  KeloResSource source = KELO_RES_EMPTY;
  std::u16string id;
  CKeloFont* pCached = nullptr;
  std::unique_ptr<CKeloFont> pOwn;
  bool bFailed = false;
};

CKeloLoadFont::CKeloLoadFont() : m_pData(std::make_unique<Data>()) {}

CKeloLoadFont::CKeloLoadFont(const CKeloLoadFont& other) : CKeloLoadFont() { *this = other; }

CKeloLoadFont& CKeloLoadFont::operator=(const CKeloLoadFont& other) {
  if (this == &other) return *this;
  switch (other.m_pData->source) {
    case KELO_RES_FROM_ID:
      SetFontFromRes(other.m_pData->id);
      break;
    case KELO_RES_FROM_APP:
      SetFontFromLogFont(other.m_pData->pOwn->GetLogFont());
      break;
    default:
      Clean();
      break;
  }
  return *this;
}

CKeloLoadFont::~CKeloLoadFont() { Clean(); }

void CKeloLoadFont::Clean() {
  Data& d = *m_pData;
  if (d.pCached != nullptr) KeloReleaseFont(d.pCached);
  d.pCached = nullptr;
  d.pOwn.reset();
  d.id.clear();
  d.bFailed = false;
  d.source = KELO_RES_EMPTY;
}

void CKeloLoadFont::SetFontFromRes(std::u16string_view id) {
  Data& d = *m_pData;
  if (d.source == KELO_RES_FROM_ID && platform::EqualNoCase(d.id, id)) return;
  Clean();
  d.id.assign(id);
  d.source = KELO_RES_FROM_ID;
}

bool CKeloLoadFont::SetFontFromLogFont(const platform::LOGFONT& logFont) {
  auto font = std::make_unique<CKeloFont>();
  if (!font->Create(logFont)) return false;
  Clean();
  m_pData->pOwn = std::move(font);
  m_pData->source = KELO_RES_FROM_APP;
  return true;
}

bool CKeloLoadFont::SetFontFromHFONT(platform::HFONT hFont) {
  platform::LOGFONT lf;
  if (hFont == nullptr || !platform::GetObject(hFont, &lf)) return false;
  return SetFontFromLogFont(lf);
}

CKeloFont* CKeloLoadFont::GetFont() {
  Data& d = *m_pData;
  if (d.source == KELO_RES_FROM_APP) return d.pOwn.get();
  if (d.source == KELO_RES_FROM_ID) {
    if (d.pCached == nullptr && !d.bFailed) {
      d.pCached = KeloGetFont(d.id);
      if (d.pCached == nullptr) {
        TqWriteLog(3, u"load font id %s failed use default font", d.id);
        d.bFailed = true;
      }
    }
    if (d.pCached != nullptr) return d.pCached;
  }
  return KeloGetDefaultFont();
}

KeloResSource CKeloLoadFont::GetSource() const { return m_pData->source; }
const std::u16string& CKeloLoadFont::GetResID() const { return m_pData->id; }

// ---- CKeloLoadColor -----------------------------------------------------------------

struct CKeloLoadColor::Data {
  KeloResSource source = KELO_RES_EMPTY;
  std::u16string id;
  CKeloColor* pCached = nullptr;
  COLORREF color = 0;
  bool bFailed = false;
};

CKeloLoadColor::CKeloLoadColor() : m_pData(std::make_unique<Data>()) {}

CKeloLoadColor::CKeloLoadColor(const CKeloLoadColor& other) : CKeloLoadColor() { *this = other; }

CKeloLoadColor& CKeloLoadColor::operator=(const CKeloLoadColor& other) {
  if (this == &other) return *this;
  switch (other.m_pData->source) {
    case KELO_RES_FROM_ID:
      SetColorFromRes(other.m_pData->id);
      break;
    case KELO_RES_FROM_APP:
      SetColorFromRGB(other.m_pData->color);
      break;
    default:
      Clean();
      break;
  }
  return *this;
}

CKeloLoadColor::~CKeloLoadColor() { Clean(); }

void CKeloLoadColor::Clean() {
  Data& d = *m_pData;
  if (d.pCached != nullptr) KeloReleaseColor(d.pCached);
  d.pCached = nullptr;
  d.id.clear();
  d.color = 0;
  d.bFailed = false;
  d.source = KELO_RES_EMPTY;
}

void CKeloLoadColor::SetColorFromRes(std::u16string_view id) {
  Data& d = *m_pData;
  // Colour IDs are keys of the colour file: compared exactly.
  if (d.source == KELO_RES_FROM_ID && d.id == id) return;
  Clean();
  d.id.assign(id);
  d.source = KELO_RES_FROM_ID;
}

void CKeloLoadColor::SetColorFromRGB(COLORREF color) {
  Clean();
  m_pData->color = color;
  m_pData->source = KELO_RES_FROM_APP;
}

bool CKeloLoadColor::SetColorFromText(std::u16string_view text) {
  if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    COLORREF c;
    const std::u16string digits(text.substr(2));
    if (!KeloParseRRGGBB(digits.c_str(), c)) return false;
    SetColorFromRGB(c);
    return true;
  }
  SetColorFromRes(text);
  return true;
}

COLORREF CKeloLoadColor::GetColor() {
  Data& d = *m_pData;
  if (d.source == KELO_RES_FROM_APP) return d.color;
  if (d.source == KELO_RES_FROM_ID) {
    if (d.pCached == nullptr && !d.bFailed) {
      d.pCached = KeloGetColor(d.id);
      if (d.pCached == nullptr) {
        TqWriteLog(3, u"load color id %s failed, use black", d.id);
        d.bFailed = true;
      }
    }
    if (d.pCached != nullptr) return d.pCached->GetColor();
  }
  return 0;
}

KeloResSource CKeloLoadColor::GetSource() const { return m_pData->source; }
const std::u16string& CKeloLoadColor::GetResID() const { return m_pData->id; }
