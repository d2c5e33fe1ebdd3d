// A program call as the model makes it: the loop over the real
// OpenAI-compatible client against the local chat-completions server, with
// the session's built-in tools over real files. Nested calls pass the loop's
// own checks, so a deny rule stops a program's bash as it would the model's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "base/json/value.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/llm/openai/client.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::program {
namespace {

using nyx::testing::OpenAiFixture;

// The script makes one call that is permitted and one that the policy denies, and must see both
// answers. A denied call comes back as an ordinary result with an exit code and output, not as an
// exception, so the script goes on and can report it.
TEST(ProgramToolLoop, ReadsThroughTheLoopAndADeniedBashReachesTheScript) {
  OpenAiFixture server;
  nyx::testing::TempDir dir;
  const std::filesystem::path workspace = dir.write("ws/a.txt", "hello\n").parent_path();
  async::Runtime rt{{.worker_threads = 2}};
  auto client = std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  client->with_base_url(server.base_url() + "/v1/");
  client->set_clock(std::make_shared<async::ManualClock>(true));
  auto executor = ToolExecutor::create(workspace.string());
  auto policy = std::make_shared<permissions::PermissionPolicy>();
  // The deny entry is written "Bash" and still applies to the tool named "bash". With Allow as the
  // default, this entry is the only reason for a nested call to be refused.
  policy->deny.emplace_back("Bash");
  policy->default_decision = permissions::PermissionDecision::Allow;

  agent::AgentLoop loop;
  loop.llm_client = client;
  loop.tool_executor = executor;
  loop.tool_context = std::make_shared<const ToolContext>(ToolContext::create(workspace));
  // Only the program tool is offered to the model. The script still reaches read and bash, because
  // its nested calls are governed by the allow list and the permission policy, not by this list.
  loop.config.tools = {executor->registry()->get("program")->definition()};
  loop.config.clock = std::make_shared<agent::test::RecordingClock>();
  loop.config.permission_checker = policy;
  agent::test::EventChannel events;

  const std::string source =
      "async function run(ctx) {\n"
      "  const r = await ctx.read('a.txt');\n"
      "  const b = await ctx.tool('bash', { command: 'touch made' });\n"
      "  return { summary: 'ok', text: r.output.includes('hello'), bash: [b.exitCode, b.output] };\n"
      "}";
  // Two answers are queued for two requests: the first makes the model call the program tool, the
  // second ends the turn with plain text after the tool's result has been sent back.
  server.answer({
      OpenAiFixture::stream(nyx::testing::openai::stream_tool_turn(
          {{"call_p", "program",
            json::Value{{"type", "script"}, {"source", source}, {"allowed_tools", {"read", "bash"}}}}})),
      OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({"Done."})),
  });
  const agent::AgentResult result = rt.block_on(
      loop.execute_loop({}, "Summarise a.txt", "session-program", events.sender(), {}, std::nullopt, true));

  EXPECT_EQ(result.text, "Done.");
  ASSERT_EQ(server.request_count(), 2u);
  std::string content;
  // Index 1 is the second request, the one that carries the program's report to the model as a
  // message with the role "tool".
  const json::Value body = server.request_body(1);
  for (const auto& m : body.at("messages")) {
    if (m.value("role", "") == "tool") content = m.value("content", "");
  }
  // The prefix stops before the byte count, so the test does not depend on how the read tool lays
  // out its text.
  EXPECT_TRUE(
      content.starts_with("Program script completed.\nok\n\nTool calls: 2\n1. read (ok, exit_code=0, "))
      << content;
  EXPECT_NE(content.find("\n2. bash (failed, exit_code=1, "), std::string::npos) << content;
  EXPECT_NE(content.find("\"text\": true"), std::string::npos) << content;
  EXPECT_NE(content.find("Permission denied: Tool 'bash' is blocked by permission policy."),
            std::string::npos)
      << content;
  // The command would have created this file had it run. Its absence shows that the denial came
  // before execution and did not merely change the reported result.
  EXPECT_FALSE(std::filesystem::exists(workspace / "made"));
}

}  // namespace
}  // namespace nyx::tools::program
