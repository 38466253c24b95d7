#pragma once
// The map update's message box: the message box with the text of its key
// written on it, since the map update's messages say what went wrong (a
// check that failed, a file that could not be copied) and no picture can.
//
// A notice closes itself after three seconds like every message box; a result
// stays until its "OK" button is pressed, so a long one can be read.
//
//   auto* box = static_cast<CMapMsgBoxDlg*>(CreateScreen(ctrl, u"CMapMsgBoxDlg"));
//   if (box) { box->ShowText(u"MapNoSpace", text, false); ctrl->DeleteLayer(box); }
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VnMsgBoxDlg.h"

class CMapMsgBoxDlg : public CVnMsgBoxDlg {
 public:
  static constexpr uint32_t kKindMapUpdate = 36;

  CMapMsgBoxDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;

  // Shows text under the key (style 1, kind 36) and returns when the box has
  // closed: after three seconds, or with bStay when "OK" is pressed.
  int32_t ShowText(std::u16string_view key, std::u16string text, bool bStay);
  const std::u16string& GetText() const { return m_strText; }

 private:
  std::u16string m_strText;
  bool m_bStay = false;
};

// The language file's text of id with each "{name}" replaced by its value.
std::u16string LauncherText(std::u16string_view id,
                            const std::vector<std::pair<std::u16string_view, std::u16string>>& fields = {});
