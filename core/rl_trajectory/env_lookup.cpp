/*
 * Reads environment variables through a replaceable lookup and picks the first usable value from
 * an ordered list of names.
 */
#include "core/rl_trajectory/env_lookup.hpp"

#include <cstdlib>

#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"

namespace nyx::rl_trajectory {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Copied into a string because the buffer behind getenv belongs to the environment and may
    // change later.
    return std::string(value);
  };
}

std::optional<std::string> env_first(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    auto value = env(std::string(name));
    if (!value || !text::is_valid_utf8(*value) || text::trim(*value).empty()) continue;
    return value;
  }
  return std::nullopt;
}

}  // namespace nyx::rl_trajectory
