#pragma once

// The Messages request of the Anthropic client: endpoint, headers and body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "core/llm/message.hpp"
#include "core/llm/structured/directive.hpp"
#include "core/llm/tool.hpp"

namespace nyx::llm::anthropic {

inline constexpr std::string_view kMessagesPath = "/v1/messages";
inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr std::string_view kBetaFeatures = "prompt-caching-2024-07-31";
inline constexpr std::uint64_t kDefaultMaxTokens = 8192;

// What a request is built from; part of the client, fixed once it is shared.
struct RequestSettings {
  std::string api_key;
  std::string model;
  std::string base_url;  // normalised: no trailing "/" or "/v1"
  std::uint64_t max_tokens = kDefaultMaxTokens;
  std::optional<float> temperature;
  std::optional<std::uint64_t> thinking_budget;  // extended thinking on when present

  // base_url followed by "/v1/messages".
  std::string messages_url() const;
  // "x-api-key", "anthropic-version", "anthropic-beta", in that order.
  std::vector<std::pair<std::string, std::string>> headers() const;
};

// The body: model, max_tokens, the messages in their stored JSON form, the
// system prompt as one text block with a cache mark (when one is given, even
// empty), the tools with a cache mark on the last, temperature, and thinking
// (which forces temperature 1.0). Keys come out sorted at every level.
json::Value build_request(const RequestSettings& settings, const std::vector<Message>& messages,
                          const std::optional<std::string>& system, const std::vector<ToolDefinition>& tools);

// Forces the directive's tool, when it names one; a response format has no
// counterpart in this protocol and is left out.
void apply_directive(json::Value& body, const structured::StructuredDirective& directive);

}  // namespace nyx::llm::anthropic
