#include "KeloXmlDoc.h"

#include <array>
#include <cstring>
#include <new>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KeloFile.h"
#include "KeloInit.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "platform/os/atomic_file.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

bool KeloIsTrueAttr(std::u16string_view value) { return platform::EqualNoCase(value, u"true"); }

namespace {

constexpr char16_t kClassName[] = u"CKeloXmlDoc";
constexpr std::u16string_view kIncludeDirective = u"#include_xml";
constexpr size_t kMaxIncludePath = 258;
constexpr char16_t kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"unicode\" standalone=\"yes\" ?>";
// A document, with its includes, may not pass this many characters (512 KB of
// text; the skin's largest screen with its common styles has some 12,000):
// what it parses into stays within a few MB, where a file that includes a
// large one line after line would otherwise take hundreds.
constexpr size_t kMaxExpandedUnits = 256u << 10;
// Beyond this many attributes in one tag, repeats are found through a hash set.
constexpr size_t kLinearAttrCheck = 16;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; }

// Character classes of the parser's scans, for units below 128. The text
// ends in a zero, which stops every scan, so the loops need no end test.
enum : uint8_t {
  kBlank = 1,     // space, CR, LF, tab
  kNameStop = 2,  // what ends a name: a blank, "=", "/", ">" or the zero
};
constexpr auto kClass = [] {
  std::array<uint8_t, 128> t{};
  for (char16_t c : {u' ', u'\r', u'\n', u'\t'}) t[c] = kBlank | kNameStop;
  for (char16_t c : {u'=', u'/', u'>', u'\0'}) t[c] = kNameStop;
  return t;
}();
bool Is(char16_t c, uint8_t cls) { return c < 128 && (kClass[c] & cls); }

char16_t* SkipBlanks(char16_t* q) {
  while (Is(*q, kBlank)) ++q;
  return q;
}
char16_t* SkipToNameStop(char16_t* q) {
  while (!Is(*q, kNameStop)) ++q;
  return q;
}

// A unit without regard to case, cheaply for ASCII.
char16_t Fold(char16_t c) {
  return c < 128 ? (c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c) : platform::FoldCase(c);
}

size_t Len(const char16_t* s) { return s ? platform::StrLen16(s) : 0; }

std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Little-endian UTF-16 bytes to units (the files are UTF-16LE whatever the host).
void CopyUnits(char16_t* dst, const uint8_t* src, size_t units) {
  for (size_t i = 0; i < units; ++i) dst[i] = static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8));
}

// First unit equal to a (or b) in [p, end), or end. Eight units at a time
// where the processor has 16-byte vectors; the loads never pass end.
const char16_t* Find(const char16_t* p, const char16_t* end, char16_t a) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  for (; end - p >= 8; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, va));
    if (mask) return p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
  }
#endif
  while (p < end && *p != a) ++p;
  return p;
}

const char16_t* Find(const char16_t* p, const char16_t* end, char16_t a, char16_t b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(a)), vb = _mm_set1_epi16(static_cast<short>(b));
  for (; end - p >= 8; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)));
    if (mask) return p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
  }
#endif
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

char16_t* Find(char16_t* p, const char16_t* end, char16_t a) {
  return const_cast<char16_t*>(Find(static_cast<const char16_t*>(p), end, a));
}

// Start of `what` in [p, end), or null.
const char16_t* FindText(const char16_t* p, const char16_t* end, std::u16string_view what) {
  for (;;) {
    p = Find(p, end, what[0]);
    if (static_cast<size_t>(end - p) < what.size()) return nullptr;
    if (std::u16string_view(p, what.size()) == what) return p;
    ++p;
  }
}

bool EqualNoCase(const char16_t* a, size_t aLen, const char16_t* b, size_t bLen) {
  if (aLen != bLen) return false;
  if (std::memcmp(a, b, aLen * sizeof(char16_t)) == 0) return true;
  return platform::EqualNoCase({a, aLen}, {b, bLen});
}

// The end of a tag's content: its ">", or the "/" of a closing "/>".
bool AtContentEnd(const char16_t* q) { return *q == u'>' || (*q == u'/' && q[1] == u'>'); }

