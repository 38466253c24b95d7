// The style file reader on arbitrary UTF-16 text: every style is read (with its
// overwrite chain), merged over the first one as a common style and its
// background items collected; every animation is made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KeloStyle.h"
#include "KeloWndAnimate.h"
#include "inner/TqStyleFile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelofuzz::FuzzRoot();
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  CTqStyleFile file;
  if (!file.LoadStyleStr(text)) return 0;
  const CKeloXmlElem* root = file.GetRootElem();
  if (!root) return 0;
  CKeloStyle common;
  bool haveCommon = false;
  if (const CKeloXmlElem* styles = root->GetChildByName(u"style")) {
    for (const CKeloXmlElem* e = styles->GetFirstChild(); e; e = e->GetNextSibling()) {
      if (!e->GetTagName()) continue;
      CKeloStyle s;
      if (!file.GetStyleData(e->GetTagName(), s)) continue;
      if (!haveCommon) {
        common = s;
        haveCommon = true;
      }
      CKeloStyle merged;
      merged.Merge(common, s);
      std::vector<CKeloBgItem*> items;
      merged.CollectBgItems(common, items);
      if (items.size() != static_cast<size_t>(merged.GetBgItemCtrl().GetCount()) +
                              (common.IsSpecified(KELO_STYLE_BG_ITEMS) ? common.GetBgItemCtrl().GetCount() : 0))
        __builtin_trap();
    }
  }
  if (const CKeloXmlElem* animate = root->GetChildByName(u"animate")) {
    for (const CKeloXmlElem* e = animate->GetFirstChild(); e; e = e->GetNextSibling())
      if (e->GetTagName()) file.GetWndAnimate(e->GetTagName());
  }
  return 0;
}
