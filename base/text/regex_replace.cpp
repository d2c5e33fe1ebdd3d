/*
 * Replaces regex matches in a text by an expanded template. replace_all copies the stretches
 * between matches, expand_replacement scans the template for dollar signs, and append_group
 * resolves a reference through group_of and copies the captured bytes. Match offsets index the
 * subject, so the expansion needs the same subject that was searched.
 */
#include "base/text/regex_replace.hpp"

#include <charconv>
#include <optional>

namespace nyx::text {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A name made up of digits is a group number, other names are looked up in the regex. For "1a"
// from_chars stops at the "a", the end check fails, and the name lookup gets the whole "1a".
std::optional<std::size_t> group_of(const Pcre2Regex& regex, std::string_view name) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec == std::errc{} && end == name.data() + name.size()) return n;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  return regex.group_index(name);
}

void append_group(const Pcre2Regex& regex, const RegexMatch& match, std::string_view subject,
                  std::string_view name, std::string& out) {
  const auto n = group_of(regex, name);
  // A group can be unknown, numbered past the last one, or unset in this match; each case appends
  // nothing.
  if (!n || *n >= match.groups.size() || !match.groups[*n]) return;
  const auto [start, end] = *match.groups[*n];
  out.append(subject.substr(start, end - start));
}

}  // namespace

void expand_replacement(std::string_view replacement, const Pcre2Regex& regex, const RegexMatch& match,
                        std::string_view subject, std::string& out) {
  std::size_t i = 0;
  while (i < replacement.size()) {
    const std::size_t dollar = replacement.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(replacement.substr(i));
      return;
    }
    out.append(replacement.substr(i, dollar - i));
    i = dollar + 1;
    if (i < replacement.size() && replacement[i] == '$') {
      out += '$';
      ++i;
      continue;
    }
    if (i < replacement.size() && replacement[i] == '{') {
      const std::size_t close = replacement.find('}', i + 1);
      if (close == std::string_view::npos) {
        // Here `i` still points at the brace, so "${user" without a closing brace comes out
        // unchanged as plain text.
        out += '$';
        continue;
      }
      append_group(regex, match, subject, replacement.substr(i + 1, close - i - 1), out);
      i = close + 1;
      continue;
    }
    std::size_t end = i;
    while (end < replacement.size() && is_name_char(replacement[end])) ++end;
    if (end == i) {
      out += '$';
      continue;
    }
    append_group(regex, match, subject, replacement.substr(i, end - i), out);
    i = end;
  }
}

std::string replace_all(const Pcre2Regex& regex, std::string_view subject, std::string_view replacement) {
  std::string out;
  std::size_t copied = 0;
  bool matched = false;
  regex.for_each_match(subject, [&](const RegexMatch& m) {
    if (!matched) out.reserve(subject.size());
    matched = true;
    out.append(subject.substr(copied, m.start() - copied));
    expand_replacement(replacement, regex, m, subject, out);
    copied = m.end();
    return true;
  });
  if (!matched) return std::string(subject);
  // The tail after the last match; it is empty when that match ends the subject.
  out.append(subject.substr(copied));
  return out;
}

}  // namespace nyx::text
