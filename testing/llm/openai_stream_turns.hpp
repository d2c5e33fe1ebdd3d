#pragma once

// Chat-completions answers built to order: a turn that calls tools and a
// turn that answers in text, streamed (each closed by a usage chunk and the
// end marker) or whole, for callers that do not stream; usage is 10 prompt
// and 2 completion tokens.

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

// The same turns as one JSON answer.
std::string answer_tool_turn(const std::vector<StreamedCall>& calls);
std::string answer_text_turn(std::string_view text);

}  // namespace nyx::testing::openai
