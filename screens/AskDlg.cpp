/*
 * Implements the confirmation boxes. Each subclass gives the base the layer name of its action
 * button and a per-language picture path, and the base loads that picture when the dialog starts.
 * Ask runs the dialog modally; clicks, Return, Escape and WM_GOHOME end it with kCancel or
 * kConfirm.
 */
#include "AskDlg.h"

#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "core/trace.h"
#include "platform/os/text.h"

KELO_DYNAMIC_BEGIN(CAskDlg, CKeloDlg)
KELO_DYNAMIC_END(CAskDlg)
KELO_DYNCREATE_BEGIN(CAskRestoreDlg, CAskDlg)
KELO_DYNCREATE_END(CAskRestoreDlg)
KELO_DYNCREATE_BEGIN(CAskMapUpdateDlg, CAskDlg)
KELO_DYNCREATE_END(CAskMapUpdateDlg)

CAskDlg::CAskDlg(std::u16string_view action, const char* question) : m_action(action), m_question(question) {
  SetClassName(KELO_CLASS_NAME(CAskDlg));
}

// DoModal returns the code given to EndDialog, so any result other than kConfirm counts as no.
bool CAskDlg::Ask() { return DoModal() == kConfirm; }

void CAskDlg::OnInitDialog() {
  if (CKeloBgItem* question = FindBgItem(this, u"Question", u"p_Question"))
    question->GetBitmapCtrl().SetBitmapFromRes(LangResPath(m_question));
  else
    app::DebugTrace("%s has no question picture", platform::Utf16ToUtf8(GetClassName()).c_str());
  // Home closes the screens below; a box left open over them would answer
  // for a screen that is gone.
  RegisterMsg(WM_GOHOME);
  InvalidateRect(nullptr);
}

// "Cancel" is checked first, so it wins if the action layer has the same name. A click on any
// other layer leaves the box open.
void CAskDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Cancel"))
    EndDialog(kCancel);
  else if (pLayer->IsEqualName(m_action))
    EndDialog(kConfirm);
}

// Return cancels too, so a held or repeated key can never confirm.
void CAskDlg::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) {
  if (key == platform::VK_RETURN || key == platform::VK_ESCAPE) {
    EndDialog(kCancel);
    return;
  }
  CKeloDlg::OnKeyDown(key, repeat, flags);
}

KeloLResult CAskDlg::OnWndMsg(uint32_t msg, KeloWParam, KeloLParam) {
  if (msg == WM_GOHOME) EndDialog(kCancel);
  return 0;
}

CAskRestoreDlg::CAskRestoreDlg() : CAskDlg(u"Restore", "lang/AskRestore%02d.565a.conf") {
  SetClassName(KELO_CLASS_NAME(CAskRestoreDlg));
}

CAskMapUpdateDlg::CAskMapUpdateDlg() : CAskDlg(u"Update", "lang/AskMapUpdate%02d.565a.conf") {
  SetClassName(KELO_CLASS_NAME(CAskMapUpdateDlg));
}
