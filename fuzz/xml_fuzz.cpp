// The XML parser and writer on arbitrary UTF-16 text. The first byte picks
// whether comments are kept; the rest is the text (little-endian units).
#include <cstddef>
#include <cstdint>
#include <string>

#include "KeloXmlDoc.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelofuzz::FuzzRoot();
  if (size < 3) return 0;
  const bool keepComments = data[0] & 1;
  std::u16string text((size - 1) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  CKeloXmlDoc doc;
  if (!doc.LoadXmlStr(text, keepComments)) return 0;
  std::u16string out;
  if (doc.SaveToString(out)) {
    // What the writer produces must parse again.
    CKeloXmlDoc again;
    if (!again.LoadXmlStr(out, keepComments)) __builtin_trap();
  }
  if (CKeloXmlElem* root = doc.GetRootElem()) {
    root->GetChildByPath(u"a/b/c");
    for (CKeloXmlElem* c = root->GetFirstChild(); c; c = c->GetNextSibling()) c->GetAttrValue(u"name");
    CKeloXmlElem* added = root->InsertChildAfter(root->GetFirstChild(), u"added");
    if (added) added->SetComment(u"note");
    if (root->GetFirstChild()) root->RemoveChild(root->GetFirstChild());
    doc.SaveToString(out);
  }
  return 0;
}
