#pragma once
// Small containers of the engine's inner layer: an inline-buffer string, a
// fixed stack, a block-allocated list and intrusive lists.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

// Wide string that keeps texts of up to 15 characters (16 with the
// terminator) inline and longer ones on the heap.
class CQuickString {
 public:
  static constexpr size_t kInline = 16;

  CQuickString() { m_inline[0] = 0; }
  explicit CQuickString(std::u16string_view s) : CQuickString() { SetString(s); }
  CQuickString(const CQuickString& o) : CQuickString() { SetString(o.View()); }
  CQuickString& operator=(const CQuickString& o) {
    if (this != &o) SetString(o.View());
    return *this;
  }
  CQuickString& operator=(std::u16string_view s) {
    SetString(s);
    return *this;
  }
  ~CQuickString() { FreeHeap(); }

  void SetString(std::u16string_view s) {
    // s may point into our own text: copy before freeing.
    if (s.size() + 1 <= kInline) {
      char16_t tmp[kInline];
      std::memcpy(tmp, s.data(), s.size() * sizeof(char16_t));
      FreeHeap();
      std::memcpy(m_inline, tmp, s.size() * sizeof(char16_t));
      m_inline[s.size()] = 0;
      m_pStr = m_inline;
    } else {
      char16_t* heap = new char16_t[s.size() + 1];
      std::memcpy(heap, s.data(), s.size() * sizeof(char16_t));
      heap[s.size()] = 0;
      FreeHeap();
      m_pStr = heap;
    }
    m_nLen = s.size();
  }
  void SetEmpty() { SetString(u""); }
  // Never null.
  const char16_t* GetString() const { return m_pStr; }
  std::u16string_view View() const { return {m_pStr, m_nLen}; }
  size_t GetLength() const { return m_nLen; }
  bool IsEmpty() const { return m_nLen == 0; }
  bool IsInline() const { return m_pStr == m_inline; }

 private:
  void FreeHeap() {
    if (m_pStr != m_inline) delete[] m_pStr;
    m_pStr = m_inline;
  }
  char16_t* m_pStr = m_inline;
  size_t m_nLen = 0;
  char16_t m_inline[kInline];
};

inline constexpr int MAX_QUICK_STACK = 64;

// Stack of at most MAX_QUICK_STACK entries held inside the object. Push
// returns false when full (callers keep at most 64 entries pending).
template <class T, int N = MAX_QUICK_STACK>
class QuickStack {
 public:
  bool Push(const T& v) {
    if (m_nTop >= N) return false;
    m_data[m_nTop++] = v;
    return true;
  }
  bool Pop(T& out) {
    if (m_nTop == 0) return false;
    out = m_data[--m_nTop];
    return true;
  }
  bool Pop() {
    if (m_nTop == 0) return false;
    --m_nTop;
    return true;
  }
  // Callers check IsStackEmpty first.
  T& Top() {
    assert(m_nTop > 0);
    return m_data[m_nTop - 1];
  }
  bool IsStackEmpty() const { return m_nTop == 0; }
  bool IsFull() const { return m_nTop >= N; }
  int GetCount() const { return m_nTop; }
  void Clear() { m_nTop = 0; }

 private:
  T m_data[N]{};
  int m_nTop = 0;
};

// Chain of raw memory blocks, each headed by the link to the next block.
struct TQPlex {
  TQPlex* pNext;

  void* data() { return this + 1; }
  // Allocates a block of nMax * cbElement bytes and links it at the head of head.
  static TQPlex* Create(TQPlex*& head, size_t nMax, size_t cbElement) {
    static_assert(alignof(TQPlex) >= alignof(void*));
    size_t bytes = sizeof(TQPlex) + nMax * cbElement;
    auto* p = static_cast<TQPlex*>(::operator new(bytes, std::align_val_t{alignof(std::max_align_t)}));
    p->pNext = head;
    head = p;
    return p;
  }
  // Frees this block and every block after it.
  void FreeDataChain() {
    TQPlex* p = this;
    while (p) {
      TQPlex* next = p->pNext;
      ::operator delete(p, std::align_val_t{alignof(std::max_align_t)});
      p = next;
    }
  }
};

// Doubly linked list of values whose nodes come from blocks of nBlockSize.
// POSITION is an opaque node pointer; null means "none".
using POSITION = void*;

