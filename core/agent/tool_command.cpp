#include "core/agent/tool_command.hpp"

#include <fmt/format.h>

#include "base/encoding/base64.hpp"
#include "base/error.hpp"
#include "core/agent/execute_tool_with_deadline.hpp"

namespace nyx::agent {

json::Value ToolCommand::result_to_json(const tools::ToolResult& result) {
  json::Value images = json::Value::array();
  for (const auto& image : result.attachments) {
    images.push_back(
        json::Value{{"data", encoding::base64_encode(image.data)}, {"media_type", image.media_type}});
  }
  return json::Value{
      {"error_kind", result.error_kind ? result.error_kind->to_value() : json::Value(nullptr)},
      {"exit_code", result.exit_code},
      {"images", std::move(images)},
      {"metadata", result.metadata ? *result.metadata : json::Value(nullptr)},
      {"output", result.output},
  };
}

boost::asio::awaitable<json::Value> ToolCommand::execute() {
  // Copies: the queue may drop the command while the call still winds down.
  std::string name = tool_name_;
  if (tool_context_.cancellation.is_cancelled()) {
    throw Error(fmt::format("Tool '{}' cancelled before queue execution", name));
  }
  auto run = execute_tool_with_deadline(tool_executor_, name, arguments_, tool_context_, timeout_ms_, clock_);
  ToolOutcome outcome = co_await std::move(run);
  if (auto* failure = std::get_if<ToolExecutionError>(&outcome)) throw Error(failure->message);
  co_return result_to_json(std::get<tools::ToolResult>(outcome));
}

}  // namespace nyx::agent
