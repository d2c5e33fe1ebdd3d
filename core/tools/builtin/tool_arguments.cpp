/*
 * Reads single members out of a tool's JSON arguments. The other readers all look the member up
 * through find_argument, then either throw ToolArgumentError or report a missing or unsuitable
 * value as nothing or false.
 */
#include "core/tools/builtin/tool_arguments.hpp"

#include <fmt/format.h>

#include "base/json/as_u64.hpp"

namespace nyx::tools::builtin {

const json::Value* find_argument(const json::Value& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(key);
  // The pointer leads into the caller's arguments, so it is valid only while they live unchanged.
  return it == arguments.end() ? nullptr : &*it;
}

std::string required_string(const json::Value& arguments, std::string_view key) {
  const json::Value* value = find_argument(arguments, key);
  if (value == nullptr || !value->is_string()) {
    throw ToolArgumentError(fmt::format("{} parameter is required", key));
  }
  return value->get<std::string>();
}

std::optional<std::string> string_if_given(const json::Value& arguments, std::string_view key) {
  const json::Value* value = find_argument(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> unsigned_if_given(const json::Value& arguments, std::string_view key) {
  const json::Value* value = find_argument(arguments, key);
  // Absent and unsuitable values look the same to the caller; optional_unsigned tells them apart.
  return value == nullptr ? std::nullopt : json::as_u64(*value);
}

std::optional<std::uint64_t> optional_unsigned(const json::Value& arguments, std::string_view key,
                                               std::uint64_t minimum, std::string_view message) {
  const json::Value* value = find_argument(arguments, key);
  if (value == nullptr) return std::nullopt;
  const auto number = json::as_u64(*value);
  // Only absence returned early above, so a JSON null arrives here and is refused with the
  // caller's message.
  if (!number || *number < minimum) throw ToolArgumentError(std::string(message));
  return number;
}

bool is_true(const json::Value& arguments, std::string_view key) {
  const json::Value* value = find_argument(arguments, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace nyx::tools::builtin
