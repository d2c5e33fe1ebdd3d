/*
 * Records each variable's old value, then sets or removes it; the destructor puts the values back.
 * An unset variable is saved as nullopt, which keeps it distinct from an empty one.
 */
#include "testing/scoped_env.hpp"

#include <cstdlib>

namespace nyx::testing {

ScopedEnv::ScopedEnv(const std::vector<Var>& vars) {
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
}

ScopedEnv::~ScopedEnv() {
  // Backwards, so a name listed twice ends at its first saved value: 0 changed to 1 and then 2 is
  // restored to 1, then 0.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

std::vector<ScopedEnv::Var> no_proxy_variables() {
  return {{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr}, {"https_proxy", nullptr},
          {"HTTPS_PROXY", nullptr}, {"all_proxy", nullptr},  {"ALL_PROXY", nullptr},
          {"no_proxy", nullptr},    {"NO_PROXY", nullptr}};
}

}  // namespace nyx::testing
