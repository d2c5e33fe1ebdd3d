#include "core/security/sensitive_pattern.hpp"

#include "base/log.hpp"
#include "base/text/regex_replace.hpp"
#include "core/security/security_log_target.hpp"

namespace nyx::security {

SensitivePattern SensitivePattern::compile(std::string name, std::string expression,
                                           std::string replacement) {
  auto regex = std::make_shared<const text::Pcre2Regex>(expression);
  return SensitivePattern{std::move(name), std::move(expression), std::move(replacement), std::move(regex)};
}

std::string SensitivePattern::redact(std::string_view text) const {
  const std::string marker = "[" + replacement + "]";
  try {
    return text::replace_all(*regex, text, marker);
  } catch (const text::RegexError& e) {
    // The search gave up before the end of the text, so what it did not reach
    // may still hold a match: the whole text goes, never a possible secret.
    NYX_LOG(Warn, kSecurityLogTarget, "security pattern search failed; redacting the whole text",
            {"pattern", name}, {"error", e.what()});
    std::string out;
    text::RegexMatch none;
    none.groups.resize(regex->group_count() + 1);
    none.groups[0] = std::pair<std::size_t, std::size_t>{0, 0};
    text::expand_replacement(marker, *regex, none, "", out);
    return out;
  }
}

}  // namespace nyx::security
