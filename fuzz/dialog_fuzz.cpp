// A dialog built from arbitrary screen and style files (UTF-16 text split at
// the first U+FFFF), run without a window: drawn into a screen bitmap, its
// focus walked round the tab order, hit-tested, and deleted again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "KeloBitmap.h"
#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "fuzz_support.h"

namespace {

void WriteUtf16(const std::filesystem::path& path, std::u16string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write("\xFF\xFE", 2);
  for (char16_t c : text) {
    const char bytes[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    out.write(bytes, 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path wnd = [] {
    // Outside the program folder, which stays missing so that the log stays closed.
    const std::filesystem::path dir = kelofuzz::FuzzRoot() / "screens";
    std::filesystem::create_directories(dir);
    KeloInit(reinterpret_cast<KeloInstance>(1), u"\\screens", u"\\res", u"\\lang.ini", false);
    return dir;
  }();
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  const size_t cut = text.find(u'\xFFFF');
  WriteUtf16(wnd / "F.dlg.xml", std::u16string_view(text).substr(0, cut));
  WriteUtf16(wnd / "F.style.xml", cut == std::u16string::npos ? u"" : std::u16string_view(text).substr(cut + 1));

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
  if (ctrl->GetLayerCount() != 1) __builtin_trap();
  return 0;
}
