#include "KeloXmlDoc.h"

#include <cstring>
#include <new>

#include "KeloFile.h"
#include "KeloInit.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr char16_t kClassName[] = u"CKeloXmlDoc";
constexpr std::u16string_view kIncludeDirective = u"#include_xml";
constexpr size_t kMaxIncludePath = 258;
constexpr char16_t kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"unicode\" standalone=\"yes\" ?>";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; }

size_t Len(const char16_t* s) { return s ? platform::StrLen16(s) : 0; }

std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Little-endian UTF-16 bytes to units (the files are UTF-16LE whatever the host).
void CopyUnits(char16_t* dst, const uint8_t* src, size_t units) {
  for (size_t i = 0; i < units; ++i) dst[i] = static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8));
}

}  // namespace

// ---------------------------------------------------------------------------
// Elements

CKeloXmlElem::~CKeloXmlElem() {
  auto freeStr = [this](const char16_t* s) {
    if (m_pXmlDoc) m_pXmlDoc->FreeString(s);
    else delete[] s;
  };
  freeStr(m_pTagName);
  if (m_type != XML_ELEM_NODE) freeStr(m_pTextStart);
  while (CKeloXmlAttr* a = m_attrs.RemoveHead()) {
    freeStr(a->m_pName);
    freeStr(a->m_pValue);
    delete a;
  }
}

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
  if (CKeloXmlAttr* a = FindAttr(name)) {
    bool own = !m_pXmlDoc || !m_pXmlDoc->OwnsString(a->m_pValue);
    if (own && Len(a->m_pValue) >= value.size()) {
      char16_t* v = const_cast<char16_t*>(a->m_pValue);
      std::memcpy(v, value.data(), value.size() * sizeof(char16_t));
      v[value.size()] = 0;
    } else {
      char16_t* v = CKeloXmlDoc::CopyString(value);
      if (own) delete[] a->m_pValue;
      a->m_pValue = v;
    }
    return true;
  }
  auto* a = new CKeloXmlAttr;
  a->m_pName = CKeloXmlDoc::CopyString(name);
  a->m_pValue = CKeloXmlDoc::CopyString(value);
  m_attrs.AddTail(a);
  return true;
}

bool CKeloXmlElem::RemoveAttr(std::u16string_view name) {
  CKeloXmlAttr* a = FindAttr(name);
  if (!a) return false;
  m_attrs.Remove(a);
  if (m_pXmlDoc) {
    m_pXmlDoc->FreeString(a->m_pName);
    m_pXmlDoc->FreeString(a->m_pValue);
  } else {
    delete[] a->m_pName;
    delete[] a->m_pValue;
  }
  delete a;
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
  auto* child = new CKeloXmlElem(doc, XML_ELEM_NODE);
  child->m_pTagName = CKeloXmlDoc::CopyString(tagName);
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
    delete n;
    n = next;
  }
  return true;
}

bool CKeloXmlElem::SetComment(std::u16string_view text) {
  CKeloXmlDoc* doc = m_pXmlDoc;
  if (!doc || m_type != XML_ELEM_NODE || (!doc->m_AccessList.Find(this) && doc->m_pRootElem != this))
    return false;
  std::u16string full = u"<!--" + std::u16string(text) + u"-->";
  CKeloXmlElem* comment = m_pDocPre && m_pDocPre->m_type == XML_ELEM_COMMENT ? m_pDocPre : nullptr;
  if (!comment) {
    comment = new CKeloXmlElem(doc, XML_ELEM_COMMENT);
    comment->m_nDepth = m_nDepth;
    doc->m_AccessList.InsertBefore(this, comment);
  } else {
    doc->FreeString(comment->m_pTextStart);
  }
  char16_t* copy = CKeloXmlDoc::CopyString(full);
  comment->m_pTextStart = copy;
  comment->m_pTextEnd = copy + full.size() - 1;
  return true;
}

bool CKeloXmlElem::RemoveComment() {
  if (!m_pXmlDoc || !m_pDocPre || m_pDocPre->m_type != XML_ELEM_COMMENT) return false;
  CKeloXmlElem* comment = m_pDocPre;
  m_pXmlDoc->m_AccessList.Remove(comment);
  delete comment;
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
  return copy;
}

