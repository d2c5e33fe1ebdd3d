// The model of the agent-loop benchmark: a chat-completions server in a process
// of its own, so that its CPU time is never counted against a client.
//
//   agent_loop_chat_server [--turns N]
//
// prints its base URL ("http://127.0.0.1:PORT") on one line, then serves until
// its standard input closes. Request k (k = the number of tool results in the
// request) is answered with one call of the tool "noop" {"turn": k + 1} while
// k < N, and with the text "Finished N turns." at k = N: streamed when the
// request asks for a stream, whole otherwise. Each request must carry every
// earlier call and its result ("ok <turn>"), so a client that does not really
// loop is caught: it gets a 400 and the server writes "FAIL ..." on stderr.

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json/parser.hpp"
#include "base/json/value.hpp"
#include "testing/llm/openai_fixture.hpp"

namespace {

using nyx::json::Value;
// Bodies we write keep the provider's field order.
using Wire = nyx::json::OrderedValue;
using nyx::testing::OpenAiFixture;
using nyx::testing::RecordedRequest;
using nyx::testing::Response;

// 200 turns of history stay far below this.
constexpr std::size_t kMaxBody = std::size_t{64} << 20;

struct Refusal {
  std::string reason;
};

std::string call_id(std::size_t turn) { return fmt::format("call_{}", turn); }

// The text of a message's content: a string or an array of text parts.
std::string content_text(const Value& message) {
  const auto it = message.find("content");
  if (it == message.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  std::string text;
  if (it->is_array()) {
    for (const Value& part : *it) {
      if (part.is_object() && part.contains("text") && part["text"].is_string())
        text += part["text"].get<std::string>();
    }
  }
  return text;
}

// The number of tool results in `messages`, after checking that the k-th one
// answers the k-th call, which an assistant message made just before it.
std::size_t checked_turns(const Value& messages) {
  std::size_t turns = 0;
  std::string pending;  // the id of the call still waiting for its result
  bool user_seen = false;
  for (const Value& message : messages) {
    if (!message.is_object() || !message.contains("role") || !message["role"].is_string()) {
      throw Refusal{"a message without a role"};
    }
    const std::string role = message["role"].get<std::string>();
    if (role == "user") {
      user_seen = true;
    } else if (role == "assistant") {
      const auto calls = message.find("tool_calls");
      if (calls == message.end() || calls->is_null()) continue;
      const std::size_t turn = turns + 1;
      if (!pending.empty()) throw Refusal{fmt::format("call {} has no result", pending)};
      if (!calls->is_array() || calls->size() != 1)
        throw Refusal{fmt::format("turn {}: not one tool call", turn)};
      const Value& call = (*calls)[0];
      const Value& function = call.value("function", Value::object());
      if (call.value("id", "") != call_id(turn) || function.value("name", "") != "noop") {
        throw Refusal{fmt::format("turn {}: the assistant message does not repeat call {} of noop", turn,
                                  call_id(turn))};
      }
      Value arguments;
      try {
        arguments = nyx::json::parse(function.value("arguments", ""));
      } catch (const std::exception&) {
        throw Refusal{fmt::format("turn {}: the arguments of the call are not JSON", turn)};
      }
      if (arguments != Value{{"turn", turn}})
        throw Refusal{fmt::format("turn {}: the call's arguments changed", turn)};
      pending = call_id(turn);
    } else if (role == "tool") {
      const std::size_t turn = turns + 1;
      if (pending.empty() || message.value("tool_call_id", "") != pending) {
        throw Refusal{fmt::format("tool result {} does not answer call {}", turn, call_id(turn))};
      }
      if (content_text(message).find(fmt::format("ok {}", turn)) == std::string::npos) {
        throw Refusal{fmt::format("tool result {} does not hold the tool's answer \"ok {}\"", turn, turn)};
      }
      pending.clear();
      ++turns;
    }
  }
  if (!user_seen) throw Refusal{"no user message"};
  if (!pending.empty()) throw Refusal{fmt::format("call {} has no result", pending)};
  return turns;
}

bool offers_noop(const Value& body) {
  const auto tools = body.find("tools");
  if (tools == body.end() || !tools->is_array()) return false;
  for (const Value& tool : *tools) {
    if (tool.is_object() && tool.value("function", Value::object()).value("name", "") == "noop") return true;
  }
  return false;
}

// One chunk of a stream, shaped as the provider sends them.
std::string chunk(std::string_view model, const Wire& delta, const Wire& finish_reason) {
  const Wire choice = {
      {"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish_reason}};
  const Wire body = {{"id", "chatcmpl-bench"}, {"object", "chat.completion.chunk"}, {"created", 1738960030},
                     {"model", model},         {"choices", Wire::array({choice})},  {"usage", nullptr}};
  return "data: " + body.dump() + "\n\n";
}

Wire usage() { return {{"prompt_tokens", 40}, {"completion_tokens", 8}, {"total_tokens", 48}}; }

Response streamed(std::string_view model, std::size_t turn, std::size_t turns, bool include_usage) {
  std::vector<std::string> events;
  if (turn <= turns) {
    const Wire opening = {{"index", 0},
                          {"id", call_id(turn)},
                          {"type", "function"},
                          {"function", {{"name", "noop"}, {"arguments", ""}}}};
    events.push_back(
        chunk(model, {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {opening}}}, nullptr));
    // The arguments arrive in two pieces, as a model writes them.
    for (const std::string& piece : {std::string("{\"turn\":"), fmt::format(" {}}}", turn)}) {
      const Wire more = {{"index", 0}, {"function", {{"arguments", piece}}}};
      events.push_back(chunk(model, {{"tool_calls", {more}}}, nullptr));
    }
    events.push_back(chunk(model, Wire::object(), "tool_calls"));
  } else {
    events.push_back(chunk(model, {{"role", "assistant"}, {"content", "Finished "}}, nullptr));
    events.push_back(chunk(model, {{"content", fmt::format("{} turns.", turns)}}, nullptr));
    events.push_back(chunk(model, Wire::object(), "stop"));
  }
  if (include_usage) {
    Wire last = {{"id", "chatcmpl-bench"}, {"object", "chat.completion.chunk"}, {"created", 1738960030},
                 {"model", model},         {"choices", Wire::array()},          {"usage", usage()}};
    events.push_back("data: " + last.dump() + "\n\n");
  }
  events.push_back("data: [DONE]\n\n");

  // One write per event, as a provider flushes them.
  std::string transcript;
  std::vector<std::size_t> cuts;
  for (const std::string& event : events) {
    if (!transcript.empty()) cuts.push_back(transcript.size());
    transcript += event;
  }
  return OpenAiFixture::stream(transcript, cuts);
}

Response whole(std::string_view model, std::size_t turn, std::size_t turns) {
  Wire message = {{"role", "assistant"}};
  std::string finish = "stop";
  if (turn <= turns) {
    message["content"] = nullptr;
    message["tool_calls"] = {
        {{"id", call_id(turn)},
         {"type", "function"},
         {"function", {{"name", "noop"}, {"arguments", fmt::format("{{\"turn\": {}}}", turn)}}}}};
    finish = "tool_calls";
  } else {
    message["content"] = fmt::format("Finished {} turns.", turns);
  }
  message["refusal"] = nullptr;
  const Wire choice = {{"index", 0}, {"message", message}, {"logprobs", nullptr}, {"finish_reason", finish}};
  const Wire body = {{"id", "chatcmpl-bench"}, {"object", "chat.completion"},      {"created", 1738960030},
                     {"model", model},         {"choices", Wire::array({choice})}, {"usage", usage()}};
  return OpenAiFixture::completion(body.dump());
}

Response refuse(const std::string& reason) {
  std::fprintf(stderr, "FAIL %s\n", reason.c_str());
  std::fflush(stderr);
  const Wire body = {
      {"error", {{"message", reason}, {"type", "invalid_request_error"}, {"code", "bench_script"}}}};
  return OpenAiFixture::error(400, body.dump());
}

Response answer(const RecordedRequest& request, std::size_t turns) {
  if (request.body.size() > kMaxBody) return refuse("request body too large");
  Value body;
  try {
    body = nyx::json::parse(request.body, {.duplicates = nyx::json::Duplicates::keep_last});
  } catch (const std::exception& e) {
    return refuse(fmt::format("request body is not JSON: {}", e.what()));
  }
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
    return refuse("request without messages");
  }
  std::size_t done = 0;
  try {
    done = checked_turns(body["messages"]);
  } catch (const Refusal& r) {
    return refuse(r.reason);
  }
  if (done > turns) return refuse(fmt::format("{} tool results, the script has {} turns", done, turns));
  if (done < turns && !offers_noop(body))
    return refuse(fmt::format("request {} does not offer the tool noop", done));

  const std::string model = body.value("model", "bench-model");
  if (body.value("stream", false)) {
    const bool include_usage = body.value("stream_options", Value::object()).value("include_usage", false);
    return streamed(model, done + 1, turns, include_usage);
  }
  return whole(model, done + 1, turns);
}

std::size_t parse_turns(int argc, char** argv) {
  std::size_t turns = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--turns" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), turns);
      if (error != std::errc{} || end != value.data() + value.size() || turns == 0) {
        throw std::invalid_argument(fmt::format("--turns wants a positive number, not \"{}\"", value));
      }
    } else {
      throw std::invalid_argument(fmt::format("unknown argument \"{}\"", arg));
    }
  }
  return turns;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t turns = 0;
  try {
    turns = parse_turns(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_loop_chat_server: %s\nusage: agent_loop_chat_server [--turns N]\n", e.what());
    return 2;
  }
  OpenAiFixture server;
  server.server().route("POST", std::string(OpenAiFixture::kPath),
                        [turns](const RecordedRequest& request) { return answer(request, turns); });
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  // Runs until the runner closes our standard input (or goes away).
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
