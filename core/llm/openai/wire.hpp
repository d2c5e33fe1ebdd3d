#pragma once

// The chat-completions answer as the provider sends it, whole and streamed.
// Readers skip unknown keys and refuse a key given twice; optional keys may
// also be null, keys with a default (0 or empty) may be missing but not null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::llm::openai {

struct OpenAiFunction {
  std::string name;
  std::string arguments;  // the arguments as JSON text
  static OpenAiFunction from_json(const json::Value& v);
};

struct OpenAiToolCall {
  std::string id;
  OpenAiFunction function;  // the provider's "type" is skipped
  static OpenAiToolCall from_json(const json::Value& v);
};

struct OpenAiMessage {
  std::optional<std::string> content;
  std::optional<std::string> refusal;  // why the model declined, in place of content
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<OpenAiToolCall>> tool_calls;
  static OpenAiMessage from_json(const json::Value& v);
};

struct OpenAiPromptTokensDetails {
  std::optional<std::uint64_t> cached_tokens;
  static OpenAiPromptTokensDetails from_json(const json::Value& v);
};

struct OpenAiUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::optional<std::uint64_t> total_characters;
  std::optional<OpenAiPromptTokensDetails> prompt_tokens_details;
  static OpenAiUsage from_json(const json::Value& v);
};

struct OpenAiTopLogprob {
  std::string token;
  double logprob = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
  static OpenAiTopLogprob from_json(const json::Value& v);
};

struct OpenAiTokenLogprob {
  std::string token;
  double logprob = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::vector<OpenAiTopLogprob> top_logprobs;
  static OpenAiTokenLogprob from_json(const json::Value& v);
};

struct OpenAiChoiceLogprobs {
  std::optional<std::vector<OpenAiTokenLogprob>> content;
  static OpenAiChoiceLogprobs from_json(const json::Value& v);
};

struct OpenAiChoice {
  OpenAiMessage message;
  std::optional<std::string> finish_reason;
  std::optional<OpenAiChoiceLogprobs> logprobs;
  static OpenAiChoice from_json(const json::Value& v);
};

struct OpenAiResponse {
  std::optional<std::string> id;
  std::optional<std::string> object;
  std::optional<std::string> model;
  std::vector<OpenAiChoice> choices;
  OpenAiUsage usage;
  static OpenAiResponse from_json(const json::Value& v);
};

// The records of a streamed chunk are read straight from its text by
// StreamChunkReader.
struct OpenAiFunctionDelta {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct OpenAiToolCallDelta {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<OpenAiFunctionDelta> function;
};

struct OpenAiDelta {
  std::optional<std::string> content;
  std::optional<std::string> refusal;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<OpenAiToolCallDelta>> tool_calls;
};

struct OpenAiStreamChoice {
  std::optional<OpenAiDelta> delta;
  std::optional<OpenAiMessage> message;
  std::optional<std::string> finish_reason;
  std::optional<OpenAiChoiceLogprobs> logprobs;
};

struct OpenAiStreamChunk {
  std::optional<std::string> id;
  std::optional<std::string> object;
  std::optional<std::string> model;
  std::vector<OpenAiStreamChoice> choices;
  std::optional<OpenAiUsage> usage;
};

// An error the provider reports inside a stream, in place of a chunk:
// {"error": {"message": ..., "type": ..., ...}}; its other keys are skipped.
struct OpenAiStreamError {
  std::string message;
  std::optional<std::string> type;
  static OpenAiStreamError from_json(const json::Value& v);
};

}  // namespace nyx::llm::openai
