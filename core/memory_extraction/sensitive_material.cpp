#include "core/memory_extraction/sensitive_material.hpp"

#include <algorithm>

#include "base/text/ascii_case.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/pcre2_regex.hpp"
#include "base/text/regex_replace.hpp"
#include "base/text/utf8.hpp"

namespace nyx::memory_extraction {
namespace {

constexpr std::string_view kPemBegin = "-----begin ";
constexpr std::string_view kPrivateKeyEnd = "private key-----";

// Under UCP, \b is a Unicode word boundary, so a token glued to a letter of
// another script is not cut out of the middle of a word.
const std::array<text::Pcre2Regex, 5>& sensitive_memory_patterns() {
  static const std::array<text::Pcre2Regex, 5> patterns{
      text::Pcre2Regex(kSensitiveMemoryPatterns[0]), text::Pcre2Regex(kSensitiveMemoryPatterns[1]),
      text::Pcre2Regex(kSensitiveMemoryPatterns[2]), text::Pcre2Regex(kSensitiveMemoryPatterns[3]),
      text::Pcre2Regex(kSensitiveMemoryPatterns[4]),
  };
  return patterns;
}

bool contains_ascii_ci(std::string_view haystack, std::string_view lower_needle) {
  return std::search(haystack.begin(), haystack.end(), lower_needle.begin(), lower_needle.end(),
                     [](char a, char b) { return text::ascii_lower(a) == b; }) != haystack.end();
}

// The matcher needs valid UTF-8; outside text that is not becomes its lossy form.
template <class F>
auto with_valid_utf8(std::string_view text, F&& f) {
  if (text::is_valid_utf8(text)) return f(text);
  const std::string lossy = text::from_utf8_lossy(text);
  return f(std::string_view(lossy));
}

}  // namespace

std::string redact_sensitive_text(std::string_view text) {
  if (contains_ascii_ci(text, kPemBegin)) return std::string(kRedactedMarker);
  return with_valid_utf8(text, [](std::string_view valid) {
    std::string current(valid);
    for (const auto& pattern : sensitive_memory_patterns())
      current = text::replace_all(pattern, current, kRedactedMarker);
    return current;
  });
}

bool contains_sensitive_memory_material(std::string_view text) {
  if (contains_ascii_ci(text, kPemBegin) && contains_ascii_ci(text, kPrivateKeyEnd)) return true;
  return with_valid_utf8(text, [](std::string_view valid) {
    return std::any_of(sensitive_memory_patterns().begin(), sensitive_memory_patterns().end(),
                       [&](const text::Pcre2Regex& p) { return p.find_at(valid, 0).has_value(); });
  });
}

}  // namespace nyx::memory_extraction
