/*
 * Loads bitmaps, fonts and colours described by conf files under the resource directory, and keeps
 * each kind in a reference-counted cache owned by a global singleton. The public Kelo* functions
 * reach each cache through TqGVar: Get builds an object on the first request through the loader
 * callback it passes to Acquire, and Release hands it back. ChangeSkin reloads every cached object
 * in place from the current resource directory, so pointers already handed out stay valid and show
 * the new look. A flag set by each singleton's destructor makes later Get and Release calls do
 * nothing.
 */
#include "inner/TqResLoader.h"

#include <cerrno>
#include <cstdlib>

#include "KeloBitmap.h"
#include "KeloInit.h"
#include "KeloLoadRes.h"
#include "KeloXmlDoc.h"
#include "inner/TqGVar.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "platform/os/text.h"

namespace {

// Set when a cache singleton has been destroyed at program exit: holders that
// are destroyed later (static objects) must not reach it any more.
bool g_bBitmapCacheGone = false;
bool g_bFontCacheGone = false;
bool g_bColorCacheGone = false;

constexpr char16_t kNoResDir[] = u"please set the resource directory use KeloInit or KeloChangeResDir";

// Bitmap and font cache keys use "\" only, so "btn/ok" and "btn\ok" find the same entry; colour
// IDs are used as given.
std::u16string NormalizeId(std::u16string_view id) {
  std::u16string out(id);
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

// Conf values keep trailing blanks; words and numbers in them may carry some.
std::u16string_view TrimRight(const char16_t* p) {
  std::u16string_view v(p);
  while (!v.empty() && (v.back() == u' ' || v.back() == u'\t')) v.remove_suffix(1);
  return v;
}

// Whole text a decimal integer (optional sign), trailing blanks allowed.
bool ParseDecimal(const char16_t* p, long& out) {
  // Rejects a lone sign, any non-digit before the trailing blanks, and a magnitude above
  // 0x7FFFFFFF, which is checked after each digit so the long long never overflows; "-2147483648"
  // is therefore refused.
  const std::u16string_view v = TrimRight(p);
  size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) neg = v[i++] == u'-';
  if (i >= v.size()) return false;
  long long n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < u'0' || v[i] > u'9') return false;
    n = n * 10 + (v[i] - u'0');
    if (n > 0x7FFFFFFF) return false;
  }
  out = static_cast<long>(neg ? -n : n);
  return true;
}

// Reads a hexadecimal number as the standard unsigned conversion does (leading
// blanks, an optional "0x", digits up to the first other character) and takes
// it as 0xRRGGBB; a number of more than six digits keeps its last six. False
// when there is no digit.
bool ParseHexColor(const char16_t* p, COLORREF& color) {
  while (*p == u' ' || *p == u'\t') ++p;
  // The prefix is skipped only when a hex digit follows it, so "0xg" reads just the "0" and yields
  // colour 0.
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    const char16_t c = p[2];
    if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')) p += 2;
  }
  uint32_t v = 0;
  int digits = 0;
  for (;; ++p, ++digits) {
    uint32_t d;
    if (*p >= u'0' && *p <= u'9') d = *p - u'0';
    else if (*p >= u'a' && *p <= u'f') d = *p - u'a' + 10;
    else if (*p >= u'A' && *p <= u'F') d = *p - u'A' + 10;
    else break;
    // The mask keeps the last six digits: "1234567" becomes 0x234567.
    v = (v << 4 | d) & 0xFFFFFF;
  }
  if (digits == 0) return false;
  // Swaps the red and blue bytes into the COLORREF order 0x00BBGGRR: "FF8000" gives 0x0080FF.
  color = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
  return true;
}

// The standard long conversion: leading blanks, sign, digits up to the first
// other character; 0 when there are none.
long StrToLong(const char16_t* p) {
  while (*p == u' ' || *p == u'\t') ++p;
  bool neg = false;
  if (*p == u'-' || *p == u'+') neg = *p++ == u'-';
  long long n = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    n = n * 10 + (*p - u'0');
    // The magnitude saturates at 2^31 so that "-2147483648" stays exact; afterwards a positive
    // overflow is clamped, so "9999999999" gives 2147483647 and "-9999999999" gives -2147483648.
    if (n > 0x80000000LL) n = 0x80000000LL;
  }
  n = neg ? -n : n;
  if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  return static_cast<long>(n);
}

