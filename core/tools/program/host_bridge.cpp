/*
 * Connects a script's tool calls to the asynchronous tool invoker. A call gets a promise at once;
 * if admitted, it runs as a detached task whose outcome travels through the mailbox back to the
 * script thread, where it is recorded and the promise settled. The pending promises and all engine
 * values are used on the script thread only, without a lock, while the state's mutex guards the
 * call count and the records. A refused call rejects its promise instead of throwing into the
 * script.
 */
#include "core/tools/program/host_bridge.hpp"

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "async/task.hpp"
#include "base/error.hpp"
#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "base/text/char_boundary.hpp"
#include "core/tools/tool_invocation.hpp"

namespace nyx::tools::program {

namespace {

std::string to_text(JSContext* ctx, JSValueConst value) {
  const char* s = JS_ToCString(ctx, value);
  if (s == nullptr) {
    // The failed conversion left an exception pending; it is dropped so that it can't surface in a
    // later engine call.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return {};
  }
  std::string out = s;
  JS_FreeCString(ctx, s);
  return out;
}

JSValue error_with_message(JSContext* ctx, const std::string& message) {
  JSValue error = JS_NewError(ctx);
  if (JS_IsException(error)) return error;
  // Writable and configurable but not enumerable, like the message the JavaScript Error
  // constructor sets.
  JS_DefinePropertyValueStr(ctx, error, "message", JS_NewStringLen(ctx, message.data(), message.size()),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  return error;
}

// The answer the script parses: {"exitCode", "metadata", "name", "output"},
// written straight from the result rather than through a copy of it.
std::string answer_text(const ToolResult& result, std::string_view output) {
  std::string text;
  text.reserve(output.size() + result.name.size() + 64);
  json::Writer(text)
      .begin_object()
      .field("exitCode", result.exit_code)
      .field("metadata", result.metadata)
      .field("name", result.name)
      .field("output", output)
      .end_object();
  return text;
}

}  // namespace

HostBridge::HostBridge(JSContext* ctx, std::shared_ptr<ScriptVmState> state,
                       std::shared_ptr<boost::asio::io_context> mailbox)
    : ctx_(ctx), state_(std::move(state)), mailbox_(std::move(mailbox)) {}

HostBridge::~HostBridge() {
  for (auto& [id, pending] : pending_) {
    // Both functions are owned references, held until the promise is settled; what is left here
    // belongs to calls that never finished.
    JS_FreeValue(ctx_, pending.resolve);
    JS_FreeValue(ctx_, pending.reject);
  }
}

void HostBridge::install() {
  // The static callback finds its bridge through this pointer, so the bridge must stay at this
  // address while scripts can run.
  JS_SetContextOpaque(ctx_, this);
  JSValue global = JS_GetGlobalObject(ctx_);
  JSValue fn = JS_NewCFunction(ctx_, &HostBridge::host_tool, "__nyxHostTool", 2);
  // Setting the property consumes the function even on failure, so only the global object is left
  // to free.
  const int set = JS_IsException(fn) ? -1 : JS_SetPropertyStr(ctx_, global, "__nyxHostTool", fn);
  JS_FreeValue(ctx_, global);
  if (set < 0) {
    JSValue exception = JS_GetException(ctx_);
    const std::string text = to_text(ctx_, exception);
    JS_FreeValue(ctx_, exception);
    throw Error(fmt::format("failed to install program host tool: {}", text));
  }
}

JSValue HostBridge::host_tool(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  auto* self = static_cast<HostBridge*>(JS_GetContextOpaque(ctx));
  // A missing argument reads as undefined, whose text is not valid JSON, so a call without
  // arguments is refused through its promise.
  return self->call(argc > 0 ? argv[0] : JS_UNDEFINED, argc > 1 ? argv[1] : JS_UNDEFINED);
}

JSValue HostBridge::call(JSValueConst name_value, JSValueConst args_value) {
  const std::string name = to_text(ctx_, name_value);
  const std::string args_text = to_text(ctx_, args_value);
  JSValue funcs[2];
  JSValue promise = JS_NewPromiseCapability(ctx_, funcs);
  if (JS_IsException(promise)) return promise;
  Pending pending{funcs[0], funcs[1]};
  const std::uint64_t id = next_id_++;
  std::string refusal;
  if (admit(name, args_text, id, refusal)) {
    // Adding the entry after the task has started is sound: its outcome waits in the mailbox until
    // the script thread runs it, which can't happen during this call.
    pending_.emplace(id, pending);
  } else {
    settle(pending, false, refusal);
  }
  return promise;
}

bool HostBridge::admit(const std::string& name, const std::string& args_text, std::uint64_t id,
                       std::string& refusal) {
  json::Value args;
  try {
    // Keeping the last of duplicate keys matches JavaScript's own JSON.parse.
    args = json::parse(args_text, {.duplicates = json::Duplicates::keep_last});
  } catch (const json::Error& e) {
    refusal = fmt::format("invalid tool args JSON: {}", e.what());
    return false;
  }
  std::shared_ptr<ToolInvoker> invoker;
  ToolContext context;
  {
    // One lock covers the checks, the count and the copies the task needs. A call with bad JSON or
    // a forbidden name returns before the count is raised; with a limit of 2, the third admitted
    // name raises it to 3 and is refused.
    std::lock_guard lock(state_->mu);
    if (!state_->allowed.contains(name)) {
      refusal = fmt::format("tool '{}' is not allowed for this PTC script", name);
      return false;
    }
    // The count stays raised, so every later call is refused too.
    if (++state_->call_count > state_->max_tool_calls) {
      refusal = fmt::format("PTC script exceeded maxToolCalls={}", state_->max_tool_calls);
      return false;
    }
    invoker = state_->invoker;
    context = state_->context;
  }
  // Everything is passed as a parameter, not captured: the coroutine outlives this lambda object,
  // and its frame keeps parameters but not captures.
  auto run = [](std::shared_ptr<ToolInvoker> invoker, ToolContext context, std::string name, json::Value args,
                std::shared_ptr<boost::asio::io_context> mailbox, HostBridge* bridge,
                std::uint64_t id) -> async::Awaitable<void> {
    Outcome outcome;
    std::exception_ptr cancelled;
    try {
      outcome.result =
          co_await invoker->invoke(ToolInvocation::nested(name, std::move(args)), std::move(context));
    } catch (...) {
      const auto error = std::current_exception();
      if (async::is_operation_aborted(error)) cancelled = error;
      outcome.failure = cancelled ? "tool call was cancelled" : outermost_message(error);
    }
    // The bridge is reached only through the mailbox, which runs on the
    // script thread while the engine lives.
    boost::asio::post(*mailbox, [bridge, id, outcome = std::move(outcome)]() mutable {
      bridge->complete(id, std::move(outcome));
    });
    // The task's own cancellation goes on as a cancellation.
    if (cancelled) std::rethrow_exception(cancelled);
  };
  async::spawn(state_->runtime,
               run(std::move(invoker), std::move(context), name, std::move(args), mailbox_, this, id))
      .detach();
  return true;
}

void HostBridge::complete(std::uint64_t id, Outcome outcome) {
  const auto it = pending_.find(id);
  // Without an entry there is no promise left to settle, and nothing is recorded.
  if (it == pending_.end()) return;
  Pending pending = it->second;
  // Removed before settling, which frees both functions; an entry left behind would be freed again
  // by the destructor.
  pending_.erase(it);
  if (!outcome.result) {
    settle(pending, false, outcome.failure);
    return;
  }
  ToolResult& result = *outcome.result;
  // The cut keeps whole characters and yields a view into the result, which must outlive its uses
  // below. The record stores the size after the cut, and the inner minimum keeps the limit within
  // size_t where that is narrower than 64 bits.
  std::string_view output = text::truncate_to_bytes(
      result.output, static_cast<std::size_t>(std::min<std::uint64_t>(state_->max_output_bytes, SIZE_MAX)));
  const std::string answer = answer_text(result, output);
  {
    std::lock_guard lock(state_->mu);
    // The answer is written: the record takes the metadata itself.
    state_->records.push_back(
        {result.name, std::move(result.metadata), output.size(), result.exit_code, result.exit_code == 0});
  }
  settle(pending, true, answer);
}

void HostBridge::settle(Pending& pending, bool ok, const std::string& text) {
  JSValue value = ok ? JS_NewStringLen(ctx_, text.data(), text.size()) : error_with_message(ctx_, text);
  if (JS_IsException(value)) value = JS_GetException(ctx_);  // out of memory: reject with that
  // A successful call whose answer string couldn't be created holds an error by now, so it goes to
  // reject. An exception from the call itself is dropped, as no caller could receive it.
  JSValue outcome = JS_Call(ctx_, ok && !JS_IsError(ctx_, value) ? pending.resolve : pending.reject,
                            JS_UNDEFINED, 1, &value);
  if (JS_IsException(outcome)) JS_FreeValue(ctx_, JS_GetException(ctx_));
  JS_FreeValue(ctx_, outcome);
  JS_FreeValue(ctx_, value);
  // Settling uses up the pair, so it must happen once per call.
  JS_FreeValue(ctx_, pending.resolve);
  JS_FreeValue(ctx_, pending.reject);
}

}  // namespace nyx::tools::program