template <class T>
class TQList {
  struct Node {
    Node* pNext;
    Node* pPrev;
    alignas(T) unsigned char value[sizeof(T)];
    T& Value() { return *std::launder(reinterpret_cast<T*>(value)); }
  };

 public:
  explicit TQList(int nBlockSize = 10) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
  ~TQList() { RemoveAll(); }
  TQList(const TQList&) = delete;
  TQList& operator=(const TQList&) = delete;

  int GetCount() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }

  POSITION AddHead(const T& v) { return InsertNode(nullptr, m_pHead, v); }
  POSITION AddTail(const T& v) { return InsertNode(m_pTail, nullptr, v); }
  // A null position inserts at the head / tail.
  POSITION InsertBefore(POSITION pos, const T& v) {
    if (!pos) return AddHead(v);
    Node* n = static_cast<Node*>(pos);
    return InsertNode(n->pPrev, n, v);
  }
  POSITION InsertAfter(POSITION pos, const T& v) {
    if (!pos) return AddTail(v);
    Node* n = static_cast<Node*>(pos);
    return InsertNode(n, n->pNext, v);
  }
  // The list must not be empty.
  T RemoveHead() {
    assert(m_pHead);
    T v = std::move(m_pHead->Value());
    RemoveAt(m_pHead);
    return v;
  }
  T RemoveTail() {
    assert(m_pTail);
    T v = std::move(m_pTail->Value());
    RemoveAt(m_pTail);
    return v;
  }
  void RemoveAt(POSITION pos) {
    Node* n = static_cast<Node*>(pos);
    (n->pPrev ? n->pPrev->pNext : m_pHead) = n->pNext;
    (n->pNext ? n->pNext->pPrev : m_pTail) = n->pPrev;
    FreeNode(n);
  }
  void RemoveAll() {
    for (Node* n = m_pHead; n; n = n->pNext) n->Value().~T();
    if (m_pBlocks) m_pBlocks->FreeDataChain();
    m_pBlocks = nullptr;
    m_pHead = m_pTail = m_pFree = nullptr;
    m_nCount = 0;
  }

  POSITION GetHeadPosition() const { return m_pHead; }
  POSITION GetTailPosition() const { return m_pTail; }
  T& GetHead() { return m_pHead->Value(); }
  T& GetTail() { return m_pTail->Value(); }
  T& GetAt(POSITION pos) { return static_cast<Node*>(pos)->Value(); }
  // Returns the value at pos and moves pos on (null after the last).
  T& GetNext(POSITION& pos) {
    Node* n = static_cast<Node*>(pos);
    pos = n->pNext;
    return n->Value();
  }
  T& GetPrev(POSITION& pos) {
    Node* n = static_cast<Node*>(pos);
    pos = n->pPrev;
    return n->Value();
  }

 private:
  POSITION InsertNode(Node* prev, Node* next, const T& v) {
    Node* n = NewNode();
    ::new (n->value) T(v);
    n->pPrev = prev;
    n->pNext = next;
    (prev ? prev->pNext : m_pHead) = n;
    (next ? next->pPrev : m_pTail) = n;
    ++m_nCount;
    return n;
  }
  Node* NewNode() {
    if (!m_pFree) {
      TQPlex* block = TQPlex::Create(m_pBlocks, static_cast<size_t>(m_nBlockSize), sizeof(Node));
      Node* nodes = static_cast<Node*>(block->data());
      for (int i = m_nBlockSize - 1; i >= 0; --i) {
        nodes[i].pNext = m_pFree;
        m_pFree = &nodes[i];
      }
    }
    Node* n = m_pFree;
    m_pFree = n->pNext;
    return n;
  }
  void FreeNode(Node* n) {
    n->Value().~T();
    n->pNext = m_pFree;
    m_pFree = n;
    if (--m_nCount == 0) RemoveAll();
  }

  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  Node* m_pFree = nullptr;
  TQPlex* m_pBlocks = nullptr;
  int m_nCount = 0;
  int m_nBlockSize;
};

