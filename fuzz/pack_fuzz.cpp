// The pack reader, its reload, the item path lookup, the writer and the
// extract name check.
//
// Input: one byte of switches, then a pack image whose header block is given
// in plain form; the target scrambles it (as far as the preamble's header
// length says) before writing, so the fuzzer reaches every length field.
// Switch bits: 1 the shipped password (else none), 2 read a changed version
// of the pack again, 4 build a pack from the input's bytes and read it back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KeloFile.h"
#include "fuzz_support.h"
#include "inner/TqPackedFile.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Scrambled(const uint8_t* data, size_t size, const char16_t* password) {
  std::vector<uint8_t> image(data, data + size);
  if (size >= 12) {
    const uint64_t headerLen = Le32(image.data() + 4);
    if (headerLen >= 12 && headerLen <= size && headerLen % 4 == 0)
      TqScrambleBuffer(image.data() + 12, static_cast<size_t>(headerLen - 12), TqGetPackKey(password));
  }
  return image;
}

// Every record by position and by name, straight and through the engine's
// item paths in another case and with "/".
void ReadAll(const char16_t* password) {
  CTqPackedFile pack(u"\\f.pack");
  if (!pack.LoadDirectory(password)) return;
  const int n = pack.GetItemCount() < 16 ? pack.GetItemCount() : 16;
  for (int i = 0; i < n; ++i) {
    CTqPackedFile::ItemInfo info = pack.GetItemInfo(i);
    TqIsSafeItemName(info.name);
    uint32_t got = 0;
    pack.ReadItemAt(i, &got);
    pack.ReadItem(info.name, &got, password);
    std::u16string path = u"\\F.pack\\" + info.name;
    for (char16_t& c : path)
      if (c == u'\\' && &c != &path[0] && &c != &path[7]) c = u'/';
    KeloReadFile(path, &got, password);
    KeloIsFileExist(path, password);
  }
  pack.HasItem(u"a.txt", password);
  pack.HasItem(u"zzzz\\yyyy", password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& root = kelofuzz::FuzzRoot();
  if (size < 1) return 0;
  const uint8_t switches = data[0];
  const char16_t* password = (switches & 1) ? u"52043817" : nullptr;
  ++data, --size;

  // The engine keeps one object per pack path: an empty file unloads it, so
  // every input starts from nothing.
  WriteFile(root / "f.pack", {});
  uint32_t got = 0;
  KeloReadFile(u"\\f.pack\\a", &got, password);

  std::vector<uint8_t> image = Scrambled(data, size, password);
  WriteFile(root / "f.pack", image);
  ReadAll(password);

  if (switches & 2) {
    // Replaced in place: every lookup must notice, whatever changed.
    if (!image.empty()) image[image.size() / 2] ^= 0x5A;
    if (image.size() > 12) image[8] ^= 1;  // another check value
    WriteFile(root / "f.pack", image);
    ReadAll(password);
  }

  if (switches & 4) {
    // The writer: items cut from the input, names from their first bytes.
    std::vector<TqPackWriterItem> items;
    for (size_t at = 0; at < size && items.size() < 8;) {
      const size_t len = 1 + data[at] % 64;
      const size_t take = len < size - at ? len : size - at;
      TqPackWriterItem item;
      for (size_t k = 0; k < take && k < 6; ++k) item.name.push_back(static_cast<char16_t>(u'a' + data[at + k] % 27));
      item.data.assign(data + at, data + at + take);
      items.push_back(std::move(item));
      at += take;
    }
    std::vector<TqPackWriterItem> copy = items;
    std::vector<uint8_t> built;
    if (TqBuildPack(std::move(copy), u"built.pack", password, built)) {
      WriteFile(root / "built.pack", built);
      CTqPackedFile pack(u"\\built.pack");
      if (!pack.LoadDirectory(password)) __builtin_trap();
      for (const TqPackWriterItem& item : items) {
        std::u16string name = item.name;
        for (char16_t& c : name) c = c == u'/' ? u'\\' : c;
        std::unique_ptr<uint8_t[]> back = pack.ReadItem(name, &got, password);
        if (!back || got != item.data.size() || std::memcmp(back.get(), item.data.data(), got) != 0) {
          // Names that fold together make the writer refuse, so every item
          // written is found with its bytes.
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
