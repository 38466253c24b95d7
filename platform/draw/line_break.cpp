#include "platform/draw/line_break.h"

#include <unicode/ubrk.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace platform::text {

namespace {

struct CloseIterator {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
using Iterator = std::unique_ptr<UBreakIterator, CloseIterator>;

// ICU's iterators are not shared between threads, and opening one loads its
// rules: each thread keeps one per language it has broken text in (a handful).
Iterator* IteratorFor(std::string_view language) {
  thread_local std::vector<std::pair<std::string, Iterator>> open;
  for (auto& [lang, it] : open)
    if (lang == language) return it ? &it : nullptr;
  // ICU writes locales with "_" ("zh_Hant"). The strict rules keep small kana
  // and the prolonged sound mark from starting a line, as Japanese interfaces
  // are set; they change nothing for the other scripts.
  std::string locale(language);
  for (char& c : locale)
    if (c == '-') c = '_';
  locale += "@lb=strict";
  UErrorCode status = U_ZERO_ERROR;
  Iterator it(ubrk_open(UBRK_LINE, locale.c_str(), nullptr, 0, &status));
  if (U_FAILURE(status)) {
    static std::atomic<bool> traced{false};
    if (!traced.exchange(true))
      std::fprintf(stderr, "line breaking: ICU's rules are missing (%s); lines end after spaces only\n",
                   u_errorName(status));
    it.reset();
  }
  open.emplace_back(std::string(language), std::move(it));
  return open.back().second ? &open.back().second : nullptr;
}

void SpacesOnly(std::u16string_view text, std::vector<LineBreak>* out) {
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i - 1] == u' ' && text[i] != u' ') (*out)[i] = LineBreak::kAllowed;
}

}  // namespace

void FindLineBreaks(std::u16string_view text, std::string_view language, std::vector<LineBreak>* out) {
  out->assign(text.size() + 1, LineBreak::kNone);
  (*out)[text.size()] = LineBreak::kMandatory;
  if (text.size() < 2) return;
  Iterator* it = IteratorFor(language);
  UErrorCode status = U_ZERO_ERROR;
  if (it) ubrk_setText(it->get(), reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
  if (!it || U_FAILURE(status)) {
    SpacesOnly(text, out);
    return;
  }
  for (int32_t at = ubrk_first(it->get()); at != UBRK_DONE; at = ubrk_next(it->get())) {
    if (at <= 0 || static_cast<size_t>(at) >= text.size()) continue;
    const int32_t rule = ubrk_getRuleStatus(it->get());
    (*out)[static_cast<size_t>(at)] =
        rule >= UBRK_LINE_HARD && rule < UBRK_LINE_HARD_LIMIT ? LineBreak::kMandatory : LineBreak::kAllowed;
  }
  // The iterator keeps the text's address: let it forget the text.
  static const UChar kEmpty[1] = {0};
  ubrk_setText(it->get(), kEmpty, 0, &status);
}

std::string_view LanguageOfCharset(uint8_t charset) {
  switch (charset) {
    case 128: return "ja";
    case 134: return "zh-Hans";
    case 136: return "zh-Hant";
    case 222: return "th";
    default: return {};
  }
}

}  // namespace platform::text
