// The XML document from files: a main file and two files it may include
// ("a.xml" beside it, "sub\b.xml" below it), loaded, edited, written back and
// read again. Whatever the writer writes must read back, to the same text.
//
// Input: one byte of switches, then the three files' bytes (written as they
// are, so odd lengths and missing marks are reached too) separated by the
// four bytes "#|#|". Switch bits: 1 keep comments, 2 edit the tree.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "KeloXmlDoc.h"
#include "fuzz_support.h"

namespace {

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What the writer gives must read back, and give the same text again.
void CheckRoundTrip(CKeloXmlDoc& doc, bool keepComments) {
  std::u16string out;
  if (!doc.SaveToString(out)) return;
  CKeloXmlDoc again;
  if (!again.LoadXmlStr(out, keepComments)) __builtin_trap();
  std::u16string out2;
  if (!again.SaveToString(out2) || out2 != out) __builtin_trap();
}

// Each kind of edit, on the elements of the first two levels.
void Edit(CKeloXmlDoc& doc, const uint8_t* data, size_t size) {
  CKeloXmlElem* root = doc.GetRootElem();
  if (!root) return;
  size_t k = 0;
  auto next = [&] { return size ? data[k++ % size] : 0; };
  for (CKeloXmlElem* e = root->GetFirstChild(); e && k < 64;) {
    CKeloXmlElem* following = e->GetNextSibling();
    switch (next() % 8) {
      case 0: e->SetAttr(u"name", u"edited"); break;
      case 1: e->SetAttr(u"Rect", u"a value longer than most values in a screen"); break;
      case 2: e->RemoveAttr(u"name"); break;
      case 3: e->InsertChildBefore(e->GetFirstChild(), u"first"); break;
      case 4: e->InsertChildAfter(nullptr, u"last"); break;
      case 5: e->SetComment(u" note "); break;
      case 6: e->RemoveComment(); break;
      case 7: root->RemoveChild(e); break;
    }
    e = following;
  }
  root->InsertChildAfter(root->GetLastChild(), u"added");
  root->GetChildByPath(u"layer/layer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& root = kelofuzz::FuzzRoot();
  if (size < 1) return 0;
  const bool keepComments = data[0] & 1;
  const bool edit = data[0] & 2;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view files[3];
  for (int i = 0; i < 3; ++i) {
    const size_t cut = i < 2 ? rest.find("#|#|") : std::string_view::npos;
    files[i] = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 4);
  }
  WriteFile(root / "x/main.xml", files[0]);
  WriteFile(root / "x/a.xml", files[1]);
  WriteFile(root / "x/sub/b.xml", files[2]);

  CKeloXmlDoc doc;
  if (!doc.LoadXmlFile(u"\\x\\main.xml", keepComments)) return 0;
  CheckRoundTrip(doc, keepComments);
  // A saved file reads back too, unless an included file brought in a line
  // that reads as an include itself (includes do not nest, so it stayed text).
  std::u16string text;
  if (doc.SaveFile(u"\\x\\out.xml") && doc.SaveToString(text) && text.find(u"#include_xml") == std::u16string::npos) {
    CKeloXmlDoc saved;
    if (!saved.LoadXmlFile(u"\\x\\out.xml", keepComments)) __builtin_trap();
  }
  if (edit) {
    Edit(doc, data, size);
    CheckRoundTrip(doc, keepComments);
  }
  return 0;
}
