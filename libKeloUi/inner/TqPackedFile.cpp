/*
 * Reads and writes pack files. Each pack has a preamble holding the header length at byte 4 and
 * the check value at byte 8, then a scrambled directory block, then compressed item data.
 * CTqPackedFile maps the file and validates the unscrambled directory in Load. LoadOrVerify keeps
 * that directory while the change generation, the file identity or the check value show it still
 * describes the file. FindItem searches the sorted record names, and Extract decompresses from the
 * mapping. CTqPackedFileMgr owns one CTqPackedFile per lower-cased pack path and caches path
 * routes per generation, and TqBuildPack writes the same layout.
 */
#include "inner/TqPackedFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "inner/TqLog.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/os/pack_codec.h"
#include "platform/os/text.h"

namespace {

// Assembles the value byte by byte, so it works at any alignment and on any host byte order.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Names in the header are UTF-16LE and need not be 2-aligned in memory.
char16_t UnitAt(const uint8_t* p, size_t i) {
  return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

int LastError() { return static_cast<int>(platform::GetLastError()); }

// Lower case as the device folds it; ASCII without a call, since every read
// folds its whole path.
char16_t Lower(char16_t c) {
  if (c < 128) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  return platform::FoldCase(c);
}

// Plain compare of two zero-terminated UTF-16LE names held in records.
int CompareNames(const uint8_t* a, const uint8_t* b) {
  // Unsigned unit order, the same order std::u16string's < gives TqBuildPack's sort. A shorter
  // name sorts first because its terminator 0 is the smaller unit: "a" against "ab" meets 0
  // against 'b' and returns -1.
  for (size_t k = 0;; ++k) {
    const char16_t x = UnitAt(a, k), y = UnitAt(b, k);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// A compressed stream cannot expand more than about 1032:1; a record that
// claims more is damaged, and trusting it would allocate without bound.
constexpr uint64_t kMaxExpansion = 1040;

}  // namespace

// A null password and an empty one both yield the seed. Otherwise each unit is folded in by one of
// four steps chosen by its position, with unsigned wrap-around. For example, u"A" gives seed + 65.
uint32_t TqGetPackKey(const char16_t* password) {
  uint32_t key = kTqPackKeySeed;
  if (!password) return key;
  for (size_t i = 0; password[i]; ++i) {
    uint32_t c = password[i];
    switch (i % 4) {
      case 0: key += c; break;
      case 1: key |= c << 16; break;
      case 2: key *= c; break;
      case 3: key += c << 16; break;
    }
  }
  return key;
}

void TqUnscrambleBuffer(uint8_t* buffer, size_t length, uint32_t key) {
  // The buffer is handled in whole 32-bit words. When a failed check does not abort, the buffer is
  // left untouched.
  if (!TQ_CHECK("TqUnscrambleBuffer", length % 4 == 0)) return;
  // XOR with the key and the mask applied twice restores the word, so the same routine both
  // scrambles and unscrambles.
  for (size_t i = 0; i < length; i += 4) PutLe32(buffer + i, Le32(buffer + i) ^ key ^ kTqPackScrambleMask);
}

void TqScrambleBuffer(uint8_t* buffer, size_t length, uint32_t key) {
  TqUnscrambleBuffer(buffer, length, key);
}

// Splits at the first ".pack\" found, which is matched case-sensitively. It fails when nothing
// precedes the marker or nothing follows it. Example: u"Skin\Main.pack\Img/Bg.png" gives
// "skin\main.pack" and "img\bg.png"; the 5 keeps ".pack" and drops the backslash.
bool TqSplitPackItemPath(std::u16string_view path, std::u16string& packPath, std::u16string& itemPath) {
  static constexpr std::u16string_view kMarker = u".pack\\";
  size_t at = path.find(kMarker);
  if (at == std::u16string_view::npos || at == 0 || at + kMarker.size() >= path.size()) return false;
  packPath.assign(path.substr(0, at + 5));
  itemPath.assign(path.substr(at + kMarker.size()));
  for (char16_t& c : packPath) c = Lower(c);
  for (char16_t& c : itemPath) c = c == u'/' ? u'\\' : Lower(c);
  return true;
}

// ---------------------------------------------------------------------------

CTqPackedFile::CTqPackedFile(std::u16string_view packPath) : m_strPackPath(packPath) {}

// Leaves m_nKey and m_nGeneration as they were. With m_bLoaded false, LoadOrVerify never trusts
// them and always loads again.
void CTqPackedFile::Clear() {
  m_bLoaded = false;
  m_pFileItem.clear();
  m_nItemCount = 0;
  m_pHeadContent.reset();
  m_nCheckValue = 0;
  m_mapping = platform::FileMapping();
  m_identity = platform::FileIdentity();
}

// failFormat receives the pack path and the platform's last error code.
bool CTqPackedFile::Open(const char16_t* failFormat, platform::File* file) {
  *file = platform::File::Open(m_strPackPath, platform::kRead, platform::Disposition::kOpenExisting);
  if (file->IsOpen()) return true;
  TqWriteLog(TQ_LOG_ERROR, failFormat, m_strPackPath, LastError());
  return false;
}

bool CTqPackedFile::LoadOrVerify(const char16_t* password) {
  const uint32_t key = TqGetPackKey(password);
  // Taken before anything is looked at: a change after this moves it on.
  const uint64_t generation = platform::FileChangeGeneration();
  // A different key means the directory held was unscrambled for another password, so only a full
  // Load will do.
  if (m_bLoaded && key == m_nKey) {
    if (generation == m_nGeneration) return true;
    // The same file, as far as its identity tells: a rewrite within one tick
    // of the file system's clock keeps size and time, so the check value in
    // the mapped preamble (which shows the file as it is now) must agree too.
    platform::FileIdentity now;
    if (platform::GetFileIdentity(m_strPackPath, &now) && now == m_identity &&
        Le32(m_mapping.Data() + 8) == m_nCheckValue) {
      m_nGeneration = generation;
      return true;
    }
    // Another file, or this one rewritten: the check value in its preamble
    // tells whether the directory we hold still describes it.
    platform::File f;
    if (!Open(u"CreateFile %s failed, GetLastError is %d", &f)) {
      Clear();
      return false;
    }
    platform::FileIdentity id;
    uint8_t pre[kTqPackPreambleSize];
    uint32_t got = 0;
    // A short read of the preamble counts as failure, as does a failed read.
    if (!f.GetIdentity(&id) || !f.Read(pre, sizeof pre, &got) || got != sizeof pre) {
      TqWriteLog(TQ_LOG_ERROR, u"ReadFile %s failed", m_strPackPath);
      Clear();
      return false;
    }
    // The check value is unchanged, so the parsed directory is kept and only the mapping is
    // replaced. Extract then reads item data from the file as it is now.
    if (Le32(pre + 8) == m_nCheckValue) {
      platform::FileMapping mapping = platform::FileMapping::Map(f, static_cast<uint64_t>(id.size));
      if (!mapping.IsMapped()) {
        TqWriteLog(TQ_LOG_ERROR, u"ReadFile %s failed", m_strPackPath);
        Clear();
        return false;
      }
      m_mapping = std::move(mapping);
      m_identity = id;
      m_nGeneration = generation;
      return true;
    }
    // Load clears everything first and reuses the file handle already open.
    return Load(key, std::move(f), generation);
  }
  platform::File f;
  if (!Open(u"CreateFile : %s failed, GetLastError is %d", &f)) {
    Clear();
    return false;
  }
  return Load(key, std::move(f), generation);
}

// Every failure path leaves the object cleared and m_bLoaded false, because nothing is committed
// to members until all records pass validation.
bool CTqPackedFile::Load(uint32_t key, platform::File file, uint64_t generation) {
  Clear();
  m_nKey = key;
  // Logs and returns false, so a damage check can end with "return damaged();".
  auto damaged = [this] {
    TqWriteLog(TQ_LOG_ERROR, u"load %s failed, the header is damaged", m_strPackPath);
    return false;
  };
  platform::FileIdentity id;
  platform::FileMapping mapping;
  // If the identity cannot be read, the mapping stays unmapped and the next check reports a read
  // failure.
  if (file.GetIdentity(&id)) mapping = platform::FileMapping::Map(file, static_cast<uint64_t>(id.size));
  if (!mapping.IsMapped() || mapping.Size() < kTqPackPreambleSize) {
    TqWriteLog(TQ_LOG_ERROR, u"ReadFile failed %s", m_strPackPath);
    return false;
  }
  const uint8_t* pre = mapping.Data();
  const uint32_t headerLen = Le32(pre + 4);
  const uint32_t check = Le32(pre + 8);
  // The block must at least hold check value, count, free word and name length.
  if (headerLen < kTqPackPreambleSize + 16 || headerLen % 4 != 0 || headerLen > mapping.Size()) return damaged();
  const uint32_t blockLen = headerLen - static_cast<uint32_t>(kTqPackPreambleSize);
  // An allocation failure is logged instead of thrown.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockLen]);
  if (!block) {
    TqWriteLog(TQ_LOG_ERROR, u"ReadFile failed %s", m_strPackPath);
    return false;
  }
  std::memcpy(block.get(), pre + kTqPackPreambleSize, blockLen);
  TqUnscrambleBuffer(block.get(), blockLen, key);
  // The first unscrambled word must repeat the check value from the plain preamble. A wrong
  // password yields another key and so, in general, another word.
  if (Le32(block.get()) != check) {
    TqWriteLog(TQ_LOG_ERROR, u"load %s failed, wrong password?", m_strPackPath);
    return false;
  }
  const uint32_t count = Le32(block.get() + 4);
  const uint32_t nameLen = Le32(block.get() + 12);
  // nameLen counts units including the terminator. It must be nonzero, below the maximum and fit
  // in the block, and its last unit must be 0.
  if (nameLen >= kTqPackMaxNameLen || nameLen == 0 || 16 + 2 * uint64_t{nameLen} > blockLen ||
      UnitAt(block.get() + 16, nameLen - 1) != 0) {
    TqWriteLog(TQ_LOG_ERROR, u"load %s failed2, wrong password?", m_strPackPath);
    return false;
  }
  // Every record must lie inside the block, with its name terminated inside it.
  uint64_t pos = 16 + 2 * uint64_t{nameLen};
  // Each record takes at least its fixed part plus one name unit. Bounding count by the space left
  // stops a damaged count from reserving huge amounts of memory.
  if (count > (blockLen - pos) / (kTqPackRecordFixedSize + 2)) return damaged();
  std::vector<uint32_t> items;
  items.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + kTqPackRecordFixedSize + 2 > blockLen) return damaged();
    const uint8_t* rec = block.get() + pos;
    const uint32_t recLen = Le32(rec);
    if (recLen < kTqPackRecordFixedSize + 2 || pos + recLen > blockLen) return damaged();
    // An odd recLen leaves a trailing byte that is never read as a name unit.
    const size_t units = (recLen - kTqPackRecordFixedSize) / 2;
    bool terminated = false;
    for (size_t k = 0; k < units && !terminated; ++k) terminated = UnitAt(rec + kTqPackRecordFixedSize, k) == 0;
    if (!terminated) return damaged();
    // The offset stored is the record's byte offset inside the unscrambled block.
    items.push_back(static_cast<uint32_t>(pos));
    pos += recLen;
  }
  // Lookups search by halves: each name must be greater than the one before.
  for (size_t i = 1; i < items.size(); ++i) {
    // Strictly increasing order also rejects duplicates. FindItem's halving search depends on this
    // order.
    if (CompareNames(block.get() + items[i - 1] + kTqPackRecordFixedSize,
                     block.get() + items[i] + kTqPackRecordFixedSize) >= 0) {
      TqWriteLog(TQ_LOG_ERROR, u"load %s failed, the item names are out of order or repeated", m_strPackPath);
      return false;
    }
  }
  m_nCheckValue = check;
  m_pHeadContent = std::move(block);
  m_pFileItem = std::move(items);
  m_nItemCount = static_cast<int>(count);
  m_mapping = std::move(mapping);
  m_identity = id;
  m_nGeneration = generation;
  m_bLoaded = true;
  return true;
}

CTqPackedFile::ItemInfo CTqPackedFile::GetItemInfo(int i) const {
  // i must lie in 0..m_nItemCount-1 and a directory must be loaded; nothing is checked here. The
  // three words at 8, 12 and 16 are the item size, stored size and data offset, in the order
  // Extract reads them.
  const uint8_t* rec = m_pHeadContent.get() + m_pFileItem[static_cast<size_t>(i)];
  const uint8_t* name = rec + kTqPackRecordFixedSize;
  // Records are validated at load: the name ends inside the record. Names are
  // not 2-aligned in general, so they are read unit by unit.
  size_t n = 0;
  while (UnitAt(name, n) != 0) ++n;
  std::u16string text(n, u'\0');
  for (size_t k = 0; k < n; ++k) text[k] = UnitAt(name, k);
  return ItemInfo{std::move(text), Le32(rec + 8), Le32(rec + 12), Le32(rec + 16)};
}

// Names are compared exactly, so the caller must pass a folded path with backslashes, as
// TqSplitPackItemPath produces. An empty directory gives high = -1 and returns -1 at once.
int CTqPackedFile::FindItem(std::u16string_view itemPath) const {
  // A request holding a zero unit cannot name an item.
  if (itemPath.find(u'\0') != std::u16string_view::npos) return -1;
  int low = 0, high = m_nItemCount - 1;
  while (low <= high) {
    int mid = low + (high - low) / 2;
    const uint8_t* name = m_pHeadContent.get() + m_pFileItem[static_cast<size_t>(mid)] + kTqPackRecordFixedSize;
    // Plain compare of UTF-16 units, the shorter string first on a tie.
    int cmp = 0;
    for (size_t k = 0;; ++k) {
      // The end of the request acts as its terminator. For example, "ab" against a stored "abc"
      // meets 0 against 'c' at k = 2, giving -1.
      char16_t a = k < itemPath.size() ? itemPath[k] : 0;
      char16_t b = UnitAt(name, k);
      if (a != b) {
        cmp = a < b ? -1 : 1;
        break;
      }
      if (a == 0) break;
    }
    if (cmp == 0) return mid;
    if (cmp > 0) low = mid + 1;
    else high = mid - 1;
  }
  return -1;
}

bool CTqPackedFile::HasItem(std::u16string_view itemPath, const char16_t* password) {
  return LoadOrVerify(password) && FindItem(itemPath) >= 0;
}

// *pSize is set to 0 first, so every failure reports size 0.
std::unique_ptr<uint8_t[]> CTqPackedFile::ReadItem(std::u16string_view itemPath, uint32_t* pSize,
                                                   const char16_t* password, uint64_t limit) {
  *pSize = 0;
  if (!LoadOrVerify(password)) return nullptr;
  const int idx = FindItem(itemPath);
  if (idx < 0) {
    TqWriteLog(TQ_LOG_ERROR, u"Can not find the item %s in %s", itemPath, m_strPackPath);
    return nullptr;
  }
  return Extract(idx, itemPath, pSize, limit);
}

// Does not call LoadOrVerify, so it uses whatever directory is currently loaded, and fails when
// none is.
std::unique_ptr<uint8_t[]> CTqPackedFile::ReadItemAt(int i, uint32_t* pSize) {
  *pSize = 0;
  if (!m_bLoaded || i < 0 || i >= m_nItemCount) return nullptr;
  return Extract(i, GetItemInfo(i).name, pSize);
}

std::unique_ptr<uint8_t[]> CTqPackedFile::Extract(int index, std::u16string_view name, uint32_t* pSize,
                                                  uint64_t limit) {
  const uint8_t* rec = m_pHeadContent.get() + m_pFileItem[static_cast<size_t>(index)];
  const uint32_t size = Le32(rec + 8);
  const uint32_t stored = Le32(rec + 12);
  const uint32_t offset = Le32(rec + 16);
  // The 64-bit sum cannot wrap. The expansion bound rejects, for example, an item with stored = 10
  // that claims more than 10*1040+64 = 10464 bytes.
  if (uint64_t{offset} + stored > m_mapping.Size() || uint64_t{size} > uint64_t{stored} * kMaxExpansion + 64) {
    TqWriteLog(TQ_LOG_ERROR, u"the item %s in %s is damaged", name, m_strPackPath);
    return nullptr;
  }
  if (size > limit) {
    TqWriteLog(TQ_LOG_ERROR, u"the item %s in %s is %u bytes, more than the %u a file may have", name,
               m_strPackPath, size, static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)));
    return nullptr;
  }
  // An empty item still gets a one-byte buffer, so a non-null result always means success.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size ? size : 1]);
  uint32_t produced = size;
  // The decompressor must produce exactly the recorded size; any other count is treated as
  // failure.
  if (!data || platform::PackDecompress(data.get(), &produced, m_mapping.Data() + offset, stored) != 0 ||
      produced != size) {
    TqWriteLog(TQ_LOG_ERROR, u"uncompress failed for %s in %s", name, m_strPackPath);
    return nullptr;
  }
  *pSize = size;
  return data;
}

