#pragma once
// The time-zone list: 34 entries, one of them marked. Entry i shows the text
// "local-<i>" of the language file; the marked entry is drawn with the
// "local/select.565a.conf" background and white text, the others with
// "local/normal.565a.conf" and black text (the cell style's background item
// "bg_item" takes the picture).
//
// Layout defaults, which the screen file's "row", "col", "width" and "height"
// override: 6 rows, 1 column, cells 200 x 30.
#include <array>
#include <cstdint>

#include "vnListCtrl.h"

class CMyListCtrl : public CvnListCtrl {
 public:
  static constexpr int32_t kEntryCount = 34;

  CMyListCtrl();

  void OnDrawItem(int32_t index, CKeloLayer* pCell) override;
  void OnItemClicked(int32_t index, CKeloLayer* pCell) override;

  // Marks entry index (0..33) alone and scrolls it into view.
  void SelectEntry(int32_t index);
  bool IsEntrySelected(int32_t index) const;
  // The entry last marked by SelectEntry or drawn as marked: what "confirm"
  // saves; -1 while none is.
  int32_t GetMarkedRow() const { return m_nMarkedRow; }

 private:
  void MarkOnly(int32_t index);

  std::array<uint32_t, kEntryCount> m_selected{};
  int32_t m_nMarkedRow = -1;
};
