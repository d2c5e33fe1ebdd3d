#include "core/hooks/compiled_glob.hpp"

#include <re2/re2.h>

#include <algorithm>

namespace nyx::hooks {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string glob_to_regex(std::string_view pattern) {
  std::string re(pattern);
  replace_all(re, ".", "\\.");
  replace_all(re, "**/", "__DOUBLE_STAR_SLASH__");
  replace_all(re, "**", "__DOUBLE_STAR__");
  replace_all(re, "*", "[^/]*");
  replace_all(re, "__DOUBLE_STAR_SLASH__", "(?:.*/)?");
  replace_all(re, "__DOUBLE_STAR__", ".*");
  return "^" + re + "$";
}

}  // namespace

CompiledGlob::CompiledGlob(std::string_view pattern) {
  // Stars alone mean every path, however many there are.
  if (!pattern.empty() && pattern.find_first_not_of('*') == std::string_view::npos) {
    kind_ = Kind::Everything;
    return;
  }
  if (pattern.starts_with('*') && pattern.find('/') == std::string_view::npos) {
    kind_ = Kind::Suffix;
    text_ = pattern.substr(1);
    return;
  }
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(glob_to_regex(pattern), options);
  if (re->ok()) {
    kind_ = Kind::Regex;
    re_ = std::move(re);
  } else {
    kind_ = Kind::Literal;
    text_ = pattern;
  }
}

bool CompiledGlob::matches(std::string_view text) const {
  if (kind_ == Kind::Everything) return true;
  // Backslashes count as "/"; most texts have none and are not copied.
  std::string normalized;
  if (text.find('\\') != std::string_view::npos) {
    normalized.assign(text);
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    text = normalized;
  }
  switch (kind_) {
    case Kind::Suffix: return text.ends_with(text_);
    case Kind::Regex: return RE2::PartialMatch(text, *re_);
    default: return text == text_;
  }
}

}  // namespace nyx::hooks
