/*
 * Runs one structured generation under a deadline and a cancellation token and turns whatever ends
 * first into a tool output. The execute method reads the arguments, picks a client, opens an
 * optional object stream and races the generation against the other two. The generation hands a
 * model error back as a value instead of an exception, so execute can attach metadata and an error
 * kind to it. The stream is shared between the callback for partial objects and execute, which
 * sends the closing message only once a generation has succeeded.
 */
#include "core/tools/builtin/generate_object/generate_object_tool.hpp"

#include <chrono>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "async/own_cancellation.hpp"
#include "async/select.hpp"
#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "base/text/ascii_case.hpp"
#include "core/llm/client.hpp"
#include "core/llm/structured/generate.hpp"
#include "core/tools/builtin/generate_object/generate_object_arguments.hpp"
#include "core/tools/builtin/generate_object/object_stream.hpp"

namespace nyx::tools::builtin {

namespace {

using llm::structured::StructuredOutput;

// Names the operation inside the Cancelled and Timeout error kinds.
constexpr std::string_view kOp = "generate_object";

// A failed generation: its outermost message, without its causes.
struct GenerationFailure {
  std::string message;
};
using Generation = std::variant<StructuredOutput, GenerationFailure>;

// Takes its parameters by value, so the coroutine frame owns them while the generation is
// suspended.
boost::asio::awaitable<Generation> generate(std::shared_ptr<llm::LlmClient> client,
                                            llm::structured::StructuredRequest request,
                                            std::shared_ptr<ObjectStream> stream) {
  // A catch handler cannot co_await, so the handlers only store the text and the cancellation
  // check runs after them.
  std::string failure;
  try {
    if (stream) {
      // The callback holds its own reference to the stream. The co_await stays inside the try, so
      // that what the run throws reaches the handlers below.
      auto run = llm::structured::generate_streaming(std::move(client), std::move(request),
                                                     [stream](const json::Value& v) { stream->partial(v); });
      co_return Generation(co_await std::move(run));
    }
    auto run = llm::structured::generate_blocking(std::move(client), std::move(request));
    co_return Generation(co_await std::move(run));
  } catch (const Error& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // A lost race stays a cancellation; an aborted read of the answer is a failure.
  co_await async::throw_if_cancelled();
  co_return Generation(GenerationFailure{std::move(failure)});
}

json::Value failure_metadata(const ObjectArguments& args) {
  // The two mode entries come from different fields: requested_mode from the arguments,
  // mode_requested from the mode set in the request.
  return {{"schema_name", args.request.schema_name},
          {"requested_mode", args.requested_mode},
          {"mode_requested", std::string(llm::structured::name(args.request.mode))},
          {"timeout_ms", args.timeout_ms}};
}

ToolOutput failed(const ObjectArguments& args, std::string message, std::optional<ToolErrorKind> kind) {
  ToolOutput out = ToolOutput::error(std::move(message)).with_metadata(failure_metadata(args));
  // Assigned even when empty: a failure that fits no kind carries none.
  out.error_kind = std::move(kind);
  return out;
}

ToolOutput succeeded(const ObjectArguments& args, StructuredOutput generated) {
  const std::string mode_used(llm::structured::name(generated.mode_used));
  json::Value usage = generated.usage.to_value();
  // The document gets a copy of usage because the metadata below needs it too; the last use moves
  // it.
  json::Value document = {{"object", std::move(generated.value)},
                          {"mode_used", mode_used},
                          {"repair_rounds", generated.repair_rounds},
                          {"usage", usage}};
  // With the flag set the key is present in either case: an empty raw text becomes a default JSON
  // value instead of an empty string.
  if (args.include_raw_text) {
    document["raw_text"] =
        generated.raw_text.empty() ? json::Value() : json::Value(std::move(generated.raw_text));
  }
  // Only value and raw_text may have been moved out of generated by now, so repair_rounds can
  // still be read.
  json::Value metadata = {{"schema_name", args.request.schema_name},
                          {"requested_mode", args.requested_mode},
                          {"mode_used", mode_used},
                          {"repair_rounds", generated.repair_rounds},
                          {"usage", std::move(usage)},
                          {"raw_text_included", args.include_raw_text}};
  return ToolOutput::success_with(json::to_string(document)).with_metadata(std::move(metadata));
}

}  // namespace

std::optional<ToolErrorKind> generation_failure_kind(std::string_view message) {
  // Lowercasing first lets "Too Many Requests" match, while "LLM call failed during structured
  // generation" holds neither phrase and gets no kind.
  const std::string lower = text::ascii_lowercase(message);
  if (lower.find("rate limit") == std::string::npos && lower.find("too many requests") == std::string::npos) {
    return std::nullopt;
  }
  return ToolErrorKind::RateLimited{};
}

boost::asio::awaitable<ToolOutput> GenerateObjectTool::execute(json::Value arguments,
                                                               ToolContext context) const {
  auto read = read_object_arguments(arguments);
  // A refusal is already a finished output, returned before a client or the timer is involved.
  if (auto* refused = std::get_if<ToolOutput>(&read)) co_return std::move(*refused);
  ObjectArguments args = std::move(std::get<ObjectArguments>(read));

  std::shared_ptr<llm::LlmClient> client = context.llm_client ? context.llm_client : client_;
  if (!client) co_return failed(args, "generate_object failed: no model client is configured", std::nullopt);
  std::shared_ptr<ObjectStream> stream;
  // Without a channel the pointer stays null, which makes generate take its blocking path.
  if (context.stream_tx) stream = std::make_shared<ObjectStream>(*context.stream_tx, clock_);

  // Ties go to the token, then to the timer: an answer that arrives with
  // either is not used.
  auto clock = clock_;
  auto deadline = clock->sleep(std::chrono::milliseconds(args.timeout_ms));
  // The request is copied, since both output builders still read args after the race.
  auto generation = generate(std::move(client), args.request, stream);
  auto raced = async::select_biased(context.cancellation, std::move(deadline), std::move(generation));
  auto winner = co_await std::move(raced);

  // The index follows the argument order of the race: 0 is the token, 1 the timer, 2 the
  // generation.
  switch (winner.index()) {
    case 0:
      co_return failed(args, "generate_object cancelled by caller",
                       ToolErrorKind::Cancelled{std::string(kOp)});
    case 1:
      co_return failed(args, fmt::format("generate_object timed out after {}ms", args.timeout_ms),
                       ToolErrorKind::Timeout{std::string(kOp), args.timeout_ms});
    default: break;
  }
  Generation outcome = std::move(std::get<2>(winner));
  if (auto* failure = std::get_if<GenerationFailure>(&outcome)) {
    auto kind = generation_failure_kind(failure->message);
    co_return failed(args, "generate_object failed: " + failure->message, std::move(kind));
  }
  StructuredOutput generated = std::move(std::get<StructuredOutput>(outcome));
  // Must come before succeeded, which takes generated by move and would leave no value to stream.
  if (stream) stream->closing(generated.value, generated.mode_used, generated.repair_rounds);
  co_return succeeded(args, std::move(generated));
}

}  // namespace nyx::tools::builtin
