/*
 * Formats printf-style directives from a span of tagged arguments into a fixed buffer, one
 * template serving both the UTF-16 and the 8-bit entry points. Format walks the format once,
 * parses flags, width, precision and skipped length letters into a Spec, takes the next argument
 * and passes it to PutNumber, PutString or PutPadded. Every character goes through a Sink, which
 * counts all output but stores only what leaves room for the terminator. The result is the full
 * length, or -1 when the buffer was too small or empty; the output is terminated whenever the
 * capacity is above zero.
 */
#include "inner/TqFormat.h"

#include <cstring>

namespace {

// Output sink shared by the two character widths: counts every character and
// stores those that fit (keeping room for the terminator).
template <class Ch>
struct Sink {
  Ch* out;
  size_t capacity;
  size_t length = 0;
  void Put(char16_t c) {
    // With capacity 4 at most three characters are stored; the 8-bit sink keeps only the low byte
    // of each unit.
    if (length + 1 < capacity) out[length] = static_cast<Ch>(c);
    ++length;
  }
  void Repeat(char16_t c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
};

struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = 0;
  // -1 means no precision was given; "." without digits gives 0.
  int precision = -1;
};

// Stops at a NUL or after max units, so a precision lets unterminated text be printed.
size_t StrLen(const char16_t* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}
size_t StrLen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

template <class Ch>
void PutPadded(Sink<Ch>& sink, const Spec& spec, const char16_t* body, size_t n) {
  // Width pads with spaces only, on the right when '-' is set; the '0' flag has no effect here.
  int pad = spec.width > static_cast<int>(n) ? spec.width - static_cast<int>(n) : 0;
  if (!spec.left) sink.Repeat(u' ', pad);
  for (size_t i = 0; i < n; ++i) sink.Put(body[i]);
  if (spec.left) sink.Repeat(u' ', pad);
}

// Strings: 16-bit units, or 8-bit units widened one byte to one unit (the
// 16-bit formatter) or narrowed (the 8-bit formatter keeps bytes).
template <class Ch, class S>
void PutString(Sink<Ch>& sink, const Spec& spec, const S* s, size_t len) {
  static const char16_t kNull[] = u"(null)";
  if (!s) {
    // A null string prints "(null)", padded to the width but not cut by the precision.
    PutPadded(sink, spec, kNull, 6);
    return;
  }
  size_t max = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
  // A len of SIZE_MAX means the text is NUL-terminated; otherwise the given length is used, cut to
  // the precision.
  size_t n = len == SIZE_MAX ? StrLen(s, max) : (len < max ? len : max);
  int pad = spec.width > static_cast<int>(n) ? spec.width - static_cast<int>(n) : 0;
  if (!spec.left) sink.Repeat(u' ', pad);
  for (size_t i = 0; i < n; ++i) {
    if constexpr (sizeof(S) == 1)
      sink.Put(static_cast<unsigned char>(s[i]));
    else
      sink.Put(s[i]);
  }
  if (spec.left) sink.Repeat(u' ', pad);
}

template <class Ch>
void PutNumber(Sink<Ch>& sink, const Spec& spec, uint64_t magnitude, bool negative, unsigned base,
               bool upper, bool isPointer) {
  // Digits are stored least significant first and written back to front; 24 slots hold the 20
  // decimal digits of a 64-bit value.
  char16_t digits[24];
  int nd = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Zero with precision 0 gives no digits at all, as in "%.0d".
  if (!(magnitude == 0 && spec.precision == 0)) {
    do {
      digits[nd++] = static_cast<char16_t>(set[magnitude % base]);
      magnitude /= base;
    } while (magnitude);
  }
  char16_t prefix[3];
  int np = 0;
  if (negative) prefix[np++] = u'-';
  else if (spec.plus && base == 10) prefix[np++] = u'+';
  else if (spec.space && base == 10) prefix[np++] = u' ';
  // "0x" needs at least one digit, so "%#x" of 0 prints "0", while %p of null prints "0x0".
  if ((spec.alt || isPointer) && base == 16 && nd > 0) {
    prefix[np++] = u'0';
    prefix[np++] = upper ? u'X' : u'x';
  }
  int zeros = spec.precision > nd ? spec.precision - nd : 0;
  int body = np + zeros + nd;
  int pad = spec.width > body ? spec.width - body : 0;
  // The '0' flag turns padding into zeros after the sign and prefix, and only when there is no
  // precision and no '-'; e.g. "%#06x" of 255 gives "0x00ff".
  if (spec.zero && !spec.left && spec.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!spec.left) sink.Repeat(u' ', pad);
  for (int i = 0; i < np; ++i) sink.Put(prefix[i]);
  sink.Repeat(u'0', zeros);
  while (nd > 0) sink.Put(digits[--nd]);
  if (spec.left) sink.Repeat(u' ', pad);
}

template <class Ch, class F>
int Format(Ch* out, size_t capacity, std::basic_string_view<F> fmt, std::span<const TqFmtArg> args) {
  using Kind = TqFmtArg::Kind;
  Sink<Ch> sink{out, capacity};
  size_t argi = 0;
  auto next = [&]() -> const TqFmtArg* { return argi < args.size() ? &args[argi++] : nullptr; };
  auto asInt = [](const TqFmtArg* a) -> int64_t {
    if (!a) return 0;
    switch (a->kind) {
      case Kind::kSigned: return a->i;
      case Kind::kUnsigned: return static_cast<int64_t>(a->u);
      default: return 0;
    }
  };
  static const char16_t kBad[] = u"(?)";

  size_t i = 0;
  while (i < fmt.size()) {
    // Going through the unsigned type keeps 8-bit units 0x80..0xFF from becoming large negative
    // values.
    char16_t c = static_cast<std::make_unsigned_t<F>>(fmt[i++]);
    if (c != u'%') {
      sink.Put(c);
      continue;
    }
    // A "%" ending the format is dropped.
    if (i >= fmt.size()) break;  // lone "%" at the end
    Spec spec;
    for (; i < fmt.size(); ++i) {
      F f = fmt[i];
      if (f == '-') spec.left = true;
      else if (f == '+') spec.plus = true;
      else if (f == ' ') spec.space = true;
      else if (f == '0') spec.zero = true;
      else if (f == '#') spec.alt = true;
      else break;
    }
    if (i < fmt.size() && fmt[i] == '*') {
      // A negative '*' width means left-justified with its magnitude; non-integer arguments count
      // as 0.
      int64_t w = asInt(next());
      if (w < 0) {
        spec.left = true;
        w = -w;
      }
      spec.width = w > 4096 ? 4096 : static_cast<int>(w);
      ++i;
    } else {
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        // Once the width reaches 4096, further digits are skipped.
        if (spec.width < 4096) spec.width = spec.width * 10 + (fmt[i] - '0');
        ++i;
      }
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      spec.precision = 0;
      if (i < fmt.size() && fmt[i] == '*') {
        int64_t p = asInt(next());
        // A negative '*' precision means no precision.
        spec.precision = p < 0 ? -1 : (p > 4096 ? 4096 : static_cast<int>(p));
        ++i;
      } else {
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
          if (spec.precision < 4096) spec.precision = spec.precision * 10 + (fmt[i] - '0');
          ++i;
        }
      }
    }
    // Length letters are read and ignored; the argument's kind alone decides how it is printed.
    while (i < fmt.size() && (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'L' || fmt[i] == 'z'))
      ++i;
    // A directive cut off by the end of the format prints nothing and ends formatting.
    if (i >= fmt.size()) break;
    F conv = fmt[i++];
    if (conv == '%') {
      sink.Put(u'%');
      continue;
    }
    // Every conversion except %% takes one argument, including unknown ones; a missing argument
    // prints "(?)".
    const TqFmtArg* a = next();
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        if (!a || a->kind == Kind::kStr16 || a->kind == Kind::kStr8) {
          PutPadded(sink, spec, kBad, 3);
          break;
        }
        unsigned base = (conv == 'x' || conv == 'X') ? 16 : 10;
        if (a->kind == Kind::kSigned && (conv == 'd' || conv == 'i')) {
          bool neg = a->i < 0;
          // The magnitude is taken unsigned, so INT64_MIN does not overflow.
          uint64_t mag = neg ? 0 - static_cast<uint64_t>(a->i) : static_cast<uint64_t>(a->i);
          PutNumber(sink, spec, mag, neg, base, false, false);
        } else {
          uint64_t v = a->kind == Kind::kPointer ? reinterpret_cast<uintptr_t>(a->p) : a->u;
          // A negative int printed with %u/%x shows its 32-bit pattern, as on the device.
          if (a->kind == Kind::kSigned && a->i >= INT32_MIN && a->i <= INT32_MAX)
            v = static_cast<uint32_t>(a->i);
          PutNumber(sink, spec, v, false, base, conv == 'X', false);
        }
        break;
      }
      case 'c': {
        if (!a || (a->kind != Kind::kSigned && a->kind != Kind::kUnsigned)) {
          PutPadded(sink, spec, kBad, 3);
          break;
        }
        // The value is cut to one 16-bit unit.
        char16_t ch = static_cast<char16_t>(a->u);
        PutPadded(sink, spec, &ch, 1);
        break;
      }
      case 's':
      case 'S': {
        if (a && a->kind == Kind::kStr16) {
          PutString(sink, spec, static_cast<const char16_t*>(a->p), a->len);
        } else if (a && a->kind == Kind::kStr8) {
          PutString(sink, spec, static_cast<const char*>(a->p), a->len);
        } else if (a && a->kind == Kind::kPointer && !a->p) {
          PutString(sink, spec, static_cast<const char16_t*>(nullptr), 0);
        } else {
          PutPadded(sink, spec, kBad, 3);
        }
        break;
      }
      case 'p': {
        if (!a || a->kind != Kind::kPointer) {
          PutPadded(sink, spec, kBad, 3);
          break;
        }
        PutNumber(sink, spec, reinterpret_cast<uintptr_t>(a->p), false, 16, false, true);
        break;
      }
      default:
        // Unknown conversion: shown as written.
        sink.Put(u'%');
        sink.Put(static_cast<std::make_unsigned_t<F>>(conv));
        break;
    }
  }
  // With no room at all nothing is written, not even the terminator.
  if (capacity == 0) return -1;
  // E.g. "hello" with capacity 4 stores "hel", then the terminator in the last slot, and returns
  // -1.
  if (sink.length + 1 > capacity) {
    out[capacity - 1] = 0;
    return -1;
  }
  out[sink.length] = 0;
  return static_cast<int>(sink.length);
}

}  // namespace

// UTF-16 output; result and truncation as in the 8-bit version below.
int TqFormatV(char16_t* out, size_t capacity, std::u16string_view format,
              std::span<const TqFmtArg> args) {
  return Format<char16_t, char16_t>(out, capacity, format, args);
}

// 8-bit output: UTF-16 string arguments keep only the low byte of each unit.
int TqFormatVA(char* out, size_t capacity, std::string_view format, std::span<const TqFmtArg> args) {
  return Format<char, char>(out, capacity, format, args);
}