// A name the parser reads back as written: not empty, and none of the
// characters that end a name or a tag ("/" ends a tag name only; in an
// attribute name only "/>" would).
bool NameCanBeWritten(const char16_t* name, bool tag) {
  if (name == nullptr || *name == 0) return false;
  const char16_t* c = name;
  for (;;) {
    while (!Is(*c, kNameStop)) ++c;
    if (*c != u'/' || tag) return *c == 0;
    ++c;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Elements

std::u16string_view CKeloXmlElem::GetText() const {
  if (m_type == XML_ELEM_NODE || !m_pTextStart || !m_pTextEnd) return {};
  return {m_pTextStart, static_cast<size_t>(m_pTextEnd - m_pTextStart + 1)};
}

CKeloXmlElem* CKeloXmlElem::GetChildByName(std::u16string_view name) const {
  for (CKeloXmlElem* c = m_children.GetHead(); c; c = c->m_pNextSibling)
    if (platform::EqualNoCase(View(c->m_pTagName), name)) return c;
  return nullptr;
}

CKeloXmlElem* CKeloXmlElem::GetChildByPath(std::u16string_view path) const {
  const CKeloXmlElem* cur = this;
  int depth = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find(u'/', start);
    if (slash == std::u16string_view::npos) slash = path.size();
    if (++depth > kXmlMaxDepth) return nullptr;
    cur = cur->GetChildByName(path.substr(start, slash - start));
    if (!cur) return nullptr;
    start = slash + 1;
  }
  return const_cast<CKeloXmlElem*>(cur);
}

CKeloXmlAttr* CKeloXmlElem::FindAttr(std::u16string_view name) const {
  for (CKeloXmlAttr* a = m_attrs.GetHead(); a; a = a->m_pNext)
    if (platform::EqualNoCase(View(a->m_pName), name)) return a;
  return nullptr;
}

const char16_t* CKeloXmlElem::GetAttrValue(std::u16string_view name) const {
  CKeloXmlAttr* a = FindAttr(name);
  return a ? a->m_pValue : nullptr;
}

bool CKeloXmlElem::SetAttr(std::u16string_view name, std::u16string_view value) {
  if (!TQ_CHECK("CKeloXmlElem::SetAttr", !name.empty()) || m_type != XML_ELEM_NODE) return false;
  CKeloXmlDoc* doc = m_pXmlDoc;
  if (CKeloXmlAttr* a = FindAttr(name)) {
    const bool own = !doc->OwnsString(a->m_pValue);
    if (own && Len(a->m_pValue) >= value.size()) {
      char16_t* v = const_cast<char16_t*>(a->m_pValue);
      std::memcpy(v, value.data(), value.size() * sizeof(char16_t));
      v[value.size()] = 0;
    } else {
      char16_t* v = doc->CopyString(value);
      doc->FreeString(a->m_pValue);
      a->m_pValue = v;
    }
    return true;
  }
  CKeloXmlAttr* a = doc->NewAttr();
  a->m_pName = doc->CopyString(name);
  a->m_pValue = doc->CopyString(value);
  m_attrs.AddTail(a);
  return true;
}

bool CKeloXmlElem::RemoveAttr(std::u16string_view name) {
  CKeloXmlAttr* a = FindAttr(name);
  if (!a) return false;
  m_attrs.Remove(a);
  m_pXmlDoc->DeleteAttr(a);
  return true;
}

namespace {

// First node after elem's subtree in document order, stepping back over the
// comments that lead into it (they belong to what follows). Null at the end
// of the document, in which case *runStart is the start of any trailing run.
CKeloXmlElem* NodeAfterSubtree(const CKeloXmlElem* elem, CKeloXmlElem** runStart) {
  CKeloXmlElem* run = nullptr;
  for (CKeloXmlElem* n = elem->m_pDocNext; n; n = n->m_pDocNext) {
    if (n->GetType() != XML_ELEM_NODE) {
      if (!run) run = n;
      continue;
    }
    if (n->GetDepth() <= elem->GetDepth()) {
      *runStart = run;
      return run ? run : n;
    }
    run = nullptr;
  }
  *runStart = run;
  return run;
}

}  // namespace

CKeloXmlElem* CKeloXmlElem::InsertChildAt(CKeloXmlElem* before, std::u16string_view tagName) {
  CKeloXmlDoc* doc = m_pXmlDoc;
  if (!doc || m_type != XML_ELEM_NODE || tagName.empty() || m_nDepth + 1 >= kXmlMaxDepth) return nullptr;
  if (before && before->m_pParent != this) return nullptr;
  CKeloXmlElem* child = doc->NewNode(XML_ELEM_NODE);
  child->m_pTagName = doc->CopyString(tagName);
  child->m_nDepth = m_nDepth + 1;
  child->m_pParent = this;
  CKeloXmlElem* prev = before ? before->m_pPreSibling : m_children.GetTail();
  if (before) m_children.InsertBefore(before, child);
  else m_children.AddTail(child);
  // Document order: after the preceding sibling's subtree, or right after us.
  CKeloXmlElem* at;
  CKeloXmlElem* run = nullptr;
  if (prev) {
    at = NodeAfterSubtree(prev, &run);
  } else {
    at = m_pDocNext;
  }
  if (at) doc->m_AccessList.InsertBefore(at, child);
  else doc->m_AccessList.AddTail(child);
  return child;
}

CKeloXmlElem* CKeloXmlElem::InsertChildBefore(CKeloXmlElem* before, std::u16string_view tagName) {
  if (!before) before = m_children.GetHead();
  if (!before) return InsertChildAt(nullptr, tagName);
  return InsertChildAt(before, tagName);
}

CKeloXmlElem* CKeloXmlElem::InsertChildAfter(CKeloXmlElem* after, std::u16string_view tagName) {
  if (after && after->m_pParent != this) return nullptr;
  CKeloXmlElem* before = after ? after->m_pNextSibling : nullptr;
  return InsertChildAt(before, tagName);
}

bool CKeloXmlElem::RemoveChild(CKeloXmlElem* child) {
  if (!child || child->m_pParent != this || !m_pXmlDoc) return false;
  CKeloXmlDoc* doc = m_pXmlDoc;
  CKeloXmlElem* run = nullptr;
  CKeloXmlElem* stop = NodeAfterSubtree(child, &run);
  m_children.Remove(child);
  for (CKeloXmlElem* n = child; n && n != stop;) {
    CKeloXmlElem* next = n->m_pDocNext;
    doc->m_AccessList.Remove(n);
    doc->DeleteNode(n);
    n = next;
  }
  return true;
}

bool CKeloXmlElem::SetComment(std::u16string_view text) {
  CKeloXmlDoc* doc = m_pXmlDoc;
  if (!doc || m_type != XML_ELEM_NODE || (!doc->m_AccessList.Find(this) && doc->m_pRootElem != this))
    return false;
  // The comment would end early when read back.
  if (text.find(u"-->") != std::u16string_view::npos) return false;
  std::u16string full = u"<!--" + std::u16string(text) + u"-->";
  CKeloXmlElem* comment = m_pDocPre && m_pDocPre->m_type == XML_ELEM_COMMENT ? m_pDocPre : nullptr;
  if (!comment) {
    comment = doc->NewNode(XML_ELEM_COMMENT);
    comment->m_nDepth = m_nDepth;
    doc->m_AccessList.InsertBefore(this, comment);
  } else {
    doc->FreeString(comment->m_pTextStart);
  }
  char16_t* copy = doc->CopyString(full);
  comment->m_pTextStart = copy;
  comment->m_pTextEnd = copy + full.size() - 1;
  return true;
}

bool CKeloXmlElem::RemoveComment() {
  if (!m_pXmlDoc || !m_pDocPre || m_pDocPre->m_type != XML_ELEM_COMMENT) return false;
  CKeloXmlElem* comment = m_pDocPre;
  m_pXmlDoc->m_AccessList.Remove(comment);
  m_pXmlDoc->DeleteNode(comment);
  return true;
}

// ---------------------------------------------------------------------------
// Document

CKeloXmlDoc::CKeloXmlDoc() = default;

CKeloXmlDoc::~CKeloXmlDoc() { Clean(); }

char16_t* CKeloXmlDoc::CopyString(std::u16string_view s) {
  char16_t* copy = new char16_t[s.size() + 1];
  std::memcpy(copy, s.data(), s.size() * sizeof(char16_t));
  copy[s.size()] = 0;
  m_bCopiedStrings = true;
  return copy;
}

namespace {

// Records come from blocks of one size. Blocks of documents that are cleaned
// wait here for the next document of the thread (screens open one after the
// other), so parsing a screen does not fault fresh pages in again.
constexpr size_t kRecordBlock = 32 * 1024;
constexpr int kMaxSpareBlocks = 32;
thread_local struct SpareBlocks {
  TQPlex* head = nullptr;
  int count = 0;
  ~SpareBlocks() {
    if (head) head->FreeDataChain();
  }
} t_spare;

}  // namespace

void* CKeloXmlDoc::AllocRecord(size_t size) {
  size = (size + alignof(void*) - 1) & ~(alignof(void*) - 1);
  if (static_cast<size_t>(m_pBlockEnd - m_pBlockNext) < size) {
    TQPlex* block;
    if (t_spare.head) {
      block = t_spare.head;
      t_spare.head = block->pNext;
      --t_spare.count;
      block->pNext = m_pBlocks;
      m_pBlocks = block;
    } else {
      block = TQPlex::Create(m_pBlocks, 1, kRecordBlock);
    }
    m_pBlockNext = static_cast<char*>(block->data());
    m_pBlockEnd = m_pBlockNext + kRecordBlock;
  }
  void* p = m_pBlockNext;
  m_pBlockNext += size;
  return p;
}

CKeloXmlElem* CKeloXmlDoc::NewNode(XmlElemType type) {
  void* at;
  if (m_pFreeNodes) {
    at = m_pFreeNodes;
    m_pFreeNodes = m_pFreeNodes->m_pDocNext;
  } else {
    at = AllocRecord(sizeof(CKeloXmlElem));
  }
  return new (at) CKeloXmlElem(this, type);
}

CKeloXmlAttr* CKeloXmlDoc::NewAttr() {
  void* at;
  if (m_pFreeAttrs) {
    at = m_pFreeAttrs;
    m_pFreeAttrs = m_pFreeAttrs->m_pNext;
  } else {
    at = AllocRecord(sizeof(CKeloXmlAttr));
  }
  return new (at) CKeloXmlAttr;
}

void CKeloXmlDoc::DeleteAttr(CKeloXmlAttr* attr) {
  FreeString(attr->m_pName);
  FreeString(attr->m_pValue);
  attr->~CKeloXmlAttr();
  attr->m_pNext = m_pFreeAttrs;
  m_pFreeAttrs = attr;
}

void CKeloXmlDoc::DeleteNode(CKeloXmlElem* node) {
  FreeString(node->m_pTagName);
  if (node->m_type != XML_ELEM_NODE) FreeString(node->m_pTextStart);
  while (CKeloXmlAttr* a = node->m_attrs.RemoveHead()) DeleteAttr(a);
  node->~CKeloXmlElem();
  node->m_pDocNext = m_pFreeNodes;
  m_pFreeNodes = node;
}

void CKeloXmlDoc::FreeNodes() {
  // Only strings made by the editing operations need freeing one by one; the
  // records themselves go with their blocks.
  if (m_bCopiedStrings) {
    for (CKeloXmlElem* n = m_AccessList.GetHead(); n; n = n->m_pDocNext) {
      FreeString(n->m_pTagName);
      if (n->m_type != XML_ELEM_NODE) FreeString(n->m_pTextStart);
      for (CKeloXmlAttr* a = n->m_attrs.GetHead(); a; a = a->m_pNext) {
        FreeString(a->m_pName);
        FreeString(a->m_pValue);
      }
    }
  }
  m_AccessList.Empty();
  while (m_pBlocks) {
    TQPlex* block = m_pBlocks;
    m_pBlocks = block->pNext;
    block->pNext = nullptr;
    if (t_spare.count < kMaxSpareBlocks) {
      block->pNext = t_spare.head;
      t_spare.head = block;
      ++t_spare.count;
    } else {
      block->FreeDataChain();
    }
  }
  m_pBlockNext = m_pBlockEnd = nullptr;
  m_pFreeNodes = nullptr;
  m_pFreeAttrs = nullptr;
  m_bCopiedStrings = false;
  m_pRootElem = nullptr;
  m_nStack = 0;
}

void CKeloXmlDoc::Clean() {
  FreeNodes();
  m_pMemXmlStr.reset();
  m_nMemXmlStr = 0;
  m_bLoaded = false;
  m_strPath.clear();
  m_bKeepComments = false;
}

void CKeloXmlDoc::SyntaxError(const char16_t* op, std::u16string_view code) {
  TqWriteLog(TQ_LOG_ERROR, u"%s::%s, (%s) syntax error %s", kClassName, op, m_strPath, code);
}

bool CKeloXmlDoc::LoadXmlFile(std::u16string_view path, bool bKeepComments) {
  if (m_bLoaded) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlFile, can not load %s, call clean first", kClassName, path);
    return false;
  }
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data = KeloReadFile(path, &size, KeloGetPackPassword());
  if (!data) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlFile, KeloReadFile %s fail", kClassName, path);
    return false;
  }
  if (size < 4) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlFile, the length of %s is less than 4", kClassName, path);
    return false;
  }
  if (size % 2 != 0) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlFile, the length of %s is odd number, not a UNICODE file",
               kClassName, path);
    return false;
  }
  if (data[0] != 0xFF || data[1] != 0xFE) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlFile, %s is not a UNICODE file", kClassName, path);
    return false;
  }
  const size_t units = (size - 2) / 2;
  if (units > kMaxExpandedUnits) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlFile, %s has more than %u characters", kClassName, path,
               static_cast<uint32_t>(kMaxExpandedUnits));
    return false;
  }
  m_pMemXmlStr.reset(new (std::nothrow) char16_t[units + 1]);
  if (!m_pMemXmlStr) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlFile, no memory for %s", kClassName, path);
    return false;
  }
  m_nMemXmlStr = units + 1;
  CopyUnits(m_pMemXmlStr.get(), data.get() + 2, units);
  m_pMemXmlStr[units] = 0;
  data.reset();
  m_strPath.assign(path);
  if (!ExpandIncludes() || !LoadText(bKeepComments, u"LoadXmlFile")) {
    Clean();
    return false;
  }
  return true;
}

