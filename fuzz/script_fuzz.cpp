// Scripted input from arbitrary text: the platform's script reader and its
// commands (tap, down, move, up, key, wait, shot, quit) with the engine's
// (tap-layer, dump, expect-screen, expect-text), run as the harness runs them
// (a reader thread, each command on the UI thread) against one of the
// shipped screens in a host window of the headless display. Waits and the
// retries of the expect commands take no time here, and a shot is written
// into the fuzz root whatever name it gives.
//
// Input: one byte picking the screen, then the script.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "KeloDlg.h"
#include "KeloLayerCtrl.h"
#include "KeloScript.h"
#include "fuzz_support.h"
#include "platform/display/display.h"
#include "platform/window/script.h"

namespace {

constexpr const char16_t* kScreens[] = {
    u"CMainDlg",      u"CSettingDlg",  u"CBrightnessDlg",  u"CVolumeDlg",      u"CLanguageDlg",
    u"CLanguageDlg2", u"CLocalDlg",    u"CInformationDlg", u"CMonitorDlg",     u"CNaviPathDlg",
    u"CMapUpdateDlg", u"CSelectDirDlg", u"CExeFileListDlg", u"CVnMsgBoxDlg",   u"CMapMsgBoxDlg"};

void RegisterCommands() {
  static const bool done = [] {
    KeloRegisterScriptCommands();
    const std::string shot = (kelofuzz::FuzzRoot() / "shot.png").string();
    platform::RegisterScriptCommand("shot", [shot](std::string_view) -> platform::ScriptResult {
      if (!platform::SaveScreenPng(shot)) return "cannot write the shot";
      return {};
    });
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelofuzz::UseSkinDevice();
  RegisterCommands();
  if (size < 1) return 0;
  const char16_t* screen = kScreens[data[0] % std::size(kScreens)];
  const std::string script(reinterpret_cast<const char*>(data + 1), size - 1);

  kelofuzz::ResetLauncher(0);
  kelofuzz::CFuzzHost& host = kelofuzz::HostWindow(0, 480, 272);
  CKeloLayerCtrl* ctrl = host.GetLayerCtrl();
  CKeloDlg* dlg = ctrl->CreateDlg(screen);
  if (!dlg) __builtin_trap();  // every shipped screen opens

  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::istringstream in(script);
    std::string why;
    platform::RunScript(in, platform::ScriptLimits{0, false}, &why);
    kelofuzz::QueueEndOfScreens(host);
    done = true;
  });
  dlg->DoModal();
  ctrl->DeleteLayer(dlg);
  // The reader's commands run on this thread until it is through, also after
  // a "quit" (the loop then only serves calls).
  platform::MSG msg;
  while (!done.load())
    if (platform::GetMessage(&msg)) platform::DispatchMessage(&msg);
  reader.join();
  kelofuzz::FinishScreens();
  kelofuzz::ResetLauncher(0);
  if (ctrl->GetLayerCount() != 1) __builtin_trap();
  return 0;
}
