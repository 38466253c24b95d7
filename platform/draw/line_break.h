#pragma once
// Where a line of text may end: the Unicode line breaking algorithm (UAX #14)
// as ICU implements it, with ICU's dictionaries for the scripts written without
// spaces between words (Thai). The drawing calls wrap by it, and so do the
// skin's fit checks, so a caption is checked as it will be broken. Any thread.
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::text {

enum class LineBreak : uint8_t {
  kNone,       // the line may not end here
  kAllowed,    // the line may end here
  kMandatory,  // the line must end here (after a line or paragraph separator)
};

// out gets text.size() + 1 entries: out[i] says whether a line may end just
// before unit i. out[0] is kNone; out[size] is kMandatory (the text ends).
// A position inside a surrogate pair or before a combining mark is never a
// break. language: a BCP 47 tag ("ja", "zh-Hant", "th") that tailors the rules
// (Japanese and Chinese punctuation), empty for the common rules. The rules are
// the strict ones: small kana and the prolonged sound mark never start a line.
// Should the rules be unavailable (no ICU data), a line may end after spaces
// only; that is traced once.
void FindLineBreaks(std::u16string_view text, std::string_view language, std::vector<LineBreak>* out);

// The language whose breaking rules suit a font's character set (128
// Japanese, 134 Simplified and 136 Traditional Chinese, 222 Thai); empty for
// the others, which the common rules serve.
std::string_view LanguageOfCharset(uint8_t charset);

}  // namespace platform::text
