/*
 * Renders texts off-screen and keeps the resulting coverage planes, in a fixed list read once from
 * the drawtext file and a small array ordered by most recent use. KeloInitDrawText creates the
 * single cache, publishes it through g_p_tq_drawtext and loads the list; KeloGetDrawText then
 * routes each lookup to CTqDrawText::Lookup. Lookup searches the fixed entries first and then the
 * rotating ones, rendering an entry only when it has no coverage yet. Render relies on a 16-bit
 * screen and derives font size, weight and slant from the entry's key alone.
 */
#include "inner/TqDrawText.h"

#include <algorithm>

#include "KeloFile.h"
#include "KeloInit.h"
#include "KeloLoadRes.h"
#include "inner/TqGVar.h"
#include "inner/TqLanguage.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"

// Non-owning; the object it points to is held by the static inside KeloInitDrawText.
CTqDrawText* g_p_tq_drawtext = nullptr;

namespace {

// Fixed entries grow their capacity in steps of this many entries rather than geometrically.
constexpr size_t kFixedGrowth = 64;

// Strips spaces and tabs only; other blanks such as CR stay.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

// Reads an optional sign and the leading digits and ignores the rest, so "12px" gives 12 and "" or
// "abc" give 0; the magnitude is capped at 1 << 30 so that long digit runs cannot overflow.
int32_t ToInt(std::u16string_view s) {
  s = Trim(s);
  bool neg = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  int64_t n = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
    n = std::min<int64_t>(n * 10 + (s[i] - u'0'), 1 << 30);
  return static_cast<int32_t>(neg ? -n : n);
}

}  // namespace

platform::BITMAP TqDrawTextItem::GetBitmap() const {
  platform::BITMAP bm;
  bm.bmWidth = size.cx;
  bm.bmHeight = size.cy;
  // Rows are rounded up to an even byte count, e.g. a width of 5 gives 6, matching the stride
  // Render used to fill coverage.
  bm.bmWidthBytes = (size.cx + 1) & ~1;
  bm.bmBitsPixel = 8;
  bm.bmBits = const_cast<uint8_t*>(coverage.data());
  return bm;
}

// The rotating array starts as at least three null slots; Lookup skips null slots and fills the
// last one on a miss.
CTqDrawText::CTqDrawText(int32_t nCacheSize, const platform::LOGFONT& baseFont)
    : m_baseFont(baseFont), m_recent(static_cast<size_t>(std::max(nCacheSize, 3))) {}

// Only the low 8 bits of the size are stored, in the top byte; e.g. size 12 bold, not italic,
// gives 0x0C100000.
uint32_t CTqDrawText::MakeKey(int32_t nSize, bool bBold, bool bItalic) {
  return (static_cast<uint32_t>(nSize & 0xFF) << 24) | (bItalic ? 1u << 21 : 0) | (bBold ? 1u << 20 : 0);
}

