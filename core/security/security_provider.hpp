#pragma once

#include <string>
#include <string_view>

namespace nyx::hooks {
class HookEngine;
}

namespace nyx::security {

// Taint tracking of what entered a run and redaction of what leaves it.
// Shared by every task of a session; implementations are thread-safe. A run
// without a provider neither taints nor redacts.
class SecurityProvider {
 public:
  virtual ~SecurityProvider() = default;

  // Records the sensitive values the text carries.
  virtual void taint_input(std::string_view text) = 0;
  // The text with what the provider's rules redact replaced; never fails.
  virtual std::string sanitize_output(std::string_view text) = 0;
  // Forgets everything tainted so far.
  virtual void wipe() = 0;
  // Lets the provider add handlers to the session's hook engine. Providers
  // that watch nothing keep this default.
  virtual void register_hooks(hooks::HookEngine& engine) { (void)engine; }
};

}  // namespace nyx::security