bool CKeloXmlDoc::LoadXmlStr(std::u16string_view text, bool bKeepComments) {
  if (m_bLoaded) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlStr fail, please call Clean first", kClassName);
    return false;
  }
  if (text.empty()) return false;
  m_pMemXmlStr.reset(new (std::nothrow) char16_t[text.size() + 1]);
  if (!m_pMemXmlStr) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlStr, no memory for %u characters", kClassName,
               static_cast<uint32_t>(text.size()));
    return false;
  }
  std::memcpy(m_pMemXmlStr.get(), text.data(), text.size() * sizeof(char16_t));
  m_pMemXmlStr[text.size()] = 0;
  m_nMemXmlStr = text.size() + 1;
  m_strPath.clear();
  // A string that does not parse is reported like a file that does not.
  if (!LoadText(bKeepComments, u"LoadXmlFile")) {
    Clean();
    return false;
  }
  return true;
}

// Parses the text and refuses one that holds no element, as an empty file is
// refused. Nothing thrown leaves the engine: a failed allocation fails the load.
bool CKeloXmlDoc::LoadText(bool bKeepComments, const char16_t* opName) {
  try {
    if (!ParseText(bKeepComments, opName)) return false;
  } catch (const std::bad_alloc&) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, no memory for %s", kClassName, opName, m_strPath);
    return false;
  }
  if (m_pRootElem == nullptr) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::%s, %s holds no element", kClassName, opName, m_strPath);
    return false;
  }
  return true;
}

