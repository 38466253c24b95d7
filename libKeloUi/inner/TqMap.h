#pragma once
// String-keyed hash map of the engine: case-sensitive keys, entries carved
// from blocks of nBlockSize records, chained buckets.
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "inner/TqContainers.h"

// Bucket count for a map sized for n entries: the prime at or just below
// n + n/4 (from the primes 17..9973), at least 17; above 7977 entries,
// (m / 100) * 100 + 19.
uint32_t GetHashSize(uint32_t n);

template <class T>
class TQMapStringToType {
  struct Assoc {
    Assoc* pNext;
    uint32_t nHashValue;
    const char16_t* key;  // zero-terminated
    size_t nKeyLen;
    bool bOwnKey;
    T value;
  };

 public:
  explicit TQMapStringToType(int nBlockSize = 10) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
  ~TQMapStringToType() { RemoveAll(); }
  TQMapStringToType(const TQMapStringToType&) = delete;
  TQMapStringToType& operator=(const TQMapStringToType&) = delete;

  static uint32_t HashKey(std::u16string_view key) {
    uint32_t h = 0;
    for (char16_t c : key) h = h * 33 + c;
    return h;
  }

  int GetCount() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }
  uint32_t GetHashTableSize() const { return m_nHashTableSize; }

  // Only while the map is empty; size must be > 0. Allocates the buckets now
  // when bAllocNow, else on the first insertion.
  bool InitHashTable(uint32_t size, bool bAllocNow = true) {
    if (m_nCount != 0 || size == 0) return false;
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
    if (bAllocNow) m_pHashTable = new Assoc*[size]();
    m_nHashTableSize = size;
    return true;
  }

  // Null when absent.
  T* Lookup(std::u16string_view key) {
    uint32_t hash;
    Assoc* a = Find(key, hash);
    return a ? &a->value : nullptr;
  }
  const T* Lookup(std::u16string_view key) const {
    return const_cast<TQMapStringToType*>(this)->Lookup(key);
  }
  bool Lookup(std::u16string_view key, T& out) const {
    const T* p = Lookup(key);
    if (!p) return false;
    out = *p;
    return true;
  }

  // Adds the key (or finds it) and sets its value. With bCopyKey false the map
  // keeps key.data() itself, which must then be zero-terminated and outlive
  // the map (static class names).
  T& SetAt(std::u16string_view key, T value, bool bCopyKey = true) {
    uint32_t hash;
    Assoc* a = Find(key, hash);
    if (!a) {
      if (!m_pHashTable) InitHashTable(m_nHashTableSize, true);
      a = NewAssoc();
      a->nHashValue = hash;
      a->nKeyLen = key.size();
      a->bOwnKey = bCopyKey;
      if (bCopyKey) {
        char16_t* copy = new char16_t[key.size() + 1];
        std::memcpy(copy, key.data(), key.size() * sizeof(char16_t));
        copy[key.size()] = 0;
        a->key = copy;
      } else {
        a->key = key.data();
      }
      uint32_t bucket = hash % m_nHashTableSize;
      a->pNext = m_pHashTable[bucket];
      m_pHashTable[bucket] = a;
    }
    a->value = std::move(value);
    return a->value;
  }
  T& operator[](std::u16string_view key) {
    if (T* p = Lookup(key)) return *p;
    return SetAt(key, T{});
  }

  bool RemoveKey(std::u16string_view key) {
    if (!m_pHashTable) return false;
    uint32_t hash = HashKey(key);
    for (Assoc** link = &m_pHashTable[hash % m_nHashTableSize]; *link; link = &(*link)->pNext) {
      Assoc* a = *link;
      if (a->nHashValue == hash && KeyEquals(a, key)) {
        *link = a->pNext;
        FreeAssoc(a);
        return true;
      }
    }
    return false;
  }

  void RemoveAll() {
    if (m_pHashTable) {
      for (uint32_t i = 0; i < m_nHashTableSize; ++i) {
        for (Assoc* a = m_pHashTable[i]; a;) {
          Assoc* next = a->pNext;
          DestroyAssoc(a);
          a = next;
        }
      }
    }
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
    m_nCount = 0;
    m_pFreeList = nullptr;
    if (m_pBlocks) m_pBlocks->FreeDataChain();
    m_pBlocks = nullptr;
  }

  // Iteration, bucket by bucket: pos = GetStartPosition(); while (pos)
  // GetNextAssoc(pos, key, value).
  POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : FirstFrom(0); }
  void GetNextAssoc(POSITION& pos, const char16_t*& key, T*& value) const {
    Assoc* a = static_cast<Assoc*>(pos);
    key = a->key;
    value = &a->value;
    if (a->pNext) {
      pos = a->pNext;
    } else {
      pos = FirstFrom(a->nHashValue % m_nHashTableSize + 1);
    }
  }

 private:
  static bool KeyEquals(const Assoc* a, std::u16string_view key) {
    return a->nKeyLen == key.size() && std::memcmp(a->key, key.data(), key.size() * sizeof(char16_t)) == 0;
  }
  Assoc* Find(std::u16string_view key, uint32_t& hash) const {
    hash = HashKey(key);
    if (!m_pHashTable) return nullptr;
    for (Assoc* a = m_pHashTable[hash % m_nHashTableSize]; a; a = a->pNext) {
      if (a->nHashValue == hash && KeyEquals(a, key)) return a;
    }
    return nullptr;
  }
  POSITION FirstFrom(uint32_t bucket) const {
    for (uint32_t i = bucket; i < m_nHashTableSize; ++i)
      if (m_pHashTable[i]) return m_pHashTable[i];
    return nullptr;
  }
  Assoc* NewAssoc() {
    if (!m_pFreeList) {
      // Free records are raw memory linked through their first field.
      TQPlex* block = TQPlex::Create(m_pBlocks, static_cast<size_t>(m_nBlockSize), sizeof(Assoc));
      auto* raw = static_cast<unsigned char*>(block->data());
      for (int i = m_nBlockSize - 1; i >= 0; --i) {
        auto* slot = reinterpret_cast<Assoc**>(raw + static_cast<size_t>(i) * sizeof(Assoc));
        *slot = m_pFreeList;
        m_pFreeList = reinterpret_cast<Assoc*>(slot);
      }
    }
    void* mem = m_pFreeList;
    m_pFreeList = *reinterpret_cast<Assoc**>(mem);
    Assoc* a = ::new (mem) Assoc{nullptr, 0, nullptr, 0, false, T{}};
    ++m_nCount;
    return a;
  }
  void DestroyAssoc(Assoc* a) {
    if (a->bOwnKey) delete[] a->key;
    a->~Assoc();
  }
  void FreeAssoc(Assoc* a) {
    DestroyAssoc(a);
    *reinterpret_cast<Assoc**>(a) = m_pFreeList;
    m_pFreeList = a;
    --m_nCount;
  }

  Assoc** m_pHashTable = nullptr;
  uint32_t m_nHashTableSize = 17;
  int m_nCount = 0;
  Assoc* m_pFreeList = nullptr;
  TQPlex* m_pBlocks = nullptr;
  int m_nBlockSize;
};
