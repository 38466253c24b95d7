#pragma once
// Message boxes that ask before something happens: a question (a per-language
// picture), "Cancel" and one action. Cancel is the default: the keys Return
// and Escape, Home (WM_GOHOME) and Cancel() answer it; only the action's
// button answers yes. The box has no time-out.
//
//   auto* box = static_cast<CAskDlg*>(CreateScreen(ctrl, u"CAskRestoreDlg"));
//   const bool restore = box && box->Ask();
//   if (box) ctrl->DeleteLayer(box);
//
// Each question is a screen of its own (its skin places the action where it
// cannot be hit by a second tap on what opened the box):
//   CAskRestoreDlg    "Restore factory settings?" with the red "Restore"
//   CAskMapUpdateDlg  "Update the maps from the USB stick?" with "Update"
#include <cstdint>
#include <string_view>

#include "KeloDlg.h"

class CAskDlg : public CKeloDlg {
 public:
  static constexpr int32_t kCancel = 0;
  static constexpr int32_t kConfirm = 1;

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
  KeloLResult OnWndMsg(uint32_t msg, KeloWParam wParam, KeloLParam lParam) override;

  // Runs the box until it is answered; true for the action.
  bool Ask();
  // Answers Cancel for the user (the reason to ask went away).
  void Cancel() { EndDialog(kCancel); }

 protected:
  // action: the layer name of the action's button; question: the picture's
  // path with "%02d" for the language ("lang/AskRestore%02d.565a.conf").
  CAskDlg(std::u16string_view action, const char* question);

 private:
  std::u16string_view m_action;
  const char* m_question;
};

class CAskRestoreDlg : public CAskDlg {
 public:
  CAskRestoreDlg();
};

class CAskMapUpdateDlg : public CAskDlg {
 public:
  CAskMapUpdateDlg();
};