bool CKeloXmlDoc::ParseText(bool bKeepComments, const char16_t* opName) {
  m_bKeepComments = bKeepComments;
  // The text ends at its first zero; trailing white space is blanked (TrimRight).
  char16_t* buf = m_pMemXmlStr.get();
  char16_t* end = Find(buf, buf + m_nMemXmlStr - 1, u'\0');
  while (end > buf && IsBlank(end[-1])) *--end = 0;
  if (!ParseXml(end)) {
    SyntaxError(opName, u"030");
    FreeNodes();
    return false;
  }
  m_bLoaded = true;
  return true;
}

// --- includes ---------------------------------------------------------------

bool CKeloXmlDoc::ReadIncludeFile(std::u16string_view path, std::unique_ptr<char16_t[]>& text,
                                  size_t& len) {
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data = KeloReadFile(path, &size, KeloGetPackPassword());
  if (!data) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::ReadIncludeFile, KeloReadFile %s fail", kClassName, path);
    return false;
  }
  len = 0;
  if (size == 0) return true;
  if (size % 2 != 0) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::ReadIncludeFile, %s is not a UNICODE file 1", kClassName, path);
    return false;
  }
  if (data[0] != 0xFF || data[1] != 0xFE) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::ReadIncludeFile,%s is not a UNICODE file 2", kClassName, path);
    return false;
  }
  len = size / 2;  // the mark counts: an included file of just the mark is spliced
  text.reset(new (std::nothrow) char16_t[len]);
  if (!text) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::ReadIncludeFile, no memory for %s", kClassName, path);
    return false;
  }
  CopyUnits(text.get(), data.get() + 2, len - 1);
  text[len - 1] = 0;
  return true;
}

