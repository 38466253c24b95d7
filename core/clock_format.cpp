/*
 * Builds the clock text by walking the pattern one character at a time: H and h write the hour in
 * 24- or 12-hour form, m writes minutes, a appends the am or pm text, and anything else is copied.
 */
#include "core/clock_format.h"

namespace app {

namespace {

// Writes one digit for 0-9 unless twoDigits asks for a leading zero; values of 10 and up always
// get two digits.
void Number(std::u16string* out, int v, bool twoDigits) {
  if (twoDigits || v >= 10) out->push_back(static_cast<char16_t>(u'0' + v / 10));
  out->push_back(static_cast<char16_t>(u'0' + v % 10));
}

}  // namespace

std::u16string FormatClock(std::u16string_view pattern, int hour, int minute, std::u16string_view am,
                           std::u16string_view pm) {
  // Folds out-of-range input into the day, so hour -1 becomes 23 and 25 becomes 1.
  hour = ((hour % 24) + 24) % 24;
  minute = ((minute % 60) + 60) % 60;
  std::u16string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    const bool doubled = i + 1 < pattern.size() && pattern[i + 1] == c;
    if (c == u'H' || c == u'h') {
      // 12-hour form: hour 0 gives (0+11)%12+1 = 12, and 13 gives 1.
      Number(&out, c == u'H' ? hour : (hour + 11) % 12 + 1, doubled);
      i += doubled;
    } else if (c == u'm') {
      // A single m still writes two digits; only a doubled mm consumes the extra character.
      Number(&out, minute, true);
      i += doubled;
    } else if (c == u'a') {
      out += hour < 12 ? am : pm;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace app
