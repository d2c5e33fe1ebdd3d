// The model of the fan-out benchmark: a chat-completions server in a process
// of its own, so that its CPU time is never counted against a client.
//
//   parallel_task_chat_server
//
// prints its base URL on one line, then serves until its standard input
// closes. A request that offers the tools "child_1" ... "child_N" and carries
// no tool result is answered with one call of each, all in one turn; one
// that carries tool results with "All children answered."; any other (a
// child's turn) with "Child done.". Streamed when the request asks for a
// stream, whole otherwise.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json/parser.hpp"
#include "base/json/value.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"

namespace {

using nyx::json::Value;
using Wire = nyx::json::OrderedValue;
using nyx::testing::OpenAiFixture;
using nyx::testing::RecordedRequest;
using nyx::testing::Response;

constexpr std::string_view kChildAnswer = "Child done.";
constexpr std::string_view kParentAnswer = "All children answered.";

std::vector<std::string> offered_children(const Value& body) {
  std::vector<std::string> out;
  const auto tools = body.find("tools");
  if (tools == body.end() || !tools->is_array()) return out;
  for (const Value& tool : *tools) {
    const std::string name = tool.value("function", Value::object()).value("name", "");
    if (name.starts_with("child_")) out.push_back(name);
  }
  return out;
}

bool carries_tool_results(const Value& messages) {
  for (const Value& m : messages) {
    if (m.is_object() && m.value("role", "") == "tool") return true;
  }
  return false;
}

Wire usage() { return {{"prompt_tokens", 40}, {"completion_tokens", 8}, {"total_tokens", 48}}; }

Response whole(std::string_view model, Wire message, std::string_view finish) {
  message["refusal"] = nullptr;
  const Wire choice = {{"index", 0}, {"message", message}, {"logprobs", nullptr}, {"finish_reason", finish}};
  const Wire body = {{"id", "chatcmpl-bench"}, {"object", "chat.completion"},      {"created", 1738960030},
                     {"model", model},         {"choices", Wire::array({choice})}, {"usage", usage()}};
  return OpenAiFixture::completion(body.dump());
}

Response text(std::string_view model, std::string_view answer, bool stream) {
  if (stream) return OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({std::string(answer)}));
  return whole(model, {{"role", "assistant"}, {"content", answer}}, "stop");
}

Response fan_out(std::string_view model, const std::vector<std::string>& children, bool stream) {
  if (stream) {
    std::vector<nyx::testing::openai::StreamedCall> calls;
    for (std::size_t i = 0; i < children.size(); ++i)
      calls.push_back({fmt::format("call_{}", i + 1), children[i], Value{{"input", "Answer your task."}}});
    return OpenAiFixture::stream(nyx::testing::openai::stream_tool_turn(calls));
  }
  Wire calls = Wire::array();
  for (std::size_t i = 0; i < children.size(); ++i) {
    calls.push_back(
        {{"id", fmt::format("call_{}", i + 1)},
         {"type", "function"},
         {"function", {{"name", children[i]}, {"arguments", "{\"input\":\"Answer your task.\"}"}}}});
  }
  return whole(model, {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}}, "tool_calls");
}

Response answer(const RecordedRequest& request) {
  Value body;
  try {
    body = nyx::json::parse(request.body, {.duplicates = nyx::json::Duplicates::keep_last});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FAIL request body is not JSON: %s\n", e.what());
    return OpenAiFixture::error(400, R"({"error":{"message":"bad body"}})");
  }
  const std::string model = body.value("model", "bench-model");
  const bool stream = body.value("stream", false);
  const Value messages = body.value("messages", Value::array());
  if (carries_tool_results(messages)) return text(model, kParentAnswer, stream);
  const auto children = offered_children(body);
  if (!children.empty()) return fan_out(model, children, stream);
  return text(model, kChildAnswer, stream);
}

}  // namespace

int main() {
  OpenAiFixture server;
  server.server().route("POST", std::string(OpenAiFixture::kPath),
                        [](const RecordedRequest& request) { return answer(request); });
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