bool CKeloXmlDoc::ExpandIncludes() {
  struct Seg {
    const char16_t* start;
    size_t length;
  };
  struct Included {
    std::u16string foldedPath;
    std::unique_ptr<char16_t[]> text;
    size_t len;
  };
  const char16_t* buf = m_pMemXmlStr.get();
  const size_t textLen = static_cast<size_t>(Find(buf, buf + m_nMemXmlStr - 1, u'\0') - buf);
  std::u16string_view text(buf, textLen);

  TQList<Seg> segs(10);
  segs.AddTail(Seg{buf, m_nMemXmlStr});  // terminator included
  // Each file is read once however often it is included.
  std::vector<Included> included;
  size_t total = m_nMemXmlStr;
  bool spliced = false;
  std::u16string curDir = m_strPath;
  if (!TqGetDirPathFromFilePath(curDir)) curDir.clear();

  size_t from = 0;
  for (;;) {
    size_t at = text.find(kIncludeDirective, from);
    if (at == std::u16string_view::npos) break;
    from = at + 1;  // an invalid line is searched past by one character
    // Only blanks (no line feed) between the line start and the directive.
    size_t lineStart = at;
    while (lineStart > 0 && (text[lineStart - 1] == u' ' || text[lineStart - 1] == u'\r' ||
                             text[lineStart - 1] == u'\t'))
      --lineStart;
    if (lineStart > 0 && text[lineStart - 1] != u'\n') continue;
    size_t p = at + kIncludeDirective.size();
    while (p < text.size() && (text[p] == u' ' || text[p] == u'\t')) ++p;
    if (p >= text.size() || text[p] != u'"') continue;
    size_t pathStart = ++p;
    while (p < text.size() && text[p] != u'"' && text[p] != u'\r' && text[p] != u'\n') ++p;
    if (p >= text.size() || text[p] != u'"') continue;
    size_t pathLen = p - pathStart;
    if (pathLen < 1 || pathLen > kMaxIncludePath) continue;
    ++p;
    while (p < text.size() && (text[p] == u' ' || text[p] == u'\t')) ++p;
    size_t lineEnd;
    if (p == text.size()) lineEnd = p;
    else if (text[p] == u'\n') lineEnd = p + 1;
    else if (text[p] == u'\r' && p + 1 < text.size() && text[p + 1] == u'\n') lineEnd = p + 2;
    else continue;

    const std::u16string path = TqGetRealPath(text.substr(pathStart, pathLen), curDir);
    std::u16string folded = path;
    for (char16_t& c : folded) c = c == u'/' ? u'\\' : platform::FoldCase(c);
    const Included* inc = nullptr;
    for (const Included& i : included)
      if (i.foldedPath == folded) inc = &i;
    if (!inc) {
      Included fresh{std::move(folded), nullptr, 0};
      if (!ReadIncludeFile(path, fresh.text, fresh.len)) return false;
      included.push_back(std::move(fresh));
      inc = &included.back();
    }
    if (inc->len > 0) {
      // The included text replaces the line (without the byte-order mark).
      total += inc->len - 1 - (lineEnd - lineStart);
      if (total > kMaxExpandedUnits) {
        TqWriteLog(TQ_LOG_ERROR, u"%s::ReadIncludeFile, %s grows past %u characters with its includes",
                   kClassName, m_strPath, static_cast<uint32_t>(kMaxExpandedUnits));
        return false;
      }
      Seg last = segs.RemoveTail();
      const char16_t* lastEnd = last.start + last.length;
      segs.AddTail(Seg{last.start, static_cast<size_t>(buf + lineStart - last.start)});
      segs.AddTail(Seg{inc->text.get(), inc->len - 1});
      segs.AddTail(Seg{buf + lineEnd, static_cast<size_t>(lastEnd - (buf + lineEnd))});
      spliced = true;
    }
    from = lineEnd;
  }
  if (!spliced) return true;

  std::unique_ptr<char16_t[]> merged(new (std::nothrow) char16_t[total + 1]);
  if (!merged) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::LoadXmlFile, no memory for %s with its includes", kClassName, m_strPath);
    return false;
  }
  size_t o = 0;
  for (POSITION pos = segs.GetHeadPosition(); pos;) {
    const Seg& s = segs.GetNext(pos);
    std::memcpy(merged.get() + o, s.start, s.length * sizeof(char16_t));
    o += s.length;
  }
  merged[total] = 0;
  m_pMemXmlStr = std::move(merged);
  m_nMemXmlStr = total + 1;
  return true;
}

