#pragma once
// The eleven-step bar of the brightness and volume screens: the first picture
// of the bar layer shows "<level>.565a.conf" (0 ... 10), shared by both.
#include <cstdint>
#include <string_view>

class CKeloLayer;

// Looks the bar layer up among pDlg's children, gives its first background
// item the level's picture and redraws the bar. Nothing when either is missing.
void UpdateLevelBar(CKeloLayer* pDlg, std::u16string_view barName, uint8_t level);
