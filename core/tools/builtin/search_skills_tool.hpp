#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>

#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::skills {
class SkillRegistry;
}

namespace nyx::tools::builtin {

// One call's arguments: the query and at most how many skills (1 to 20).
struct SearchSkillsArgs {
  std::string query;
  std::size_t limit = 5;

  // A bare string is the query; an object gives "query" (else "q") and
  // "limit". Otherwise the message the call fails with.
  static std::variant<SearchSkillsArgs, std::string> from_tool_args(const json::Value& arguments);
};

// "search_skills": the registry's ranked search, one line per skill.
class SearchSkillsTool final : public BuiltinTool {
 public:
  explicit SearchSkillsTool(std::shared_ptr<const skills::SkillRegistry> registry)
      : BuiltinTool("search_skills"), registry_(std::move(registry)) {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

 private:
  std::shared_ptr<const skills::SkillRegistry> registry_;
};

}  // namespace nyx::tools::builtin
