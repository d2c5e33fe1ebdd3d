// The five file tools as a model uses them: the real loop and OpenAI client
// against the local chat-completions server, the session's executor with its
// registered built-in tools, and a real workspace directory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/json/value.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/llm/openai/client.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::builtin {
namespace {

using nyx::testing::OpenAiFixture;

// A whole (not streamed) answer that calls one tool.
std::string call_answer(const std::string& id, const std::string& tool, const json::Value& arguments) {
  // The chat-completions format carries a call's arguments as a string of JSON text, hence the
  // dump() inside the object.
  const json::Value call = {
      {"id", id}, {"type", "function"}, {"function", {{"name", tool}, {"arguments", arguments.dump()}}}};
  const json::Value body = {
      {"id", "chatcmpl-" + id},
      {"object", "chat.completion"},
      {"created", 1738960100},
      {"model", "gpt-4o-mini"},
      {"choices",
       {{{"index", 0},
         {"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}}},
         {"finish_reason", "tool_calls"}}}},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
  return body.dump();
}

// With no tool calls and the finish reason "stop", this answer gives the loop nothing more to run,
// so its text becomes the final result.
std::string text_answer(const std::string& text) {
  const json::Value body = {
      {"id", "chatcmpl-end"},
      {"object", "chat.completion"},
      {"created", 1738960101},
      {"model", "gpt-4o-mini"},
      {"choices",
       {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
  return body.dump();
}

TEST(FileToolsThroughTheLoop, EachToolRunsForTheModelAndItsResultReachesTheNextRequest) {
  OpenAiFixture server;
  nyx::testing::TempDir dir;
  // Writing the placeholder file creates the ws directory, whose path is then the workspace. Its
  // name does not match the glob used below, so it stays out of the expected listing.
  const auto workspace = dir.write("ws/.keep", "").parent_path();
  async::Runtime rt({.worker_threads = 2});
  auto client = std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  // Sends the client to the local server; without this it would keep its default endpoint.
  client->with_base_url(server.base_url() + "/v1/");
  client->set_clock(std::make_shared<async::ManualClock>(true));
  auto executor = ToolExecutor::create(workspace.string());

  agent::AgentLoop loop;
  loop.llm_client = client;
  loop.tool_executor = executor;
  // The executor and the context get the same directory, so relative paths in the steps mean the
  // same files as the expected results built from root.
  loop.tool_context = std::make_shared<const ToolContext>(ToolContext::create(workspace));
  // The definitions offered to the model come from the executor's own registry. The lookup result
  // is dereferenced directly, so each name has to be registered.
  for (const char* name : {"write", "read", "edit", "ls", "glob"}) {
    loop.config.tools.push_back(executor->registry()->get(name)->definition());
  }
  loop.config.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();

  const std::string root = workspace.string();
  struct Step {
    std::string tool;
    json::Value arguments;
    std::string result;  // what the next request carries
  };
  // The steps build on each other and their order matters. "alpha\r\n" is 7 bytes and "beta\r\n"
  // 6, so the write reports 13; "gamma" is one byte longer than "beta", so ls later shows 14B. The
  // read result has plain line feeds although the file keeps its carriage returns.
  const std::vector<Step> steps = {
      {"write",
       {{"file_path", "notes/plan.md"}, {"content", "alpha\r\nbeta\r\n"}},
       fmt::format("Wrote 13 bytes (2 lines) to {}/notes/plan.md", root)},
      {"edit",
       {{"file_path", "notes/plan.md"}, {"old_string", "beta"}, {"new_string", "gamma"}},
       fmt::format("Replaced 1 occurrence(s) in {}/notes/plan.md", root)},
      {"read", {{"file_path", "notes/plan.md"}}, "     1\talpha\n     2\tgamma\n"},
      {"ls",
       {{"path", "notes"}},
       fmt::format("Directory: {}/notes\n\nfile        14B  plan.md\n\n1 of 1 entries\n", root)},
      {"glob", {{"pattern", "**/*.md"}}, "notes/plan.md\n\n1 of 1 file(s) shown"},
  };
  // The whole conversation is scripted in advance: answer i calls the tool of step i under the id
  // call_i, and one text answer closes it. The server must have them all before the loop starts.
  std::vector<nyx::testing::Response> answers;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    answers.push_back(
        OpenAiFixture::completion(call_answer(fmt::format("call_{}", i), steps[i].tool, steps[i].arguments)));
  }
  answers.push_back(OpenAiFixture::completion(text_answer("The plan has alpha and gamma.")));
  server.answer(std::move(answers));

  const agent::AgentResult result = rt.block_on(
      loop.execute_loop({}, "Keep a plan", "session-tools", std::nullopt, {}, std::nullopt, true));
  EXPECT_EQ(result.text, "The plan has alpha and gamma.");
  EXPECT_EQ(result.tool_calls_count, steps.size());
  // Read straight from disk, not through a tool: the edit replaced the word and left both CRLF
  // endings as they were.
  EXPECT_EQ(dir.read("ws/notes/plan.md"), "alpha\r\ngamma\r\n");

  // Five tool answers and the final text make six requests. This is an ASSERT because the loop
  // below indexes the requests by step.
  ASSERT_EQ(server.request_count(), steps.size() + 1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].tool);
    // Request 0 goes out before any tool has run. Request i + 1 follows answer i, so its last
    // message must be the result of step i, tied to the call by its id.
    const json::Value body = server.request_body(i + 1);
    const json::Value& last = body.at("messages").back();
    EXPECT_EQ(last.value("role", ""), "tool");
    EXPECT_EQ(last.value("tool_call_id", ""), fmt::format("call_{}", i));
    EXPECT_EQ(last.value("content", ""), steps[i].result);
  }
}

}  // namespace
}  // namespace nyx::tools::builtin
