/*
 * Reads parsed JSON into the types of the Anthropic Messages protocol, both for a whole response
 * and for single stream events. For tagged records tag_of turns the "type" string into its
 * position in a variant table, a switch on that position picks the alternative, and a RecordReader
 * takes out the fields. Nested values go through the from_json of their own type, and wrong input
 * is reported by exception. StreamState catches those and skips the event, so a strict reader here
 * does not end a stream.
 */
#include "core/llm/anthropic/wire.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/debug/form.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"

namespace nyx::llm::anthropic {
namespace {

// The field tables name the members of one record each and are handed to its RecordReader.
// kTextFields and kThinkingFields serve both a content block and a delta, so a change to either
// affects two readers.
constexpr std::string_view kUsageFields[] = {"input_tokens", "output_tokens", "cache_read_input_tokens",
                                             "cache_creation_input_tokens"};
// The order is fixed by the case numbers in AnthropicContentBlock::from_json: "text" is 0,
// "tool_use" 1, "thinking" 2, and the last entry falls to default. A new kind needs its own case,
// and AnthropicResponse::from_json stops skipping it as soon as it is listed here.
constexpr std::string_view kBlockVariants[] = {"text", "tool_use", "thinking", "redacted_thinking"};
constexpr std::string_view kTextFields[] = {"text"};
constexpr std::string_view kToolUseFields[] = {"id", "name", "input"};
constexpr std::string_view kThinkingFields[] = {"thinking", "signature"};
constexpr std::string_view kRedactedFields[] = {"data"};
constexpr std::string_view kSignatureFields[] = {"signature"};
constexpr std::string_view kResponseFields[] = {"id", "model", "type", "content", "stop_reason", "usage"};
constexpr std::string_view kMessageStartFields[] = {"id", "type", "model", "usage"};
// Positions match the cases of AnthropicDelta::from_json, with "signature_delta" as the default
// branch.
constexpr std::string_view kDeltaVariants[] = {"text_delta", "input_json_delta", "thinking_delta",
                                               "signature_delta"};
constexpr std::string_view kPartialJsonFields[] = {"partial_json"};
// Positions match the cases of AnthropicStreamEvent::from_json, from "message_start" at 0 to
// "error" at 7, which is the default branch. Reordering the table without the switch would read
// events as the wrong type.
constexpr std::string_view kEventVariants[] = {"message_start",
                                               "content_block_start",
                                               "content_block_delta",
                                               "content_block_stop",
                                               "message_delta",
                                               "message_stop",
                                               "ping",
                                               "error"};
constexpr std::string_view kMessageFields[] = {"message"};
constexpr std::string_view kBlockStartFields[] = {"index", "content_block"};
constexpr std::string_view kBlockDeltaFields[] = {"index", "delta"};
constexpr std::string_view kIndexFields[] = {"index"};
constexpr std::string_view kMessageDeltaFields[] = {"delta", "usage"};
constexpr std::string_view kStopReasonFields[] = {"stop_reason"};
constexpr std::string_view kOutputUsageFields[] = {"output_tokens"};
constexpr std::string_view kErrorEventFields[] = {"error"};
constexpr std::string_view kErrorFields[] = {"type", "message"};

// The index of the "type" tag of an internally tagged record.
std::size_t tag_of(const json::Value& v, std::string_view expecting,
                   std::span<const std::string_view> variants) {
  // The object check comes first so that a string or an array is reported as a wrong type, with
  // the expected record named, and find is applied to objects alone.
  if (!v.is_object()) throw json::invalid_type(v, expecting);
  auto tag = v.find("type");
  if (tag == v.end()) throw json::missing_field("type");
  // The switches on this result treat their last variant as default, so they rely on an unknown
  // name being refused here and not mapped to some other index.
  return json::variant_index(*tag, variants);
}

}  // namespace

AnthropicUsage AnthropicUsage::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct AnthropicUsage", kUsageFields);
  // Both token counts are required, while the two cache counts may be absent. Braced
  // initialization evaluates from left to right, so the arguments must stay in the order of the
  // struct's members.
  return AnthropicUsage{r.required<std::uint64_t>("input_tokens"), r.required<std::uint64_t>("output_tokens"),
                        r.optional<std::uint64_t>("cache_read_input_tokens"),
                        r.optional<std::uint64_t>("cache_creation_input_tokens")};
}

