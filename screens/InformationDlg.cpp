/*
 * Shows two lines read from the information file and puts the touch keys into their information
 * mode. It runs TouchKeyThread on a worker, giving it the host window and a fresh session number,
 * and OnWndMsg acts on WM_SCREEN_TOUCHKEY only when the message's lParam carries that session.
 * LeaveCleanUp stops the worker and resets the touch-key mode; Home, Quit, Close and the
 * destructor all call it. The remaining buttons restore factory settings after a confirmation box,
 * or play a test sound from the card or the stick.
 */
#include "InformationDlg.h"

#include <chrono>
#include <thread>
#include <vector>

#include "AskDlg.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "WidgetSupport.h"
#include "core/settings_store.h"
#include "core/trace.h"
#include "platform/controls/device_controls.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/controls/sound.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CInformationDlg, CDirectDlg)
KELO_DYNCREATE_END(CInformationDlg)

std::u16string g_InfoText1;
std::u16string g_InfoText2;

namespace {

constexpr uint8_t kTouchKeyModeInformation = 2;
constexpr uint32_t kTouchKeyRestore = 3;
// Two lines of product text are far shorter; a larger file is read this far.
constexpr uint32_t kInfoReadLimit = 64 * 1024;
constexpr auto kQuitPause = std::chrono::milliseconds(100);

// At most max bytes of a UTF-8 text, never half a character.
std::string_view CutAtCharacter(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

int ParseInfoText(std::string_view bytes, std::u16string* line1, std::u16string* line2) {
  std::u16string* out[2] = {line1, line2};
  size_t pos = 0;
  int lines = 0;
  // Stops after two lines or at the end of the bytes. A text ending in "\n" yields no empty extra
  // line, because pos then equals the size, and empty input returns 0.
  while (lines < 2 && pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A NUL ends the text, as it would any C string of the code page.
    line = line.substr(0, line.find('\0'));
    *out[lines++] = platform::AnsiToWide(CutAtCharacter(line, kInfoLineMaxBytes));
  }
  return lines;
}

CInformationDlg::CInformationDlg() { SetClassName(KELO_CLASS_NAME(CInformationDlg)); }

CInformationDlg::~CInformationDlg() { LeaveCleanUp(); }

void CInformationDlg::OnInitDialog() {
  // The screen is marked current and the touch keys are put in information mode before the thread
  // starts.
  g_CurScreen = kScreenInformation;
  KeloSetTouchKeyMode(kTouchKeyModeInformation);

  m_pInfo1Text = GetChildByName(u"Infor3Text");
  m_pInfo2Text = GetChildByName(u"Infor4Text");
  m_pRestoreButton = GetChildByName(u"backpic2");
  m_pProductLabel = FindBgItem(this, u"Infor1Text", u"p_ProductIcon");
  m_pSoftwareLabel = FindBgItem(this, u"Infor2Text", u"p_SoftworeIcon");

  ReadInfoFile();
  if (m_pInfo1Text) m_pInfo1Text->SetText(g_InfoText1);
  if (m_pInfo2Text) m_pInfo2Text->SetText(g_InfoText2);
  InvalidateRect(nullptr);

  // Each opening gets a new session, so messages tagged for an earlier opening carry another
  // number and OnWndMsg drops them.
  m_nSession = NewScreenSession();
  RegisterMsg(WM_SCREEN_TOUCHKEY);
  // Without a host window, the thread receives a null handle.
  const platform::HWND hwnd = GetHostWnd() ? GetHostWnd()->GetSafeHwnd() : nullptr;
  m_touchKeyThread.Start(
      [hwnd, session = m_nSession](const platform::Event& stop) { TouchKeyThread(stop, hwnd, session); });
  RefreshLangBitmaps();
}

void CInformationDlg::ReadInfoFile() {
  platform::File file = platform::File::Open(kInfoFilePath, platform::kRead, platform::Disposition::kOpenExisting);
  if (!file.IsOpen()) {
    app::DebugTrace("Info.txt cannot be opened (error %u)", platform::GetLastError());
    return;
  }
  // A single read of up to 64 KB; anything beyond that is ignored, and a short read parses only
  // what arrived.
  std::vector<char> bytes(kInfoReadLimit);
  uint32_t got = 0;
  if (!file.Read(bytes.data(), kInfoReadLimit, &got)) {
    app::DebugTrace("Info.txt cannot be read (error %u)", platform::GetLastError());
    return;
  }
  std::u16string line1, line2;
  const int lines = ParseInfoText(std::string_view(bytes.data(), got), &line1, &line2);
  // Only lines actually found replace the globals, so a one-line file keeps the previous second
  // line.
  if (lines >= 1) g_InfoText1 = std::move(line1);
  if (lines >= 2) g_InfoText2 = std::move(line2);
  if (lines < 2) app::DebugTrace("Info.txt holds %d of its two lines", lines);
}

void CInformationDlg::RefreshLangBitmaps() {
  CKeloBgItem* restore = ButtonPicture(m_pRestoreButton);
  // Each picture is reloaded from its language pattern, and items that were not found at set-up
  // are skipped.
  if (restore) restore->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/ClearSetting%02d.565a.conf"));
  if (m_pProductLabel) m_pProductLabel->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/Product%02d.565a.conf"));
  if (m_pSoftwareLabel)
    m_pSoftwareLabel->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/Software%02d.565a.conf"));
  InvalidateRect(nullptr);
}

void CInformationDlg::OnTouchKey(uint32_t code) {
  // Only code 3 changes a picture, showing the restore button pressed, and nothing here sets it
  // back.
  if (code == kTouchKeyRestore && m_pRestoreButton) {
    if (CKeloBgItem* restore = ButtonPicture(m_pRestoreButton))
      restore->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/ClearSetting_p%02d.565a.conf"));
  }
  InvalidateRect(nullptr);
}

KeloLResult CInformationDlg::OnWndMsg(uint32_t msg, KeloWParam wParam, KeloLParam lParam) {
  // Messages of other kinds or other sessions fall through, and 0 is returned either way.
  if (msg == WM_SCREEN_TOUCHKEY && static_cast<uint32_t>(lParam) == m_nSession)
    OnTouchKey(static_cast<uint32_t>(wParam));
  return 0;
}

void CInformationDlg::LeaveCleanUp() {
  // Home, Quit, Close and the destructor all call this, so it can run more than once for one
  // screen.
  m_touchKeyThread.Stop();
  KeloSetTouchKeyMode(0);
}

void CInformationDlg::Close(int32_t arg) {
  LeaveCleanUp();
  CDirectDlg::Close(arg);
}

void CInformationDlg::PlayTestSound(std::u16string_view path, const char* exists, const char* failed,
                                    const char* missing) {
  // The file is opened and closed only to tell a missing file apart from a failed play; the sound
  // itself is started asynchronously by path.
  platform::File probe = platform::File::Open(path, platform::kRead, platform::Disposition::kOpenExisting);
  if (!probe.IsOpen()) {
    app::DebugTrace("%s", missing);
    return;
  }
  probe.Close();
  app::DebugTrace("%s", exists);
  if (!platform::Device().PlaySound(path, platform::SND_FILENAME | platform::SND_ASYNC)) app::DebugTrace("%s", failed);
}

void CInformationDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Home")) {
    LeaveCleanUp();
    // The thread stops here. The host's handling of WM_GOHOME then closes this screen through
    // GoHome and Close.
    PostToMainWnd(WM_GOHOME);
  } else if (pLayer->IsEqualName(u"Quit")) {
    LeaveCleanUp();
    EndDialog(0);
    // The UI thread pauses briefly after the dialog has been ended.
    std::this_thread::sleep_for(kQuitPause);
  } else if (pLayer->IsEqualName(u"backpic2")) {
    // One tap would wipe every setting: a box asks first, Cancel its default.
    CKeloLayerCtrl* ctrl = GetLayerCtrl();
    auto* box = static_cast<CAskDlg*>(CreateScreen(ctrl, u"CAskRestoreDlg"));
    // A box that cannot be created counts as not confirmed, and the box is deleted before its
    // answer is acted on.
    const bool restore = box && box->Ask();
    if (box) ctrl->DeleteLayer(box);
    if (!restore) {
      app::DebugTrace("factory restore: not confirmed");
      return;
    }
    // The touch-key mode is reset by hand on this path, because LeaveCleanUp is not called before
    // the restore.
    KeloSetTouchKeyMode(0);
    // Resets the device: the launcher starts again from the factory copies.
    app::RestoreFactorySettings();
  } else if (pLayer->IsEqualName(u"factorytest")) {
    PlayTestSound(kSdTestSoundPath, "FactorytestSound exist!", "PlaySound FactorytestSound failed!",
                  "FactorytestSound doesn't exist!");
  } else if (pLayer->IsEqualName(u"factoryusbtest")) {
    PlayTestSound(kUsbTestSoundPath, "FactoryUSBtestSound exist!", "PlaySound FactoryUsbtestSound failed!",
                  "FactoryUsbtestSound doesn't exist!");
  }
}
