#pragma once

// Streamed chat-completions answers built to order: a turn that calls tools
// and a turn that answers in text, each closed by a usage chunk (10 prompt,
// 2 completion tokens) and the end marker.

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::testing::openai {

struct StreamedCall {
  std::string id;
  std::string name;
  json::Value arguments;
};

// The calls, each call's arguments in two pieces, after an optional text;
// finish reason "tool_calls".
std::string stream_tool_turn(const std::vector<StreamedCall>& calls, std::string_view text = {});
// The text in the given pieces; finish reason "stop".
std::string stream_text_turn(const std::vector<std::string>& pieces);

}  // namespace nyx::testing::openai
