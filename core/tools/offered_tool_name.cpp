/*
 * Tests a tool name against the length and character limits, and logs a refused name only the
 * first time it is met.
 */
#include "core/tools/offered_tool_name.hpp"

#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/log_once.hpp"

namespace nyx::tools {

bool is_offerable_tool_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // Plain ASCII ranges, unlike std::isalnum, don't vary with the locale; a byte of a multi-byte
    // UTF-8 character fails them all.
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool offer_tool_name_to_model(std::string_view name) {
  if (is_offerable_tool_name(name)) return true;
  static log::OnceKeys warned;
  if (!warned.first(name)) return false;
  log::emit(log::Level::Warn, "nyx_code_core::tools::registry",
            fmt::format("Tool '{}' is not offered to the model: names must be at most 64 characters of "
                        "[A-Za-z0-9_-]",
                        name),
            {});
  return false;
}

}  // namespace nyx::tools
