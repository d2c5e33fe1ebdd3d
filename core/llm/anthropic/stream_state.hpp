#pragma once

// What the reader of one streamed Messages answer knows so far, and how each
// event changes it: the finished blocks, the text and the tool or thinking
// block still open, the reasoning, usage, stop reason and the answer's ids.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/lossy_decode.hpp"
#include "core/llm/anthropic/wire.hpp"
#include "core/llm/content_block.hpp"
#include "core/llm/sse/event_splitter.hpp"
#include "core/llm/stream_event.hpp"
#include "core/llm/streaming/stream_decoder.hpp"
#include "core/llm/usage.hpp"

namespace nyx::llm::anthropic {

inline constexpr std::string_view kLogTarget = "nyx_code_core::llm::anthropic";

class StreamState final : public StreamDecoder {
 public:
  using Clock = std::chrono::steady_clock;

  // The labels copied into the answer's metadata, and the instant the call began.
  StreamState(std::string provider, std::string model, std::string url, Clock::time_point start);

  // The next chunk of the body: decoded (a character cut between chunks is
  // kept whole), cut into event blocks at blank lines (CR LF, LF or CR line
  // endings) and handled. The items to send are appended to `out`. True only
  // once an "error" event has failed the stream: otherwise the reader goes on
  // to the end of the body, also after Done.
  bool feed(std::string_view bytes, std::vector<StreamEvent>& out) override;
  // The body ended; an answer without its message_stop stays without Done.
  void finish(bool failed, std::vector<StreamEvent>& out) override;

  // One event block of the stream (its lines joined by "\n"): every "data:"
  // line is read as an event and handled; other lines, "[DONE]" and payloads
  // that do not read are passed over. The items to send are appended to `out`.
  void handle_block(std::string_view block, std::vector<StreamEvent>& out);

  // One event.
  void handle(const AnthropicStreamEvent& event, std::vector<StreamEvent>& out);

 private:
  void mark_first_token();
  void flush_text();
  void finish_tool();
  void finish_thinking();
  LlmResponse take_response();

  text::Utf8LossyDecoder decoder_;
  sse::EventSplitter splitter_;

  std::string provider_;
  std::string model_;
  std::string url_;
  Clock::time_point start_;

  std::vector<ContentBlock> blocks_;
  std::string text_;
  std::optional<std::string> tool_id_;  // set while a tool block is open
  std::string tool_name_;
  std::string tool_input_;
  std::optional<ContentBlock::Thinking> thinking_;  // set while a thinking block is open
  std::string reasoning_;                           // the text of every thinking block
  bool failed_ = false;                             // an "error" event ended the stream
  TokenUsage usage_;
  std::optional<std::string> stop_reason_;
  std::optional<std::string> response_id_;
  std::optional<std::string> response_model_;
  std::optional<std::string> response_object_ = "message";
  std::optional<std::uint64_t> first_token_ms_;
};

// Whole milliseconds since `start` on the stream clock.
std::uint64_t elapsed_ms(StreamState::Clock::time_point start);

}  // namespace nyx::llm::anthropic