// Fails unless the screen has 16 bits a pixel; the item keeps bRendered false, so every later
// Lookup of it tries again.
bool CTqDrawText::Render(TqDrawTextItem& item) const {
  if (KeloGetBitsPixel() != 16) return false;
  platform::LOGFONT lf = m_baseFont;
  // The negative height asks for the character height rather than the cell height, taken back from
  // the key's top byte.
  lf.lfHeight = -static_cast<int32_t>(item.nKey >> 24);
  lf.lfWeight = (item.nKey & (1u << 20)) ? platform::FW_BOLD : platform::FW_NORMAL;
  lf.lfItalic = (item.nKey & (1u << 21)) ? 1 : 0;
  lf.lfQuality = platform::NONANTIALIASED_QUALITY;
  platform::UniqueFont font(platform::CreateFontIndirect(lf));
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  if (!font || !dc) return false;
  platform::SelectObject(dc.get(), font.get());

  constexpr uint32_t kFormat = platform::DT_SINGLELINE | platform::DT_NOPREFIX;
  platform::RECT rc;
  // First pass only measures: DT_CALCRECT fills rc with the text's extent and draws nothing.
  platform::DrawText(dc.get(), item.strText, &rc, kFormat | platform::DT_CALCRECT);
  const int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
  // An extent with no area, e.g. text that draws nothing, fails rather than creating an empty
  // bitmap.
  if (w <= 0 || h <= 0) return false;

  void* bits = nullptr;
  platform::UniqueBitmap dib(platform::CreateDib(w, h, 16, &bits));
  if (!dib) return false;
  {
    // The selection is undone at the end of this block, before the pixels are read below.
    platform::ScopedSelect select(dc.get(), dib.get());
    if (!select.ok()) return false;
    platform::SetTextColor(dc.get(), platform::RGB(255, 255, 255));
    platform::SetBkMode(dc.get(), platform::TRANSPARENT);
    platform::RECT draw{0, 0, w, h};
    platform::DrawText(dc.get(), item.strText, &draw, kFormat);
  }
  platform::BITMAP bm;
  platform::GetObject(dib.get(), &bm);

  // Coverage from the white-on-black picture: the 6-bit green channel, 0..63.
  const int32_t stride = (w + 1) & ~1;
  item.coverage.assign(static_cast<size_t>(stride) * h, 0);
  const auto* base = static_cast<const uint8_t*>(bm.bmBits);
  for (int32_t row = 0; row < h; ++row) {  // memory rows, bottom-up in both
    const auto* px = reinterpret_cast<const uint16_t*>(base + static_cast<size_t>(row) * bm.bmWidthBytes);
    // Source rows use the bitmap's own padded stride, destination rows the even stride; in RGB565
    // a white pixel 0xFFFF gives 63, black 0.
    uint8_t* out = item.coverage.data() + static_cast<size_t>(row) * stride;
    for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>((px[x] >> 5) & 0x3F);
  }
  item.size = platform::SIZE{w, h};
  item.bRendered = true;
  return true;
}

// Entries that render nothing are still kept, unrendered, and the result of Render is ignored; the
// return is TRUE once the file is a valid UTF-16 LE text, however many lines were skipped.
bool CTqDrawText::LoadList(const std::u16string& listPath) {
  uint32_t nSize = 0;
  std::unique_ptr<uint8_t[]> data = KeloReadFile(listPath, &nSize, KeloGetPackPassword());
  if (!data) return false;
  // Needs the FF FE byte-order mark and an even byte count so that every unit has both bytes.
  if (nSize < 2 || (nSize & 1) || data[0] != 0xFF || data[1] != 0xFE) {
    TqWriteLog(TQ_LOG_ERROR, u"KeloInitDrawText, %s is not a valid UNICODE file", listPath);
    return false;
  }
  std::u16string text((nSize - 2) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));

  const CTqLanguage& lang = TqGVar().GetCTqLanguage();
  size_t start = 0;
  // The <= lets a last line without a newline be read; after it start passes the size and the loop
  // ends.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line;
    for (size_t i = start; i < end; ++i)
      if (text[i] != u'\r') line.push_back(text[i]);
    start = end + 1;

    // Up to four comma-separated fields; text after a fourth comma is dropped. E.g. "IDS_OK,12"
    // gives two fields, size 12, neither bold nor italic.
    std::u16string_view fields[4];
    size_t nField = 0, from = 0;
    for (; nField < 4; ++nField) {
      const size_t comma = line.find(u',', from);
      fields[nField] = std::u16string_view(line).substr(
          from, comma == std::u16string::npos ? std::u16string::npos : comma - from);
      if (comma == std::u16string::npos) {
        ++nField;
        break;
      }
      from = comma + 1;
    }
    const std::u16string_view id = Trim(fields[0]);
    const int32_t size = nField > 1 ? ToInt(fields[1]) : 0;
    // Blank lines, lines without an ID and lines whose size is missing or below 1 are skipped
    // silently.
    if (id.empty() || size < 1) continue;
    // Only a field that is exactly "1" after trimming turns bold or italic on.
    const bool bold = nField > 2 && Trim(fields[2]) == u"1";
    const bool italic = nField > 3 && Trim(fields[3]) == u"1";

    // The ID is looked up in the language file; the text rendered is that string, not the ID.
    const char16_t* pText = lang.GetString(id);
    if (pText == nullptr || pText[0] == 0) {
      TqWriteLog(TQ_LOG_ERROR, u"LoadString %s failed", id);
      continue;
    }
    if (m_fixed.size() == m_fixed.capacity()) m_fixed.reserve(m_fixed.size() + kFixedGrowth);
    TqDrawTextItem& item = m_fixed.emplace_back();
    item.nKey = MakeKey(size, bold, italic);
    item.strText = pText;
    Render(item);
  }
  return true;
}

