#pragma once

#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::tools::program {

struct SourceText {
  std::string text;
};
struct SourceRefusal {
  std::string message;
};

// The script text: "source" when it is a string, else the workspace file
// "path" names (".js" or ".mjs"), read through the workspace's services.
boost::asio::awaitable<std::variant<SourceText, SourceRefusal>> load_script_source(json::Value arguments,
                                                                                   ToolContext context);

}  // namespace nyx::tools::program