// Rejects an empty name, any ':', and any component that is empty, "." or "..". Example: "a/b"
// passes, while "a\..\b", "\a" and "a\" fail.
bool TqIsSafeItemName(std::u16string_view name) {
  if (name.empty() || name.find(u':') != std::u16string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t sep = name.find_first_of(u"\\/", start);
    if (sep == std::u16string_view::npos) sep = name.size();
    const std::u16string_view comp = name.substr(start, sep - start);
    // An empty first component is a leading separator: an absolute name.
    if (comp.empty() || comp == u"." || comp == u"..") return false;
    // A trailing separator leaves one more empty component, which the loop then rejects.
    if (sep == name.size()) return true;
    start = sep + 1;
  }
}

// ---------------------------------------------------------------------------

CTqPackedFileMgr::CTqPackedFileMgr() : m_map(10) { m_map.InitHashTable(17, true); }

// The map holds raw owning pointers to the pack objects. Each pack is deleted here, and the map's
// destructor then frees its entries.
CTqPackedFileMgr::~CTqPackedFileMgr() {
  POSITION pos = m_map.GetStartPosition();
  while (pos) {
    const char16_t* key;
    CTqPackedFile** file;
    m_map.GetNextAssoc(pos, key, file);
    delete *file;
  }
}

// The path must already be lower-cased, since keys are case-sensitive. The first request creates
// the pack unloaded; it loads on its first LoadOrVerify.
CTqPackedFile& CTqPackedFileMgr::Get(std::u16string_view lowerPackPath) {
  if (CTqPackedFile** p = m_map.Lookup(lowerPackPath)) return **p;
  auto file = std::make_unique<CTqPackedFile>(lowerPackPath);
  CTqPackedFile* raw = file.get();
  m_map.SetAt(lowerPackPath, file.release());
  return *raw;
}