// Fixed entries are matched first by a linear scan of key and text; an unrendered one is rendered
// on demand.
const TqDrawTextItem* CTqDrawText::Lookup(std::u16string_view text, int32_t nSize, bool bBold, bool bItalic) {
  if (text.empty() || nSize < 1) return nullptr;
  const uint32_t key = MakeKey(nSize, bBold, bItalic);
  for (TqDrawTextItem& item : m_fixed) {
    if (item.nKey != key || item.strText != text) continue;
    if (!item.bRendered && !Render(item)) return nullptr;
    return &item;
  }
  auto hit = std::find_if(m_recent.begin(), m_recent.end(),
                          [&](const auto& p) { return p && p->nKey == key && p->strText == text; });
  // On a miss the last slot, the least recently used, is overwritten, destroying whatever item a
  // caller may still hold from it.
  if (hit == m_recent.end()) {
    // Drop the least recently used entry and put the new text in front.
    auto item = std::make_unique<TqDrawTextItem>();
    item->nKey = key;
    item->strText.assign(text);
    m_recent.back() = std::move(item);
    hit = m_recent.end() - 1;
  }
  // Moves the hit to the front and shifts the entries before it back by one: [A,B,C] with a hit on
  // C becomes [C,A,B].
  std::rotate(m_recent.begin(), hit, hit + 1);
  TqDrawTextItem& front = *m_recent.front();
  // A failed render still leaves the new entry at the front, so a later lookup can try it again.
  if (!front.bRendered && !Render(front)) return nullptr;
  return &front;
}

bool KeloInitDrawText(int32_t nCacheSize, std::u16string_view fontId) {
  // A second call is refused before anything is replaced.
  if (!TQ_CHECK("KeloInitDrawText", g_p_tq_drawtext == nullptr)) return false;
  if (!TQ_CHECK("KeloInitDrawText", nCacheSize > 2)) return false;

  platform::LOGFONT base;
  if (CKeloFont* font = KeloGetFont(fontId)) {
    base = font->GetLogFont();
    KeloReleaseFont(font);
  }
  // Owns the cache for the rest of the program; g_p_tq_drawtext only points into it.
  static std::unique_ptr<CTqDrawText> s_cache;
  s_cache = std::make_unique<CTqDrawText>(nCacheSize, base);
  g_p_tq_drawtext = s_cache.get();

  const std::u16string& langPath = TqGVar().GetCTqLanguage().GetLanguageFilePath();
  const std::u16string listPath = TqGetRealPath(langPath) + u".dt";
  // Without a list the cache still works for rotating entries, so the call counts as success.
  if (langPath.empty() || !KeloIsFileExist(listPath, KeloGetPackPassword())) {
    // No message boxes in the engine yet: the box's title and text go to the log.
    TqWriteLog(TQ_LOG_ERROR, u"drawtext: no dt file (%s)", listPath);
    return true;
  }
  // The list's result is not checked: a bad list leaves only rotating entries.
  g_p_tq_drawtext->LoadList(listPath);
  return true;
}

// Before KeloInitDrawText this always gives null.
const TqDrawTextItem* KeloGetDrawText(std::u16string_view text, int32_t nSize, bool bBold, bool bItalic) {
  return g_p_tq_drawtext ? g_p_tq_drawtext->Lookup(text, nSize, bBold, bItalic) : nullptr;
}
