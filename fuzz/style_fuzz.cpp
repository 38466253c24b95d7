// The style file reader on arbitrary UTF-16 text: every style is read (with its
// overwrite chain), merged over the first one as a common style and its
// background items collected; every animation is made.
//
// Input: UTF-16LE code units, split at the first U+FFFF into the style file
// and a second file it may include ("inc.style.xml"). Both lie in the skin's
// screen folder, so the skin's own common style ("common.style.xml") can be
// included too, as every shipped style file does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KeloStyle.h"
#include "KeloWndAnimate.h"
#include "inner/TqStyleFile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kelofuzz::SkinDevice& skin = kelofuzz::UseSkinDevice();
  const std::u16string text = kelofuzz::Utf16Units(data, size);
  const std::vector<std::u16string_view> parts = kelofuzz::SplitParts(text, 2);
  kelofuzz::WriteUtf16(skin.screenDir / "S.style.xml", parts[0]);
  kelofuzz::WriteUtf16(skin.screenDir / "inc.style.xml", parts[1]);
  CTqStyleFile file;
  if (!file.LoadStyleFile(u"\\NFlash\\APP\\Screens\\S.style.xml")) return 0;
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
