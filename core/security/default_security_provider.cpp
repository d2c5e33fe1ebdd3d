#include "core/security/default_security_provider.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/encoding/sha256.hpp"
#include "base/log.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/utf8.hpp"
#include "core/security/security_log_target.hpp"

namespace nyx::security {
namespace {

struct BuiltinPattern {
  const char* name;
  const char* expression;
  const char* replacement;
};

// Card numbers run before phone numbers, and phone numbers after every
// pattern with a fixed prefix: the phone pattern needs no boundary before
// its first digit, so run earlier it would take the last ten digits of a
// bare card number or of a key ending in digits and leave the rest in clear.
constexpr BuiltinPattern kBuiltins[] = {
    {"ssn", R"(\b\d{3}-\d{2}-\d{4}\b)", "REDACTED:SSN"},
    {"email", R"(\b[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}\b)", "REDACTED:EMAIL"},
    {"api_key", R"(\b(?:sk|pk)[-_][a-zA-Z0-9]{20,}\b)", "REDACTED:API_KEY"},
    {"credit_card", R"(\b\d{4}[-\s]?\d{4}[-\s]?\d{4}[-\s]?\d{4}\b)", "REDACTED:CC"},
    {"aws_key", R"(\bAKIA[0-9A-Z]{16}\b)", "REDACTED:AWS_KEY"},
    {"github_token", R"(\bgh[pousr]_[a-zA-Z0-9]{36,}\b)", "REDACTED:GITHUB_TOKEN"},
    {"jwt", R"(\beyJ[a-zA-Z0-9_-]+\.eyJ[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]+\b)", "REDACTED:JWT"},
    {"phone", R"((?:\+\d{1,3}[-.\s]?)?\(?\d{3}\)?[-.\s]?\d{3}[-.\s]?\d{4}\b)", "REDACTED:PHONE"},
};

// Patterns need valid UTF-8; what is not becomes U+FFFD, as any text
// handed to the host would.
std::string_view as_valid_utf8(std::string_view text, std::string& storage) {
  if (text::is_valid_utf8(text)) return text;
  storage = text::from_utf8_lossy(text);
  return storage;
}

}  // namespace

const std::vector<SensitivePattern>& builtin_sensitive_patterns() {
  static const std::vector<SensitivePattern> patterns = [] {
    std::vector<SensitivePattern> out;
    for (const auto& b : kBuiltins) {
      try {
        out.push_back(SensitivePattern::compile(b.name, b.expression, b.replacement));
      } catch (const text::RegexError& e) {
        throw std::logic_error(std::string("Invalid built-in regex pattern: ") + e.what());
      }
    }
    return out;
  }();
  return patterns;
}

DefaultSecurityProvider::DefaultSecurityProvider(DefaultSecurityConfig config)
    : config_(std::move(config)), patterns_(builtin_sensitive_patterns()) {
  for (const auto& custom : config_.custom_patterns) {
    try {
      patterns_.push_back(SensitivePattern::compile(custom.name, custom.expression, custom.replacement));
    } catch (const text::RegexError& e) {
      NYX_LOG(Warn, kSecurityLogTarget,
              fmt::format("Skipping invalid custom security pattern '{}': {}", custom.name, e.what()));
    }
  }
}

void DefaultSecurityProvider::taint_input(std::string_view text) {
  if (!config_.enable_taint_tracking) return;
  std::string storage;
  const std::string_view subject = as_valid_utf8(text, storage);
  std::vector<std::string> records;
  for (const auto& pattern : patterns_) {
    try {
      pattern.regex->for_each_match(subject, [&](const text::RegexMatch& m) {
        records.push_back(pattern.name + ":" +
                          encoding::sha256_hex(subject.substr(m.start(), m.end() - m.start())));
        return true;
      });
    } catch (const text::RegexError& e) {
      // Matches found before the search gave up are still recorded.
      NYX_LOG(Warn, kSecurityLogTarget, "security pattern search failed while tainting",
              {"pattern", pattern.name}, {"error", e.what()});
    }
  }
  if (records.empty()) return;
  std::unique_lock lock(taint_mu_);
  for (auto& r : records) taint_registry_.insert(std::move(r));
}

std::string DefaultSecurityProvider::sanitize_output(std::string_view text) {
  if (!config_.enable_output_sanitization) return std::string(text);
  std::string storage;
  std::string current(as_valid_utf8(text, storage));
  for (const auto& pattern : patterns_) current = pattern.redact(current);
  return current;
}

void DefaultSecurityProvider::wipe() {
  std::unique_lock lock(taint_mu_);
  taint_registry_.clear();
}

void DefaultSecurityProvider::register_hooks(hooks::HookEngine&) {}

std::vector<std::string> DefaultSecurityProvider::taint_records() const {
  std::shared_lock lock(taint_mu_);
  std::vector<std::string> out(taint_registry_.begin(), taint_registry_.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace nyx::security
