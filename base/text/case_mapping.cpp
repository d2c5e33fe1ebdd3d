#include "base/text/case_mapping.hpp"

#include <unicode/ustring.h>

#include "base/error.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/utf8.hpp"

namespace nyx::text {
namespace {

constexpr const char* kRootLocale = "";

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

std::u16string utf16_of(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) append_utf16(out, next_char(s, i));
  return out;
}

// ICU's output is well-formed UTF-16 built from scalar values.
template <class Sink>
void for_each_scalar(std::u16string_view s, Sink&& sink) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    sink(c);
  }
}

using IcuCaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::u16string map_case(IcuCaseFn fn, const std::u16string& src) {
  // A full mapping rarely grows a text by more than a few characters.
  std::u16string dest(src.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = fn(reinterpret_cast<UChar*>(dest.data()), static_cast<int32_t>(dest.size()),
                         reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                         kRootLocale, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      dest.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) throw Error(std::string("case mapping failed: ") + u_errorName(status));
    dest.resize(static_cast<std::size_t>(n));
    return dest;
  }
  throw Error("case mapping failed: output size changed");
}

// The ASCII mapping is a template argument, not a function pointer, so the
// common all-ASCII text is mapped by one pass the compiler can vectorise: it
// maps every byte and gathers the high bits, with no early exit; a text with
// any non-ASCII byte is then mapped again in full.
template <char (*ascii)(char)>
std::string map_string(IcuCaseFn fn, std::string_view s) {
  {
    std::string out(s);
    unsigned char high = 0;
    for (char& c : out) {
      high |= static_cast<unsigned char>(c);
      c = ascii(c);
    }
    if (high < 0x80) return out;
  }
  const std::u16string mapped = map_case(fn, utf16_of(s));
  std::string out;
  out.reserve(mapped.size() + mapped.size() / 2);
  for_each_scalar(mapped, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::u32string map_char(IcuCaseFn fn, char (*ascii)(char), char32_t c) {
  if (c < 0x80) return std::u32string(1, static_cast<char32_t>(ascii(static_cast<char>(c))));
  if (!is_scalar_value(c)) c = kReplacementChar;
  std::u16string src;
  append_utf16(src, c);
  std::u32string out;
  for_each_scalar(map_case(fn, src), [&](char32_t m) { out.push_back(m); });
  return out;
}

}  // namespace

std::string to_lowercase(std::string_view s) { return map_string<ascii_lower<char>>(u_strToLower, s); }
std::string to_uppercase(std::string_view s) { return map_string<ascii_upper<char>>(u_strToUpper, s); }

std::u32string char_to_lowercase(char32_t c) { return map_char(u_strToLower, ascii_lower, c); }
std::u32string char_to_uppercase(char32_t c) { return map_char(u_strToUpper, ascii_upper, c); }

}  // namespace nyx::text