// --- parser -------------------------------------------------------------------
//
// One pass over the text: a tag's name and attributes are read up to the ">"
// that ends it, and only a tag that fails is looked at again, to report it
// with the code its form calls for.

bool CKeloXmlDoc::ParseXml(char16_t* end) {
  FreeNodes();
  m_pParseEnd = end;
  char16_t* p = m_pMemXmlStr.get();
  for (;;) {
    p = SkipBlanks(p);
    if (p == end) {
      if (m_nStack == 0) return true;
      SyntaxError(u"ParseXml", u"011");
      return false;
    }
    if (*p != u'<') {
      SyntaxError(u"ParseXml", u"010,attention:<a><x></x>err</a> is not supported");
      return false;
    }
    const size_t left = static_cast<size_t>(end - p);
    if (left < 4) {
      SyntaxError(u"ParseXml", u"001");
      return false;
    }
    if (p[1] == u'!') {
      if (left < 7) return SyntaxError(u"ParseXml", u"002"), false;
      if (p[2] != u'-' || p[3] != u'-') return SyntaxError(u"ParseXml", u"003"), false;
      const char16_t* close = FindText(p + 4, end, u"-->");
      if (!close) return SyntaxError(u"ParseXml", u"004"), false;
      if (m_bKeepComments) {
        CKeloXmlElem* c = NewNode(XML_ELEM_COMMENT);
        c->m_nDepth = m_nStack;
        c->m_pTextStart = p;
        c->m_pTextEnd = close + 2;
        m_AccessList.AddTail(c);
      }
      p = const_cast<char16_t*>(close) + 3;
    } else if (p[1] == u'?') {
      if (left < 7) return SyntaxError(u"ParseXml", u"006"), false;
      if (p[2] != u'x' || p[3] != u'm' || p[4] != u'l') return SyntaxError(u"ParseXml", u"007"), false;
      const char16_t* close = FindText(p + 5, end, u"?>");
      if (!close) return SyntaxError(u"ParseXml", u"008"), false;
      CKeloXmlElem* d = NewNode(XML_ELEM_DECLARATION);
      d->m_nDepth = m_nStack;
      d->m_pTextStart = p;
      d->m_pTextEnd = close + 1;
      m_AccessList.AddTail(d);
      p = const_cast<char16_t*>(close) + 2;
    } else if (!ParseXmlTag(p)) {
      SyntaxError(u"ParseXml", u"009");
      return false;
    }
  }
}

// A tag that failed at `at`: reports "012" when it has no ">" at all, else the
// code of its form (opening or empty-element tag). Always false.
bool CKeloXmlDoc::TagError(const char16_t* p, const char16_t* at, const char16_t* openCode,
                           const char16_t* emptyCode) {
  const char16_t* gt = Find(at, m_pParseEnd, u'>');
  if (gt == m_pParseEnd) return SyntaxError(u"ParseXmlTag", u"012"), false;
  const bool empty = gt[-1] == u'/' && gt - 1 > p;
  SyntaxError(u"ParseXmlTag", empty ? emptyCode : openCode);
  return false;
}

bool CKeloXmlDoc::ParseXmlTag(char16_t*& p) {
  const char16_t* end = m_pParseEnd;
  if (p[1] == u'/') {  // closing tag
    char16_t* gt = Find(p + 2, end, u'>');
    if (gt == end) return SyntaxError(u"ParseXmlTag", u"012"), false;
    if (gt - 1 > p + 1 && gt[-1] == u'/') return SyntaxError(u"ParseXmlTag", u"026"), false;
    const char16_t* name = p + 2;
    const char16_t* nameEnd = name;
    while (nameEnd < gt && !IsBlank(*nameEnd)) ++nameEnd;
    if (nameEnd == name) return SyntaxError(u"ParseXmlTag", u"023"), false;
    if (m_nStack == 0) return SyntaxError(u"ParseXmlTag", u"024"), false;
    const StackEntry& top = m_stack[--m_nStack];
    if (!EqualNoCase(top.name, top.nameLen, name, static_cast<size_t>(nameEnd - name)))
      return SyntaxError(u"ParseXmlTag", u"025"), false;
    p = gt + 1;
    return true;
  }

  // The name runs to a blank or to the end of the content.
  char16_t* name = p + 1;
  char16_t* q = SkipToNameStop(name);
  if (*q == u'=' || (*q == u'/' && q[1] != u'>')) return TagError(p, q, u"014", u"020");
  if (q == end) return SyntaxError(u"ParseXmlTag", u"012"), false;
  if (q == name) return TagError(p, q, u"013", u"019");
  char16_t* nameEnd = q;

  CKeloXmlElem* elem = NewNode(XML_ELEM_NODE);
  elem->m_pTagName = name;
  if (!HandleXmlTagContent(elem, q, p)) {
    DeleteNode(elem);
    return false;
  }
  // q is at the content end: ">", or "/" before ">" for an empty element.
  const bool empty = *q == u'/';
  char16_t* gt = empty ? q + 1 : q;
  if (m_nStack == 0 && m_pRootElem) {
    DeleteNode(elem);
    return SyntaxError(u"ParseXmlTag", empty ? u"022" : u"016"), false;
  }
  if (!empty && m_nStack >= kXmlMaxDepth) {
    DeleteNode(elem);
    return SyntaxError(u"ParseXmlTag", u"017"), false;
  }
  *nameEnd = 0;  // the blank, "/" or ">" after the name
  if (m_nStack == 0) {
    m_pRootElem = elem;
  } else {
    CKeloXmlElem* parent = m_stack[m_nStack - 1].node;
    elem->m_pParent = parent;
    elem->m_nDepth = parent->m_nDepth + 1;
    parent->m_children.AddTail(elem);
  }
  m_AccessList.AddTail(elem);
  if (empty) {
    p = gt + 1;
    return true;
  }
  m_stack[m_nStack++] = StackEntry{elem, name, static_cast<size_t>(nameEnd - name)};
  // Element text up to the next tag is skipped.
  char16_t* next = Find(gt + 1, end, u'<');
  if (next == end) return SyntaxError(u"ParseXmlTag", u"018"), false;
  p = next;
  return true;
}

