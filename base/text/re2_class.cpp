/*
 * Turns an ICU set pattern into the text of an RE2 character class. render_re2_items has ICU parse
 * the pattern and writes the resulting ranges as hex escapes. re2_class_items keeps that text in a
 * process-wide map guarded by a mutex, and re2_class puts the brackets around it.
 */
#include "base/text/re2_class.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

namespace nyx::text {

namespace {

void append_re2_code_point(std::string& out, UChar32 c) {
  // The doubled braces are literal ones for fmt, so 0x61 is written as \x{61}.
  fmt::format_to(std::back_inserter(out), "\\x{{{:x}}}", c);
}

std::string render_re2_items(std::string_view pattern, bool complement) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
      status);
  if (U_FAILURE(status)) {
    throw std::invalid_argument(fmt::format("invalid Unicode set {}: {}", pattern, u_errorName(status)));
  }
  if (complement) set.complement();
  // This has to follow the complement, which could bring the surrogates back in.
  set.remove(0xD800, 0xDFFF);
  std::string out;
  for (int32_t k = 0; k < set.getRangeCount(); ++k) {
    const UChar32 first = set.getRangeStart(k);
    const UChar32 last = set.getRangeEnd(k);
    append_re2_code_point(out, first);
    if (last != first) {
      out += '-';
      append_re2_code_point(out, last);
    }
  }
  return out;
}

}  // namespace

const std::string& re2_class_items(std::string_view icu_set_pattern, bool complement) {
  static std::mutex mutex;
  // Nodes never move, so references handed out stay valid.
  static std::map<std::pair<std::string, bool>, std::string, std::less<>> cache;
  std::pair<std::string, bool> key{std::string(icu_set_pattern), complement};
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  // Rendering runs without the lock, so two threads may both render a new set. try_emplace then
  // keeps the first entry, and both callers get a reference to it.
  std::string items = render_re2_items(icu_set_pattern, complement);
  std::lock_guard lock(mutex);
  return cache.try_emplace(std::move(key), std::move(items)).first->second;
}

std::string re2_class(std::string_view icu_set_pattern, bool complement) {
  const std::string& items = re2_class_items(icu_set_pattern, complement);
  if (items.empty()) return "[^\\x{0}-\\x{10ffff}]";
  return "[" + items + "]";
}

}  // namespace nyx::text