std::u16string ResDirOrEmpty() { return KeloGetResDir(); }

}  // namespace

// ---- Bitmap conf files --------------------------------------------------------

bool CReadBitmapConfInfo::LoadBitmapConfFile(std::u16string_view confPath) {
  *this = CReadBitmapConfInfo();
  // The object has just been reset, so nothing from an earlier conf survives; on a false return
  // only the fields set before the failing key hold values.
  const std::u16string path(confPath);
  CTqConfDoc doc;
  if (!doc.LoadFile(path.c_str(), false)) {
    TqWriteLog(TQ_LOG_ERROR, u"can not load file %s", path);
    return false;
  }
  std::u16string dir = path;
  // When the conf path has no separator, relative src and pa values resolve against an empty base.
  if (!TqGetDirPathFromFilePath(dir)) dir.clear();

  // Paths drop the trailing blanks that conf values keep: the device's file
  // system ignores them in names.
  const char16_t* pSrcValue = doc.GetValue(u"src");
  const std::u16string_view pSrc = pSrcValue ? TrimRight(pSrcValue) : std::u16string_view();
  if (pSrc.empty()) {
    TqWriteLog(TQ_LOG_ERROR, u"Load %s failed no src item", path);
    return false;
  }
  m_strBmpPath = TqGetRealPath(pSrc, dir);

  // pa has three forms: a true value takes the alpha path from the bitmap path, "false" (any case)
  // or empty means no alpha, and any other text names a separate alpha file relative to the conf
  // and marks the alpha as additional.
  if (const char16_t* pa = doc.GetValue(u"pa"); pa != nullptr) {
    const std::u16string_view v = TrimRight(pa);
    if (KeloIsTrueAttr(v)) {
      std::u16string alpha = m_strBmpPath;
      if (!GetAlphaPathFromBmpPath(alpha)) {
        TqWriteLog(TQ_LOG_ERROR, u"invalid pa in %s, %s does not end with .bmp", path, m_strBmpPath);
        return false;
      }
      m_strAlphaPath = std::move(alpha);
      m_bPerPixelAlpha = true;
    } else if (!platform::EqualNoCase(v, u"false") && !v.empty()) {
      m_strAlphaPath = TqGetRealPath(v, dir);
      m_bPerPixelAlpha = true;
      m_bAdditionalAlpha = true;
    }
  }

  // tc is a hexadecimal number; what follows its digits is ignored. Text with
  // no digits names no colour: the picture still loads, without one.
  if (const char16_t* tc = doc.GetValue(u"tc"); tc != nullptr) {
    // "false" in any case disables the colour; otherwise the untrimmed text goes to ParseHexColor,
    // which stops at the first non-hex character anyway.
    if (!platform::EqualNoCase(TrimRight(tc), u"false")) {
      COLORREF c;
      if (ParseHexColor(tc, c)) m_transColor = c;
      else TqWriteLog(TQ_LOG_WARNING, u"invalid tc in %s", path);
    }
  }

  if (const char16_t* ca = doc.GetValue(u"ca"); ca != nullptr) {
    if (!platform::EqualNoCase(TrimRight(ca), u"false")) {
      long n;
      // Unlike tc, a ca that is not a whole decimal number from 0 to 255 fails the whole conf.
      if (!ParseDecimal(ca, n) || n < 0 || n > 255) {
        TqWriteLog(TQ_LOG_ERROR, u"invalid ca in %s", path);
        return false;
      }
      m_nConstantAlpha = static_cast<int32_t>(n);
    }
  }
  return true;
}