// Reads the attributes from q up to the end of the tag's content, leaving q
// there. On failure the tag's own code has been reported (`tag` is its "<").
bool CKeloXmlDoc::HandleXmlTagContent(CKeloXmlElem* elem, char16_t*& q, const char16_t* tag) {
  const char16_t* end = m_pParseEnd;
  auto fail = [&](const char16_t* at, const char16_t* code) {
    // The tag's own end decides: none at all is "012" and nothing else.
    const char16_t* gt = Find(at, end, u'>');
    if (gt == end) return SyntaxError(u"ParseXmlTag", u"012"), false;
    if (code) SyntaxError(u"HandleXmlTagContent", code);
    const bool empty = gt[-1] == u'/' && gt - 1 > tag;
    SyntaxError(u"ParseXmlTag", empty ? u"021" : u"015");
    return false;
  };
  m_seenAttrs.clear();
  std::unique_ptr<std::unordered_set<std::u16string>> folded;  // past kLinearAttrCheck names only
  for (;;) {
    q = SkipBlanks(q);
    if (q == end) return fail(q, nullptr);
    if (AtContentEnd(q)) return true;
    char16_t* name = q;
    // A "/" inside an attribute name is part of it; only "/>" ends the tag.
    for (q = SkipToNameStop(q); *q == u'/' && q[1] != u'>'; q = SkipToNameStop(q + 1)) {
    }
    char16_t* nameEnd = q;
    q = SkipBlanks(q);
    if (*q != u'=' || nameEnd == name) return fail(q, nullptr);
    q = SkipBlanks(q + 1);
    if (q == end) return fail(q, nullptr);
    if (AtContentEnd(q)) return fail(q, u"027");
    if (*q != u'"' && *q != u'\'') return fail(q, nullptr);
    const char16_t quote = *q++;
    char16_t* value = q;
    // The tag ends at its first ">", even inside a value.
    q = const_cast<char16_t*>(Find(q, end, quote, u'>'));
    if (q == end || *q != quote) return fail(q, u"028");
    const size_t nameLen = static_cast<size_t>(nameEnd - name);
    bool repeated = false;
    if (m_seenAttrs.size() < kLinearAttrCheck) {
      const char16_t first = Fold(name[0]);
      for (const SeenAttr& seen : m_seenAttrs)
        repeated = repeated || (seen.len == nameLen && Fold(seen.name[0]) == first &&
                                EqualNoCase(seen.name, seen.len, name, nameLen));
    } else {
      if (!folded) {
        folded = std::make_unique<std::unordered_set<std::u16string>>();
        for (const SeenAttr& seen : m_seenAttrs) {
          std::u16string f(seen.name, seen.len);
          for (char16_t& c : f) c = platform::FoldCase(c);
          folded->insert(std::move(f));
        }
      }
      std::u16string f(name, nameLen);
      for (char16_t& c : f) c = platform::FoldCase(c);
      repeated = !folded->insert(std::move(f)).second;
    }
    if (repeated) return fail(q, u"029");
    m_seenAttrs.push_back(SeenAttr{name, nameLen});
    *nameEnd = 0;
    *q++ = 0;
    CKeloXmlAttr* a = NewAttr();
    a->m_pName = name;
    a->m_pValue = value;
    elem->m_attrs.AddTail(a);
  }
}

// --- building in memory -------------------------------------------------------

CKeloXmlElem* CKeloXmlDoc::CreateRootElem(std::u16string_view tagName) {
  if (m_bLoaded || tagName.empty()) return nullptr;
  CKeloXmlElem* root = NewNode(XML_ELEM_NODE);
  root->m_pTagName = CopyString(tagName);
  m_AccessList.AddTail(root);
  m_pRootElem = root;
  m_bLoaded = true;
  return root;
}

bool CKeloXmlDoc::AddXmlDeclaration() {
  if (m_bLoaded) return false;
  for (CKeloXmlElem* n = m_AccessList.GetHead(); n; n = n->m_pDocNext)
    if (n->m_type == XML_ELEM_DECLARATION) return false;
  CKeloXmlElem* d = NewNode(XML_ELEM_DECLARATION);
  char16_t* text = CopyString(kDeclaration);
  d->m_pTextStart = text;
  d->m_pTextEnd = text + Len(text) - 1;
  m_AccessList.AddHead(d);
  return true;
}

// --- writer -------------------------------------------------------------------

