/*
 * Gets a schema-bound value from a model, asking again with a repair message while the answer does
 * not fit. A Generation holds what is sent and counted; each answer is added to its usage and then
 * resolved against the schema. A resolved value ends the run, and a failed one extends the
 * conversation for the next call until the repair limit is reached. The streaming variant differs
 * in its first call, which feeds previews to a callback; its repairs are ordinary blocking calls.
 */
#include "core/llm/structured/generate.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/task.hpp"
#include "base/error.hpp"
#include "core/llm/structured/candidates.hpp"
#include "core/llm/structured/preview_stream.hpp"
#include "core/llm/structured/repair.hpp"
#include "core/llm/structured/request_pieces.hpp"
#include "core/llm/structured/resolution.hpp"
#include "core/llm/structured/schema_envelope.hpp"

namespace nyx::llm::structured {

namespace {

// Everything one generation sends and keeps; the system prompt, tools and
// directive are built once and reused for every call.
struct Generation {
  // Declared first because members are initialised in declaration order, and the conversation,
  // prompt, tools and directive below are all built from it.
  StructuredMode mode;
  EnvelopeKind kind;
  // Grows by the failed answer and a repair message each round, so the model sees its earlier
  // attempts.
  std::vector<Message> conversation;
  std::string system_prompt;
  std::vector<ToolDefinition> tools;
  StructuredDirective directive;
  TokenUsage usage;  // prompt, completion and total only
  // Repairs asked for so far; the first call is not counted.
  std::uint8_t repair_rounds = 0;

  Generation(const LlmClient& client, const StructuredRequest& request)
      : mode(effective_mode(request.mode, client.native_structured_support())),
        kind(SchemaEnvelope::for_schema(request.schema)),
        conversation(build_initial_messages(request, mode)),
        system_prompt(build_system_prompt(request, mode)),
        tools(build_tools(request, mode)),
        directive(build_directive(request, mode)) {}

  // Called for every answer, failed ones included, so the usage returned covers the whole
  // generation and not just the call that succeeded.
  void add_usage(const TokenUsage& u) {
    usage.prompt_tokens += u.prompt_tokens;
    usage.completion_tokens += u.completion_tokens;
    usage.total_tokens += u.total_tokens;
  }

  StructuredResolution resolve(const LlmResponse& answer, const StructuredRequest& request) const {
    return resolve_structured(extract_raw_candidates(answer.message, mode), request.schema, kind);
  }

  StructuredOutput finish(StructuredResolution::Resolved resolved) const {
    return StructuredOutput{std::move(resolved.value), std::move(resolved.raw_text), usage, mode,
                            repair_rounds};
  }

  // Appends the failed answer and what to fix.
  void add_repair(const LlmResponse& answer, const StructuredResolution& resolution) {
    ++repair_rounds;
    // A first_failure means some JSON was found but broke the schema, so its errors are quoted.
    // Without one nothing parsed, and the model is shown the first raw text, or an empty string
    // when the answer had no text at all.
    std::string text =
        resolution.first_failure
            ? build_repair_message(resolution.first_failure->raw_text, resolution.first_failure->errors)
            : build_parse_failure_repair(resolution.first_raw.value_or(std::string()));
    append_repair_context(conversation, answer.message, std::move(text), mode);
  }
};

// Gives "a; b" for the errors a and b, and an empty string for no errors.
std::string join_errors(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& e : errors) {
    if (!out.empty()) out += "; ";
    out += e;
  }
  return out;
}

// Rethrows the client error in flight under `context`. Cancellation of the
// caller's task passes through as it is, so that it stays recognisable.
[[noreturn]] void rethrow_client_error(const char* context) {
  // Works only inside a catch block, where an exception is in flight.
  auto e = std::current_exception();
  if (async::is_operation_aborted(e)) std::rethrow_exception(e);
  rethrow_with_context(context);
}

// The client's call for the generation's next turn: it copies the system
// prompt, tools and directive and borrows the conversation, so `g` outlives it.
boost::asio::awaitable<LlmResponse> call_model(const std::shared_ptr<LlmClient>& client, const Generation& g,
                                               const char* context) {
  // The lambda captures nothing on purpose: the closure is gone when this function returns, while
  // its coroutine runs later. Parameters are kept in the coroutine's own frame, so the call and
  // the context pointer stay usable; the text behind the pointer must live as long, as a string
  // literal does.
  return [](boost::asio::awaitable<LlmResponse> call,
            const char* context) -> boost::asio::awaitable<LlmResponse> {
    try {
      co_return co_await std::move(call);
    } catch (...) {
      rethrow_client_error(context);
    }
  }(client->complete_structured(g.conversation, g.system_prompt, g.tools, g.directive), context);
}

boost::asio::awaitable<StreamReceiver> start_stream(const std::shared_ptr<LlmClient>& client,
                                                    const Generation& g) {
  // The generation never cancels this token; dropping the receiver ends the
  // reader. `g` lends the conversation until the stream has opened.
  auto call = client->complete_streaming_structured(g.conversation, g.system_prompt, g.tools, g.directive,
                                                    async::CancellationToken());
  return [](boost::asio::awaitable<StreamReceiver> call) -> boost::asio::awaitable<StreamReceiver> {
    try {
      co_return co_await std::move(call);
    } catch (...) {
      rethrow_client_error("LLM streaming call failed during structured generation");
    }
  }(std::move(call));
}

}  // namespace

