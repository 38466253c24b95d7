/*
 * Switches the first background item of a named bar layer to the picture for a level, then redraws
 * the bar. For example, level 7 loads "7.565a.conf".
 */
#include "LevelBar.h"

#include "KeloLayer.h"
#include "KeloStyle.h"
#include "inner/TqFormat.h"

void UpdateLevelBar(CKeloLayer* pDlg, std::u16string_view barName, uint8_t level) {
  CKeloLayer* bar = pDlg ? pDlg->GetChildByName(barName) : nullptr;
  CKeloBgItem* item = bar ? bar->GetStyle().GetBgItemCtrl().GetByIndex(0) : nullptr;
  if (!item) return;
  char16_t path[50];
  TqFormat(path, 50, u"%d.565a.conf", static_cast<int32_t>(level));
  item->GetBitmapCtrl().SetBitmapFromRes(path);
  bar->InvalidateRect(nullptr);
}
