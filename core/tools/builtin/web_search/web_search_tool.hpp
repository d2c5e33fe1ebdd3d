#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/config/search.hpp"
#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "web_search": one meta-search per call over the chosen engines, under a
// deadline, with a headless browser only when a chosen engine needs one.
class WebSearchTool final : public BuiltinTool {
 public:
  WebSearchTool() : BuiltinTool("web_search") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

// The engines asked when the call names none, and where that list came
// from: "config" or "builtin_default".
std::pair<std::vector<std::string>, std::string> default_engine_selection(
    const config::SearchConfig* search_config);

}  // namespace nyx::tools::builtin
