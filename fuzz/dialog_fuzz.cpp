// A dialog built from arbitrary screen and style files (UTF-16 text split at
// the first U+FFFF), run without a window: drawn into a screen bitmap, its
// focus walked round the tab order, hit-tested, and deleted again. The files
// lie in the built skin's screen folder with its packs present, so they can
// include the skin's common style and name its bitmaps, and a screen of the
// launcher's (CMainDlg, CSettingDlg, ...) builds that screen.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "KeloBitmap.h"
#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& wnd = kelofuzz::UseSkinDevice().screenDir;
  const std::u16string text = kelofuzz::Utf16Units(data, size);
  const std::vector<std::u16string_view> parts = kelofuzz::SplitParts(text, 2);
  kelofuzz::WriteUtf16(wnd / "F.dlg.xml", parts[0]);
  kelofuzz::WriteUtf16(wnd / "F.style.xml", parts[1]);
  kelofuzz::ResetLauncher(0);

  static CKeloRealWnd host;  // no platform window: nothing is shown
  CKeloLayerCtrl* ctrl = host.GetLayerCtrl();
  CKeloDlg* dlg = ctrl->CreateDlg(u"F");
  if (!dlg) {
    if (ctrl->GetLayerCount() != 1) __builtin_trap();  // a failure leaves nothing behind
    return 0;
  }
  dlg->RunModeless();
  static CKelo565Bitmap screen;
  if (!screen.IsLoaded()) screen.CreateDIB(480, 272);
  ctrl->Draw(&screen, {0, 0, 480, 272});
  ctrl->Draw(&screen, {100, 50, 180, 90});
  for (int i = 0; i < 4; ++i) dlg->MoveFocus(i == 3);
  for (int y = 0; y < 272; y += 68) ctrl->HitTest(y * 2, y);
  ctrl->OnLanguageChanged();
  dlg->EndModeless();
  ctrl->DeleteLayer(dlg);
  kelofuzz::ResetLauncher(0);
  if (ctrl->GetLayerCount() != 1) __builtin_trap();
  return 0;
}
