#pragma once

// From the provider's answer records to the runtime's own.

#include <vector>

#include "core/llm/openai/wire.hpp"
#include "core/llm/token_logprob.hpp"
#include "core/llm/usage.hpp"

namespace nyx::llm::openai {

// prompt and completion copied; total from "total_tokens", or when that is 0
// and `total_characters_fallback` holds, from "total_characters"; the cache
// read from "prompt_tokens_details.cached_tokens".
TokenUsage to_token_usage(const OpenAiUsage& usage, bool total_characters_fallback = true);

// One record per entry of "content", in order; empty when it is absent.
std::vector<TokenLogProb> openai_logprobs_to_token_logprobs(const OpenAiChoiceLogprobs& logprobs);

}  // namespace nyx::llm::openai
