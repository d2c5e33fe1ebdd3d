// The model of the agent-loop benchmark: a chat-completions server in a process
// of its own, so that its CPU time is never counted against a client.
//
//   agent_loop_chat_server [--turns N] [--tool noop|read]
//
// prints its base URL ("http://127.0.0.1:PORT") on one line, then serves until
// its standard input closes. Request k (k = the number of tool results in the
// request) is answered with one call of the tool "noop" {"turn": k + 1} while
// k < N, and with the text "Finished N turns." at k = N: streamed when the
// request asks for a stream, whole otherwise. Each request must carry every
// earlier call and its result ("ok <turn>"), so a client that does not really
// loop is caught: it gets a 400 and the server writes "FAIL ..." on stderr.
//
// With --tool read the calls are of a tool "read" instead (the benchmark's
// drivers all run so: the built-in one, or the peers' own over the same
// file), turn t reading line t of "turns.txt" ({"file_path": "turns.txt",
// "offset": t - 1, "limit": 1}): the client's workspace holds that file, line
// t being "ok t". A pre-analysis
// call (its system message starts "You are a pre-analysis assistant.") is
// answered with a plain classification of the prompt, and counts as no turn.

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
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

// The tool each turn calls, and its arguments.
struct Script {
  std::size_t turns = 200;
  std::string tool = "noop";

  Value arguments(std::size_t turn) const {
    if (tool == "noop") return {{"turn", turn}};
    return {{"file_path", "turns.txt"}, {"offset", turn - 1}, {"limit", 1}};
  }
  // The arguments as the model writes them, in two pieces.
  std::vector<std::string> argument_pieces(std::size_t turn) const {
    if (tool == "noop") return {"{\"turn\":", fmt::format(" {}}}", turn)};
    return {"{\"file_path\": \"turns.txt\",", fmt::format(" \"offset\": {}, \"limit\": 1}}", turn - 1)};
  }
};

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
std::size_t checked_turns(const Script& script, const Value& messages) {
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
      if (call.value("id", "") != call_id(turn) || function.value("name", "") != script.tool) {
        throw Refusal{fmt::format("turn {}: the assistant message does not repeat call {} of {}", turn,
                                  call_id(turn), script.tool)};
      }
      Value arguments;
      try {
        arguments = nyx::json::parse(function.value("arguments", ""));
      } catch (const std::exception&) {
        throw Refusal{fmt::format("turn {}: the arguments of the call are not JSON", turn)};
      }
      if (arguments != script.arguments(turn))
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

bool offers(const Value& body, const std::string& name) {
  const auto tools = body.find("tools");
  if (tools == body.end() || !tools->is_array()) return false;
  for (const Value& tool : *tools) {
    if (tool.is_object() && tool.value("function", Value::object()).value("name", "") == name) return true;
  }
  return false;
}

bool is_pre_analysis(const Value& messages) {
  if (messages.empty() || !messages[0].is_object() || messages[0].value("role", "") != "system") return false;
  return content_text(messages[0]).starts_with("You are a pre-analysis assistant.");
}

// A classification that asks for no plan: the run goes straight to its loop.
std::string classification(const Value& messages) {
  std::string prompt;
  for (const Value& message : messages) {
    if (message.is_object() && message.value("role", "") == "user") prompt = content_text(message);
  }
  const Wire analysis = {
      {"intent", "GeneralPurpose"},
      {"requires_planning", false},
      {"goal", {{"description", prompt}, {"success_criteria", Wire::array()}}},
      {"execution_plan",
       {{"complexity", "Simple"}, {"steps", Wire::array()}, {"required_tools", Wire::array()}}},
      {"optimized_input", prompt}};
  return analysis.dump();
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

Response streamed(const Script& script, std::string_view model, std::size_t turn,
                  const std::optional<std::string>& text, bool include_usage) {
  std::vector<std::string> events;
  if (text) {
    events.push_back(chunk(model, {{"role", "assistant"}, {"content", *text}}, nullptr));
    events.push_back(chunk(model, Wire::object(), "stop"));
  } else if (turn <= script.turns) {
    const Wire opening = {{"index", 0},
                          {"id", call_id(turn)},
                          {"type", "function"},
                          {"function", {{"name", script.tool}, {"arguments", ""}}}};
    events.push_back(
        chunk(model, {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {opening}}}, nullptr));
    // The arguments arrive in two pieces, as a model writes them.
    for (const std::string& piece : script.argument_pieces(turn)) {
      const Wire more = {{"index", 0}, {"function", {{"arguments", piece}}}};
      events.push_back(chunk(model, {{"tool_calls", {more}}}, nullptr));
    }
    events.push_back(chunk(model, Wire::object(), "tool_calls"));
  } else {
    events.push_back(chunk(model, {{"role", "assistant"}, {"content", "Finished "}}, nullptr));
    events.push_back(chunk(model, {{"content", fmt::format("{} turns.", script.turns)}}, nullptr));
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

Response whole(const Script& script, std::string_view model, std::size_t turn,
               const std::optional<std::string>& text) {
  Wire message = {{"role", "assistant"}};
  std::string finish = "stop";
  if (text) {
    message["content"] = *text;
  } else if (turn <= script.turns) {
    std::string arguments;
    for (const std::string& piece : script.argument_pieces(turn)) arguments += piece;
    message["content"] = nullptr;
    message["tool_calls"] = {{{"id", call_id(turn)},
                              {"type", "function"},
                              {"function", {{"name", script.tool}, {"arguments", arguments}}}}};
    finish = "tool_calls";
  } else {
    message["content"] = fmt::format("Finished {} turns.", script.turns);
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

Response answer(const RecordedRequest& request, const Script& script) {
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
  std::optional<std::string> text;
  std::size_t done = 0;
  if (is_pre_analysis(body["messages"])) {
    text = classification(body["messages"]);
  } else {
    try {
      done = checked_turns(script, body["messages"]);
    } catch (const Refusal& r) {
      return refuse(r.reason);
    }
    if (done > script.turns)
      return refuse(fmt::format("{} tool results, the script has {} turns", done, script.turns));
    if (done < script.turns && !offers(body, script.tool))
      return refuse(fmt::format("request {} does not offer the tool {}", done, script.tool));
  }

  const std::string model = body.value("model", "bench-model");
  if (body.value("stream", false)) {
    const bool include_usage = body.value("stream_options", Value::object()).value("include_usage", false);
    return streamed(script, model, done + 1, text, include_usage);
  }
  return whole(script, model, done + 1, text);
}

Script parse_script(int argc, char** argv) {
  Script script;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--turns" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), script.turns);
      if (error != std::errc{} || end != value.data() + value.size() || script.turns == 0) {
        throw std::invalid_argument(fmt::format("--turns wants a positive number, not \"{}\"", value));
      }
    } else if (arg == "--tool" && i + 1 < argc) {
      script.tool = argv[++i];
      if (script.tool != "noop" && script.tool != "read")
        throw std::invalid_argument(fmt::format("--tool wants noop or read, not \"{}\"", script.tool));
    } else {
      throw std::invalid_argument(fmt::format("unknown argument \"{}\"", arg));
    }
  }
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  Script script;
  try {
    script = parse_script(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr,
                 "agent_loop_chat_server: %s\nusage: agent_loop_chat_server [--turns N] [--tool noop|read]\n",
                 e.what());
    return 2;
  }
  OpenAiFixture server;
  server.server().route("POST", std::string(OpenAiFixture::kPath),
                        [script](const RecordedRequest& request) { return answer(request, script); });
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  // Runs until the runner closes our standard input (or goes away).
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
