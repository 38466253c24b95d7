#pragma once
// printf-style formatting into fixed UTF-16 (or 8-bit) buffers.
//
// The arguments are captured with their types, so a conversion that does not
// match its argument prints a placeholder instead of reading garbage, and the
// output never runs past its buffer.
//
// Conversions: %d %i %u %x %X %c %s %p %%, flags "-+ 0#", width, precision
// ("*" takes an int argument), length modifiers h l ll (accepted, ignored).
// In the UTF-16 formatter %s takes a const char16_t* (or std::u16string /
// std::u16string_view); in the 8-bit formatter %s takes a const char* (or
// std::string / std::string_view). A null string prints "(null)".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

struct TqFmtArg {
  enum class Kind : uint8_t { kSigned, kUnsigned, kPointer, kStr16, kStr8 };
  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    const void* p;
  };
  size_t len = 0;  // for strings: length, or SIZE_MAX for zero-terminated

  TqFmtArg(const char16_t* s) : kind(Kind::kStr16), p(s), len(SIZE_MAX) {}
  TqFmtArg(char16_t* s) : TqFmtArg(static_cast<const char16_t*>(s)) {}
  TqFmtArg(const std::u16string& s) : kind(Kind::kStr16), p(s.data()), len(s.size()) {}
  TqFmtArg(std::u16string_view s) : kind(Kind::kStr16), p(s.data()), len(s.size()) {}
  TqFmtArg(const char* s) : kind(Kind::kStr8), p(s), len(SIZE_MAX) {}
  TqFmtArg(char* s) : TqFmtArg(static_cast<const char*>(s)) {}
  TqFmtArg(const std::string& s) : kind(Kind::kStr8), p(s.data()), len(s.size()) {}
  TqFmtArg(std::string_view s) : kind(Kind::kStr8), p(s.data()), len(s.size()) {}
  TqFmtArg(std::nullptr_t) : kind(Kind::kPointer), p(nullptr) {}
  TqFmtArg(char c) : kind(Kind::kUnsigned), u(static_cast<unsigned char>(c)) {}
  TqFmtArg(char16_t c) : kind(Kind::kUnsigned), u(c) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, char16_t>)
  TqFmtArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind = Kind::kSigned;
      i = v;
    } else {
      kind = Kind::kUnsigned;
      u = v;
    }
  }
  template <class T>
    requires std::is_enum_v<T>
  TqFmtArg(T v) : TqFmtArg(static_cast<std::underlying_type_t<T>>(v)) {}
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, char16_t>)
  TqFmtArg(T* ptr) : kind(Kind::kPointer), p(ptr) {}
};

// Formats into out[0..capacity) and terminates the text. Returns the length
// without terminator, or -1 when the text (with its terminator) does not fit;
// out then holds a terminated prefix (empty when capacity is 0).
int TqFormatV(char16_t* out, size_t capacity, std::u16string_view format,
              std::span<const TqFmtArg> args);
int TqFormatVA(char* out, size_t capacity, std::string_view format,
               std::span<const TqFmtArg> args);

template <class... A>
int TqFormat(char16_t* out, size_t capacity, std::u16string_view format, const A&... args) {
  const TqFmtArg list[sizeof...(A) + 1] = {TqFmtArg(args)..., TqFmtArg(0)};
  return TqFormatV(out, capacity, format, std::span<const TqFmtArg>(list, sizeof...(A)));
}

template <class... A>
int TqFormatA(char* out, size_t capacity, std::string_view format, const A&... args) {
  const TqFmtArg list[sizeof...(A) + 1] = {TqFmtArg(args)..., TqFmtArg(0)};
  return TqFormatVA(out, capacity, format, std::span<const TqFmtArg>(list, sizeof...(A)));
}

// Unbounded convenience form for tools and tests.
template <class... A>
std::u16string TqFormatString(std::u16string_view format, const A&... args) {
  std::u16string out(256, u'\0');
  for (;;) {
    int n = TqFormat(out.data(), out.size(), format, args...);
    if (n >= 0) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    out.resize(out.size() * 4);
  }
}