void CKeloXmlDoc::FreeNodes() {
  // Nodes first: their strings are told apart by whether they lie in the buffer.
  while (CKeloXmlElem* n = m_AccessList.RemoveHead()) delete n;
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
  size_t units = (size - 2) / 2;
  m_pMemXmlStr.reset(new char16_t[units + 1]);
  m_nMemXmlStr = units + 1;
  CopyUnits(m_pMemXmlStr.get(), data.get() + 2, units);
  m_pMemXmlStr[units] = 0;
  data.reset();
  m_strPath.assign(path);
  if (!ExpandIncludes() || !ParseText(bKeepComments, u"LoadXmlFile")) {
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
  m_pMemXmlStr.reset(CopyString(text));
  m_nMemXmlStr = text.size() + 1;
  m_strPath.clear();
  // A string that does not parse is reported like a file that does not.
  if (!ParseText(bKeepComments, u"LoadXmlFile")) {
    Clean();
    return false;
  }
  return true;
}

bool CKeloXmlDoc::ParseText(bool bKeepComments, const char16_t* opName) {
  m_bKeepComments = bKeepComments;
  // TrimRight: blank the trailing white space.
  size_t len = 0;
  while (len < m_nMemXmlStr && m_pMemXmlStr[len]) ++len;
  while (len > 0 && IsBlank(m_pMemXmlStr[len - 1])) m_pMemXmlStr[--len] = 0;
  if (!ParseXml()) {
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
  text.reset(new char16_t[len]);
  CopyUnits(text.get(), data.get() + 2, len - 1);
  text[len - 1] = 0;
  return true;
}

bool CKeloXmlDoc::ExpandIncludes() {
  struct Seg {
    const char16_t* start;
    size_t length;
  };
  const char16_t* buf = m_pMemXmlStr.get();
  size_t textLen = 0;
  while (textLen < m_nMemXmlStr && buf[textLen]) ++textLen;
  std::u16string_view text(buf, textLen);

  TQList<Seg> segs(10);
  segs.AddTail(Seg{buf, m_nMemXmlStr});  // terminator included
  std::vector<std::unique_ptr<char16_t[]>> included;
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

    std::u16string path = TqGetRealPath(text.substr(pathStart, pathLen), curDir);
    std::unique_ptr<char16_t[]> inc;
    size_t incLen = 0;
    if (!ReadIncludeFile(path, inc, incLen)) return false;
    if (incLen > 0) {
      Seg last = segs.RemoveTail();
      const char16_t* lastEnd = last.start + last.length;
      segs.AddTail(Seg{last.start, static_cast<size_t>(buf + lineStart - last.start)});
      segs.AddTail(Seg{inc.get(), incLen - 1});
      segs.AddTail(Seg{buf + lineEnd, static_cast<size_t>(lastEnd - (buf + lineEnd))});
      included.push_back(std::move(inc));
    }
    from = lineEnd;
  }
  if (included.empty()) return true;

  size_t total = 0;
  for (POSITION pos = segs.GetHeadPosition(); pos;) total += segs.GetNext(pos).length;
  std::unique_ptr<char16_t[]> merged(new char16_t[total + 1]);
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

bool CKeloXmlDoc::ParseXml() {
  FreeNodes();
  char16_t* buf = m_pMemXmlStr.get();
  const char16_t* end = buf;
  while (end < buf + m_nMemXmlStr && *end) ++end;
  m_pParseEnd = end;
  char16_t* p = buf;
  auto left = [&](const char16_t* q) { return static_cast<size_t>(end - q); };
  auto find = [&](const char16_t* q, std::u16string_view what) -> const char16_t* {
    std::u16string_view rest(q, left(q));
    size_t at = rest.find(what);
    return at == std::u16string_view::npos ? nullptr : q + at;
  };
  for (;;) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) {
      if (m_nStack == 0) return true;
      SyntaxError(u"ParseXml", u"011");
      return false;
    }
    if (*p != u'<') {
      SyntaxError(u"ParseXml", u"010,attention:<a><x></x>err</a> is not supported");
      return false;
    }
    if (left(p) < 4) {
      SyntaxError(u"ParseXml", u"001");
      return false;
    }
    if (p[1] == u'!') {
      if (left(p) < 7) return SyntaxError(u"ParseXml", u"002"), false;
      if (p[2] != u'-' || p[3] != u'-') return SyntaxError(u"ParseXml", u"003"), false;
      const char16_t* close = find(p + 4, u"-->");
      if (!close) return SyntaxError(u"ParseXml", u"004"), false;
      if (m_bKeepComments) {
        auto* c = new CKeloXmlElem(this, XML_ELEM_COMMENT);
        c->m_nDepth = m_nStack;
        c->m_pTextStart = p;
        c->m_pTextEnd = close + 2;
        m_AccessList.AddTail(c);
      }
      p = const_cast<char16_t*>(close) + 3;
    } else if (p[1] == u'?') {
      if (left(p) < 7) return SyntaxError(u"ParseXml", u"006"), false;
      if (p[2] != u'x' || p[3] != u'm' || p[4] != u'l') return SyntaxError(u"ParseXml", u"007"), false;
      const char16_t* close = find(p + 5, u"?>");
      if (!close) return SyntaxError(u"ParseXml", u"008"), false;
      auto* d = new CKeloXmlElem(this, XML_ELEM_DECLARATION);
      d->m_nDepth = m_nStack;
      d->m_pTextStart = p;
      d->m_pTextEnd = close + 1;
      m_AccessList.AddTail(d);
      p = const_cast<char16_t*>(close) + 2;
    } else {
      if (!ParseXmlTag(p)) {
        SyntaxError(u"ParseXml", u"009");
        return false;
      }
    }
  }
}