namespace {

// Applies the conf's transparent colour and constant alpha. A constant alpha of
// 0 is drawn as 1: both fall in the class that leaves the destination as it is.
void ApplyConfExtras(CKeloGenericBitmap& bmp, const CReadBitmapConfInfo& info) {
  // KELO_INVALID_TRANS_COLOR and a negative constant alpha both mean the conf did not set the
  // value, and such values are not applied.
  if (info.GetTransColor() != KELO_INVALID_TRANS_COLOR) bmp.SetTransColor(info.GetTransColor());
  if (info.GetConstantAlpha() >= 0)
    bmp.SetConstantAlpha(info.GetConstantAlpha() == 0 ? 1 : info.GetConstantAlpha());
}

// Moves a freshly loaded bitmap's pixels, plane and flags into the cached object
// (same class), so that every holder of its pointer sees the new skin.
bool ReloadInPlace(CKeloGenericBitmap& target, CKeloGenericBitmap& fresh) {
  const platform::BITMAP& bm = fresh.GetBitMapInfo();
  const uint8_t* alpha = fresh.GetAlphaBits();
  const bool additional = fresh.HasAdditionalAlpha();
  // The target's old pixels are freed before the new ones are created; if creation fails, the
  // target stays released and false is returned.
  target.Release();
  bool ok = false;
  // The copy is made with the create call of the target's concrete class; a target of any other
  // class leaves ok false.
  if (auto* p = dynamic_cast<CKelo565Bitmap*>(&target))
    ok = p->CreateDIB565(bm.bmWidth, bm.bmHeight, bm.bmBits, alpha, additional);
  else if (auto* p24 = dynamic_cast<CKelo24Bitmap*>(&target))
    ok = p24->CreateDIB24(bm.bmWidth, bm.bmHeight, bm.bmBits, alpha, additional);
  else if (auto* p32 = dynamic_cast<CKelo32Bitmap*>(&target))
    ok = p32->CreateDIB32(bm.bmWidth, bm.bmHeight, bm.bmBits, alpha, additional);
  if (!ok) return false;
  if (fresh.HasPerPixelAlpha()) target.SetPerPixelAlpha(true, additional);
  if (fresh.GetTransColor() != KELO_INVALID_TRANS_COLOR) target.SetTransColor(fresh.GetTransColor());
  // Only a positive constant alpha is copied; ApplyConfExtras has already turned a conf value of 0
  // into 1.
  if (fresh.GetConstantAlpha() > 0) target.SetConstantAlpha(fresh.GetConstantAlpha());
  return true;
}

}  // namespace

std::unique_ptr<CKeloGenericBitmap> TqLoadBitmapFromConfFile(std::u16string_view confPath) {
  CReadBitmapConfInfo info;
  if (!info.LoadBitmapConfFile(confPath)) {
    TqWriteLog(TQ_LOG_ERROR, u"load file %s failed", confPath);
    return nullptr;
  }
  // The alpha path is passed only with per-pixel alpha; otherwise the loader receives null.
  const bool bPerPixel = info.HasPerPixelAlpha();
  std::unique_ptr<CKeloGenericBitmap> bmp =
      KeloLoadBmpFromFile(info.GetBitmapFullPath(), bPerPixel,
                          bPerPixel ? info.GetAlphaFullPath().c_str() : nullptr, info.HasAdditionalAlpha());
  if (!bmp) {
    TqWriteLog(TQ_LOG_ERROR, u"KeloLoadBmpFromFile %s failed", info.GetBitmapFullPath());
    return nullptr;
  }
  ApplyConfExtras(*bmp, info);
  return bmp;
}

// ---- Bitmap cache ---------------------------------------------------------------

CTqBitmapResLoader::CTqBitmapResLoader() = default;

CTqBitmapResLoader::~CTqBitmapResLoader() {
  // Only the global instance raises the flag; ReportUnreleased then logs each entry whose
  // reference count has not reached zero.
  if (this == &TqGVar().GetCTqBitmapResLoader()) g_bBitmapCacheGone = true;
  m_cache.ReportUnreleased(u"%s is not released, reference count is %d. call KeloReleaseBitmap to release");
}

