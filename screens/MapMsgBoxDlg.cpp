#include "MapMsgBoxDlg.h"

#include "KeloFont.h"
#include "KeloLoadString.h"
#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "platform/draw/gdi.h"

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

namespace {

// Centres wrapped text vertically in the part of its box above the OK button
// (the whole box when OK is hidden): a notice of one line should not cling to
// the top of a panel made for a long result.
void CentreText(CKeloLayer* pMessage, bool bBesideOk) {
  CKeloStyle& style = pMessage->GetStyle();
  CKeloDrawTextCtrl& dt = style.GetDrawTextCtrl();
  CKeloFont* font = style.GetFontCtrl().GetFont();
  const KeloRect box = pMessage->GetClientRect();
  KeloRect area = dt.GetRect();
  if (!font || !font->IsValid() || area.Width() <= 0) return;
  const int32_t bottom = bBesideOk ? area.bottom : box.bottom - area.top;
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  platform::HFONT old = platform::SelectObject(dc.get(), font->GetHFont());
  const std::u16string text(pMessage->GetText());
  platform::RECT r{area.left, area.top, area.right, area.top};
  platform::DrawText(dc.get(), text, &r, dt.GetFlags() | platform::DT_CALCRECT);
  platform::SelectObject(dc.get(), old);
  const int32_t height = r.bottom - r.top;
  const int32_t space = bottom - area.top;
  if (height < space) area.top += (space - height) / 2;
  area.bottom = bottom;
  dt.SetRect(area);
}

}  // namespace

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
    CentreText(message, m_bStay);
  }
  if (CKeloLayer* ok = GetChildByName(u"OK")) ok->ShowLayer(m_bStay);
  InvalidateRect(nullptr);
}

void CMapMsgBoxDlg::OnClick(CKeloLayer* pLayer) {
  if (m_bStay && pLayer->IsEqualName(u"OK")) EndDialog(0);
}
