/*
 * Converts the usage, answer text and log probabilities of a provider's reply into the runtime's
 * records, with fallbacks for fields that are absent, zero or empty.
 */
#include "core/llm/openai/mapping.hpp"

namespace nyx::llm::openai {

TokenUsage to_token_usage(const OpenAiUsage& usage) {
  TokenUsage out;
  out.prompt_tokens = usage.prompt_tokens;
  out.completion_tokens = usage.completion_tokens;
  out.total_tokens = usage.total_tokens;
  // With total_tokens 0 and total_characters 120 the total is 120; with neither it stays 0, as
  // prompt and completion are not summed.
  if (out.total_tokens == 0) out.total_tokens = usage.total_characters.value_or(0);
  if (usage.prompt_tokens_details) out.cache_read_tokens = usage.prompt_tokens_details->cached_tokens;
  return out;
}

// The result points into the message, so it is valid only while that message lives unchanged.
const std::string* answer_text(const OpenAiMessage& message) {
  if (message.content && !message.content->empty()) return &*message.content;
  if (message.refusal && !message.refusal->empty()) return &*message.refusal;
  return nullptr;
}

std::vector<TokenLogProb> openai_logprobs_to_token_logprobs(const OpenAiChoiceLogprobs& logprobs) {
  std::vector<TokenLogProb> out;
  if (!logprobs.content) return out;
  out.reserve(logprobs.content->size());
  for (const auto& entry : *logprobs.content) {
    TokenLogProb record;
    record.token = entry.token;
    record.logprob = entry.logprob;
    record.bytes = entry.bytes;
    record.top_logprobs.reserve(entry.top_logprobs.size());
    for (const auto& top : entry.top_logprobs)
      record.top_logprobs.push_back({top.token, top.logprob, top.bytes});
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace nyx::llm::openai
