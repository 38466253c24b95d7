// A screen of widgets built from arbitrary screen and style files (UTF-16 text
// split at the first U+FFFF), run without a window: its lists filled with a
// number of items taken from the input, its scroll bars set, its text edits
// typed into, touched along a path, flung, drawn, and deleted again. As in
// dialog_fuzz, the files lie in the built skin's screen folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "KeloBitmap.h"
#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "KeloScroll.h"
#include "KeloVText.h"
#include "fuzz_support.h"
#include "vnListCtrl.h"
#include "vnSwipeVList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& wnd = kelofuzz::UseSkinDevice().screenDir;
  const std::u16string text = kelofuzz::Utf16Units(data, size);
  uint32_t mix = 0;
  for (char16_t c : text) mix = mix * 31 + c;
  const std::vector<std::u16string_view> parts = kelofuzz::SplitParts(text, 2);
  kelofuzz::WriteUtf16(wnd / "F.dlg.xml", parts[0]);
  kelofuzz::WriteUtf16(wnd / "F.style.xml", parts[1]);
  kelofuzz::ResetLauncher(0);

  static CKeloRealWnd host;  // no platform window: nothing is shown, no capture, no timers
  CKeloLayerCtrl* ctrl = host.GetLayerCtrl();
  CKeloDlg* dlg = ctrl->CreateDlg(u"F");
  if (!dlg) return 0;
  dlg->RunModeless();

  const int32_t count = static_cast<int32_t>(mix % 300);
  std::vector<uint16_t> ids;
  for (CKeloLayer* p = ctrl->GetDrawHead(); p; p = CKeloLayerCtrl::GetDrawNext(p)) ids.push_back(p->GetID());
  for (uint16_t id : ids) {
    CKeloLayer* p = ctrl->FindLayerByID(id);
    if (!p) continue;
    if (p->IsKindOf(u"CvnSwipeVList")) {
      auto* list = static_cast<CvnSwipeVList*>(p);
      list->SetCount(count);
      list->EnsureVisible(count - 1);
      list->EnsureVisible(count / 3);
    } else if (p->IsKindOf(u"CvnListCtrl")) {
      auto* list = static_cast<CvnListCtrl*>(p);
      list->SetCount(count);
      list->EnsureVisible(count - 1);
      list->EnsureVisible(0);
    } else if (p->IsKindOf(u"CKeloScroll")) {
      auto* bar = static_cast<CKeloScroll*>(p);
      KeloScrollInfo si;
      si.nMin = static_cast<int32_t>(mix % 7) - 3;
      si.nMax = count;
      si.nPage = mix % 40;
      si.nPos = count / 2;
      bar->SetScrollInfo(si, true);
      bar->GetThumbPos();
    } else if (p->IsKindOf(u"CKeloVText")) {
      auto* edit = static_cast<CKeloVText*>(p);
      for (uint32_t ch : {u'a', u'\r', u'\n', u'\xD83D', u'\xDE00', u'\b', u' '}) edit->OnChar(ch, 2, 0);
      for (uint32_t key : {0x21u, 0x22u, 0x23u, 0x24u, 0x25u, 0x26u, 0x27u, 0x28u, 0x2Eu}) edit->OnKeyDown(key, 3, 0);
    }
  }
  // A press, a drag that leaves the screen, and a release, at places from the input.
  const int32_t x = static_cast<int32_t>(mix % 480), y = static_cast<int32_t>((mix >> 9) % 272);
  host.OnLButtonDown(1, x, y);
  host.OnMouseMove(1, x, y + 30);
  host.OnMouseMove(1, x - 600, y - 900);
  host.OnLButtonUp(0, x - 600, y - 900);
  host.OnLButtonDown(1, y, x);
  host.OnLButtonUp(0, y, x);
  for (uint16_t id : ids)
    if (CKeloLayer* p = ctrl->FindLayerByID(id); p && p->IsKindOf(u"CvnSwipeLayer"))
      for (int i = 0; i < 3; ++i) p->OnTimer(CvnSwipeLayer::kFlingTimer);

  static CKelo565Bitmap screen;
  if (!screen.IsLoaded()) screen.CreateDIB(480, 272);
  ctrl->Draw(&screen, {0, 0, 480, 272});
  dlg->EndModeless();
  ctrl->DeleteLayer(dlg);
  kelofuzz::ResetLauncher(0);
  if (ctrl->GetLayerCount() != 1) __builtin_trap();
  return 0;
}
