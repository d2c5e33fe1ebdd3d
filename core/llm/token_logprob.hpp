#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nyx::llm {

// One of the most likely alternatives at a token position.
struct TopTokenLogProb {
  std::string token;
  double logprob = 0.0;
  std::optional<std::vector<std::uint8_t>> bytes;  // the token's UTF-8 bytes as given

  friend bool operator==(const TopTokenLogProb&, const TopTokenLogProb&) = default;
};

// The log-probability (natural logarithm) of one generated token. No JSON form
// of its own.
struct TokenLogProb {
  std::string token;
  double logprob = 0.0;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::vector<TopTokenLogProb> top_logprobs;

  friend bool operator==(const TokenLogProb&, const TokenLogProb&) = default;
};

}  // namespace nyx::llm
