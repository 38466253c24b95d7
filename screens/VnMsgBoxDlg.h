#pragma once
// The message box: shows one per-language picture for three seconds and
// closes itself. Touches do nothing.
//
//   auto* box = static_cast<CVnMsgBoxDlg*>(ctrl->CreateDlg(u"CVnMsgBoxDlg"));
//   if (box) { box->ShowMessage(u"msginfo1", 1, CVnMsgBoxDlg::kKindLoading); ctrl->DeleteLayer(box); }
#include <cstdint>
#include <string>
#include <string_view>

#include "KeloDlg.h"

class CKeloBgItem;

class CVnMsgBoxDlg : public CKeloDlg {
 public:
  // The picture shown: loading, or "close the navigation program first". Any
  // other kind keeps the screen file's own picture.
  static constexpr uint32_t kKindLoading = 1;
  static constexpr uint32_t kKindCloseNavi = 2;
  static constexpr uint32_t kTimerClose = 2;
  static constexpr uint32_t kShowMs = 3000;
  static constexpr size_t kMaxKeyLength = 63;

  CVnMsgBoxDlg();

  void OnInitDialog() override;
  void OnTimer(uint32_t nID) override;
  void OnClick(CKeloLayer* /*pLayer*/) override {}

  // Keeps at most 63 characters of the key (stored, not shown), the style
  // (unused) and the kind, and runs the box modally until it has closed.
  // Returns the modal run's code.
  int32_t ShowMessage(std::u16string_view key, uint32_t style, uint32_t kind);

  const std::u16string& GetKey() const { return m_strKey; }
  uint32_t GetKind() const { return m_nKind; }

 private:
  CKeloBgItem* m_pBgItem = nullptr;
  std::u16string m_strKey;
  uint32_t m_nStyle = 0;
  uint32_t m_nKind = 0;
};
