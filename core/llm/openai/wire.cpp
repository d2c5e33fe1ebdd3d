/*
 * Turns parsed JSON values of a chat answer into the wire structs. Each from_json lists the keys
 * it knows, opens a RecordReader over the value and pulls the fields out by key, so a key list and
 * the reads below it must change together. Reading nests: a response asks for its choices, a
 * choice for its message, a message for its tool calls.
 */
#include "core/llm/openai/wire.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::llm::openai {

using json::RecordReader;

OpenAiFunction OpenAiFunction::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"name", "arguments"};
  RecordReader r(v, "struct OpenAiFunction", kFields);
  OpenAiFunction out;
  out.name = r.required<std::string>("name");
  // Kept as a string and not parsed, so arguments that are not valid JSON still pass this read.
  out.arguments = r.required<std::string>("arguments");
  return out;
}

OpenAiToolCall OpenAiToolCall::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"id", "function"};
  RecordReader r(v, "struct OpenAiToolCall", kFields);
  OpenAiToolCall out;
  // A call without an id is refused, not given an empty one.
  out.id = r.required<std::string>("id");
  out.function = r.required<OpenAiFunction>("function");
  return out;
}

// All four fields are optional, so {} reads as a message with nothing set, and an answer made only
// of tool calls may leave content out or null.
OpenAiMessage OpenAiMessage::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"content", "refusal", "reasoning_content", "tool_calls"};
  RecordReader r(v, "struct OpenAiMessage", kFields);
  OpenAiMessage out;
  out.content = r.optional<std::string>("content");
  out.refusal = r.optional<std::string>("refusal");
  out.reasoning_content = r.optional<std::string>("reasoning_content");
  out.tool_calls = r.optional<std::vector<OpenAiToolCall>>("tool_calls");
  return out;
}

OpenAiPromptTokensDetails OpenAiPromptTokensDetails::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"cached_tokens"};
  RecordReader r(v, "struct OpenAiPromptTokensDetails", kFields);
  // nullopt keeps "no count given" apart from a count of 0.
  return OpenAiPromptTokensDetails{r.optional<std::uint64_t>("cached_tokens")};
}

OpenAiUsage OpenAiUsage::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"prompt_tokens", "completion_tokens", "total_tokens",
                                                 "total_characters", "prompt_tokens_details"};
  RecordReader r(v, "struct OpenAiUsage", kFields);
  OpenAiUsage out;
  // A missing count becomes 0 and the total is not worked out from the parts: {"prompt_tokens":5}
  // gives 5, 0 and 0. The two optional fields below stay empty instead, so their absence can still
  // be seen.
  out.prompt_tokens = r.defaulted<std::uint64_t>("prompt_tokens", 0);
  out.completion_tokens = r.defaulted<std::uint64_t>("completion_tokens", 0);
  out.total_tokens = r.defaulted<std::uint64_t>("total_tokens", 0);
  out.total_characters = r.optional<std::uint64_t>("total_characters");
  out.prompt_tokens_details = r.optional<OpenAiPromptTokensDetails>("prompt_tokens_details");
  return out;
}

OpenAiTopLogprob OpenAiTopLogprob::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"token", "logprob", "bytes"};
  RecordReader r(v, "struct OpenAiTopLogprob", kFields);
  OpenAiTopLogprob out;
  out.token = r.required<std::string>("token");
  out.logprob = r.required<double>("logprob");
  // nullopt means no bytes were given, which differs from an empty list.
  out.bytes = r.optional<std::vector<std::uint8_t>>("bytes");
  return out;
}

OpenAiTokenLogprob OpenAiTokenLogprob::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"token", "logprob", "bytes", "top_logprobs"};
  RecordReader r(v, "struct OpenAiTokenLogprob", kFields);
  OpenAiTokenLogprob out;
  out.token = r.required<std::string>("token");
  out.logprob = r.required<double>("logprob");
  out.bytes = r.optional<std::vector<std::uint8_t>>("bytes");
  // A missing list reads as empty, so a caller can loop over it without a check, unlike `bytes`
  // above.
  out.top_logprobs = r.defaulted<std::vector<OpenAiTopLogprob>>("top_logprobs", {});
  return out;
}

OpenAiChoiceLogprobs OpenAiChoiceLogprobs::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"content"};
  RecordReader r(v, "struct OpenAiChoiceLogprobs", kFields);
  return OpenAiChoiceLogprobs{r.optional<std::vector<OpenAiTokenLogprob>>("content")};
}

OpenAiChoice OpenAiChoice::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"message", "finish_reason", "logprobs"};
  RecordReader r(v, "struct OpenAiChoice", kFields);
  OpenAiChoice out;
  // The message must be present even if it has no fields, while a null finish_reason is accepted.
  out.message = r.required<OpenAiMessage>("message");
  out.finish_reason = r.optional<std::string>("finish_reason");
  out.logprobs = r.optional<OpenAiChoiceLogprobs>("logprobs");
  return out;
}

OpenAiResponse OpenAiResponse::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"id", "object", "model", "choices", "usage"};
  RecordReader r(v, "struct OpenAiResponse", kFields);
  OpenAiResponse out;
  out.id = r.optional<std::string>("id");
  out.object = r.optional<std::string>("object");
  out.model = r.optional<std::string>("model");
  // Nothing here asks for at least one choice, so code that takes the first must check for an
  // empty list.
  out.choices = r.required<std::vector<OpenAiChoice>>("choices");
  // The usage object must be present, but as its counts have defaults, "usage":{} passes with
  // zeros.
  out.usage = r.required<OpenAiUsage>("usage");
  return out;
}

// Reads two levels into one flat struct: the outer reader finds "error", the inner one reads the
// object under it. {"error":{"message":"m"}} gives the message "m" and no type.
OpenAiStreamError OpenAiStreamError::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"error"};
  static constexpr std::string_view kErrorFields[] = {"message", "type"};
  RecordReader r(v, "struct OpenAiStreamError", kFields);
  const json::Value* error = r.find("error");
  // find leaves a missing key to its caller, so the error is thrown here, before the pointer is
  // used.
  if (!error) throw json::missing_field("error");
  // wire.hpp declares no struct of this name; the fields land in OpenAiStreamError.
  RecordReader e(*error, "struct OpenAiErrorObject", kErrorFields);
  OpenAiStreamError out;
  // An error object without a message still reads as an error, with "" as its message.
  out.message = e.defaulted<std::string>("message", "");
  out.type = e.optional<std::string>("type");
  return out;
}

}  // namespace nyx::llm::openai
