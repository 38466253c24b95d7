/*
 * ShowMessage stores its arguments and runs the box modally. OnInitDialog starts the close timer
 * and swaps the background picture by kind. The timer ends the run with 0, which ShowMessage
 * returns.
 */
#include "VnMsgBoxDlg.h"

#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "core/trace.h"

KELO_DYNCREATE_BEGIN(CVnMsgBoxDlg, CKeloDlg)
KELO_DYNCREATE_END(CVnMsgBoxDlg)

CVnMsgBoxDlg::CVnMsgBoxDlg() { SetClassName(KELO_CLASS_NAME(CVnMsgBoxDlg)); }

int32_t CVnMsgBoxDlg::ShowMessage(std::u16string_view key, uint32_t style, uint32_t kind) {
  // substr clamps the length, so a 100-character key keeps its first 63.
  m_strKey.assign(key.substr(0, kMaxKeyLength));
  m_nStyle = style;
  m_nKind = kind;
  return DoModal();
}

void CVnMsgBoxDlg::OnInitDialog() {
  SetTimer(kTimerClose, kShowMs);
  m_pBgItem = FindBgItem(this, u"BackGound", u"bg");
  if (!m_pBgItem) {
    app::DebugTrace("get main style failed!");
  } else if (m_nKind == kKindLoading) {
    m_pBgItem->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/Loading%02d.565a.conf"));
  } else if (m_nKind == kKindCloseNavi) {
    m_pBgItem->GetBitmapCtrl().SetBitmapFromRes(LangResPath("lang/CloseNavi%02d.565a.conf"));
  }
  InvalidateRect(nullptr);
}

void CVnMsgBoxDlg::OnTimer(uint32_t nID) {
  if (nID != kTimerClose) return;
  KillTimer(kTimerClose);
  EndDialog(0);
}
