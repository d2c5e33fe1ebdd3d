/*
 * Renders the environment block of a prompt from the working directory, the build platform and the
 * local date. The platform names are fixed at compile time, while the date depends on the time
 * zone in effect at the call.
 */
#include "core/context/env_block.hpp"

#include <fmt/format.h>

#include "base/time/local_time.hpp"

namespace nyx::context {

std::string_view build_os_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string_view build_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string render_env_block(const std::filesystem::path& working_directory, time::Timestamp now) {
  // The calendar day must come from local time: near midnight it differs from the UTC day.
  const time::CivilTime today = time::to_local_civil(now);
  return fmt::format(
      "<env>\nWorking directory: {}\nPlatform: {} ({})\nToday's date: {:04}-{:02}-{:02}\n</env>",
      working_directory.string(), build_os_name(), build_arch_name(), today.year, today.month, today.day);
}

}  // namespace nyx::context
