/*
 * Runs a slash command by calling a host function with the arguments and a context object, and
 * turns whatever comes back into output text. Both entry points build the same request, which
 * pairs a step that makes the JavaScript arguments with one that decodes the answer, and both
 * finish in output_of. They differ in how they wait: execute blocks its thread, while
 * execute_awaited hands back a coroutine that suspends.
 */
#include "sdk/node/commands/js_slash_command_js.hpp"

#include <fmt/format.h>

#include <variant>

#include "sdk/node/callbacks/callback_call_js.hpp"

namespace nyx::node {

namespace {

struct CommandReplyFailure {
  std::string text;
};
using CommandReply = std::variant<std::string, CommandReplyFailure>;

Napi::Object command_context_object(Napi::Env env, const commands::CommandContext& c) {
  auto out = Napi::Object::New(env);
  out.Set("sessionId", c.session_id);
  out.Set("workspace", c.workspace);
  out.Set("model", c.model);
  out.Set("historyLen", Napi::Number::New(env, static_cast<std::uint32_t>(c.history_len)));
  // Passed as a double, not in the 32-bit form used for historyLen, so a total such as 5000000000
  // still arrives whole; doubles hold integers exactly up to 2^53.
  out.Set("totalTokens",
          Napi::Number::New(env, static_cast<double>(static_cast<std::int64_t>(c.total_tokens))));
  out.Set("totalCost", Napi::Number::New(env, c.total_cost));
  auto tools = Napi::Array::New(env, c.tool_names.size());
  for (std::uint32_t i = 0; i < c.tool_names.size(); ++i) tools.Set(i, c.tool_names[i]);
  out.Set("toolNames", tools);
  auto servers = Napi::Array::New(env, c.mcp_servers.size());
  for (std::uint32_t i = 0; i < c.mcp_servers.size(); ++i) {
    auto server = Napi::Object::New(env);
    server.Set("name", c.mcp_servers[i].name);
    server.Set("toolCount", Napi::Number::New(env, static_cast<std::uint32_t>(c.mcp_servers[i].tool_count)));
    servers.Set(i, server);
  }
  out.Set("mcpServers", servers);
  return out;
}

CommandReply command_reply_of(Napi::Env, CallbackOutcome outcome) {
  if (auto* failure = std::get_if<CallbackFailure>(&outcome)) {
    return CommandReplyFailure{fmt::format("command callback failed: {}", failure->text)};
  }
  Napi::Value value = std::get<Napi::Value>(outcome);
  // Nothing is coerced: a number, null or undefined is a failure, while an empty string is a valid
  // answer.
  if (!value.IsString()) return CommandReplyFailure{"command callback must return a string"};
  return value.As<Napi::String>().Utf8Value();
}

// The request owns its arguments and context, so it does not depend on the caller's copies. The
// JavaScript values are made inside the first lambda because they need the environment it is
// given.
CallbackRequest<CommandReply> command_request(std::string args, commands::CommandContext context) {
  return CallbackRequest<CommandReply>{
      [args = std::move(args), context = std::move(context)](Napi::Env env) {
        return std::vector<napi_value>{Napi::String::New(env, args), command_context_object(env, context)};
      },
      command_reply_of};
}

// The output text for every way the call can end.
commands::CommandOutput output_of(const std::string& name, std::uint64_t timeout_ms,
                                  CallbackAnswer<CommandReply> answer) {
  commands::CommandOutput out;
  if (auto* reply = std::get_if<CommandReply>(&answer)) {
    if (auto* text = std::get_if<std::string>(reply)) {
      out.text = std::move(*text);
    } else {
      // The two prefixes nest: for a command "deploy" whose callback failed with "boom" the text
      // is "Command 'deploy' failed: command callback failed: boom".
      out.text = fmt::format("Command '{}' failed: {}", name, std::get<CommandReplyFailure>(*reply).text);
    }
  } else if (auto* refused = std::get_if<NotQueued>(&answer)) {
    out.text = fmt::format("Command '{}' failed: handler could not be queued ({})", name, refused->status);
  } else if (std::get<ReplyMiss>(answer) == ReplyMiss::TimedOut) {
    out.text = fmt::format("Command '{}' failed: handler timed out after {}ms", name, timeout_ms);
  } else {
    out.text = fmt::format("Command '{}' failed: handler did not return a value", name);
  }
  return out;
}

// Free of `this`: everything read after the wait is the frame's own.
async::Awaitable<commands::CommandOutput> awaited_output(std::shared_ptr<CallbackHandle> handler,
                                                         CallbackRequest<CommandReply> request,
                                                         std::string name, std::uint64_t timeout_ms) {
  auto answer = co_await call_and_await(std::move(handler), std::move(request), timeout_ms);
  co_return output_of(name, timeout_ms, std::move(answer));
}

}  // namespace

commands::CommandOutput JsSlashCommand::execute(const std::string& args,
                                                const commands::CommandContext& context) const {
  return output_of(name_, timeout_ms_, call_and_wait(*handler_, command_request(args, context), timeout_ms_));
}

async::Awaitable<commands::CommandOutput> JsSlashCommand::execute_awaited(
    std::string args, commands::CommandContext context) const {
  // This is a plain function, so the handler pointer and the name are copied from the members into
  // the coroutine's frame during this call; the command itself may be gone by the time the answer
  // arrives.
  return awaited_output(handler_, command_request(std::move(args), std::move(context)), name_, timeout_ms_);
}

}  // namespace nyx::node