AnthropicContentBlock AnthropicContentBlock::from_json(const json::Value& v) {
  switch (tag_of(v, "internally tagged enum AnthropicContentBlock", kBlockVariants)) {
    case 0: {
      json::RecordReader r(v, "struct variant AnthropicContentBlock::Text", kTextFields);
      return AnthropicContentBlock{Text{r.required<std::string>("text")}};
    }
    case 1: {
      json::RecordReader r(v, "struct variant AnthropicContentBlock::ToolUse", kToolUseFields);
      return AnthropicContentBlock{ToolUse{r.required<std::string>("id"), r.required<std::string>("name"),
                                           r.required<json::Value>("input")}};
    }
    case 2: {
      json::RecordReader r(v, "struct variant AnthropicContentBlock::Thinking", kThinkingFields);
      // The signature may be missing and is then empty. In a stream it can follow later in
      // signature deltas, which StreamState appends to this value.
      return AnthropicContentBlock{
          Thinking{r.required<std::string>("thinking"), r.defaulted<std::string>("signature", "")}};
    }
    default: {
      json::RecordReader r(v, "struct variant AnthropicContentBlock::RedactedThinking", kRedactedFields);
      return AnthropicContentBlock{RedactedThinking{r.required<std::string>("data")}};
    }
  }
}

// Reads a complete, unstreamed answer. Its id, model and type are optional, while content,
// stop_reason and usage have to be there.
AnthropicResponse AnthropicResponse::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct AnthropicResponse", kResponseFields);
  AnthropicResponse out;
  out.id = r.optional<std::string>("id");
  out.model = r.optional<std::string>("model");
  out.response_type = r.optional<std::string>("type");
  // The array is fetched by hand instead of as a typed vector, because its elements are filtered
  // one by one below. That is also why a missing field and a wrong type need their own checks
  // here.
  const json::Value* content = r.find("content");
  if (!content) throw json::missing_field("content");
  if (!content->is_array()) throw json::invalid_type(*content, "a sequence");
  for (const auto& block : *content) {
    // A block whose type is a string outside kBlockVariants, "server_tool_use" for example, is
    // skipped, so new kinds do not spoil the rest of the answer. A block that is no object, or has
    // no string type, is not skipped: it goes on to from_json, which reports it.
    if (block.is_object()) {
      auto tag = block.find("type");
      if (tag != block.end() && tag->is_string() &&
          std::find(std::begin(kBlockVariants), std::end(kBlockVariants),
                    tag->get_ref<const std::string&>()) == std::end(kBlockVariants)) {
        continue;
      }
    }
    out.content.push_back(AnthropicContentBlock::from_json(block));
  }
  out.stop_reason = r.required<std::string>("stop_reason");
  out.usage = r.required<AnthropicUsage>("usage");
  return out;
}

// Builds a one-line dump of the response for people to read. Message text, thinking and tool input
// appear in it; signatures and redacted data are replaced by "..", so the dump cannot be used to
// rebuild the blocks.
std::string AnthropicResponse::debug_string() const {
  std::string blocks = "[";
  for (const auto& b : content) {
    // The string starts as "[", so a length above 1 means that a block has already been written
    // and a separator is due.
    if (blocks.size() > 1) blocks += ", ";
    if (const auto* t = std::get_if<AnthropicContentBlock::Text>(&b.value)) {
      // In a fmt format string doubled braces stand for literal ones, so this prints Text { text:
      // ... }. The RedactedThinking case below is a plain string and therefore has single braces.
      blocks += fmt::format("Text {{ text: {} }}", debug::form(t->text));
    } else if (const auto* u = std::get_if<AnthropicContentBlock::ToolUse>(&b.value)) {
      blocks += fmt::format("ToolUse {{ id: {}, name: {}, input: {} }}", debug::form(u->id),
                            debug::form(u->name), json::to_string(u->input));
    } else if (const auto* t = std::get_if<AnthropicContentBlock::Thinking>(&b.value)) {
      blocks += fmt::format("Thinking {{ thinking: {}, signature: .. }}", debug::form(t->thinking));
    } else {
      blocks += "RedactedThinking { data: .. }";
    }
  }
  blocks += ']';
  return fmt::format(
      "AnthropicResponse {{ id: {}, model: {}, response_type: {}, content: {}, stop_reason: {}, usage: "
      "AnthropicUsage {{ input_tokens: {}, output_tokens: {}, cache_read_input_tokens: {}, "
      "cache_creation_input_tokens: {} }} }}",
      debug::form(id), debug::form(model), debug::form(response_type), blocks, debug::form(stop_reason),
      usage.input_tokens, usage.output_tokens, debug::form(usage.cache_read_input_tokens),
      debug::form(usage.cache_creation_input_tokens));
}

