#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/text/pcre2_regex.hpp"

namespace nyx::security {

// One named redaction rule: what matches `expression` becomes the marker
// "[{replacement}]", with "$1", "${name}" and "$$" in the replacement filled
// from the match.
struct SensitivePattern {
  std::string name;         // also the first half of taint records
  std::string expression;   // the source text
  std::string replacement;  // the marker body, without brackets
  // Compiled from `expression` by compile() or by the provider; shared by copies.
  std::shared_ptr<const text::Pcre2Regex> regex;

  // The pattern compiled now; throws text::RegexError when it does not compile.
  static SensitivePattern compile(std::string name, std::string expression, std::string replacement);

  // `text` with every match replaced by this pattern's marker.
  std::string redact(std::string_view text) const;
};

}  // namespace nyx::security