bool CKeloXmlDoc::ParseXmlTag(char16_t*& p) {
  const char16_t* end = m_pParseEnd;
  char16_t* gt = p + 1;
  while (gt < end && *gt != u'>') ++gt;
  if (gt == end) return SyntaxError(u"ParseXmlTag", u"012"), false;

  if (p[1] == u'/') {  // closing tag
    if (gt - 1 > p + 1 && gt[-1] == u'/') return SyntaxError(u"ParseXmlTag", u"026"), false;
    char16_t* name = p + 2;
    char16_t* nameEnd = name;
    while (nameEnd < gt && !IsBlank(*nameEnd)) ++nameEnd;
    if (nameEnd == name) return SyntaxError(u"ParseXmlTag", u"023"), false;
    if (m_nStack == 0) return SyntaxError(u"ParseXmlTag", u"024"), false;
    const StackEntry& top = m_stack[--m_nStack];
    if (!platform::EqualNoCase(View(top.name), std::u16string_view(name, static_cast<size_t>(nameEnd - name))))
      return SyntaxError(u"ParseXmlTag", u"025"), false;
    p = gt + 1;
    return true;
  }

  bool empty = gt[-1] == u'/' && gt - 1 > p;
  char16_t* contentEnd = empty ? gt - 1 : gt;
  char16_t* name = p + 1;
  char16_t* nameEnd = name;
  while (nameEnd < contentEnd && !IsBlank(*nameEnd)) ++nameEnd;
  if (nameEnd == name) return SyntaxError(u"ParseXmlTag", empty ? u"019" : u"013"), false;
  for (char16_t* q = name; q < nameEnd; ++q)
    if (*q == u'=') return SyntaxError(u"ParseXmlTag", empty ? u"020" : u"014"), false;

  auto* elem = new CKeloXmlElem(this, XML_ELEM_NODE);
  elem->m_pTagName = name;
  // Attributes are read before the name is terminated: the terminator may
  // fall on the first blank of the attribute text.
  char16_t* attrStart = nameEnd < contentEnd ? nameEnd + 1 : contentEnd;
  if (!HandleXmlTagContent(elem, attrStart, contentEnd)) {
    delete elem;
    return SyntaxError(u"ParseXmlTag", empty ? u"021" : u"015"), false;
  }
  *nameEnd = 0;  // the blank, "/" or ">" after the name
  if (m_nStack == 0 && m_pRootElem) {
    delete elem;
    return SyntaxError(u"ParseXmlTag", empty ? u"022" : u"016"), false;
  }
  if (!empty && m_nStack >= kXmlMaxDepth) {
    delete elem;
    return SyntaxError(u"ParseXmlTag", u"017"), false;
  }
  if (m_nStack == 0) {
    m_pRootElem = elem;
  } else {
    CKeloXmlElem* parent = m_stack[m_nStack - 1].node;
    elem->m_pParent = parent;
    elem->m_nDepth = parent->m_nDepth + 1;
    parent->m_children.AddTail(elem);
  }
  m_AccessList.AddTail(elem);
  *contentEnd = 0;
  if (empty) {
    p = gt + 1;
    return true;
  }
  m_stack[m_nStack++] = StackEntry{elem, name};
  char16_t* next = gt + 1;
  while (next < end && *next != u'<') ++next;
  if (next == end) return SyntaxError(u"ParseXmlTag", u"018"), false;
  p = next;
  return true;
}

