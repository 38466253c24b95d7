/*
 * Loads a UTF-16 key=value text file into a lookup table of NUL-terminated strings. LoadFile reads
 * the bytes and passes them to LoadFromMemory, which checks the byte-order mark, decodes the text
 * and runs ParseStr. ParseStr splits the text into lines and hands each one to ParseLine, which
 * records where the key sits and decodes the value. BuildMap then copies keys and values into one
 * contiguous store and maps each key to its value. A document loads once; a second load fails
 * until Clean resets it.
 */
#include "inner/TqConfDoc.h"

#include <cstdio>

#include "KeloFile.h"
#include "KeloInit.h"
#include "inner/TqLog.h"
#include "inner/TqMap.h"

namespace {

constexpr char16_t kClass[] = u"CTqConfDoc";
// Log lines longer than the log's limit are dropped whole, so a quoted line is cut.
constexpr size_t kMaxQuotedLine = 64;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string Quote(std::u16string_view line) {
  // Example: a 100-character line is logged as its first 64 characters followed by "...".
  if (line.size() > kMaxQuotedLine) return std::u16string(line.substr(0, kMaxQuotedLine)) + u"...";
  return std::u16string(line);
}

}  // namespace

void CTqConfDoc::Clean() {
  m_strPath.clear();
  m_bLoaded = false;
  m_bEscape = false;
  m_map.RemoveAll();
  m_store.clear();
  // shrink_to_fit gives back the store's memory. The map's pointers into it are already gone once
  // RemoveAll has run.
  m_store.shrink_to_fit();
}

bool CTqConfDoc::LoadFile(const char16_t* pPath, bool bEscape) {
  if (!TQ_CHECK("CTqConfDoc::LoadFile", pPath != nullptr)) return false;
  if (m_bLoaded) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFile(%s), already loaded", kClass, pPath);
    return false;
  }
  uint32_t nSize = 0;
  const std::unique_ptr<uint8_t[]> pData = KeloReadFile(pPath, &nSize, KeloGetPackPassword());
  if (!pData) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFile, Call KeloReadFile %s fail", kClass, pPath);
    return false;
  }
  return LoadFromMemory(std::span<const uint8_t>(pData.get(), nSize), pPath, bEscape);
}

bool CTqConfDoc::LoadFromMemory(std::span<const uint8_t> data, const char16_t* pName, bool bEscape) {
  if (pName == nullptr) pName = u"";
  if (m_bLoaded) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFile(%s), already loaded", kClass, pName);
    return false;
  }
  // The text must be whole 16-bit units after the two bytes FF FE, the little-endian byte-order
  // mark.
  if (data.size() < 2 || (data.size() & 1) != 0) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFile, %s is not a valid UNICODE file, the length is %u", kClass, pName,
               static_cast<unsigned>(data.size()));
    return false;
  }
  if (data[0] != 0xFF || data[1] != 0xFE) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFile %s is not a valid UNICODE format file", kClass, pName);
    return false;
  }
  std::u16string text((data.size() - 2) / 2, u'\0');
  // Each pair of bytes is decoded low byte first, whatever the host byte order.
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
  // The text is a terminated string: a U+0000 ends it.
  if (const size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);

  m_strPath = pName;
  m_bEscape = bEscape;
  std::vector<Line> lines;
  if (!ParseStr(text, lines)) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadFile, Parse %s fail", kClass, pName);
    // Clean also drops the path and escape flag set above, so a failed load leaves the document
    // empty and ready to load again.
    Clean();
    return false;
  }
  BuildMap(text, lines);
  m_bLoaded = true;
  return true;
}

bool CTqConfDoc::ParseStr(std::u16string_view text, std::vector<Line>& lines) const {
  size_t nLf = 0;
  for (char16_t c : text)
    if (c == u'\n') ++nLf;
  lines.reserve(nLf + 1);

  size_t p = 0;
  const size_t n = text.size();
  while (p < n) {
    while (p < n && IsBlank(text[p])) ++p;
    if (p >= n) break;
    if (text[p] == u'\n') {
      ++p;
      continue;
    }
    size_t lineEnd = text.find(u'\n', p);
    const size_t next = lineEnd == std::u16string_view::npos ? n : lineEnd + 1;
    if (lineEnd == std::u16string_view::npos) lineEnd = n;
    if (text[p] == u';' || text[p] == u'[') {
      p = next;
      continue;
    }
    // PrePareLine: the line ends at LF, a CR just before it is dropped, and it
    // must hold an "=".
    size_t end = lineEnd;
    // end < n holds only when an LF was found, so a CR is trimmed only when it comes right before
    // an LF, not at the end of the text.
    if (end < n && end > p && text[end - 1] == u'\r') --end;
    const std::u16string_view line = text.substr(p, end - p);
    const size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) {
      TqWriteLog(TQ_LOG_ERROR, u"%s::ParseStr, PrePareLine(%s) fail", kClass, m_strPath.c_str());
      TqWriteLog(TQ_LOG_ERROR, u"%s::ParseStr, no = in line \"%s\"", kClass, Quote(line).c_str());
      return false;
    }
    // Escapes are decoded only in escape mode and only when the value part holds a backslash; a
    // backslash in the key does not count.
    const bool bSlash = m_bEscape && line.find(u'\\', eq + 1) != std::u16string_view::npos;
    Line parsed;
    if (!ParseLine(text, p, p + eq, end, bSlash, parsed)) {
      TqWriteLog(
          3,
          bSlash ? u"%s::ParseStr, ParseLineWithSlash(%s) fail" : u"%s::ParseStr, ParseLineNoSlash(%s) fail",
          kClass, m_strPath.c_str());
      return false;
    }
    lines.push_back(std::move(parsed));
    p = next;
  }
  return true;
}