CKeloGenericBitmap* CTqBitmapResLoader::Get(std::u16string_view id) {
  const std::u16string key = NormalizeId(id);
  const std::u16string resDir = ResDirOrEmpty();
  if (resDir.empty()) {
    TqWriteLog(TQ_LOG_ERROR, kNoResDir);
    return nullptr;
  }
  // Example: ID "btn/ok.conf" becomes key "btn\ok.conf", which is loaded from
  // "<resdir>bitmap\btn\ok.conf" only when the cache does not already hold it.
  return m_cache.Acquire(key,
                         [&] { return TqLoadBitmapFromConfFile(TqGetRealPath(key, resDir + u"bitmap\\")); });
}

bool CTqBitmapResLoader::Release(const CKeloGenericBitmap* pBitmap) {
  if (m_cache.Release(pBitmap)) return true;
  TqWriteLog(TQ_LOG_ERROR, u"call KeloReleaseBitmap Release but pKeloBitmap not found");
  return false;
}

bool CTqBitmapResLoader::ChangeSkin() {
  const std::u16string base = ResDirOrEmpty() + u"bitmap\\";
  bool ok = true;
  m_cache.ForEach([&](const char16_t* key, CKeloGenericBitmap& target) {
    const std::u16string conf = TqGetRealPath(key, base);
    std::unique_ptr<CKeloGenericBitmap> fresh = TqLoadBitmapFromConfFile(conf);
    // ReloadInPlace can only refill an object of the same class, so a conf that now loads as
    // another pixel format counts as a failure and leaves the target unchanged.
    if (fresh && std::u16string_view(fresh->GetClassName()) != target.GetClassName()) {
      TqWriteLog(TQ_LOG_ERROR, u"%s is not match when changing skin", conf);
      fresh.reset();
    }
    // A failure is recorded but does not stop the walk; the remaining entries are still reloaded.
    if (!fresh || !ReloadInPlace(target, *fresh)) {
      TqWriteLog(TQ_LOG_ERROR, u"change skin load %s failed", conf);
      ok = false;
    }
  });
  return ok;
}

int32_t CTqBitmapResLoader::GetRefCount(std::u16string_view id) const {
  return m_cache.GetRefCount(NormalizeId(id));
}

// ---- Font conf files and cache --------------------------------------------------