bool CKeloXmlDoc::Walk(const CKeloXmlElem* elem, std::u16string* out, size_t* length) {
  size_t count = 0;
  auto put = [&](std::u16string_view s) {
    count += s.size();
    if (out) out->append(s);
  };
  auto tabs = [&](int n) {
    for (int i = 0; i < n; ++i) put(u"\t");
  };
  if (!m_bLoaded || !elem) return false;
  if (elem->m_type == XML_ELEM_COMMENT) {
    TqWriteLog(TQ_LOG_ERROR, u"%s::SaveElemToString, pXmlElem->m_type is XML_ELEM_COMMENT, can not save",
               kClassName);
    return false;
  }
  const CKeloXmlElem* open[kXmlMaxDepth + 1];
  int nOpen = 0;
  auto closeTop = [&]() {
    const CKeloXmlElem* e = open[--nOpen];
    tabs(e->m_nDepth);
    put(u"</");
    put(View(e->m_pTagName));
    put(u">\r\n");
  };
  bool whole = elem->m_type == XML_ELEM_DECLARATION;
  const CKeloXmlElem* prev = nullptr;
  int lastDepth = 0;
  // A run of comments is indented for the element after it, found once per run.
  const CKeloXmlElem* runEnd = nullptr;
  int runIndent = 0;
  for (const CKeloXmlElem* n = elem; n; n = n->m_pDocNext) {
    if (n->m_type != XML_ELEM_NODE) {
      if (runEnd == nullptr) {
        runEnd = n;
        while (runEnd && runEnd->m_type != XML_ELEM_NODE) runEnd = runEnd->m_pDocNext;
        runIndent = runEnd ? runEnd->m_nDepth : lastDepth;
      }
      tabs(runIndent);
      put(n->GetText());
      put(u"\r\n");
      continue;
    }
    runEnd = nullptr;
    if (n != elem && !whole && n->m_nDepth <= elem->m_nDepth) break;
    if (prev) {
      if (prev->m_nDepth < n->m_nDepth) {
        if (nOpen >= kXmlMaxDepth + 1) return false;
        open[nOpen++] = prev;
      } else {
        for (int k = prev->m_nDepth - n->m_nDepth; k > 0 && nOpen > 0; --k) closeTop();
      }
    }
    // This dialect has no escapes: a value is quoted with whichever quote it
    // does not contain, and a name or value that cannot be read back is refused.
    // Names the parser read are known to read back; edited ones are checked.
    if (!OwnsString(n->m_pTagName) && !NameCanBeWritten(n->m_pTagName, true)) {
      TqWriteLog(TQ_LOG_ERROR, u"%s::SaveElemToString, the tag name %s can not be written", kClassName,
                 View(n->m_pTagName));
      return false;
    }
    tabs(n->m_nDepth);
    put(u"<");
    put(View(n->m_pTagName));
    for (const CKeloXmlAttr* a = n->m_attrs.GetHead(); a; a = a->m_pNext) {
      std::u16string_view v = View(a->m_pValue);
      bool dq = v.find(u'"') != std::u16string_view::npos;
      bool sq = v.find(u'\'') != std::u16string_view::npos;
      if ((dq && sq) || v.find(u'>') != std::u16string_view::npos ||
          (!OwnsString(a->m_pName) && !NameCanBeWritten(a->m_pName, false))) {
        TqWriteLog(TQ_LOG_ERROR, u"%s::SaveElemToString, the value of %s can not be written", kClassName,
                   View(a->m_pName));
        return false;
      }
      const char16_t* quote = dq ? u"'" : u"\"";
      put(u" ");
      put(View(a->m_pName));
      put(u"=");
      put(quote);
      put(v);
      put(quote);
    }
    if (n->m_children.IsEmpty()) put(u"/");
    put(u">\r\n");
    prev = n;
    lastDepth = n->m_nDepth;
  }
  while (nOpen > 0) closeTop();
  if (length) *length = count;
  return true;
}

bool CKeloXmlDoc::SaveElemToString(std::u16string& out, const CKeloXmlElem* elem) {
  out.clear();
  size_t length = 0;
  if (!Walk(elem, nullptr, &length)) return false;
  out.reserve(length + 1);
  return Walk(elem, &out, nullptr);
}

bool CKeloXmlDoc::SaveToString(std::u16string& out) {
  out.clear();
  // The whole document is the walk from its first node; a comment there is
  // refused by the walk.
  CKeloXmlElem* first = m_AccessList.GetHead();
  return first != nullptr && SaveElemToString(out, first);
}

size_t CKeloXmlDoc::GetElemSaveLength(const CKeloXmlElem* elem) {
  size_t length = 0;
  return Walk(elem, nullptr, &length) ? length : 0;
}

size_t CKeloXmlDoc::GetSaveLength() { return GetElemSaveLength(m_AccessList.GetHead()); }

bool CKeloXmlDoc::SaveFile(std::u16string_view path) {
  std::u16string text;
  if (!SaveToString(text)) return false;
  std::vector<uint8_t> bytes(2 + text.size() * 2);
  bytes[0] = 0xFF;
  bytes[1] = 0xFE;
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    bytes[3 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
  }
  // Replaced whole: a cut never leaves a document half written.
  return platform::WriteFileAtomic(path, std::span<const uint8_t>(bytes));
}

bool CKeloXmlDoc::Save() {
  if (!m_bLoaded || m_strPath.empty()) return false;
  return SaveFile(m_strPath);
}
