/*
 * Runs the touch calibration screen: Collect builds the screen, points it at the caller's target
 * and raw spans, runs it modally and deletes it. OnInitDialog takes the capture and shows the
 * first target. Each button-up stores one raw touch at m_nNext and moves the target on, until the
 * last touch releases the capture and ends the run with kCollected. OnCancelMode and OnWndMsg take
 * the capture back while targets remain.
 */
#include "TouchCaliDlg.h"

#include <string>

#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "LauncherGlobals.h"
#include "core/trace.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CTouchCaliDlg, CKeloDlg)
KELO_DYNCREATE_END(CTouchCaliDlg)

namespace {
constexpr int32_t kCollected = 1;
}  // namespace

CTouchCaliDlg::CTouchCaliDlg() { SetClassName(KELO_CLASS_NAME(CTouchCaliDlg)); }

bool CTouchCaliDlg::Collect(CKeloLayerCtrl* pCtrl, std::span<const platform::POINT> targets,
                            std::span<platform::POINT> raw) {
  // This check keeps every index that OnLButtonUp writes inside raw, since it writes one entry per
  // target.
  if (targets.empty() || raw.size() < targets.size()) return false;
  auto* dlg = static_cast<CTouchCaliDlg*>(CreateScreen(pCtrl, u"CTouchCaliDlg"));
  if (!dlg) return false;
  dlg->m_targets = targets;
  dlg->m_raw = raw;
  // Only the end made by the last touch gives kCollected, so any other end code makes Collect
  // false; the screen is deleted in both cases.
  const bool collected = dlg->DoModal() == kCollected;
  pCtrl->DeleteLayer(dlg);
  return collected;
}

void CTouchCaliDlg::OnInitDialog() {
  // Raw touches may lie anywhere, even off the screen: they all come here.
  RegisterMsg(WM_LAUNCHER_CALI_CAPTURE);
  SetCapture();
  ShowTarget();
}

void CTouchCaliDlg::OnCancelMode() {
  // The capture goes when this returns (the end of the fade-in drops it, to
  // drop touches made during the fade): take it again right after.
  if (m_nNext < m_targets.size())
    if (CKeloRealWnd* host = GetHostWnd()) host->PostMessage(WM_LAUNCHER_CALI_CAPTURE);
}

KeloLResult CTouchCaliDlg::OnWndMsg(uint32_t msg, KeloWParam, KeloLParam) {
  if (msg == WM_LAUNCHER_CALI_CAPTURE && m_nNext < m_targets.size()) SetCapture();
  return 0;
}

void CTouchCaliDlg::ShowTarget() {
  if (m_nNext >= m_targets.size()) return;
  if (CKeloLayer* target = GetChildByName(u"Target")) {
    const KeloRect r = target->GetWindowRect();
    const platform::POINT c = m_targets[m_nNext];
    // Centres the layer on the point: a 40x40 target for point (240,136) goes to (220,116).
    target->MoveLayer(c.x - r.Width() / 2, c.y - r.Height() / 2, r.Width(), r.Height(), true);
  }
  if (CKeloLayer* step = GetChildByName(u"Step")) {
    // The count is 1-based, so the first of five targets reads "1 / 5".
    step->SetText(platform::Utf8ToUtf16(std::to_string(m_nNext + 1) + " / " + std::to_string(m_targets.size())));
    step->InvalidateRect(nullptr);
  }
  InvalidateRect(nullptr);
}

void CTouchCaliDlg::OnLButtonUp(uint32_t, int32_t x, int32_t y) {
  if (m_nNext >= m_targets.size()) return;
  // The touch is stored as the panel gave it, in target order, before the index moves on.
  m_raw[m_nNext++] = platform::POINT{x, y};
  if (m_nNext < m_targets.size()) {
    ShowTarget();
    return;
  }
  ReleaseCapture();
  EndDialog(kCollected);
}