bool TqLoadLogFontFromConfFile(std::u16string_view confPath, platform::LOGFONT& lf) {
  const std::u16string path(confPath);
  CTqConfDoc doc;
  if (!doc.LoadFile(path.c_str(), false)) {
    TqWriteLog(TQ_LOG_ERROR, u"load file %s failed", path);
    return false;
  }
  // lf is cleared only after the file has loaded, so a failed load leaves the caller's lf as it
  // was; missing keys give 0, and the byte fields keep only the low 8 bits, so "300" becomes 44.
  lf = platform::LOGFONT();
  auto num = [&](const char16_t* key) -> long {
    const char16_t* v = doc.GetValue(key);
    return v ? StrToLong(v) : 0;
  };
  lf.lfHeight = static_cast<int32_t>(num(u"height"));
  lf.lfWidth = static_cast<int32_t>(num(u"width"));
  lf.lfEscapement = static_cast<int32_t>(num(u"escapement"));
  lf.lfOrientation = static_cast<int32_t>(num(u"orientation"));
  lf.lfWeight = static_cast<int32_t>(num(u"weight"));
  lf.lfItalic = static_cast<uint8_t>(num(u"italic"));
  lf.lfUnderline = static_cast<uint8_t>(num(u"underline"));
  lf.lfStrikeOut = static_cast<uint8_t>(num(u"strikeout"));
  lf.lfCharSet = static_cast<uint8_t>(num(u"charset"));
  lf.lfOutPrecision = static_cast<uint8_t>(num(u"outprecision"));
  lf.lfClipPrecision = static_cast<uint8_t>(num(u"clipprecision"));
  lf.lfQuality = static_cast<uint8_t>(num(u"quality"));
  lf.lfPitchAndFamily = static_cast<uint8_t>(num(u"pitchandfamily"));
  if (const char16_t* face = doc.GetValue(u"facename")) {
    size_t i = 0;
    // At most LF_FACESIZE - 1 units are copied, and the name is always zero-terminated.
    for (; face[i] != 0 && i < platform::LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    lf.lfFaceName[i] = 0;
  }
  return true;
}

CTqFontResLoader::CTqFontResLoader() = default;

CTqFontResLoader::~CTqFontResLoader() {
  if (this == &TqGVar().GetCTqFontResLoader()) g_bFontCacheGone = true;
  m_cache.ReportUnreleased(u"%s is not released, reference count is %d. call KeloReleaseFont to release");
}

bool CTqFontResLoader::SetLanguageName(const char16_t* pName) {
  if (!TQ_CHECK("KeloSetLanguageName", pName != nullptr && pName[0] != 0)) return false;
  const std::u16string_view name(pName);
  // A rejected name leaves the previous language name in place.
  if (!TQ_CHECK("KeloSetLanguageName", name.size() <= 259)) return false;
  m_strLanguageName.assign(name);
  return true;
}

// Example: language "zh\" and ID "title.conf" give "<resdir>font\zh\title.conf"; language "zh"
// with no trailing separator gives "<resdir>font\zhtitle.conf".
std::u16string CTqFontResLoader::ConfPath(std::u16string_view id) const {
  std::u16string base = ResDirOrEmpty() + u"font\\";
  if (!m_strLanguageName.empty()) base = TqGetRealPath(m_strLanguageName, base);
  // The language name is joined to the ID as written; with its usual trailing
  // "\" that is an ordinary sub-folder.
  if (!base.empty() && IsSep(base.back())) return TqGetRealPath(id, base);
  return base + std::u16string(id);
}

CKeloFont* CTqFontResLoader::Get(std::u16string_view id) {
  const std::u16string key = NormalizeId(id);
  if (ResDirOrEmpty().empty()) {
    TqWriteLog(TQ_LOG_ERROR, kNoResDir);
    return nullptr;
  }
  // The conf path is worked out inside the loader callback, so it is built only when the font is
  // not cached yet.
  return m_cache.Acquire(key, [&]() -> std::unique_ptr<CKeloFont> {
    const std::u16string conf = ConfPath(key);
    platform::LOGFONT lf;
    if (!TqLoadLogFontFromConfFile(conf, lf)) return nullptr;
    auto font = std::make_unique<CKeloFont>();
    if (!font->Create(lf)) {
      TqWriteLog(TQ_LOG_ERROR, u"create the font of %s failed", conf);
      return nullptr;
    }
    return font;
  });
}

bool CTqFontResLoader::Release(const CKeloFont* pFont) {
  if (m_cache.Release(pFont)) return true;
  TqWriteLog(TQ_LOG_ERROR, u"call KeloReleaseFont Release but pKeloFont not found");
  return false;
}

bool CTqFontResLoader::ChangeSkin() {
  bool ok = true;
  m_cache.ForEach([&](const char16_t* key, CKeloFont& font) {
    const std::u16string conf = ConfPath(key);
    platform::LOGFONT lf;
    // The cached object is created again from the new LOGFONT, so holders keep the same pointer;
    // one failure does not stop the other fonts from being reloaded.
    if (!TqLoadLogFontFromConfFile(conf, lf) || !font.Create(lf)) {
      TqWriteLog(TQ_LOG_ERROR, u"change skin load %s failed", conf);
      ok = false;
    }
  });
  return ok;
}

int32_t CTqFontResLoader::GetRefCount(std::u16string_view id) const {
  return m_cache.GetRefCount(NormalizeId(id));
}

// ---- Colour cache ---------------------------------------------------------------

CTqColorResLoader::CTqColorResLoader() = default;

CTqColorResLoader::~CTqColorResLoader() {
  if (this == &TqGVar().GetCTqColorResLoader()) g_bColorCacheGone = true;
  m_cache.ReportUnreleased(u"%s is not released, reference count is %d. call KeloReleaseColor to release");
}

bool CTqColorResLoader::LoadColorFile() {
  // The colour file is read once and kept in m_doc until ChangeSkin cleans it.
  if (m_doc.IsLoaded()) return true;
  const std::u16string path = ResDirOrEmpty() + u"color\\kelo.color";
  if (!m_doc.LoadFile(path.c_str(), false)) {
    TqWriteLog(TQ_LOG_ERROR, u"load file %s failed", path);
    return false;
  }
  return true;
}

CKeloColor* CTqColorResLoader::Get(std::u16string_view id) {
  if (ResDirOrEmpty().empty()) {
    TqWriteLog(TQ_LOG_ERROR, kNoResDir);
    return nullptr;
  }
  // Colour IDs are looked up as given, without NormalizeId, both as cache keys and as keys in the
  // colour file.
  return m_cache.Acquire(id, [&]() -> std::unique_ptr<CKeloColor> {
    if (!LoadColorFile()) return nullptr;
    const char16_t* text = m_doc.GetValue(id);
    COLORREF c;
    if (text == nullptr) {
      TqWriteLog(TQ_LOG_ERROR, u"color id %s is not in %s", id, m_doc.GetFilePath());
      return nullptr;
    }
    if (!KeloParseRRGGBB(text, c)) {
      TqWriteLog(TQ_LOG_ERROR, u"color id %s in %s is not RRGGBB", id, m_doc.GetFilePath());
      return nullptr;
    }
    return std::make_unique<CKeloColor>(c);
  });
}

bool CTqColorResLoader::Release(const CKeloColor* pColor) {
  if (m_cache.Release(pColor)) return true;
  TqWriteLog(TQ_LOG_ERROR, u"call KeloReleaseColor Release but pKeloColor not found");
  return false;
}

bool CTqColorResLoader::ChangeSkin() {
  // Cleaning first makes the next load read the colour file of the current resource directory;
  // with nothing cached, reading it is left to the first Get.
  m_doc.Clean();
  if (m_cache.GetCount() == 0) return true;  // loaded again on first use
  const bool loaded = LoadColorFile();
  bool ok = true;
  m_cache.ForEach([&](const char16_t* key, CKeloColor& color) {
    // If the file fails to load, every cached colour is reported as failed and keeps its old
    // value.
    const char16_t* text = loaded ? m_doc.GetValue(key) : nullptr;
    COLORREF c;
    if (text == nullptr || !KeloParseRRGGBB(text, c)) {
      TqWriteLog(TQ_LOG_ERROR, u"load %s color failed when changing skin", key);
      ok = false;
      return;
    }
    color.SetColor(c);
  });
  return ok;
}

int32_t CTqColorResLoader::GetRefCount(std::u16string_view id) const {
  return m_cache.GetRefCount(id);
}

// ---- Free functions ---------------------------------------------------------------

bool TqBitmapResChangeSkin() { return TqGVar().GetCTqBitmapResLoader().ChangeSkin(); }
bool TqFontResChangeSkin() { return TqGVar().GetCTqFontResLoader().ChangeSkin(); }
bool TqColorResChangeSkin() { return TqGVar().GetCTqColorResLoader().ChangeSkin(); }

CKeloGenericBitmap* KeloGetBitmap(std::u16string_view id) {
  // The flag is tested before TqGVar is touched, so once the cache singleton is destroyed this
  // returns null without reaching it.
  return g_bBitmapCacheGone ? nullptr : TqGVar().GetCTqBitmapResLoader().Get(id);
}
void KeloReleaseBitmap(const CKeloGenericBitmap* pBitmap) {
  if (!g_bBitmapCacheGone) TqGVar().GetCTqBitmapResLoader().Release(pBitmap);
}
CKeloFont* KeloGetFont(std::u16string_view id) {
  return g_bFontCacheGone ? nullptr : TqGVar().GetCTqFontResLoader().Get(id);
}
void KeloReleaseFont(const CKeloFont* pFont) {
  if (!g_bFontCacheGone) TqGVar().GetCTqFontResLoader().Release(pFont);
}
CKeloColor* KeloGetColor(std::u16string_view id) {
  return g_bColorCacheGone ? nullptr : TqGVar().GetCTqColorResLoader().Get(id);
}
void KeloReleaseColor(const CKeloColor* pColor) {
  if (!g_bColorCacheGone) TqGVar().GetCTqColorResLoader().Release(pColor);
}
bool KeloSetLanguageName(const char16_t* pName) {
  return TqGVar().GetCTqFontResLoader().SetLanguageName(pName);
}