bool CTqConfDoc::ParseLine(std::u16string_view text, size_t begin, size_t eq, size_t end, bool bSlash,
                           Line& out) const {
  const char16_t* pOp = bSlash ? u"ParseLineWithSlash" : u"ParseLineNoSlash";
  const std::u16string line = Quote(text.substr(begin, end - begin));
  if (eq >= end) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, Parse %s fail, no =", kClass, pOp, line.c_str());
    return false;
  }
  // The key is the run of non-blanks from begin, and only blanks may follow it before '='. "a b=1"
  // fails with "fail 2", and "=1" fails with "fail 3" because an empty key leaves k at begin.
  size_t k = begin;
  while (k < eq && !IsBlank(text[k])) ++k;
  for (size_t i = k; i < eq; ++i) {
    if (!IsBlank(text[i])) {
      TqWriteLog(TQ_LOG_ERROR, u"%s::%s, Parse %s fail 2", kClass, pOp, line.c_str());
      return false;
    }
  }
  if (k == begin) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, Parse %s fail 3", kClass, pOp, line.c_str());
    return false;
  }
  out.keyBegin = begin;
  out.keyLen = k - begin;

  size_t v = eq + 1;
  while (v < end && IsBlank(text[v])) ++v;
  const std::u16string_view raw = text.substr(v, end - v);
  if (!bSlash) {
    out.value.assign(raw);
    return true;
  }
  out.value.clear();
  out.value.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != u'\\') {
      out.value.push_back(raw[i]);
      continue;
    }
    if (i + 1 >= raw.size()) {
      TqWriteLog(TQ_LOG_ERROR, u"%s::%s, Parse %s fail, \\ ends the line", kClass, pOp, line.c_str());
      return false;
    }
    // Only \\, \n, \r and \t are known. In escape mode a\tb becomes a, TAB, b, and any other
    // escaped character fails the whole load.
    const char16_t c = raw[++i];
    switch (c) {
      case u'\\':
        out.value.push_back(u'\\');
        break;
      case u'n':
        out.value.push_back(u'\n');
        break;
      case u'r':
        out.value.push_back(u'\r');
        break;
      case u't':
        out.value.push_back(u'\t');
        break;
      default:
        TqWriteLog(TQ_LOG_ERROR, u"%s::%s, Parse %s fail, \\%c is not valid", kClass, pOp, line.c_str(), c);
        return false;
    }
  }
  return true;
}

void CTqConfDoc::BuildMap(std::u16string_view text, std::vector<Line>& lines) {
  size_t total = 0;
  // Each entry needs its key, its value and two NULs. Duplicates are counted too, so the reserve
  // is an upper bound.
  for (const Line& l : lines) total += l.keyLen + 1 + l.value.size() + 1;
  // Reserved whole: the map keeps pointers into the store.
  m_store.clear();
  m_store.reserve(total);
  m_map.RemoveAll();
  m_map.InitHashTable(GetHashSize(static_cast<uint32_t>(lines.size())), true);

  for (Line& l : lines) {
    const std::u16string_view key = text.substr(l.keyBegin, l.keyLen);
    if (m_map.Lookup(key) != nullptr) {
      // Keep the first value: a later duplicate is most likely a stray copy.
      TqWriteLog(TQ_LOG_ERROR, u"%s,key:\"%s\" appears more than once", m_strPath, key);
      continue;
    }
    const size_t keyAt = m_store.size();
    m_store.insert(m_store.end(), key.begin(), key.end());
    m_store.push_back(u'\0');
    const size_t valueAt = m_store.size();
    m_store.insert(m_store.end(), l.value.begin(), l.value.end());
    m_store.push_back(u'\0');
    // Both the map's key view and its value pointer point into m_store, which does not reallocate
    // after the reserve above.
    m_map.SetAt(std::u16string_view(m_store.data() + keyAt, key.size()), m_store.data() + valueAt, false);
  }
}

const char16_t* CTqConfDoc::GetValue(std::u16string_view key) const {
  const char16_t* const* p = m_map.Lookup(key);
  // Returns null for a key not in the document; values found are NUL-terminated.
  return p ? *p : nullptr;
}

const char16_t* CTqConfDoc::GetValue(uint32_t nKey) const {
  char buf[16];
  // The number is looked up in decimal, so 42 looks up the key "42". The largest value has 10
  // digits, which fits both buffers.
  const int len = std::snprintf(buf, sizeof buf, "%u", nKey);
  char16_t key[16];
  for (int i = 0; i < len; ++i) key[i] = static_cast<char16_t>(buf[i]);
  return GetValue(std::u16string_view(key, static_cast<size_t>(len)));
}
