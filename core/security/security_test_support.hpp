#pragma once

// For the security tests: a provider that shows exactly which texts went
// through it and how often.

#include <string>
#include <string_view>

#include "core/security/security_provider.hpp"

namespace nyx::security::test {

// Wraps every text it redacts in "R(...)", empty texts included.
class WrappingProvider final : public SecurityProvider {
 public:
  void taint_input(std::string_view) override {}
  std::string sanitize_output(std::string_view text) override { return "R(" + std::string(text) + ")"; }
  void wipe() override {}
};

}  // namespace nyx::security::test