// Intrusive doubly linked list: items carry their own links, named by the
// member pointers Pre and Next (which must differ). The list never owns items.
template <class T, T* T::*Pre, T* T::*Next>
class CKeloHTList {
 public:
  T* GetHead() const { return m_pHead; }
  T* GetTail() const { return m_pTail; }
  int GetCount() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }
  static T* GetNext(const T* item) { return item->*Next; }
  static T* GetPre(const T* item) { return item->*Pre; }

  void AddHead(T* item) { Link(item, nullptr, m_pHead); }
  void AddTail(T* item) { Link(item, m_pTail, nullptr); }
  // A null position means AddHead.
  void InsertBefore(T* pos, T* item) {
    if (!pos) return AddHead(item);
    Link(item, pos->*Pre, pos);
  }
  // A null position means AddTail.
  void InsertAfter(T* pos, T* item) {
    if (!pos) return AddTail(item);
    Link(item, pos, pos->*Next);
  }
  // item must be a member of this list.
  void Remove(T* item) {
    T* pre = item->*Pre;
    T* next = item->*Next;
    (pre ? pre->*Next : m_pHead) = next;
    (next ? next->*Pre : m_pTail) = pre;
    item->*Pre = nullptr;
    item->*Next = nullptr;
    --m_nCount;
  }
  T* RemoveHead() {
    T* h = m_pHead;
    if (h) Remove(h);
    return h;
  }
  T* RemoveTail() {
    T* t = m_pTail;
    if (t) Remove(t);
    return t;
  }
  // Null when index is out of range.
  T* GetAt(int index) const {
    if (index < 0 || index >= m_nCount) return nullptr;
    T* p = m_pHead;
    while (index-- > 0) p = p->*Next;
    return p;
  }
  // Searches forward from the item after `after` (or from the head).
  T* Find(const T* item, const T* after = nullptr) const {
    for (T* p = after ? after->*Next : m_pHead; p; p = p->*Next)
      if (p == item) return p;
    return nullptr;
  }
  // Takes every item out: their links are cleared, so that none of them
  // still leads into the list.
  void Empty() {
    for (T* p = m_pHead; p;) {
      T* next = p->*Next;
      p->*Pre = nullptr;
      p->*Next = nullptr;
      p = next;
    }
    m_pHead = m_pTail = nullptr;
    m_nCount = 0;
  }

 private:
  void Link(T* item, T* pre, T* next) {
    item->*Pre = pre;
    item->*Next = next;
    (pre ? pre->*Next : m_pHead) = item;
    (next ? next->*Pre : m_pTail) = item;
    ++m_nCount;
  }
  T* m_pHead = nullptr;
  T* m_pTail = nullptr;
  int m_nCount = 0;
};

// Singly linked intrusive list with a head only: AddHead and Remove.
template <class T, T* T::*Next>
class CKeloHList {
 public:
  T* GetHead() const { return m_pHead; }
  static T* GetNext(const T* item) { return item->*Next; }
  int GetCount() const { return m_nCount; }
  void AddHead(T* item) {
    item->*Next = m_pHead;
    m_pHead = item;
    ++m_nCount;
  }
  // False when item is not in the list.
  bool Remove(T* item) {
    for (T** link = &m_pHead; *link; link = &((*link)->*Next)) {
      if (*link == item) {
        *link = item->*Next;
        item->*Next = nullptr;
        --m_nCount;
        return true;
      }
    }
    return false;
  }
  void Empty() {
    m_pHead = nullptr;
    m_nCount = 0;
  }

 private:
  T* m_pHead = nullptr;
  int m_nCount = 0;
};

// Singly linked intrusive list with head and tail: AddTail and Remove.
template <class T, T* T::*Next>
class CKeloTList {
 public:
  T* GetHead() const { return m_pHead; }
  T* GetTail() const { return m_pTail; }
  static T* GetNext(const T* item) { return item->*Next; }
  int GetCount() const { return m_nCount; }
  void AddTail(T* item) {
    item->*Next = nullptr;
    (m_pTail ? m_pTail->*Next : m_pHead) = item;
    m_pTail = item;
    ++m_nCount;
  }
  bool Remove(T* item) {
    T* prev = nullptr;
    for (T* p = m_pHead; p; prev = p, p = p->*Next) {
      if (p == item) {
        (prev ? prev->*Next : m_pHead) = p->*Next;
        if (m_pTail == p) m_pTail = prev;
        p->*Next = nullptr;
        --m_nCount;
        return true;
      }
    }
    return false;
  }
  void Empty() {
    m_pHead = m_pTail = nullptr;
    m_nCount = 0;
  }

 private:
  T* m_pHead = nullptr;
  T* m_pTail = nullptr;
  int m_nCount = 0;
};
