#pragma once
// The engine's XML dialect: UTF-16 text, elements with quoted attributes,
// comments, "<?xml ... ?>" declarations and the line directive
//   #include_xml "relative\or\absolute.xml"
// parsed in place into a tree of CKeloXmlElem. Element text is skipped; there
// are no entities. Tag and attribute names compare without regard to case.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inner/TqContainers.h"

class CKeloXmlDoc;

enum XmlElemType : int32_t {
  XML_ELEM_COMMENT = 0,
  XML_ELEM_DECLARATION = 1,
  XML_ELEM_NODE = 2,
};

// "true" in any case: how every boolean attribute of a screen or style file,
// and every boolean conf value, reads. Null and anything else are false.
bool KeloIsTrueAttr(std::u16string_view value);
inline bool KeloIsTrueAttr(const char16_t* value) { return value && KeloIsTrueAttr(std::u16string_view(value)); }

// Deepest element nesting the parser and writer accept.
inline constexpr int kXmlMaxDepth = 32;

class CKeloXmlAttr {
 public:
  const char16_t* GetName() const { return m_pName; }
  const char16_t* GetValue() const { return m_pValue; }

 private:
  friend class CKeloXmlElem;
  friend class CKeloXmlDoc;
  const char16_t* m_pName = nullptr;
  const char16_t* m_pValue = nullptr;

 public:  // links of the element's attribute list
  CKeloXmlAttr* m_pPre = nullptr;
  CKeloXmlAttr* m_pNext = nullptr;
};

class CKeloXmlElem {
 public:
  CKeloXmlDoc* GetXmlDoc() const { return m_pXmlDoc; }
  CKeloXmlElem* GetParent() const { return m_pParent; }
  // Null for comments and declarations.
  const char16_t* GetTagName() const { return m_pTagName; }
  int GetDepth() const { return m_nDepth; }
  XmlElemType GetType() const { return m_type; }
  // Comment or declaration text, from "<" to ">" inclusive; empty for elements.
  std::u16string_view GetText() const;

  int GetChildCount() const { return m_children.GetCount(); }
  CKeloXmlElem* GetFirstChild() const { return m_children.GetHead(); }
  CKeloXmlElem* GetLastChild() const { return m_children.GetTail(); }
  CKeloXmlElem* GetNextChild(const CKeloXmlElem* cur) const { return cur->m_pNextSibling; }
  CKeloXmlElem* GetPreChild(const CKeloXmlElem* cur) const { return cur->m_pPreSibling; }
  CKeloXmlElem* GetNextSibling() const { return m_pNextSibling; }
  CKeloXmlElem* GetPreSibling() const { return m_pPreSibling; }
  // Next / previous node in document order (elements, comments, declarations).
  CKeloXmlElem* GetDocNext() const { return m_pDocNext; }
  CKeloXmlElem* GetDocPre() const { return m_pDocPre; }

  // First child with that tag name (no regard to case), or null.
  CKeloXmlElem* GetChildByName(std::u16string_view name) const;
  // "a/b/c": descends one child name at a time (at most 32 names); null when
  // one is missing.
  CKeloXmlElem* GetChildByPath(std::u16string_view path) const;

  // Value of the attribute of that name (no regard to case), or null.
  const char16_t* GetAttrValue(std::u16string_view name) const;
  int GetAttrCount() const { return m_attrs.GetCount(); }
  CKeloXmlAttr* GetFirstAttr() const { return m_attrs.GetHead(); }
  CKeloXmlAttr* GetNextAttr(const CKeloXmlAttr* attr) const { return attr->m_pNext; }
  // Replaces the value of an existing attribute or appends a new one.
  bool SetAttr(std::u16string_view name, std::u16string_view value);
  bool RemoveAttr(std::u16string_view name);

  // Creates a child element before `before` (null: as first child) or after
  // `after` (null: as last child). The given child must be ours. Null when the
  // tag name is empty, the position is not a child, or nesting would pass
  // kXmlMaxDepth.
  CKeloXmlElem* InsertChildBefore(CKeloXmlElem* before, std::u16string_view tagName);
  CKeloXmlElem* InsertChildAfter(CKeloXmlElem* after, std::u16string_view tagName);
  // Unlinks and deletes the child and its whole subtree. False when it is not ours.
  bool RemoveChild(CKeloXmlElem* child);
  // Sets the comment standing just before this element to "<!--text-->".
  // False for a text holding "-->", which would end the comment early.
  bool SetComment(std::u16string_view text);
  // Deletes the comment just before this element, if any.
  bool RemoveComment();

 private:
  friend class CKeloXmlDoc;
  // Nodes live in their document's blocks: only the document makes and ends them.
  CKeloXmlElem(CKeloXmlDoc* doc, XmlElemType type) : m_type(type), m_pXmlDoc(doc) {}
  ~CKeloXmlElem() = default;
  CKeloXmlElem* InsertChildAt(CKeloXmlElem* before, std::u16string_view tagName);
  CKeloXmlAttr* FindAttr(std::u16string_view name) const;

  using AttrList = CKeloHTList<CKeloXmlAttr, &CKeloXmlAttr::m_pPre, &CKeloXmlAttr::m_pNext>;

  int32_t m_nDepth = 0;
  const char16_t* m_pTagName = nullptr;
  AttrList m_attrs;
  const char16_t* m_pTextStart = nullptr;  // comment / declaration: "<"
  const char16_t* m_pTextEnd = nullptr;    // comment / declaration: final ">"
  XmlElemType m_type;
  CKeloXmlDoc* m_pXmlDoc;
  CKeloXmlElem* m_pParent = nullptr;

