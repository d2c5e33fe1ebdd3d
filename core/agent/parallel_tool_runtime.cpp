#include "core/agent/parallel_tool_runtime.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <set>
#include <string>

#include "core/workspace/local_paths.hpp"
#include "core/workspace/relative_path.hpp"

namespace nyx::agent {

namespace {

constexpr std::array<std::string_view, 5> kParallelSafeWrites = {
    "edit_file", "write_file", "create_file", "append_to_file", "replace_in_file",
};

// The file a call names, resolved lexically; nothing when it cannot be.
std::optional<std::string> normalized_write_path(std::string_view path) {
  try {
    if (path.starts_with('/'))
      return workspace::normalize_absolute_path_lexical(std::string(path)).generic_string();
    return workspace::normalize_relative_path(path).generic_string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool is_parallel_safe_write(std::string_view tool_name) {
  return std::find(kParallelSafeWrites.begin(), kParallelSafeWrites.end(), tool_name) !=
         kParallelSafeWrites.end();
}

bool can_run_parallel_write_batch(std::span<const llm::ToolCall> calls) {
  if (calls.size() < 2) return false;
  std::set<std::string> files;
  std::optional<bool> absolute;
  for (const auto& call : calls) {
    if (!is_parallel_safe_write(call.name)) return false;
    if (!call.arguments.is_object()) return false;
    const auto member = call.arguments.find("path");
    if (member == call.arguments.end() || !member->is_string()) return false;
    const auto& path = member->get_ref<const std::string&>();
    const bool is_absolute = path.starts_with('/');
    if (absolute && *absolute != is_absolute) return false;
    absolute = is_absolute;
    auto file = normalized_write_path(path);
    if (!file || !files.insert(std::move(*file)).second) return false;
  }
  return true;
}

}  // namespace nyx::agent
