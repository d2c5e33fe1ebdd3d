#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/time/timestamp.hpp"

namespace nyx::context {

// The names of the platform the program was built for: "linux", "macos",
// "windows", ...; "x86_64", "aarch64", ...
std::string_view build_os_name();
std::string_view build_arch_name();

// "<env>\nWorking directory: {}\nPlatform: {} ({})\nToday's date: {}\n</env>"
// with the path as it is, the build platform's names and the local date of
// `now` as YYYY-MM-DD.
std::string render_env_block(const std::filesystem::path& working_directory, time::Timestamp now);

}  // namespace nyx::context
