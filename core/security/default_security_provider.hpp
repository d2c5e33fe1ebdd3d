#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/security/security_provider.hpp"
#include "core/security/sensitive_pattern.hpp"

namespace nyx::security {

struct DefaultSecurityConfig {
  // Run after the built-in patterns, in this order; compiled again from
  // their expressions when the provider is built.
  std::vector<SensitivePattern> custom_patterns;
  bool enable_taint_tracking = true;
  bool enable_output_sanitization = true;
};

// Redacts social security numbers, e-mail addresses, card and phone numbers,
// API keys, cloud access keys, code-hosting tokens and JWTs, plus any custom
// patterns, and records salt-free SHA-256 digests of what prompts carried.
class DefaultSecurityProvider final : public SecurityProvider {
 public:
  DefaultSecurityProvider() : DefaultSecurityProvider(DefaultSecurityConfig{}) {}
  // A custom pattern that does not compile is skipped with a warning.
  explicit DefaultSecurityProvider(DefaultSecurityConfig config);
  static std::shared_ptr<DefaultSecurityProvider> with_config(DefaultSecurityConfig config) {
    return std::make_shared<DefaultSecurityProvider>(std::move(config));
  }

  void taint_input(std::string_view text) override;
  std::string sanitize_output(std::string_view text) override;
  void wipe() override;
  void register_hooks(hooks::HookEngine& engine) override;

  const DefaultSecurityConfig& config() const { return config_; }
  // The built-in patterns, then the custom ones that compiled.
  const std::vector<SensitivePattern>& patterns() const { return patterns_; }
  // The taint records "{pattern}:{sha256 hex}", sorted.
  std::vector<std::string> taint_records() const;

 private:
  DefaultSecurityConfig config_;
  std::vector<SensitivePattern> patterns_;
  mutable std::shared_mutex taint_mu_;
  std::unordered_set<std::string> taint_registry_;
};

// The eight built-in patterns in the order they run.
const std::vector<SensitivePattern>& builtin_sensitive_patterns();

}  // namespace nyx::security
