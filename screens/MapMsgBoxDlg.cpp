#include "MapMsgBoxDlg.h"

#include "KeloLoadString.h"
#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "platform/gdi.h"

KELO_DYNCREATE_BEGIN(CMapMsgBoxDlg, CVnMsgBoxDlg)
KELO_DYNCREATE_END(CMapMsgBoxDlg)

std::u16string LauncherText(std::u16string_view id,
                            const std::vector<std::pair<std::u16string_view, std::u16string>>& fields) {
  CKeloLoadString text;
  text.SetTextResID(id);
  std::u16string out = text.GetData();
  for (const auto& [name, value] : fields) {
    const std::u16string field = u"{" + std::u16string(name) + u"}";
    for (size_t at = out.find(field); at != std::u16string::npos; at = out.find(field, at + value.size()))
      out.replace(at, field.size(), value);
  }
  return out;
}

CMapMsgBoxDlg::CMapMsgBoxDlg() { SetClassName(KELO_CLASS_NAME(CMapMsgBoxDlg)); }

int32_t CMapMsgBoxDlg::ShowText(std::u16string_view key, std::u16string text, bool bStay) {
  m_strText = std::move(text);
  m_bStay = bStay;
  return ShowMessage(key, 1, kKindMapUpdate);
}

void CMapMsgBoxDlg::OnInitDialog() {
  CVnMsgBoxDlg::OnInitDialog();
  if (m_bStay) KillTimer(kTimerClose);
  if (CKeloLayer* message = GetChildByName(u"BackGound")) {
    // Sentences wrap; a style file can only say single line or not.
    CKeloDrawTextCtrl& dt = message->GetStyle().GetDrawTextCtrl();
    dt.SetFlags((dt.GetFlags() & ~platform::DT_SINGLELINE) | platform::DT_WORDBREAK | platform::DT_NOPREFIX);
    message->SetText(m_strText);
  }
  if (CKeloLayer* ok = GetChildByName(u"OK")) ok->ShowLayer(m_bStay);
  InvalidateRect(nullptr);
}

void CMapMsgBoxDlg::OnClick(CKeloLayer* pLayer) {
  if (m_bStay && pLayer->IsEqualName(u"OK")) EndDialog(0);
}
