#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/agent/invocation_context.hpp"
#include "core/llm/client.hpp"

namespace nyx::agent {

// How many items the relay of a streamed call holds before it waits.
inline constexpr std::size_t kRelayChannelCapacity = 64;

// The model client every call of an invocation goes through. Around the
// client that really talks to the provider it adds the invocation's
// cancellation, a budget check before each call (with budget_threshold_hit
// events) and the recording of each answer's usage in the budget after it.
// A streamed answer is relayed through a channel of 64 that ends when the
// run or the caller cancels or the reader goes away; dropping the reader
// cancels the provider's request.
//
// Failures: a refused call is a CodeError BudgetExhausted; a call stopped by
// the run's token fails with "Operation cancelled by user", a streamed call
// whose opening is stopped by the caller's token with "Operation cancelled by
// caller"; errors of the inner client pass through unchanged.
class LlmInvoker final : public llm::LlmClient {
 public:
  LlmInvoker(std::shared_ptr<llm::LlmClient> inner, InvocationContext invocation);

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

  const InvocationContext& invocation() const { return invocation_; }

 private:
  std::shared_ptr<llm::LlmClient> inner_;
  InvocationContext invocation_;
};

// The stream relays of streamed calls alive in the
// process right now.
std::size_t live_stream_relay_tasks();

}  // namespace nyx::agent
