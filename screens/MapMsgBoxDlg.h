#pragma once
// The map update's message box: the message box with the text of its key
// written on it, since the map update's messages say what went wrong (a
// check that failed, a file that could not be copied) and no picture can.
//
// A notice closes itself after three seconds like every message box; a result
// stays until its "OK" button is pressed, so a long one can be read. A path
// given with the text goes on a line of its own, shortened in the middle
// with "…" when it is wider than the box.
//
//   ShowMapBox(ctrl, u"MapNoSpace", text, false);
//
// CMapAskDlg is the same box asking a question, with "Cancel" and "Update".
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VnMsgBoxDlg.h"

class CKeloLayerCtrl;

class CMapMsgBoxDlg : public CVnMsgBoxDlg {
 public:
  static constexpr uint32_t kKindMapUpdate = 36;

  CMapMsgBoxDlg();

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;

  // Shows text under the key (style 1, kind 36), and path on a line of its
  // own when it is not empty, and returns when the box has closed: after
  // three seconds, or with bStay when "OK" is pressed.
  int32_t ShowText(std::u16string_view key, std::u16string text, bool bStay, std::u16string path = {});
  // The text as shown: the message and the path as it fitted.
  const std::u16string& GetText() const { return m_strText; }

 protected:
  bool m_bStay = false;

 private:
  std::u16string m_strText;
  std::u16string m_strPath;
};

// A question in the map update's box: stays until "Cancel" (0) or "Update"
// (1) is pressed.
class CMapAskDlg : public CMapMsgBoxDlg {
 public:
  static constexpr int32_t kCancel = 0;
  static constexpr int32_t kUpdate = 1;

  CMapAskDlg();

  void OnClick(CKeloLayer* pLayer) override;
  int32_t Ask(std::u16string_view key, std::u16string text) { return ShowText(key, std::move(text), true); }
};

// Creates the map update's box on ctrl, shows it and deletes it again.
void ShowMapBox(CKeloLayerCtrl* ctrl, std::u16string_view key, std::u16string text, bool bStay,
                std::u16string path = {});

// The language file's text of id with each "{name}" replaced by its value.
std::u16string LauncherText(std::u16string_view id,
                            const std::vector<std::pair<std::u16string_view, std::u16string>>& fields = {});

// path shortened in the middle with "…" until width(result) <= maxWidth:
// the start of the path and more of its end (the file's name) stay. A path
// that fits is returned as it is; surrogate pairs are never split.
std::u16string ElideMiddle(std::u16string_view path, int32_t maxWidth,
                           const std::function<int32_t(std::u16string_view)>& width);
