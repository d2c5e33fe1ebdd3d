#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::llm {

// What is known about the call that produced a response; every field optional.
struct LlmResponseMeta {
  std::optional<std::string> provider;  // e.g. "openai"
  std::optional<std::string> request_model;
  std::optional<std::string> request_url;
  std::optional<std::string> response_id;
  std::optional<std::string> response_model;
  std::optional<std::string> response_object;
  std::optional<std::uint64_t> first_token_ms;  // start of a streamed call to its first output
  std::optional<std::uint64_t> duration_ms;     // the whole call

  // Only the present fields are written; nothing known gives {}.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  static LlmResponseMeta from_json(const json::Value& v);

  friend bool operator==(const LlmResponseMeta&, const LlmResponseMeta&) = default;
};

}  // namespace nyx::llm
