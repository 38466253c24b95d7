/*
 * Implements the bitmap, font and colour holders on one template that keeps either a resource ID,
 * resolved lazily through the Kelo*Get and Kelo*Release calls, or an object the holder owns. Each
 * public class forwards to its Data, a TqResHolder with the matching traits. Set* calls change the
 * source, Get fetches on demand, and Clean hands any cached pointer back with the matching release
 * call. Copying goes through the assignment operators, which rebuild the source's state by ID or
 * from a fresh copy of its own object instead of sharing pointers.
 */
#include "KeloLoadRes.h"

#include "KeloBitmap.h"
#include "inner/TqLog.h"
#include "platform/os/text.h"

namespace {

// The state and steps the three value holders share: a resource by ID, taken
// from its cache on first use and given back on Clean, or an object of the
// holder's own. Traits supply the cache calls, the ID comparison and the
// failure line.
template <class T, class Traits>
class TqResHolder {
 public:
  TqResHolder() = default;
  TqResHolder(const TqResHolder&) = delete;
  TqResHolder& operator=(const TqResHolder&) = delete;
  // Destruction goes through Clean, so a cached pointer is released once, matching its one
  // successful Acquire.
  ~TqResHolder() { Clean(); }

  void Clean() {
    // Only the cached pointer goes back to the cache; an own object is freed by the unique_ptr
    // reset below.
    if (m_pCached != nullptr) Traits::Release(m_pCached);
    m_pCached = nullptr;
    m_pOwn.reset();
    m_strId.clear();
    // Resetting the digest means a later failure, of any ID, is logged again.
    m_nFailure = 0;
    m_source = KELO_RES_EMPTY;
  }

  void SetFromRes(std::u16string_view id) {
    // An unchanged ID keeps the loaded pointer and the failure digest, so setting it again neither
    // reloads nor relogs. The traits decide sameness: case-blind for bitmaps and fonts, exact for
    // colours.
    if (m_source == KELO_RES_FROM_ID && Traits::SameId(m_strId, id)) return;
    Clean();
    // The ID is only stored here; the cache is not touched until Get.
    m_strId.assign(id);
    m_source = KELO_RES_FROM_ID;
  }

  // The new object is complete before the old content goes: it may have been
  // made from the holder's own object, or from the cached one.
  void SetOwn(std::unique_ptr<T> own) {
    Clean();
    m_pOwn = std::move(own);
    // Every shown caller passes a non-null object, which the FROM_APP branches of the assignment
    // operators rely on when they dereference GetOwn.
    m_source = KELO_RES_FROM_APP;
  }

  // Null when empty or when the ID cannot be loaded. A failed load is tried
  // again on the next call (the resource may appear, or the skin change); its
  // log lines are written again only when they differ from the last failure's.
  T* Get() {
    // An own object is returned as is; it never goes through the cache or the failure logging.
    if (m_source == KELO_RES_FROM_APP) return m_pOwn.get();
    // An empty holder returns the null m_pCached. An ID that already loaded returns its pointer
    // without another Acquire, so a holder keeps at most one cache reference.
    if (m_source != KELO_RES_FROM_ID || m_pCached != nullptr) return m_pCached;
    // Log lines written while the capture lives are held by it and reach the log only through
    // Flush.
    CTqLogCapture capture;
    m_pCached = Traits::Acquire(m_strId);
    if (m_pCached == nullptr) {
      Traits::LogFailure(m_strId);
      // Example: the same ID fails on two calls with identical lines. The first call stores the
      // digest and flushes; the second finds an equal digest and drops its lines. Different lines
      // change the digest and are written.
      const uint64_t digest = capture.Digest();
      if (digest != m_nFailure) {
        m_nFailure = digest;
        capture.Flush();
      }
    } else {
      // A success forgets the last failure and lets through any lines written during the load.
      m_nFailure = 0;
      capture.Flush();
    }
    return m_pCached;
  }

  KeloResSource GetSource() const { return m_source; }
  const std::u16string& GetResID() const { return m_strId; }
  const T* GetOwn() const { return m_pOwn.get(); }

 private:
  KeloResSource m_source = KELO_RES_EMPTY;
  std::u16string m_strId;
  T* m_pCached = nullptr;    // from the cache (KELO_RES_FROM_ID)
  std::unique_ptr<T> m_pOwn;  // KELO_RES_FROM_APP
  uint64_t m_nFailure = 0;   // digest of the last failure's log lines
};

struct BitmapTraits {
  static CKeloGenericBitmap* Acquire(std::u16string_view id) { return KeloGetBitmap(id); }
  static void Release(CKeloGenericBitmap* p) { KeloReleaseBitmap(p); }
  // Bitmap and font IDs are conf file paths, compared without regard to case.
  static bool SameId(std::u16string_view a, std::u16string_view b) { return platform::EqualNoCase(a, b); }
  static void LogFailure(std::u16string_view id) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloLoadBitmap::GetBitmap, load bitmap id %s failed", id);
  }
};

