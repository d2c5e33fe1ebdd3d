/*
 * Runs one tool call as a queue command and turns its outcome into JSON or a thrown Error. Whether
 * the tool only reads is settled at construction, while the started flag is set during execution;
 * together they decide if the command may be repeated.
 */
#include "core/agent/tool_command.hpp"

#include <fmt/format.h>

#include "base/encoding/base64.hpp"
#include "base/error.hpp"
#include "core/agent/execute_tool_with_deadline.hpp"
#include "core/tools/tool.hpp"

namespace nyx::agent {

json::Value ToolCommand::result_to_json(const tools::ToolResult& result) {
  json::Value images = json::Value::array();
  for (const auto& image : result.attachments) {
    // The image data is base64 encoded so that binary content fits in a JSON string.
    images.push_back(
        json::Value{{"data", encoding::base64_encode(image.data)}, {"media_type", image.media_type}});
  }
  // Every key is present in each result: a missing error kind or metadata becomes null.
  return json::Value{
      {"error_kind", result.error_kind ? result.error_kind->to_value() : json::Value(nullptr)},
      {"exit_code", result.exit_code},
      {"images", std::move(images)},
      {"metadata", result.metadata ? *result.metadata : json::Value(nullptr)},
      {"output", result.output},
  };
}

namespace {

// A tool that only reads may run again after an attempt that was dropped or
// failed; anything else may have acted already.
bool reads_only(const tools::ToolExecutor* executor, std::string_view name, const json::Value& arguments) {
  // Without an executor, or with a name the registry does not know, the answer is false, so a
  // started command is not repeated.
  if (!executor) return false;
  auto tool = executor->registry()->get(name);
  return tool && tool->capabilities(arguments).read_only;
}

}  // namespace

// The read-only flag is computed from the members, because the parameters have been moved from by
// then. This relies on it being declared after them in the class.
ToolCommand::ToolCommand(std::optional<std::uint64_t> timeout_ms, std::string tool_name,
                         tools::ToolContext tool_context, json::Value arguments,
                         std::shared_ptr<const tools::ToolExecutor> tool_executor,
                         std::shared_ptr<async::Clock> clock)
    : timeout_ms_(timeout_ms),
      tool_name_(std::move(tool_name)),
      tool_context_(std::move(tool_context)),
      arguments_(std::move(arguments)),
      tool_executor_(std::move(tool_executor)),
      clock_(std::move(clock)),
      read_only_(reads_only(tool_executor_.get(), tool_name_, arguments_)) {}

boost::asio::awaitable<json::Value> ToolCommand::execute() {
  // Copies: the queue may drop the command while the call still winds down.
  std::string name = tool_name_;
  // Checked before the started flag is set, so a call cancelled here does not count as having
  // acted.
  if (tool_context_.cancellation.is_cancelled()) {
    throw Error(fmt::format("Tool '{}' cancelled before queue execution", name));
  }
  started_.store(true);
  auto run = execute_tool_with_deadline(tool_executor_, name, arguments_, tool_context_, timeout_ms_, clock_);
  ToolOutcome outcome = co_await std::move(run);
  // Only an execution error throws. A tool that ran and returned a nonzero exit code still yields
  // a normal JSON result.
  if (auto* failure = std::get_if<ToolExecutionError>(&outcome)) throw Error(failure->message);
  co_return result_to_json(std::get<tools::ToolResult>(outcome));
}

}  // namespace nyx::agent
