#pragma once

// From the provider's answer records to the runtime's own.

#include <string>
#include <vector>

#include "core/llm/openai/wire.hpp"
#include "core/llm/token_logprob.hpp"
#include "core/llm/usage.hpp"

namespace nyx::llm::openai {

// prompt and completion copied; total from "total_tokens", or when that is 0
// from "total_characters"; the cache read from
// "prompt_tokens_details.cached_tokens". Every path that reads usage uses it.
TokenUsage to_token_usage(const OpenAiUsage& usage);

// The answer text of a message: its "content" when not empty, else its
// "refusal" when not empty (so the user sees why the model declined), else
// none.
const std::string* answer_text(const OpenAiMessage& message);

// One record per entry of "content", in order; empty when it is absent.
std::vector<TokenLogProb> openai_logprobs_to_token_logprobs(const OpenAiChoiceLogprobs& logprobs);

}  // namespace nyx::llm::openai
