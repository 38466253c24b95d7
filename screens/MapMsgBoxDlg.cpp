#include "MapMsgBoxDlg.h"

#include "KeloFont.h"
#include "KeloLayerCtrl.h"
#include "KeloLoadString.h"
#include "KeloStyle.h"
#include "LauncherGlobals.h"
#include "platform/draw/gdi.h"

KELO_DYNCREATE_BEGIN(CMapMsgBoxDlg, CVnMsgBoxDlg)
KELO_DYNCREATE_END(CMapMsgBoxDlg)
KELO_DYNCREATE_BEGIN(CMapAskDlg, CMapMsgBoxDlg)
KELO_DYNCREATE_END(CMapAskDlg)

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

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The start of path with `keep` units of it, or one fewer where that would
// split a pair.
std::u16string_view Head(std::u16string_view path, size_t keep) {
  if (keep > 0 && keep < path.size() && IsHighSurrogate(path[keep - 1])) --keep;
  return path.substr(0, keep);
}
std::u16string_view Tail(std::u16string_view path, size_t keep) {
  size_t from = path.size() - keep;
  if (keep > 0 && from > 0 && IsLowSurrogate(path[from])) ++from;
  return path.substr(from);
}

}  // namespace

std::u16string ElideMiddle(std::u16string_view path, int32_t maxWidth,
                           const std::function<int32_t(std::u16string_view)>& width) {
  if (width(path) <= maxWidth) return std::u16string(path);
  // The most characters that fit, a third of them from the start and the
  // rest from the end, found by halving.
  const auto make = [&](size_t kept) {
    const size_t head = kept / 3;
    return std::u16string(Head(path, head)) + u"\u2026" + std::u16string(Tail(path, kept - head));
  };
  size_t lo = 0, hi = path.size() - 1;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (width(make(mid)) <= maxWidth) lo = mid;
    else hi = mid - 1;
  }
  return make(lo);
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

// The path as it fits one line of the message's text box, in its font.
std::u16string FittedPath(CKeloLayer* pMessage, std::u16string_view path) {
  CKeloStyle& style = pMessage->GetStyle();
  CKeloFont* font = style.GetFontCtrl().GetFont();
  const KeloRect area = style.GetDrawTextCtrl().GetRect();
  if (!font || !font->IsValid() || area.Width() <= 0) return std::u16string(path);
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  platform::HFONT old = platform::SelectObject(dc.get(), font->GetHFont());
  std::u16string fitted = ElideMiddle(path, area.Width(), [&](std::u16string_view s) {
    platform::SIZE size{};
    platform::GetTextExtentPoint32(dc.get(), s.data(), static_cast<int>(s.size()), &size);
    return static_cast<int32_t>(size.cx);
  });
  platform::SelectObject(dc.get(), old);
  return fitted;
}

}  // namespace

CMapMsgBoxDlg::CMapMsgBoxDlg() { SetClassName(KELO_CLASS_NAME(CMapMsgBoxDlg)); }

int32_t CMapMsgBoxDlg::ShowText(std::u16string_view key, std::u16string text, bool bStay, std::u16string path) {
  m_strText = std::move(text);
  m_strPath = std::move(path);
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
    if (!m_strPath.empty()) m_strText += u"\n" + FittedPath(message, m_strPath);
    message->SetText(m_strText);
    CentreText(message, m_bStay);
  }
  if (CKeloLayer* ok = GetChildByName(u"OK")) ok->ShowLayer(m_bStay);
  InvalidateRect(nullptr);
}

void CMapMsgBoxDlg::OnClick(CKeloLayer* pLayer) {
  if (m_bStay && pLayer->IsEqualName(u"OK")) EndDialog(0);
}

CMapAskDlg::CMapAskDlg() { SetClassName(KELO_CLASS_NAME(CMapAskDlg)); }

void CMapAskDlg::OnClick(CKeloLayer* pLayer) {
  if (pLayer->IsEqualName(u"Cancel")) EndDialog(kCancel);
  else if (pLayer->IsEqualName(u"Update")) EndDialog(kUpdate);
}

void ShowMapBox(CKeloLayerCtrl* ctrl, std::u16string_view key, std::u16string text, bool bStay, std::u16string path) {
  auto* box = static_cast<CMapMsgBoxDlg*>(CreateScreen(ctrl, u"CMapMsgBoxDlg"));
  if (!box) return;
  box->ShowText(key, std::move(text), bStay, std::move(path));
  ctrl->DeleteLayer(box);
}