struct FontTraits {
  static CKeloFont* Acquire(std::u16string_view id) { return KeloGetFont(id); }
  static void Release(CKeloFont* p) { KeloReleaseFont(p); }
  static bool SameId(std::u16string_view a, std::u16string_view b) { return platform::EqualNoCase(a, b); }
  static void LogFailure(std::u16string_view id) {
    TqWriteLog(TQ_LOG_ERROR, u"load font id %s failed use default font", id);
  }
};

struct ColorTraits {
  static CKeloColor* Acquire(std::u16string_view id) { return KeloGetColor(id); }
  static void Release(CKeloColor* p) { KeloReleaseColor(p); }
  // Colour IDs are keys of the colour file: compared exactly.
  static bool SameId(std::u16string_view a, std::u16string_view b) { return a == b; }
  static void LogFailure(std::u16string_view id) {
    TqWriteLog(TQ_LOG_ERROR, u"load color id %s failed, use black", id);
  }
};

}  // namespace

// ---- CKeloLoadBitmap ------------------------------------------------------------

struct CKeloLoadBitmap::Data : TqResHolder<CKeloGenericBitmap, BitmapTraits> {};

CKeloLoadBitmap::CKeloLoadBitmap() : m_pData(std::make_unique<Data>()) {}

// Delegates to the default constructor so that m_pData exists before assignment rebuilds the state
// from other.
CKeloLoadBitmap::CKeloLoadBitmap(const CKeloLoadBitmap& other) : CKeloLoadBitmap() { *this = other; }

CKeloLoadBitmap& CKeloLoadBitmap::operator=(const CKeloLoadBitmap& other) {
  if (this == &other) return *this;
  switch (other.GetSource()) {
    case KELO_RES_FROM_ID:
      // An ID source is copied as the ID only; this holder acquires its own cache reference on its
      // next GetBitmap.
      SetBitmapFromRes(other.GetResID());
      break;
    case KELO_RES_FROM_APP:
      // The source's own bitmap is copied with MakeACopy, not shared, so each holder frees its
      // own. The const_cast meets SetBitmapFromApp's non-const parameter, which it uses only for
      // the null check and the copy.
      SetBitmapFromApp(const_cast<CKeloGenericBitmap*>(other.m_pData->GetOwn()));
      break;
    default:
      Clean();
      break;
  }
  return *this;
}

CKeloLoadBitmap::~CKeloLoadBitmap() = default;

void CKeloLoadBitmap::Clean() { m_pData->Clean(); }

void CKeloLoadBitmap::SetBitmapFromRes(std::u16string_view id) { m_pData->SetFromRes(id); }

bool CKeloLoadBitmap::SetBitmapFromApp(CKeloGenericBitmap* pBitmap) {
  CKeloGenericBitmap* pCopy = nullptr;
  // The copy must both report success and yield a pointer. A null pBitmap also fails, but without
  // a log line.
  if (pBitmap == nullptr || !pBitmap->MakeACopy(&pCopy) || pCopy == nullptr) {
    if (pBitmap != nullptr)
      TqWriteLog(TQ_LOG_ERROR, u"In CKeloLoadBitmap::SetBitmapFromApp, pBitmap->MakeACopy failed");
    // Every failure path leaves the holder empty and drops whatever it held before.
    Clean();
    return false;
  }
  m_pData->SetOwn(std::unique_ptr<CKeloGenericBitmap>(pCopy));
  return true;
}

CKeloGenericBitmap* CKeloLoadBitmap::GetBitmap() { return m_pData->Get(); }

KeloResSource CKeloLoadBitmap::GetSource() const { return m_pData->GetSource(); }
const std::u16string& CKeloLoadBitmap::GetResID() const { return m_pData->GetResID(); }

// ---- CKeloLoadFont ----------------------------------------------------------------

struct CKeloLoadFont::Data : TqResHolder<CKeloFont, FontTraits> {};

CKeloLoadFont::CKeloLoadFont() : m_pData(std::make_unique<Data>()) {}

CKeloLoadFont::CKeloLoadFont(const CKeloLoadFont& other) : CKeloLoadFont() { *this = other; }

