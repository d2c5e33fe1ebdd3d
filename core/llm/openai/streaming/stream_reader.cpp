/*
 * Turns the bytes of a streamed answer into events while gathering the same answer for the closing
 * Done. Bytes pass through the decoder and the splitter to process_event, which takes each data
 * line as a chunk, an error object or the end marker. process_chunk gives out the new pieces and
 * keeps text, reasoning, tool calls and usage in the members, which finalise then moves into one
 * response. The caller feeds until feed returns true, or calls finish once when the body ends
 * first. A reader serves one answer, as its buffers are emptied at the end.
 */
#include "core/llm/openai/streaming/stream_reader.hpp"

#include <fmt/format.h>

#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/llm/openai/client.hpp"
#include "core/llm/openai/mapping.hpp"
#include "core/telemetry/record_llm_usage.hpp"

namespace nyx::llm::openai {

namespace {

// An exception from the parser or from the record's own reading means "not this shape", so callers
// can try one record type after another.
template <class Record>
std::optional<Record> read_record(std::string_view text) {
  try {
    return Record::from_json(json::parse(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

StreamReader::StreamReader(StreamContext context) : context_(std::move(context)) {}

std::uint64_t StreamReader::elapsed_ms() const {
  const auto d = context_.clock->now() - context_.start;
  // A clock reading before the start would otherwise turn into a huge unsigned number: -1 ms would
  // become 2^64 - 1.
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void StreamReader::mark_first_token() {
  // The first call wins; later pieces leave the time alone. Callers mark before merging, so an
  // empty piece counts too.
  if (!first_token_ms_) first_token_ms_ = elapsed_ms();
}

void StreamReader::warn(std::string_view message, std::optional<std::string> trailing) const {
  // Checked first, so no fields are built for a warning nobody takes.
  if (!log::enabled(log::Level::Warn)) return;
  std::vector<log::Field> fields{{"provider", context_.provider}, {"model", context_.model}};
  if (trailing) fields.emplace_back("trailing", std::move(*trailing));
  log::emit(log::Level::Warn, kStreamingLogTarget, message, std::move(fields));
}

bool StreamReader::feed(std::string_view bytes, std::vector<StreamEvent>& out) {
  splitter_.feed(decoder_.decode_view(bytes));
  // The splitter reads the decoded text in place; however reading stops
  // (the end marker, a failure, an exception), it keeps the unread rest
  // before that text goes.
  struct HoldRest {
    sse::EventSplitter& splitter;
    ~HoldRest() { splitter.hold_rest(); }
  } hold{splitter_};
  while (auto event = splitter_.next_event()) {
    if (process_event(*event, out)) return true;
  }
  return false;
}

// Each data line is taken as a complete payload and is not joined with the next one. Lines with
// another prefix, such as "event: x" or ": comment", are passed over.
bool StreamReader::process_event(std::string_view event, std::vector<StreamEvent>& out) {
  while (!event.empty()) {
    const std::size_t eol = event.find('\n');
    std::string_view line = event.substr(0, eol);
    event = eol == std::string_view::npos ? std::string_view() : event.substr(eol + 1);
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    // At most one blank goes, so "data:[DONE]" and "data: [DONE]" both match the marker below.
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (line == "[DONE]") {
      finalise(out);
      return true;
    }
    // The decoder has already replaced invalid bytes, so the strings need no second UTF-8 check.
    // The error shape is tried when the chunk reader refuses the line; a line that fits neither is
    // dropped and the stream goes on.
    if (auto chunk = chunks_.read_valid_utf8(line)) {
      process_chunk(*chunk, out);
    } else if (auto error = read_record<OpenAiStreamError>(line)) {
      fail(*error, out);
      return true;
    }
  }
  return false;
}

void StreamReader::fail(const OpenAiStreamError& error, std::vector<StreamEvent>& out) const {
  // An error without a type is reported with an empty one and so is not marked as worth another
  // try.
  const std::string type = error.type.value_or("");
  NYX_LOG(Error, kStreamingLogTarget, fmt::format("Stream error: {}: {}", type, error.message),
          {"provider", context_.provider}, {"model", context_.model}, {"type", type},
          {"message", error.message});
  // The provider's own failure, worth another try; others (a refused request,
  // say) would fail again.
  out.emplace_back(StreamEvent::Failed{type, error.message, type == "server_error"});
}

// Takes the metadata of any chunk, but the content of the first choice alone. The merge helpers
// decide which part of a text is new, and that part alone goes out as an event.
void StreamReader::process_chunk(const OpenAiStreamChunk& chunk, std::vector<StreamEvent>& out) {
  parsed_ = true;
  // For id, model and object the first value seen stays, and a chunk without one leaves the place
  // open. Usage works the other way: the latest report replaces the earlier one.
  if (!response_id_) response_id_ = chunk.id;
  if (!response_model_) response_model_ = chunk.model;
  if (!response_object_) response_object_ = chunk.object;
  if (chunk.usage) usage_ = to_token_usage(*chunk.usage);
  // A chunk may carry usage with an empty "choices" array, so this return must come after the
  // usage is taken.
  if (chunk.choices.empty()) return;
  const OpenAiStreamChoice& choice = chunk.choices.front();

  if (choice.logprobs) {
    auto records = openai_logprobs_to_token_logprobs(*choice.logprobs);
    logprobs_.insert(logprobs_.end(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
  }
  // Noted but not acted on: a usage chunk may still follow before the end marker.
  if (choice.finish_reason) stop_reason_ = choice.finish_reason;

  if (const auto& message = choice.message) {
    const bool answer_was_empty = answer_.text.empty();
    if (message->reasoning_content) {
      mark_first_token();
      if (auto piece = merge_complete_text(reasoning_, *message->reasoning_content)) {
        out.emplace_back(StreamEvent::ReasoningDelta{std::move(*piece)});
      }
    }
    const std::string* text = answer_text(*message);
    // The text of a complete message counts while no answer text is held. After a delta "Hi", a
    // message "Hi there" changes nothing.
    if (text && answer_was_empty) {
      mark_first_token();
      if (auto piece = merge_complete_text(answer_, *text)) {
        out.emplace_back(StreamEvent::TextDelta{std::move(*piece)});
      }
    }
    if (message->tool_calls) {
      // Calls in a complete message are keyed by their place in the array and replace what was
      // gathered under that key. They give no events and appear in Done.
      for (std::size_t i = 0; i < message->tool_calls->size(); ++i) {
        const OpenAiToolCall& call = (*message->tool_calls)[i];
        tool_calls_[i] = ToolCallAccumulator{call.id, call.function.name, call.function.arguments};
      }
    }
  }

  if (const auto& delta = choice.delta) {
    if (delta->reasoning_content) {
      mark_first_token();
      if (auto piece = merge_stream_text(reasoning_, *delta->reasoning_content)) {
        out.emplace_back(StreamEvent::ReasoningDelta{std::move(*piece)});
      }
    }
    // A refusal streams in place of content and is the answer's text.
    for (const auto* text : {&delta->content, &delta->refusal}) {
      if (!*text) continue;
      mark_first_token();
      // Nothing comes back when the piece adds nothing: "He", "Hello", "Hello" gives out "He",
      // then "llo", then no event.
      if (auto piece = merge_stream_text(answer_, **text)) {
        out.emplace_back(StreamEvent::TextDelta{std::move(*piece)});
      }
    }
    if (delta->tool_calls) {
      for (const OpenAiToolCallDelta& call : *delta->tool_calls) process_tool_call_delta(call, out);
    }
  }
}

// Id and name are replaced when present, while arguments are appended, as they arrive in fragments
// that are not valid JSON on their own.
void StreamReader::process_tool_call_delta(const OpenAiToolCallDelta& delta, std::vector<StreamEvent>& out) {
  ToolCallAccumulator& acc = tool_calls_[delta.index];
  const bool announced = announced_.contains(delta.index);
  if (delta.id) acc.id = *delta.id;
  std::string piece;
  if (delta.function) {
    if (delta.function->name) acc.name = *delta.function->name;
    if (delta.function->arguments) {
      acc.arguments += *delta.function->arguments;
      piece = *delta.function->arguments;
    }
  }
  // A call is announced once both id and name are known. Arguments that come earlier are already
  // in the accumulator, so none are lost by waiting.
  if (acc.id.empty() || acc.name.empty()) return;
  if (announced) {
    out.emplace_back(StreamEvent::ToolInputDelta{std::move(piece), acc.id});
    return;
  }
  announced_.insert(delta.index);
  mark_first_token();
  out.emplace_back(StreamEvent::ToolUseStart{acc.id, acc.name});
  // Sends everything gathered so far, this delta's part included: {"a": followed by 1} with the
  // name goes out as one {"a":1}.
  if (!acc.arguments.empty()) out.emplace_back(StreamEvent::ToolInputDelta{acc.arguments, acc.id});
}

// Takes over a body that was one whole response and not a stream. It gives out no piece events;
// the answer reaches the caller in Done.
void StreamReader::fold_response(OpenAiResponse response) {
  parsed_ = true;
  response_id_ = std::move(response.id);
  response_model_ = std::move(response.model);
  response_object_ = std::move(response.object);
  usage_ = to_token_usage(response.usage);
  if (response.choices.empty()) return;
  OpenAiChoice& choice = response.choices.front();
  if (choice.logprobs) {
    auto records = openai_logprobs_to_token_logprobs(*choice.logprobs);
    logprobs_.insert(logprobs_.end(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
  }
  stop_reason_ = std::move(choice.finish_reason);
  if (const std::string* text = answer_text(choice.message)) {
    mark_first_token();
    merge_complete_text(answer_, *text);
  }
  if (choice.message.reasoning_content) reasoning_.text += *choice.message.reasoning_content;
  if (choice.message.tool_calls) {
    // With a streamed call held at key 1, the first call folded in gets key 2 and so comes after
    // it.
    for (OpenAiToolCall& call : *choice.message.tool_calls) {
      // After the highest key held, so no accumulator is overwritten.
      const std::uint64_t key = tool_calls_.empty() ? 0 : tool_calls_.rbegin()->first + 1;
      tool_calls_[key] = ToolCallAccumulator{std::move(call.id), std::move(call.function.name),
                                             std::move(call.function.arguments)};
    }
  }
}

// An event cut off before its blank line still begins with "data:", so it parses as neither shape
// below and is left out. A bare JSON body does get read here.
void StreamReader::finish(bool failed, std::vector<StreamEvent>& out) {
  std::string rest(splitter_.remainder());
  // The decoder may still hold the start of a cut character; it belongs after the splitter's rest.
  rest += decoder_.finish();
  const std::string_view trimmed = text::trim(rest);
  if (!trimmed.empty()) {
    if (auto chunk = chunks_.read_valid_utf8(trimmed)) {
      process_chunk(*chunk, out);
    } else if (auto response = read_record<OpenAiResponse>(trimmed)) {
      fold_response(std::move(*response));
    }
  }
  // A finish reason settles the matter even when the body ended with an error.
  if (stop_reason_) {
    if (parsed_ || !answer_.text.empty() || !tool_calls_.empty()) {
      warn("OpenAI-compatible stream ended without [DONE] after finish reason; finalizing buffered response");
      finalise(out);
    }
    return;
  }
  if (failed) {
    warn("OpenAI-compatible stream failed before terminal evidence; closing without Done");
  } else if (parsed_) {
    warn("OpenAI-compatible stream reached EOF before terminal evidence; closing without Done");
  } else {
    warn("OpenAI-compatible stream ended without any parseable events",
         text::from_utf8_lossy(text::first_chars(trimmed, 400)));
  }
}

void StreamReader::finalise(std::vector<StreamEvent>& out) {
  LlmResponse response;
  response.message.role = "assistant";
  // The answer ends here: its texts move into the response.
  if (!answer_.text.empty()) response.message.content.push_back(ContentBlock::Text{std::move(answer_.text)});
  // The map is ordered by key, so calls come out by index whatever their order of arrival. Calls
  // that were never announced are included.
  for (auto& [key, call] : tool_calls_) {
    // Must run before the name and arguments are moved or dropped.
    json::Value input = OpenAiClient::parse_tool_arguments(call.name, call.arguments);
    response.message.content.push_back(
        ContentBlock::ToolUse{std::move(call.id), std::move(call.name), std::move(input)});
  }
  tool_calls_.clear();
  // Usage is recorded here, so a stream that closes without Done records none.
  telemetry::record_llm_usage(usage_.prompt_tokens, usage_.completion_tokens, usage_.total_tokens,
                              stop_reason_);
  // Left unset when there was no reasoning, so absent and empty text do not get mixed up.
  if (!reasoning_.text.empty()) response.message.reasoning_content = std::move(reasoning_.text);
  response.usage = usage_;
  response.stop_reason = stop_reason_;
  LlmResponseMeta meta;
  meta.provider = context_.provider;
  meta.request_model = context_.model;
  meta.request_url = context_.url;
  meta.response_id = response_id_;
  meta.response_model = response_model_;
  meta.response_object = response_object_;
  meta.first_token_ms = first_token_ms_;
  meta.duration_ms = elapsed_ms();
  response.meta = std::move(meta);
  response.logprobs = std::move(logprobs_);
  out.emplace_back(StreamEvent::Done{std::move(response)});
}

}  // namespace nyx::llm::openai
