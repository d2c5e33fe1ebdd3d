#pragma once

// Builds a model client from its settings.

#include <memory>

#include "core/llm/client.hpp"
#include "core/llm/config.hpp"

namespace nyx::llm {

// Chooses the client by the provider name ("openai"/"gpt", "glm"/"zhipu"/
// "bigmodel", "claude"/"anthropic", anything else OpenAI-compatible) and hands
// it the settings it takes. No network access. Fails only when a transport
// cannot be built (an invalid proxy URL in the environment): "failed to build
// LLM HTTP client with API timeout" or "failed to build default HTTP client",
// each with its cause.
std::shared_ptr<LlmClient> create_client_with_config(LlmConfig config);

}  // namespace nyx::llm
