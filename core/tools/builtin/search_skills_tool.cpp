/*
 * Checks a skill query, runs it against the registry, and reports the hits twice: as text lines
 * and as a "skills" array in the metadata. Bad arguments become a failed output instead of an
 * exception.
 */
#include "core/tools/builtin/search_skills_tool.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "core/skills/skill_registry.hpp"

namespace nyx::tools::builtin {

std::variant<SearchSkillsArgs, std::string> SearchSkillsArgs::from_tool_args(const json::Value& arguments) {
  if (arguments.is_string()) return SearchSkillsArgs{arguments.get<std::string>(), 5};
  if (!arguments.is_object()) return std::string("search_skills expects an object with a 'query' field");
  auto query = arguments.find("query");
  // "q" is tried only when "query" is absent; a "query" of the wrong type fails even if "q" holds
  // a string.
  if (query == arguments.end()) query = arguments.find("q");
  if (query == arguments.end() || !query->is_string()) return std::string("missing field 'query'");
  SearchSkillsArgs args{query->get<std::string>(), 5};
  if (auto limit = arguments.find("limit"); limit != arguments.end()) {
    if (limit->is_number_unsigned()) {
      // Clamped while still unsigned, so a huge value becomes 20 and cannot turn negative; 0
      // becomes 1. A limit of another type, or a negative one, is ignored and leaves 5.
      args.limit = std::clamp<std::uint64_t>(limit->get<std::uint64_t>(), 1, 20);
    } else if (limit->is_number_integer() && limit->get<std::int64_t>() >= 0) {
      args.limit = std::clamp<std::int64_t>(limit->get<std::int64_t>(), 1, 20);
    }
  }
  return args;
}

boost::asio::awaitable<ToolOutput> SearchSkillsTool::execute(json::Value arguments, ToolContext) const {
  auto parsed = SearchSkillsArgs::from_tool_args(arguments);
  if (auto* message = std::get_if<std::string>(&parsed)) co_return ToolOutput::error(std::move(*message));
  const auto& args = std::get<SearchSkillsArgs>(parsed);
  const auto found = registry_->search(args.query, args.limit);
  // No match counts as success, without metadata, and the text tells the model to carry on.
  if (found.empty())
    co_return ToolOutput::success_with("No matching skills found. Continue with the core tools.");

  std::string content =
      fmt::format("Found {} matching skill(s). Invoke one with Skill using its skill_name.", found.size());
  json::Value listed = json::Value::array();
  for (const auto& skill : found) {
    const std::string_view kind = skills::kind_word(skill->kind);
    content += fmt::format("\n- {} ({}): {} Allowed tools: {}.", skill->name, kind, skill->description,
                           skill->allowed_tools.value_or("not specified"));
    // Skills without an allowed-tools entry get null here, where the text line says "not
    // specified".
    listed.push_back(
        {{"name", skill->name},
         {"description", skill->description},
         {"kind", kind},
         {"tags", skill->tags},
         {"allowed_tools", skill->allowed_tools ? json::Value(*skill->allowed_tools) : json::Value()}});
  }
  co_return ToolOutput::success_with(std::move(content)).with_metadata({{"skills", std::move(listed)}});
}

}  // namespace nyx::tools::builtin
