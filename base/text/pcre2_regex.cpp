/*
 * Compiles a pattern with PCRE2 and searches UTF-8 text with it, reporting matches as byte
 * offsets. The constructor first rewrites the digit and space shorthands through
 * expand_unicode_shorthands, then compiles, tries JIT and sets the limits that bound each search.
 * Searches only read that compiled state and allocate their own match data. No match is an empty
 * result, while PCRE2's other failures, the limits among them, are thrown as RegexError.
 */
#include "base/text/pcre2_regex.hpp"

// Has to come before pcre2.h, which uses it to map the generic pcre2_ names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "base/text/re2_class.hpp"

namespace nyx::text {
namespace {

// Backtracking steps one search may take: far above what a linear pattern
// needs over megabytes of text, far below an exponential blow-up.
constexpr std::uint32_t kMatchLimit = 10'000'000;
// Bounds how deeply the interpreter's backtracking may nest; JIT code does not use this limit.
constexpr std::uint32_t kDepthLimit = 100'000;

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

// Owns both PCRE2 objects. The free functions accept null, so a constructor that throws halfway
// still releases just what it had created.
struct Pcre2Regex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Pcre2Regex::Pcre2Regex(std::string_view pattern)
    : pattern_(pattern), compiled_(std::make_unique<Compiled>()) {
  const std::string expanded = expand_unicode_shorthands(pattern);
  int code = 0;
  PCRE2_SIZE offset = 0;
  // With PCRE2_DOLLAR_ENDONLY, "$" matches only at the very end, not also before a final newline.
  // PCRE2_NEVER_BACKSLASH_C refuses \C, which matches a single byte and could end a match inside a
  // character.
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expanded.data()), expanded.size(),
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C,
                                  &code, &offset, nullptr);
  if (!compiled_->code) {
    // The offset is into the expanded text; report it only when the
    // expansion left the text as given.
    if (expanded == pattern) throw RegexError(fmt::format("{} at offset {}", error_text(code), offset));
    throw RegexError(error_text(code));
  }
  // Without JIT support (or memory for it) the interpreter runs the same
  // pattern, only slower.
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
  compiled_->context = pcre2_match_context_create(nullptr);
  if (!compiled_->context) throw RegexError("out of memory for a regex match context");
  pcre2_set_match_limit(compiled_->context, kMatchLimit);
  pcre2_set_depth_limit(compiled_->context, kDepthLimit);
}

// Defaulted here, where Compiled is a complete type, as unique_ptr needs that to delete it.
Pcre2Regex::~Pcre2Regex() = default;
Pcre2Regex::Pcre2Regex(Pcre2Regex&&) noexcept = default;
Pcre2Regex& Pcre2Regex::operator=(Pcre2Regex&&) noexcept = default;

std::size_t Pcre2Regex::group_count() const {
  std::uint32_t n = 0;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

std::optional<std::size_t> Pcre2Regex::group_index(std::string_view name) const {
  // PCRE2 wants a null-terminated name, which a string_view does not promise.
  const std::string z(name);
  const int n = pcre2_substring_number_from_name(compiled_->code, reinterpret_cast<PCRE2_SPTR>(z.c_str()));
  // Negative for an unknown name, and also for one that several groups share.
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

std::optional<RegexMatch> Pcre2Regex::find_at(std::string_view subject, std::size_t from) const {
  if (from > subject.size()) return std::nullopt;
  // Created for each call, since a search writes its offsets here; the compiled pattern can then
  // be shared between threads.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr), &pcre2_match_data_free);
  if (!data) throw RegexError("out of memory for regex match data");
  // PCRE2_NO_UTF_CHECK saves validating the whole subject on each call, so the behaviour is
  // undefined if the caller passes invalid UTF-8 or a `from` inside a character.
  const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             from, PCRE2_NO_UTF_CHECK, data.get(), compiled_->context);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw RegexError(fmt::format("regex search failed: {}", error_text(rc)));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  const std::size_t pairs = pcre2_get_ovector_count(data.get());
  RegexMatch m;
  m.groups.resize(group_count() + 1);
  for (std::size_t i = 0; i < m.groups.size() && i < pairs; ++i) {
    // For "(a)|(b)" on "b", group 1 is unset and stays absent, while group 2 becomes {0, 1}.
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = std::pair{static_cast<std::size_t>(ov[2 * i]), static_cast<std::size_t>(ov[2 * i + 1])};
  }
  return m;
}

std::size_t Pcre2Regex::next_boundary(std::string_view subject, std::size_t at) {
  // One past the end, which makes the loop in for_each_match stop after an empty match at the end.
  if (at >= subject.size()) return subject.size() + 1;
  ++at;
  while (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80) ++at;
  return at;
}

namespace {

// Whether the pattern switches on extended mode anywhere ("(?x)", "(?ix:"),
// where "#" comments may hold unbalanced brackets.
bool sets_extended_mode(std::string_view pattern) {
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    for (std::size_t i = at + 2; i < pattern.size(); ++i) {
      const char c = pattern[i];
      if (c == 'x') return true;
      // Option letters end at the first other character, so the name in "(?<x>" is not taken for
      // the option.
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '^' || c == '-')) break;
    }
  }
  return false;
}

}  // namespace

std::string expand_unicode_shorthands(std::string_view pattern) {
  // PCRE2 reads the \x{...} items written for RE2 classes the same way.
  if (sets_extended_mode(pattern)) return std::string(pattern);
  static const std::string& digit = re2_class_items("[:Nd:]");
  static const std::string& space = re2_class_items("[:White_Space:]");
  std::string out;
  out.reserve(pattern.size());
  bool in_class = false;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[i + 1];
      if (e == 'Q') {
        const std::size_t end = pattern.find("\\E", i + 2);
        // Without a closing \E the quoted run lasts to the end of the pattern. It is copied whole,
        // so brackets in it do not touch in_class.
        const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      const std::string* items = e == 'd' || e == 'D' ? &digit : e == 's' || e == 'S' ? &space : nullptr;
      const bool negated = e == 'D' || e == 'S';
      // Inside a class the items go in without brackets of their own: "[\d_]" becomes "[", the
      // digit items, "_]". A negated shorthand there falls through to the plain copy.
      if (items && in_class && !negated) {
        out += *items;
      } else if (items && !in_class) {
        out += negated ? "[^" : "[";
        out += *items;
        out += ']';
      } else {
        // "\c" takes the next character whatever it is ("\c[" is escape).
        const std::size_t n = e == 'c' && i + 2 < pattern.size() ? 3 : 2;
        // Copying the escape as a unit keeps "\[" and "\]" from opening or closing a class.
        out.append(pattern.substr(i, n));
        i += n;
        continue;
      }
      i += 2;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      ++i;
      // A ']' first in the class (after an optional '^') is a literal.
      if (i < pattern.size() && pattern[i] == '^') out += pattern[i++];
      if (i < pattern.size() && pattern[i] == ']') out += pattern[i++];
      continue;
    }
    // A POSIX name such as "[:alpha:]" is copied whole, or its ']' would be taken for the end of
    // the class.
    if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(pattern.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
    ++i;
  }
  return out;
}

}  // namespace nyx::text