// A route counts only when it was recorded under the current change generation, so any file change
// voids every route.
const CTqPackedFileMgr::Route* CTqPackedFileMgr::FindRoute(std::u16string_view path, uint64_t generation) const {
  auto it = m_routes.find(path);
  return it != m_routes.end() && it->second.generation == generation ? &it->second : nullptr;
}

void CTqPackedFileMgr::RememberRoute(std::u16string_view path, CTqPackedFile* pack, std::u16string itemPath,
                                     uint64_t generation) {
  // A device's skin names a few thousand files at most.
  if (m_routes.size() >= 4096) m_routes.clear();
  m_routes.insert_or_assign(std::u16string(path), Route{pack, std::move(itemPath), generation});
}

// ---------------------------------------------------------------------------

bool TqBuildPack(std::vector<TqPackWriterItem> items, std::u16string_view packName,
                 const char16_t* password, std::vector<uint8_t>& out,
                 std::optional<uint32_t> checkValue) {
  // Names are folded and use backslashes before sorting, so the directory holds them in the form
  // lookups search for.
  for (auto& it : items)
    for (char16_t& c : it.name) c = c == u'/' ? u'\\' : platform::FoldCase(c);
  std::sort(items.begin(), items.end(),
            [](const TqPackWriterItem& a, const TqPackWriterItem& b) { return a.name < b.name; });
  // After sorting, duplicates sit next to each other. Empty names and names with a zero unit are
  // refused, because the reader relies on zero terminators.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].name.empty() || items[i].name.find(u'\0') != std::u16string::npos) return false;
    if (i > 0 && items[i].name == items[i - 1].name) return false;
  }
  // The pack name plus its terminator stays below kTqPackMaxNameLen, which Load requires.
  std::u16string name(packName.substr(0, kTqPackMaxNameLen - 1));

  std::vector<std::vector<uint8_t>> packed;
  packed.reserve(items.size());
  uint32_t crc = 0;
  for (const auto& it : items) {
    if (it.data.size() > UINT32_MAX / 2) return false;
    packed.push_back(platform::PackCompress(it.data));
    if (packed.back().empty()) return false;
    // The CRC covers each name's UTF-16 bytes in host order and then its data, taken in sorted
    // order.
    crc = platform::PackCrc32(crc, {reinterpret_cast<const uint8_t*>(it.name.data()), it.name.size() * 2});
    crc = platform::PackCrc32(crc, it.data);
  }
  uint32_t check = checkValue ? *checkValue : crc;

  auto align4 = [](uint64_t v) { return (v + 3) & ~uint64_t{3}; };
  // 16 bytes hold check, count, free word and name length. Each record is padded to 4 bytes, and
  // the block as a whole too, since scrambling works on whole words. For example, the name "ui"
  // takes 16+6 = 22 bytes before the records.
  uint64_t blockLen = 16 + 2 * (name.size() + 1);
  std::vector<uint64_t> recLens;
  for (const auto& it : items) {
    recLens.push_back(align4(kTqPackRecordFixedSize + 2 * (it.name.size() + 1)));
    blockLen += recLens.back();
  }
  blockLen = align4(blockLen);
  uint64_t total = kTqPackPreambleSize + blockLen;
  for (const auto& p : packed) total += p.size();
  if (total > UINT32_MAX) return false;

  // Zero fill leaves the free word, bytes 0..3 of the preamble and all padding as 0.
  out.assign(static_cast<size_t>(total), 0);
  uint8_t* o = out.data();
  PutLe32(o + 4, static_cast<uint32_t>(kTqPackPreambleSize + blockLen));
  PutLe32(o + 8, check);
  uint8_t* b = o + kTqPackPreambleSize;
  PutLe32(b, check);
  PutLe32(b + 4, static_cast<uint32_t>(items.size()));
  PutLe32(b + 12, static_cast<uint32_t>(name.size() + 1));
  auto putName = [](uint8_t* at, const std::u16string& s) {
    for (size_t k = 0; k < s.size(); ++k) {
      at[2 * k] = static_cast<uint8_t>(s[k]);
      at[2 * k + 1] = static_cast<uint8_t>(s[k] >> 8);
    }
  };
  putName(b + 16, name);
  uint64_t pos = 16 + 2 * (name.size() + 1);
  uint64_t dataAt = kTqPackPreambleSize + blockLen;
  for (size_t i = 0; i < items.size(); ++i) {
    uint8_t* rec = b + pos;
    PutLe32(rec, static_cast<uint32_t>(recLens[i]));
    PutLe32(rec + 8, static_cast<uint32_t>(items[i].data.size()));
    PutLe32(rec + 12, static_cast<uint32_t>(packed[i].size()));
    // Data offsets count from the start of the file, as Extract reads them from the start of the
    // mapping.
    PutLe32(rec + 16, static_cast<uint32_t>(dataAt));
    putName(rec + kTqPackRecordFixedSize, items[i].name);
    std::memcpy(o + dataAt, packed[i].data(), packed[i].size());
    dataAt += packed[i].size();
    pos += recLens[i];
  }
  // Only the directory block is scrambled; the preamble and item data stay as written.
  TqScrambleBuffer(b, static_cast<size_t>(blockLen), TqGetPackKey(password));
  return true;
}
