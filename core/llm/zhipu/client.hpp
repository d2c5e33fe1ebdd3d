#pragma once

// The model client for Zhipu's chat completions: the OpenAI-compatible client
// with another provider name, endpoint and request path.

#include <string>
#include <string_view>

#include "core/llm/client.hpp"
#include "core/llm/openai/client.hpp"

namespace nyx::llm::zhipu {

inline constexpr std::string_view kCompletionsPath = "/api/paas/v4/chat/completions";

class ZhipuClient final : public LlmClient {
 public:
  // Throws when the default transport cannot be built.
  ZhipuClient(std::string api_key, std::string model);

  // The wrapped client, for settings made before this one is shared. Its
  // provider name and path stay as set here; a base URL replaces only the base.
  openai::OpenAiClient& inner() { return inner_; }
  const openai::OpenAiClient& inner() const { return inner_; }

  boost::asio::awaitable<LlmResponse> complete(const std::vector<Message>& messages,
                                               std::optional<std::string> system_prompt,
                                               std::vector<ToolDefinition> tools) override;
  boost::asio::awaitable<StreamReceiver> complete_streaming(const std::vector<Message>& messages,
                                                            std::optional<std::string> system_prompt,
                                                            std::vector<ToolDefinition> tools,
                                                            async::CancellationToken cancel) override;
  StructuredSupport native_structured_support() const override { return inner_.native_structured_support(); }
  boost::asio::awaitable<LlmResponse> complete_structured(const std::vector<Message>& messages,
                                                          std::optional<std::string> system_prompt,
                                                          std::vector<ToolDefinition> tools,
                                                          structured::StructuredDirective directive) override;
  boost::asio::awaitable<StreamReceiver> complete_streaming_structured(
      const std::vector<Message>& messages, std::optional<std::string> system_prompt,
      std::vector<ToolDefinition> tools, structured::StructuredDirective directive,
      async::CancellationToken cancel) override;

 private:
  openai::OpenAiClient inner_;
};

}  // namespace nyx::llm::zhipu
