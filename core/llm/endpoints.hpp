#pragma once

// The providers' public endpoints: the base URLs of clients given none, and
// the host that marks a base URL as the OpenAI API itself.

#include <string_view>

namespace nyx::llm::endpoints {

inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com";
inline constexpr std::string_view kOpenAiPublicHost = "api.openai.com";
inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kZhipuBaseUrl = "https://open.bigmodel.cn";

}  // namespace nyx::llm::endpoints