// Reads the changing part of a content_block_delta. Each alternative carries one string, a
// fragment to be appended to what came before; partial_json in particular need not be valid JSON
// by itself.
AnthropicDelta AnthropicDelta::from_json(const json::Value& v) {
  switch (tag_of(v, "internally tagged enum AnthropicDelta", kDeltaVariants)) {
    case 0: {
      json::RecordReader r(v, "struct variant AnthropicDelta::TextDelta", kTextFields);
      return AnthropicDelta{TextDelta{r.required<std::string>("text")}};
    }
    case 1: {
      json::RecordReader r(v, "struct variant AnthropicDelta::InputJsonDelta", kPartialJsonFields);
      return AnthropicDelta{InputJsonDelta{r.required<std::string>("partial_json")}};
    }
    case 2: {
      json::RecordReader r(v, "struct variant AnthropicDelta::ThinkingDelta", kThinkingFields);
      return AnthropicDelta{ThinkingDelta{r.required<std::string>("thinking")}};
    }
    default: {
      json::RecordReader r(v, "struct variant AnthropicDelta::SignatureDelta", kSignatureFields);
      return AnthropicDelta{SignatureDelta{r.required<std::string>("signature")}};
    }
  }
}

// Turns one data payload into an event. The variant comes from the payload's own "type", so the
// "event:" line of the stream is not needed.
AnthropicStreamEvent AnthropicStreamEvent::from_json(const json::Value& v) {
  switch (tag_of(v, "internally tagged enum AnthropicStreamEvent", kEventVariants)) {
    case 0: {
      json::RecordReader r(v, "struct variant AnthropicStreamEvent::MessageStart", kMessageFields);
      const json::Value* m = r.find("message");
      if (!m) throw json::missing_field("message");
      // The usage and ids sit one level down, inside "message", so a second reader is opened on
      // that object after its presence has been checked.
      json::RecordReader mr(*m, "struct AnthropicMessageStart", kMessageStartFields);
      return {MessageStart{
          AnthropicMessageStart{mr.optional<std::string>("id"), mr.optional<std::string>("type"),
                                mr.optional<std::string>("model"), mr.required<AnthropicUsage>("usage")}}};
    }
    case 1: {
      json::RecordReader r(v, "struct variant AnthropicStreamEvent::ContentBlockStart", kBlockStartFields);
      // The index is required even though StreamState does not use it, so a start event without
      // one is refused like any other malformed event.
      return {ContentBlockStart{r.required<std::uint64_t>("index"),
                                r.required<AnthropicContentBlock>("content_block")}};
    }
    case 2: {
      json::RecordReader r(v, "struct variant AnthropicStreamEvent::ContentBlockDelta", kBlockDeltaFields);
      return {ContentBlockDelta{r.required<std::uint64_t>("index"), r.required<AnthropicDelta>("delta")}};
    }
    case 3: {
      json::RecordReader r(v, "struct variant AnthropicStreamEvent::ContentBlockStop", kIndexFields);
      return {ContentBlockStop{r.required<std::uint64_t>("index")}};
    }
    // Joins two nested objects into one flat event:
    // {"delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}} becomes
    // MessageDelta{"end_turn", 5}. Both objects are looked up before either is read, so the
    // pointers dereferenced below are not null.
    case 4: {
      json::RecordReader r(v, "struct variant AnthropicStreamEvent::MessageDelta", kMessageDeltaFields);
      const json::Value* delta = r.find("delta");
      if (!delta) throw json::missing_field("delta");
      const json::Value* usage = r.find("usage");
      if (!usage) throw json::missing_field("usage");
      json::RecordReader dr(*delta, "struct AnthropicMessageDeltaData", kStopReasonFields);
      json::RecordReader ur(*usage, "struct AnthropicOutputUsage", kOutputUsageFields);
      return {
          MessageDelta{dr.required<std::string>("stop_reason"), ur.required<std::uint64_t>("output_tokens")}};
    }
    // message_stop and ping carry nothing that is used, so no reader is opened and any other
    // fields they have are left unread.
    case 5: return {MessageStop{}};
    case 6: return {Ping{}};
    default: {
      json::RecordReader r(v, "struct variant AnthropicStreamEvent::Error", kErrorEventFields);
      const json::Value* e = r.find("error");
      if (!e) throw json::missing_field("error");
      json::RecordReader er(*e, "struct AnthropicError", kErrorFields);
      // This type is the one inside the "error" object, such as "overloaded_error", and not the
      // outer tag "error". StreamState uses it to decide whether the failure is transient.
      return {Error{er.required<std::string>("type"), er.required<std::string>("message")}};
    }
  }
}

}  // namespace nyx::llm::anthropic
