/*
 * Presents the OpenAI-compatible client under another provider name, base URL and path. The
 * constructor makes these settings once, and the four call methods then hand their arguments to
 * the wrapped client and return its answer unchanged. Exceptions from the wrapped client pass
 * through as they are.
 */
#include "core/llm/zhipu/client.hpp"

#include "core/llm/endpoints.hpp"

namespace nyx::llm::zhipu {

ZhipuClient::ZhipuClient(std::string api_key, std::string model)
    : inner_(std::move(api_key), std::move(model)) {
  inner_.set_provider_name("zhipu");
  inner_.with_base_url(endpoints::kZhipuBaseUrl);
  inner_.set_completions_path(std::string(kCompletionsPath));
}

// Only messages is held by reference, so the caller must keep that vector alive until the
// awaitable has finished; the prompt and tools belong to the coroutine and are moved on.
boost::asio::awaitable<LlmResponse> ZhipuClient::complete(const std::vector<Message>& messages,
                                                          std::optional<std::string> system_prompt,
                                                          std::vector<ToolDefinition> tools) {
  co_return co_await inner_.complete(messages, std::move(system_prompt), std::move(tools));
}

// Finishes when the wrapped client hands over the receiver, not when the stream ends. The token
// goes to the wrapped client, as nothing here looks at it.
boost::asio::awaitable<StreamReceiver> ZhipuClient::complete_streaming(
    const std::vector<Message>& messages, std::optional<std::string> system_prompt,
    std::vector<ToolDefinition> tools, async::CancellationToken cancel) {
  StreamReceiver rx = co_await inner_.complete_streaming(messages, std::move(system_prompt), std::move(tools),
                                                         std::move(cancel));
  co_return rx;
}

boost::asio::awaitable<LlmResponse> ZhipuClient::complete_structured(
    const std::vector<Message>& messages, std::optional<std::string> system_prompt,
    std::vector<ToolDefinition> tools, structured::StructuredDirective directive) {
  co_return co_await inner_.complete_structured(messages, std::move(system_prompt), std::move(tools),
                                                std::move(directive));
}

boost::asio::awaitable<StreamReceiver> ZhipuClient::complete_streaming_structured(
    const std::vector<Message>& messages, std::optional<std::string> system_prompt,
    std::vector<ToolDefinition> tools, structured::StructuredDirective directive,
    async::CancellationToken cancel) {
  StreamReceiver rx = co_await inner_.complete_streaming_structured(
      messages, std::move(system_prompt), std::move(tools), std::move(directive), std::move(cancel));
  co_return rx;
}

}  // namespace nyx::llm::zhipu