boost::asio::awaitable<StructuredOutput> generate_blocking(std::shared_ptr<LlmClient> client,
                                                           StructuredRequest request) {
  // Both `request` and `g` live in this coroutine's frame, so the conversation a call borrows
  // stays in place while it is awaited.
  Generation g(*client, request);
  for (;;) {
    auto call = call_model(client, g, "LLM call failed during structured generation");
    LlmResponse answer = co_await std::move(call);
    g.add_usage(answer.usage);
    auto resolution = g.resolve(answer, request);
    if (resolution.resolved) co_return g.finish(std::move(*resolution.resolved));
    // With a limit of 2 the checks see 0, 1 and 2 rounds, so at most three calls are made; a limit
    // of 0 fails on the first bad answer.
    if (g.repair_rounds >= request.max_repair_attempts) {
      if (!resolution.first_failure) {
        throw Error(
            fmt::format("Structured output parsing failed after {} repair attempts: no JSON object found in "
                        "tool call, text "
                        "content, or reasoning channel",
                        g.repair_rounds));
      }
      throw Error(
          fmt::format("Structured output failed schema validation after {} repair attempts. Errors: {}",
                      g.repair_rounds, join_errors(resolution.first_failure->errors)));
    }
    // Changes the conversation only once the call that borrowed it has finished.
    g.add_repair(answer, resolution);
  }
}

boost::asio::awaitable<StructuredOutput> generate_streaming(std::shared_ptr<LlmClient> client,
                                                            StructuredRequest request,
                                                            PartialCallback on_partial) {
  Generation g(*client, request);
  // Set by the Done event, then replaced by each repair answer.
  std::optional<LlmResponse> latest;
  {
    auto start = start_stream(client, g);
    StreamReceiver events = co_await std::move(start);
    // The value arrives as tool input in Tool mode and as text otherwise; deltas of the other kind
    // are left out of the preview.
    const bool tool_mode = g.mode == StructuredMode::Tool;
    PreviewStream previews(g.kind, !tool_mode);
    auto preview = [&](std::string_view piece) {
      // Null when this piece gives no value to show, in which case the callback is not called.
      const json::Value* value = previews.append(piece);
      if (value && on_partial) on_partial(*value);
    };
    // Reads on until the channel closes, even after Done.
    while (auto event = co_await events.recv()) {
      if (auto* done = event->get_if<StreamEvent::Done>()) {
        latest = std::move(done->response);
      } else if (latest) {
        // Pieces after the final answer change nothing.
      } else if (const auto* text = event->get_if<StreamEvent::TextDelta>()) {
        if (!tool_mode) preview(text->text);
      } else if (const auto* input = event->get_if<StreamEvent::ToolInputDelta>()) {
        if (tool_mode) preview(input->partial_json);
      }
    }
  }
  // A stream that broke off closes without Done, and a Failed item matches no branch above, so
  // both end here. No repair is tried, as there is no answer to repair.
  if (!latest) throw Error("Stream ended without Done event");

  g.add_usage(latest->usage);
  // Previews play no part in the result: the complete answer is resolved afresh, just as in the
  // blocking variant.
  auto resolution = g.resolve(*latest, request);
  for (;;) {
    if (resolution.resolved) {
      // The callback's last value is the resolved one, which may differ from the previews when a
      // repair was needed. It must run before finish, which moves the value away.
      if (on_partial) on_partial(resolution.resolved->value);
      co_return g.finish(std::move(*resolution.resolved));
    }
    // Counts repairs only, so the streamed call comes on top: a limit of 1 allows the stream and
    // one blocking call.
    if (g.repair_rounds >= request.max_repair_attempts) {
      if (!resolution.first_failure) {
        throw Error(
            fmt::format("Streamed output produced no parseable JSON object after {} repair attempts (checked "
                        "tool call, text "
                        "content, and reasoning channel)",
                        g.repair_rounds));
      }
      throw Error(
          fmt::format("Streamed structured output failed schema validation after {} repair attempts: {}",
                      g.repair_rounds, join_errors(resolution.first_failure->errors)));
    }
    g.add_repair(*latest, resolution);
    auto call = call_model(client, g, "LLM call failed while repairing streamed structured output");
    // The repair answer takes the place of the streamed one, so the next round quotes and extends
    // from the newest attempt.
    latest = co_await std::move(call);
    g.add_usage(latest->usage);
    resolution = g.resolve(*latest, request);
  }
}

}  // namespace nyx::llm::structured