 public:  // intrusive links (document order, siblings)
  CKeloXmlElem* m_pDocPre = nullptr;
  CKeloXmlElem* m_pDocNext = nullptr;
  CKeloXmlElem* m_pPreSibling = nullptr;
  CKeloXmlElem* m_pNextSibling = nullptr;

 private:
  using ChildList =
      CKeloHTList<CKeloXmlElem, &CKeloXmlElem::m_pPreSibling, &CKeloXmlElem::m_pNextSibling>;
  ChildList m_children;
};

class CKeloXmlDoc {
 public:
  CKeloXmlDoc();
  ~CKeloXmlDoc();
  CKeloXmlDoc(const CKeloXmlDoc&) = delete;
  CKeloXmlDoc& operator=(const CKeloXmlDoc&) = delete;

  // Reads the file through KeloReadFile (loose file or pack item, with the
  // engine's pack password), expands "#include_xml" lines and parses. False
  // (logged) on any failure; the document is then empty. Refused on a loaded
  // document: Clean first.
  bool LoadXmlFile(std::u16string_view path, bool bKeepComments = false);
  // Parses a copy of a non-empty string; no includes, no path.
  bool LoadXmlStr(std::u16string_view text, bool bKeepComments = false);
  void Clean();

  bool IsLoaded() const { return m_bLoaded; }
  // Null when empty. A text that holds no element does not load.
  CKeloXmlElem* GetRootElem() const { return m_pRootElem; }
  const std::u16string& GetPath() const { return m_strPath; }
  // First node in document order (may be a comment or declaration).
  CKeloXmlElem* GetFirstNode() const { return m_AccessList.GetHead(); }

  // Only on an empty document: creates the root and marks the document loaded.
  CKeloXmlElem* CreateRootElem(std::u16string_view tagName);
  // Only on an empty document: puts the declaration at the head.
  bool AddXmlDeclaration();

  // Writer: one node per line, tab-indented, CR LF line ends, no escaping.
  // SaveElemToString writes elem's subtree (a declaration: the whole document).
  // False (logged) for a name or value the parser could not read back: a
  // value holding both quotes or ">", a name holding a blank, "=" or ">", a
  // tag name holding "/".
  bool SaveElemToString(std::u16string& out, const CKeloXmlElem* elem);
  bool SaveToString(std::u16string& out);
  size_t GetSaveLength();
  size_t GetElemSaveLength(const CKeloXmlElem* elem);
  // Writes FF FE and the text.
  bool SaveFile(std::u16string_view path);
  bool Save();

 private:
  friend class CKeloXmlElem;
  struct StackEntry {
    CKeloXmlElem* node;
    const char16_t* name;
    size_t nameLen;
  };
  using AccessList = CKeloHTList<CKeloXmlElem, &CKeloXmlElem::m_pDocPre, &CKeloXmlElem::m_pDocNext>;

  bool LoadText(bool bKeepComments, const char16_t* opName);
  bool ExpandIncludes();
  bool ReadIncludeFile(std::u16string_view path, std::unique_ptr<char16_t[]>& text, size_t& len);
  bool ParseText(bool bKeepComments, const char16_t* opName);
  bool ParseXml(char16_t* end);
  bool ParseXmlTag(char16_t*& p);
  bool TagError(const char16_t* p, const char16_t* at, const char16_t* openCode, const char16_t* emptyCode);
  bool HandleXmlTagContent(CKeloXmlElem* elem, char16_t*& q, const char16_t* tag);
  void SyntaxError(const char16_t* op, std::u16string_view code);
  void FreeNodes();
  bool Walk(const CKeloXmlElem* elem, std::u16string* out, size_t* length);

  bool OwnsString(const char16_t* s) const {
    return m_pMemXmlStr && s >= m_pMemXmlStr.get() && s < m_pMemXmlStr.get() + m_nMemXmlStr;
  }
  void FreeString(const char16_t* s) const {
    if (s && !OwnsString(s)) delete[] s;
  }
  // A copy the document frees with its node; marks that nodes now hold such.
  char16_t* CopyString(std::u16string_view s);

  // Node and attribute records come from blocks of the document, and go back
  // to free lists when deleted; Clean drops the blocks whole.
  void* AllocRecord(size_t size);
  CKeloXmlElem* NewNode(XmlElemType type);
  CKeloXmlAttr* NewAttr();
  void DeleteAttr(CKeloXmlAttr* attr);
  void DeleteNode(CKeloXmlElem* node);

  CKeloXmlElem* m_pRootElem = nullptr;
  std::unique_ptr<char16_t[]> m_pMemXmlStr;
  size_t m_nMemXmlStr = 0;
  bool m_bLoaded = false;
  std::u16string m_strPath;
  bool m_bKeepComments = false;
  StackEntry m_stack[kXmlMaxDepth] = {};
  int m_nStack = 0;
  AccessList m_AccessList;
  const char16_t* m_pParseEnd = nullptr;  // first zero of the text while parsing

  TQPlex* m_pBlocks = nullptr;
  char* m_pBlockNext = nullptr;
  char* m_pBlockEnd = nullptr;
  CKeloXmlElem* m_pFreeNodes = nullptr;
  CKeloXmlAttr* m_pFreeAttrs = nullptr;
  bool m_bCopiedStrings = false;  // some node holds a string outside the text
  // Attribute names of the tag being read, for the check against repeats.
  struct SeenAttr {
    const char16_t* name;
    size_t len;
  };
  std::vector<SeenAttr> m_seenAttrs;
};
