#pragma once

// The state of one streamed chat-completions answer: turns the body's bytes
// into StreamEvents as they arrive and decides, at the end, whether the
// answer is complete. It does no I/O; the reader task feeds it and sends
// what it gives out.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "async/clock.hpp"
#include "base/text/lossy_decode.hpp"
#include "core/llm/openai/streaming/stream_chunk_reader.hpp"
#include "core/llm/openai/streaming/stream_text.hpp"
#include "core/llm/openai/wire.hpp"
#include "core/llm/sse/event_splitter.hpp"
#include "core/llm/stream_event.hpp"
#include "core/llm/streaming/stream_decoder.hpp"

namespace nyx::llm::openai {

inline constexpr const char* kStreamingLogTarget = "nyx_code_core::llm::openai::streaming";

struct StreamContext {
  std::string provider;  // the client's provider label
  std::string model;     // the requested model
  std::string url;
  std::shared_ptr<async::Clock> clock;
  async::Clock::TimePoint start;  // taken before the first attempt
};

class StreamReader final : public StreamDecoder {
 public:
  explicit StreamReader(StreamContext context);

  // Takes the next chunk of the body; appends the events it completes to
  // `out`. True once "[DONE]" has ended the answer (its Done is in `out`), or
  // an error object has failed it (a Failed is in `out`): nothing more is to
  // be read.
  bool feed(std::string_view bytes, std::vector<StreamEvent>& out) override;

  // The body ended (`failed`: with an error). Finalises the answer into `out`
  // when a finish reason was seen, else leaves `out` without Done.
  void finish(bool failed, std::vector<StreamEvent>& out) override;

 private:
  struct ToolCallAccumulator {
    std::string id;
    std::string name;
    std::string arguments;
  };

  // True on "[DONE]".
  bool process_event(std::string_view event, std::vector<StreamEvent>& out);
  void process_chunk(const OpenAiStreamChunk& chunk, std::vector<StreamEvent>& out);
  void process_tool_call_delta(const OpenAiToolCallDelta& delta, std::vector<StreamEvent>& out);
  void fold_response(OpenAiResponse response);
  // An error object in place of a chunk: the stream fails with it.
  void fail(const OpenAiStreamError& error, std::vector<StreamEvent>& out) const;
  void mark_first_token();
  std::uint64_t elapsed_ms() const;
  void finalise(std::vector<StreamEvent>& out);
  void warn(std::string_view message, std::optional<std::string> trailing = std::nullopt) const;

  StreamContext context_;
  text::Utf8LossyDecoder decoder_;
  sse::EventSplitter splitter_;
  StreamChunkReader chunks_;

  StreamText answer_;
  StreamText reasoning_;
  std::map<std::uint64_t, ToolCallAccumulator> tool_calls_;
  std::set<std::uint64_t> announced_;
  TokenUsage usage_;
  std::optional<std::string> stop_reason_;
  std::vector<TokenLogProb> logprobs_;
  std::optional<std::string> response_id_;
  std::optional<std::string> response_model_;
  std::optional<std::string> response_object_;
  std::optional<std::uint64_t> first_token_ms_;
  bool parsed_ = false;
};

}  // namespace nyx::llm::openai
