/*
 * Turns the bytes of a streamed Anthropic answer into StreamEvent items and, at message_stop, into
 * one complete response. Bytes pass through the decoder and the splitter into event blocks, each
 * data line of a block is parsed into an AnthropicStreamEvent, and the visitor in handle updates
 * the state and appends to the caller's vector. Text, tool input and thinking gather in separate
 * buffers and move into blocks_ when their block ends or another kind begins, which keeps the
 * content in arrival order. An error event sets failed_, which stops both reading loops.
 */
#include "core/llm/anthropic/stream_state.hpp"

#include <fmt/format.h>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "core/telemetry/record_llm_usage.hpp"

namespace nyx::llm::anthropic {
namespace {

// Merges several lambdas into one callable whose overloads std::visit picks by event type. There
// is no catch-all lambda in handle, so a new event alternative without its own handler fails to
// compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// duration_cast drops the fraction, so 1.9 ms gives 1. The clock is steady, so changes to the
// system time do not disturb the result.
std::uint64_t elapsed_ms(StreamState::Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(StreamState::Clock::now() - start).count());
}

StreamState::StreamState(std::string provider, std::string model, std::string url, Clock::time_point start)
    : provider_(std::move(provider)), model_(std::move(model)), url_(std::move(url)), start_(start) {}

bool StreamState::feed(std::string_view bytes, std::vector<StreamEvent>& out) {
  splitter_.feed(decoder_.decode_view(bytes));
  // One chunk may complete several blocks or none, so blocks are drawn until the splitter has no
  // whole one left. Testing failed_ before each draw keeps blocks behind an error event from being
  // handled.
  while (!failed_) {
    auto block = splitter_.next_event();
    if (!block) break;
    handle_block(*block, out);
  }
  return failed_;
}

void StreamState::finish(bool /*failed*/, std::vector<StreamEvent>& /*out*/) {}

void StreamState::handle_block(std::string_view block, std::vector<StreamEvent>& out) {
  while (!block.empty() && !failed_) {
    const auto end = block.find('\n');
    // For the last line find returns npos, and substr(0, npos) then takes the whole rest; the next
    // statement empties block so that the loop ends.
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (!line.starts_with("data:")) continue;
    std::string_view payload = line.substr(5);
    // Just one space after the colon is removed, so "data: x" and "data:x" give the same payload
    // while a second space would remain part of it.
    if (payload.starts_with(' ')) payload.remove_prefix(1);
    if (payload == "[DONE]") continue;
    std::optional<AnthropicStreamEvent> event;
    // The try covers parsing alone. handle runs outside it, so an exception thrown while the state
    // is being changed reaches the caller instead of passing for an unknown event.
    try {
      event = AnthropicStreamEvent::from_json(json::parse(payload, kWireParse));
    } catch (const std::exception&) {
      continue;  // events this reader does not know (new block kinds, for one) are passed over
    }
    handle(*event, out);
  }
}

void StreamState::handle(const AnthropicStreamEvent& event, std::vector<StreamEvent>& out) {
  using E = AnthropicStreamEvent;
  std::visit(Overloaded{
                 [&](const E::MessageStart& e) {
                   // The input side of the usage arrives with message_start, the output side with
                   // message_delta; the total is computed there, once both are known.
                   usage_.prompt_tokens = e.message.usage.input_tokens;
                   usage_.cache_read_tokens = e.message.usage.cache_read_input_tokens;
                   usage_.cache_write_tokens = e.message.usage.cache_creation_input_tokens;
                   response_id_ = e.message.id;
                   response_model_ = e.message.model;
                   response_object_ = e.message.type;
                 },
                 [&](const E::ContentBlockStart& e) {
                   using Block = AnthropicContentBlock;
                   if (const auto* thinking = std::get_if<Block::Thinking>(&e.content_block.value)) {
                     // Text gathered so far belongs before this block, so it has to enter blocks_
                     // first. The redacted and tool branches flush for the same reason.
                     flush_text();
                     thinking_ = ContentBlock::Thinking{thinking->thinking, thinking->signature};
                     if (!thinking->thinking.empty()) {
                       mark_first_token();
                       reasoning_ += thinking->thinking;
                       out.emplace_back(StreamEvent::ReasoningDelta{thinking->thinking});
                     }
                     return;
                   }
                   if (const auto* redacted = std::get_if<Block::RedactedThinking>(&e.content_block.value)) {
                     flush_text();
                     // Redacted data arrives whole in the start event, so the block is stored at
                     // once and nothing is left open for its stop event.
                     blocks_.emplace_back(ContentBlock::RedactedThinking{redacted->data});
                     return;
                   }
                   const auto* tool = std::get_if<Block::ToolUse>(&e.content_block.value);
                   if (!tool) return;  // a text block's initial text is not used
                   flush_text();
                   tool_id_ = tool->id;
                   tool_name_ = tool->name;
                   tool_input_.clear();
                   // An input of null or {} counts as not given yet, and the deltas supply it.
                   // Were "{}" kept as text, a following delta such as {"a":1} would make the
                   // buffer "{}{"a":1}", which is not valid JSON.
                   if (!tool->input.is_null() && !(tool->input.is_object() && tool->input.empty())) {
                     try {
                       tool_input_ = json::to_string(tool->input);
                     } catch (const std::exception&) {
                       tool_input_.clear();
                     }
                   }
                   out.emplace_back(StreamEvent::ToolUseStart{tool->id, tool->name});
                   if (!tool_input_.empty()) {
                     mark_first_token();
                     out.emplace_back(StreamEvent::ToolInputDelta{tool_input_, tool_id_});
                   }
                 },
                 [&](const E::ContentBlockDelta& e) {
                   // Signatures are handled before mark_first_token, so they neither set the time
                   // to the first token nor produce an item for the caller.
                   if (const auto* sig = std::get_if<AnthropicDelta::SignatureDelta>(&e.delta.value)) {
                     if (thinking_) thinking_->signature += sig->signature;
                     return;
                   }
                   mark_first_token();
                   if (const auto* t = std::get_if<AnthropicDelta::TextDelta>(&e.delta.value)) {
                     text_ += t->text;
                     out.emplace_back(StreamEvent::TextDelta{t->text});
                   } else if (const auto* r = std::get_if<AnthropicDelta::ThinkingDelta>(&e.delta.value)) {
                     // reasoning_ grows even when no thinking block is open, so the response's
                     // reasoning text does not depend on having seen the start event.
                     if (thinking_) thinking_->thinking += r->thinking;
                     reasoning_ += r->thinking;
                     out.emplace_back(StreamEvent::ReasoningDelta{r->thinking});
                   } else {
                     const auto& piece = std::get<AnthropicDelta::InputJsonDelta>(e.delta.value).partial_json;
                     tool_input_ += piece;
                     out.emplace_back(StreamEvent::ToolInputDelta{piece, tool_id_.value_or(std::string())});
                   }
                 },
                 [&](const E::ContentBlockStop&) {
                   // The event's index is not consulted: whichever block is open is closed. The
                   // stop of a text block flushes nothing, so adjacent text blocks run together
                   // until another kind of block or message_stop flushes them.
                   if (tool_id_) {
                     finish_tool();
                   } else if (thinking_) {
                     finish_thinking();
                   }
                 },
                 [&](const E::MessageDelta& e) {
                   stop_reason_ = e.stop_reason;
                   // The output count replaces the earlier value rather than adding to it, so a
                   // repeated message_delta does not count tokens twice. With 12 prompt tokens and
                   // 5 output tokens the total becomes 17.
                   usage_.completion_tokens = e.output_tokens;
                   usage_.total_tokens = usage_.prompt_tokens + usage_.completion_tokens;
                 },
                 [&](const E::MessageStop&) {
                   // A block still open was cut (by max_tokens): a tool call
                   // is finished as it stands, so its truncated input reaches
                   // the malformed-argument rules; a thinking block only with
                   // its signature, which the provider needs to take it back.
                   if (tool_id_) finish_tool();
                   if (thinking_ && !thinking_->signature.empty()) finish_thinking();
                   thinking_.reset();
                   flush_text();
                   telemetry::record_llm_usage(usage_.prompt_tokens, usage_.completion_tokens,
                                               usage_.total_tokens, stop_reason_);
                   out.emplace_back(StreamEvent::Done{take_response()});
                 },
                 [&](const E::Ping&) {},
                 [&](const E::Error& e) {
                   // The provider's own report, unlike a dropped connection:
                   // the stream fails here with its type and message.
                   NYX_LOG(Error, kLogTarget, fmt::format("Stream error: {}: {}", e.type, e.message),
                           {"provider", provider_}, {"model", model_}, {"type", e.type},
                           {"message", e.message});
                   // These two error types are reported as transient; any other type is passed on
                   // with false.
                   const bool transient = e.type == "overloaded_error" || e.type == "api_error";
                   out.emplace_back(StreamEvent::Failed{e.type, e.message, transient});
                   failed_ = true;
                 },
             },
             event.value);
}

// The first call fixes the value and later ones leave it alone. An elapsed time of 0 ms still
// counts as set, because the optional is tested and not the number.
void StreamState::mark_first_token() {
  if (!first_token_ms_) first_token_ms_ = elapsed_ms(start_);
}

void StreamState::flush_text() {
  if (text_.empty()) return;
  blocks_.emplace_back(ContentBlock::Text{std::move(text_)});
  // A moved-from string has an unspecified value, so it is cleared explicitly before the next text
  // is appended.
  text_.clear();
}

void StreamState::finish_tool() {
  // A tool without arguments may send no input or just whitespace; both give {} instead of a parse
  // error.
  json::Value input = json::Value::object();
  if (!text::trim(tool_input_).empty()) {
    try {
      input = json::parse(tool_input_, {.duplicates = json::Duplicates::keep_last});
    } catch (const std::exception& e) {
      NYX_LOG(Warn, kLogTarget,
              fmt::format("Failed to parse tool input JSON for tool '{}': {}", tool_name_, e.what()));
      // Broken input becomes an object with the single key __parse_error, holding the parser's
      // message and the raw text. The call therefore stays in the response, and the stream goes
      // on.
      input = json::Value{{"__parse_error", fmt::format("Malformed tool arguments: {}. Raw input: {}",
                                                        e.what(), tool_input_)}};
    }
  }
  // Requires an open tool block, since tool_id_ is dereferenced unchecked; both callers test it
  // first.
  blocks_.emplace_back(ContentBlock::ToolUse{std::move(*tool_id_), std::move(tool_name_), std::move(input)});
  // Moving the string out leaves the optional engaged, so without this reset the next stop event
  // would finish the same tool again.
  tool_id_.reset();
  tool_name_.clear();
  tool_input_.clear();
}

void StreamState::finish_thinking() {
  blocks_.emplace_back(std::move(*thinking_));
  // As with tool_id_, moving the value out does not disengage the optional; the reset is what
  // marks the block as closed.
  thinking_.reset();
}

// Called at message_stop after open blocks are finished or dropped and text is flushed, since it
// takes blocks_ as they stand. Blocks and reasoning are moved out, while usage, labels and ids are
// copied.
LlmResponse StreamState::take_response() {
  LlmResponse r;
  r.message.role = "assistant";
  r.message.content = std::move(blocks_);
  blocks_.clear();
  // Without any reasoning the field stays unset, so a reader can tell "none" from an empty string.
  if (!reasoning_.empty()) r.message.reasoning_content = std::move(reasoning_);
  reasoning_.clear();
  r.usage = usage_;
  r.stop_reason = stop_reason_;
  LlmResponseMeta meta;
  meta.provider = provider_;
  meta.request_model = model_;
  meta.request_url = url_;
  meta.response_id = response_id_;
  meta.response_model = response_model_;
  meta.response_object = response_object_;
  meta.first_token_ms = first_token_ms_;
  meta.duration_ms = elapsed_ms(start_);
  r.meta = std::move(meta);
  return r;
}

}  // namespace nyx::llm::anthropic
