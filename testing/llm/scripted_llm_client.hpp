#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/llm/client.hpp"

namespace nyx::testing {

// An LlmClient that answers from a script, for tests of code that drives a
// model (the loop, planning, structured generation). Every call, whatever its
// kind, takes the next reply in order and is recorded with its arguments.
//
//   auto llm = std::make_shared<ScriptedLlmClient>();
//   llm->push_text("Hello");
//   llm->push(ScriptedLlmClient::Reply::broken_stream({StreamEvent::TextDelta{"Hel"}}));
//   ... run the code under test ...
//   EXPECT_EQ(llm->calls()[0].system_prompt, "You are ...");
//
// A call with no reply left fails with "scripted LLM client has no reply for
// call {n}" (counting from 1).
class ScriptedLlmClient : public llm::LlmClient {
 public:
  enum class CallKind { Complete, CompleteStreaming, CompleteStructured, CompleteStreamingStructured };

  struct Call {
    CallKind kind;
    std::vector<llm::Message> messages;
    std::optional<std::string> system_prompt;
    std::vector<llm::ToolDefinition> tools;
    std::optional<llm::structured::StructuredDirective> directive;  // the structured kinds only

    bool streaming() const {
      return kind == CallKind::CompleteStreaming || kind == CallKind::CompleteStreamingStructured;
    }
  };

  // What happens to a stream once its items are sent.
  enum class StreamEnd {
    Close,               // the channel closes (a stream without Done has broken off)
    HoldUntilCancelled,  // stays open until the call's token fires or the receiver goes
  };

  struct Reply {
    enum class Kind { Answer, Stream, Error, Hang };
    Kind kind = Kind::Answer;
    llm::LlmResponse response;            // Answer
    std::vector<llm::StreamEvent> items;  // Stream
    StreamEnd end = StreamEnd::Close;     // Stream
    std::string error;                    // Error

    // A plain call returns it; a streamed call gets stream_items(response).
    static Reply answer(llm::LlmResponse response);
    // A streamed call gets exactly these items (put a Done last for a stream
    // that succeeds); a plain call returns the response of a Done among them,
    // or fails when there is none.
    static Reply stream(std::vector<llm::StreamEvent> items, StreamEnd end = StreamEnd::Close);
    // The items with every Done left out: a stream that breaks off.
    static Reply broken_stream(std::vector<llm::StreamEvent> items);
    // The call fails with nyx::Error(message); for a streamed call before the
    // channel is handed out.
    static Reply fail(std::string message);
    // The call never answers: a plain call waits until the caller abandons it,
    // a streamed call until its token fires, and then fails with "HTTP
    // request cancelled".
    static Reply hang();
  };

  explicit ScriptedLlmClient(llm::StructuredSupport support = llm::StructuredSupport::Native);

  ScriptedLlmClient& push(Reply reply);
  // An assistant answer with one text block.
  ScriptedLlmClient& push_text(std::string text);
  ScriptedLlmClient& push_response(llm::LlmResponse response);
  ScriptedLlmClient& push_error(std::string message);

  void set_structured_support(llm::StructuredSupport support);

  // Every call received so far, in order.
  std::vector<Call> calls() const;
  std::size_t call_count() const;
  // Replies not yet taken.
  std::size_t remaining() const;

  // An assistant answer: the text as one block (none when empty), then one
  // tool_use block per call.
  static llm::LlmResponse text_response(std::string text, std::vector<llm::ToolCall> tool_calls = {},
                                        llm::TokenUsage usage = {});
  // The items a provider would stream for `response`: its reasoning, each text
  // block, each tool call as ToolUseStart and one ToolInputDelta with its
  // compact JSON input; then Done with the response.
  static std::vector<llm::StreamEvent> stream_items(const llm::LlmResponse& response);

  boost::asio::awaitable<llm::LlmResponse> complete(const std::vector<llm::Message>& messages,
                                                    std::optional<std::string> system_prompt,
                                                    std::vector<llm::ToolDefinition> tools) override;
  boost::asio::awaitable<llm::StreamReceiver> complete_streaming(const std::vector<llm::Message>& messages,
                                                                 std::optional<std::string> system_prompt,
                                                                 std::vector<llm::ToolDefinition> tools,
                                                                 async::CancellationToken cancel) override;
  llm::StructuredSupport native_structured_support() const override;
  boost::asio::awaitable<llm::LlmResponse> complete_structured(
      const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
      std::vector<llm::ToolDefinition> tools, llm::structured::StructuredDirective directive) override;
  boost::asio::awaitable<llm::StreamReceiver> complete_streaming_structured(
      const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
      std::vector<llm::ToolDefinition> tools, llm::structured::StructuredDirective directive,
      async::CancellationToken cancel) override;

 private:
  // Records the call and takes its reply.
  Reply take(Call call);
  boost::asio::awaitable<llm::LlmResponse> answer_plain(Call call);
  boost::asio::awaitable<llm::StreamReceiver> answer_streaming(Call call, async::CancellationToken cancel);

  mutable std::mutex mu_;
  std::deque<Reply> script_;
  std::vector<Call> calls_;
  llm::StructuredSupport support_;
};

}  // namespace nyx::testing
