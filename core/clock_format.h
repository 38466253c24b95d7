#pragma once
// The clock's text: a time of day written by a language's pattern from the
// caption table ("HH:mm", "h:mm a", "ah:mm", "H.mm"):
//   H, HH   hour 0-23 (HH with two digits)    h, hh   hour 1-12
//   mm      minutes, two digits               a       the morning or afternoon mark
// Any other character stands as written.
#include <string>
#include <string_view>

namespace app {

std::u16string FormatClock(std::u16string_view pattern, int hour, int minute, std::u16string_view am,
                           std::u16string_view pm);

}  // namespace app