CKeloLoadFont& CKeloLoadFont::operator=(const CKeloLoadFont& other) {
  if (this == &other) return *this;
  switch (other.GetSource()) {
    case KELO_RES_FROM_ID:
      SetFontFromRes(other.GetResID());
      break;
    case KELO_RES_FROM_APP:
      // A fresh font is created from the source's LOGFONT. GetOwn is non-null here because SetOwn
      // is reached only with a created font.
      SetFontFromLogFont(other.m_pData->GetOwn()->GetLogFont());
      break;
    default:
      Clean();
      break;
  }
  return *this;
}

CKeloLoadFont::~CKeloLoadFont() = default;

void CKeloLoadFont::Clean() { m_pData->Clean(); }

void CKeloLoadFont::SetFontFromRes(std::u16string_view id) { m_pData->SetFromRes(id); }

bool CKeloLoadFont::SetFontFromLogFont(const platform::LOGFONT& logFont) {
  auto font = std::make_unique<CKeloFont>();
  if (!font->Create(logFont)) {
    Clean();
    return false;
  }
  m_pData->SetOwn(std::move(font));
  return true;
}

bool CKeloLoadFont::SetFontFromHFONT(platform::HFONT hFont) {
  platform::LOGFONT lf;
  // A null handle or a failed GetObject empties the holder and returns false without trying to
  // create a font.
  if (hFont == nullptr || !platform::GetObject(hFont, &lf)) {
    Clean();
    return false;
  }
  return SetFontFromLogFont(lf);
}

CKeloFont* CKeloLoadFont::GetFont() {
  CKeloFont* font = m_pData->Get();
  // The default font stands in for an empty holder and for a failed ID. It is never stored in the
  // holder, so it is never released by it.
  return font != nullptr ? font : KeloGetDefaultFont();
}

KeloResSource CKeloLoadFont::GetSource() const { return m_pData->GetSource(); }
const std::u16string& CKeloLoadFont::GetResID() const { return m_pData->GetResID(); }

// ---- CKeloLoadColor -----------------------------------------------------------------

struct CKeloLoadColor::Data : TqResHolder<CKeloColor, ColorTraits> {};

CKeloLoadColor::CKeloLoadColor() : m_pData(std::make_unique<Data>()) {}

CKeloLoadColor::CKeloLoadColor(const CKeloLoadColor& other) : CKeloLoadColor() { *this = other; }

CKeloLoadColor& CKeloLoadColor::operator=(const CKeloLoadColor& other) {
  if (this == &other) return *this;
  switch (other.GetSource()) {
    case KELO_RES_FROM_ID:
      SetColorFromRes(other.GetResID());
      break;
    case KELO_RES_FROM_APP:
      // Only the COLORREF value is carried over, into a new own CKeloColor.
      SetColorFromRGB(other.m_pData->GetOwn()->GetColor());
      break;
    default:
      Clean();
      break;
  }
  return *this;
}

CKeloLoadColor::~CKeloLoadColor() = default;

void CKeloLoadColor::Clean() { m_pData->Clean(); }

void CKeloLoadColor::SetColorFromRes(std::u16string_view id) { m_pData->SetFromRes(id); }

// Any previous ID or colour is dropped. make_unique gives an object whenever it returns, so this
// has no failure result.
void CKeloLoadColor::SetColorFromRGB(COLORREF color) { m_pData->SetOwn(std::make_unique<CKeloColor>(color)); }

bool CKeloLoadColor::SetColorFromText(std::u16string_view text) {
  // Only the x is case-blind: "0x1A2B3C" and "0X1A2B3C" are fixed colours, while "1A2B3C" or a
  // one-character text is taken as a resource ID.
  if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    COLORREF c;
    // The digits are copied into a string so that the parser gets a terminated buffer; "0x1A2B3C"
    // passes "1A2B3C".
    const std::u16string digits(text.substr(2));
    // A parse failure returns before any change, so the holder keeps its previous content.
    if (!KeloParseRRGGBB(digits.c_str(), c)) return false;
    SetColorFromRGB(c);
    return true;
  }
  // Any other text, empty included, becomes a colour ID and reports success; whether the ID exists
  // is known only at GetColor.
  SetColorFromRes(text);
  return true;
}

COLORREF CKeloLoadColor::GetColor() {
  const CKeloColor* color = m_pData->Get();
  // Zero, black as a COLORREF, for an empty holder or an ID that fails to load.
  return color != nullptr ? color->GetColor() : 0;
}

KeloResSource CKeloLoadColor::GetSource() const { return m_pData->GetSource(); }
const std::u16string& CKeloLoadColor::GetResID() const { return m_pData->GetResID(); }
