#include "DirectDlg.h"

#include "KeloLayerCtrl.h"

KELO_DYNCREATE_BEGIN(CDirectDlg, CKeloDlg)
KELO_DYNCREATE_END(CDirectDlg)

CDirectDlg::CDirectDlg() { SetClassName(KELO_CLASS_NAME(CDirectDlg)); }

bool CDirectDlg::PlayAnimate(bool bIn) {
  if (bIn ? !m_bPlayInAnimation : !m_bPlayOutAnimation) return false;
  return CKeloDlg::PlayAnimate(bIn);
}

void CDirectDlg::Close(int32_t /*arg*/) { EndDialog(0); }

void CDirectDlg::GoHome() {
  m_bClosedByHome = 1;
  m_bPlayOutAnimation = 0;
  Close(1);
}

int CloseDirectDlgs(CKeloLayerCtrl* pCtrl) {
  if (!pCtrl) return 0;
  CKeloLayer* root = pCtrl->RootLayer();
  int closed = 0;
  // Ending a dialog only flags its loop; the tree stays as it is until the
  // loops unwind, so the walk is safe.
  for (CKeloLayer* p = root->GetFirstChild(); p; p = root->NextChild(p)) {
    if (!p->IsKindOf(u"CDirectDlg")) continue;
    static_cast<CDirectDlg*>(p)->GoHome();
    ++closed;
  }
  return closed;
}
