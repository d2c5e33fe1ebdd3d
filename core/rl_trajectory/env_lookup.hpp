#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace nyx::rl_trajectory {

// Reads one environment variable: its value, or nothing when unset. Tests pass
// a map instead of the process environment.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
EnvLookup process_env();

// The value of the first variable in `names` that is set, valid UTF-8 and not
// blank (empty or only white space), exactly as read. A blank variable does
// not hide the next name.
std::optional<std::string> env_first(const EnvLookup& env, std::initializer_list<std::string_view> names);

}  // namespace nyx::rl_trajectory
