#include "testing/llm/openai_stream_turns.hpp"

namespace nyx::testing::openai {

namespace {

using Wire = json::OrderedValue;

// One chunk event of a stream, as the provider writes it.
std::string chunk(const Wire& delta, const Wire& finish_reason = nullptr) {
  const Wire choice = {
      {"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish_reason}};
  const Wire body = {{"id", "chatcmpl-e2e"},   {"object", "chat.completion.chunk"}, {"created", 1738960030},
                     {"model", "gpt-4o-mini"}, {"choices", Wire::array({choice})},  {"usage", nullptr}};
  return "data: " + body.dump() + "\n\n";
}

std::string usage_and_done() {
  const Wire body = {{"id", "chatcmpl-e2e"},
                     {"object", "chat.completion.chunk"},
                     {"created", 1738960030},
                     {"model", "gpt-4o-mini"},
                     {"choices", Wire::array()},
                     {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
  return "data: " + body.dump() + "\n\ndata: [DONE]\n\n";
}

// A whole answer carrying `message`.
std::string answer(const Wire& message, std::string_view finish_reason) {
  const Wire choice = {{"index", 0}, {"message", message}, {"finish_reason", finish_reason}};
  const Wire body = {{"id", "chatcmpl-e2e"},
                     {"object", "chat.completion"},
                     {"created", 1738960030},
                     {"model", "gpt-4o-mini"},
                     {"choices", Wire::array({choice})},
                     {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
  return body.dump();
}

}  // namespace

std::string stream_tool_turn(const std::vector<StreamedCall>& calls, std::string_view text) {
  std::string out;
  if (!text.empty()) out += chunk({{"role", "assistant"}, {"content", text}});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Wire opening = {{"index", i},
                          {"id", calls[i].id},
                          {"type", "function"},
                          {"function", {{"name", calls[i].name}, {"arguments", ""}}}};
    out += chunk({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {opening}}});
    const std::string arguments = calls[i].arguments.dump();
    const std::size_t half = arguments.size() / 2;
    for (const std::string& piece : {arguments.substr(0, half), arguments.substr(half)}) {
      out += chunk({{"tool_calls", {{{"index", i}, {"function", {{"arguments", piece}}}}}}});
    }
  }
  return out + chunk(Wire::object(), "tool_calls") + usage_and_done();
}

std::string stream_text_turn(const std::vector<std::string>& pieces) {
  std::string out = chunk({{"role", "assistant"}, {"content", ""}});
  for (const auto& piece : pieces) out += chunk({{"content", piece}});
  return out + chunk(Wire::object(), "stop") + usage_and_done();
}

std::string answer_tool_turn(const std::vector<StreamedCall>& calls) {
  Wire tool_calls = Wire::array();
  for (const auto& c : calls) {
    tool_calls.push_back({{"id", c.id},
                          {"type", "function"},
                          {"function", {{"name", c.name}, {"arguments", c.arguments.dump()}}}});
  }
  return answer({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(tool_calls)}},
                "tool_calls");
}

std::string answer_text_turn(std::string_view text) {
  return answer({{"role", "assistant"}, {"content", text}}, "stop");
}

}  // namespace nyx::testing::openai