bool CKeloXmlDoc::HandleXmlTagContent(CKeloXmlElem* elem, char16_t* q, char16_t* end) {
  auto blank = [](char16_t c) { return IsBlank(c); };
  for (;;) {
    while (q < end && blank(*q)) ++q;
    if (q >= end) return true;
    char16_t* name = q;
    while (q < end && *q != u'=' && !blank(*q)) ++q;
    char16_t* nameEnd = q;
    while (q < end && blank(*q)) ++q;
    if (q >= end || *q != u'=' || nameEnd == name) return false;
    ++q;
    while (q < end && blank(*q)) ++q;
    if (q >= end) return SyntaxError(u"HandleXmlTagContent", u"027"), false;
    if (*q != u'"' && *q != u'\'') return false;
    char16_t quote = *q++;
    char16_t* value = q;
    while (q < end && *q != quote) ++q;
    if (q >= end) return SyntaxError(u"HandleXmlTagContent", u"028"), false;
    *nameEnd = 0;
    *q++ = 0;
    if (elem->FindAttr(View(name))) return SyntaxError(u"HandleXmlTagContent", u"029"), false;
    auto* a = new CKeloXmlAttr;
    a->m_pName = name;
    a->m_pValue = value;
    elem->m_attrs.AddTail(a);
  }
}

// --- building in memory -------------------------------------------------------

std::unique_ptr<CKeloXmlElem> CKeloXmlDoc::CreateElem(std::u16string_view tagName) {
  if (tagName.empty()) return nullptr;
  std::unique_ptr<CKeloXmlElem> elem(new CKeloXmlElem(nullptr, XML_ELEM_NODE));
  elem->m_pTagName = CopyString(tagName);
  return elem;
}

CKeloXmlElem* CKeloXmlDoc::CreateRootElem(std::u16string_view tagName) {
  if (m_bLoaded || tagName.empty()) return nullptr;
  auto* root = new CKeloXmlElem(this, XML_ELEM_NODE);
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
  auto* d = new CKeloXmlElem(this, XML_ELEM_DECLARATION);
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
  for (const CKeloXmlElem* n = elem; n; n = n->m_pDocNext) {
    if (n->m_type != XML_ELEM_NODE) {
      int indent = lastDepth;
      for (const CKeloXmlElem* k = n->m_pDocNext; k; k = k->m_pDocNext) {
        if (k->m_type == XML_ELEM_NODE) {
          indent = k->m_nDepth;
          break;
        }
      }
      tabs(indent);
      put(n->GetText());
      put(u"\r\n");
      continue;
    }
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
    // does not contain, and one that cannot be read back is refused.
    tabs(n->m_nDepth);
    put(u"<");
    put(View(n->m_pTagName));
    for (const CKeloXmlAttr* a = n->m_attrs.GetHead(); a; a = a->m_pNext) {
      std::u16string_view v = View(a->m_pValue);
      bool dq = v.find(u'"') != std::u16string_view::npos;
      bool sq = v.find(u'\'') != std::u16string_view::npos;
      if ((dq && sq) || v.find(u'>') != std::u16string_view::npos) {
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
  CKeloXmlElem* first = m_AccessList.GetHead();
  if (!first) return false;
  if (first->m_type == XML_ELEM_DECLARATION) return SaveElemToString(out, first);
  // From the first node: a leading comment cannot start a walk.
  return SaveElemToString(out, first);
}

size_t CKeloXmlDoc::GetElemSaveLength(const CKeloXmlElem* elem) {
  size_t length = 0;
  return Walk(elem, nullptr, &length) ? length : 0;
}

size_t CKeloXmlDoc::GetSaveLength() { return GetElemSaveLength(m_AccessList.GetHead()); }

bool CKeloXmlDoc::SaveFile(std::u16string_view path) {
  std::u16string text;
  if (!SaveToString(text)) return false;
  platform::File f = platform::File::Open(path, platform::kWrite, platform::Disposition::kCreateAlways);
  if (!f.IsOpen()) return false;
  std::vector<uint8_t> bytes(2 + text.size() * 2);
  bytes[0] = 0xFF;
  bytes[1] = 0xFE;
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    bytes[3 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
  }
  uint32_t written = 0;
  return f.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written) && written == bytes.size();
}

bool CKeloXmlDoc::Save() {
  if (!m_bLoaded || m_strPath.empty()) return false;
  return SaveFile(m_strPath);
}
