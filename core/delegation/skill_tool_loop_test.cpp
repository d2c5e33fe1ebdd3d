// The Skill tool as a model uses it: the real loop and OpenAI client against
// the local chat-completions server, skills loaded from a directory, and the
// session's policy still in force inside the skill's child run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/json/value.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/delegation/registration.hpp"
#include "core/llm/openai/client.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::builtin {
namespace {

using nyx::testing::OpenAiFixture;

// One model turn that asks for a single tool call; the loop must run or refuse it and then send
// another request.
nyx::testing::Response call(const std::string& id, const std::string& tool, const json::Value& arguments) {
  return OpenAiFixture::completion(nyx::testing::openai::answer_tool_turn({{id, tool, arguments}}));
}

// A turn of plain text without tool calls, which ends the loop that receives it.
nyx::testing::Response say(const std::string& text) {
  return OpenAiFixture::completion(nyx::testing::openai::answer_text_turn(text));
}

// Plays one conversation with a nested run inside it. The outer model calls Skill, the child tries
// three tools and answers, and the outer model finishes. The three calls cover a tool that the
// skill grants but the session denies, one that the session allows but the skill does not grant,
// and one that passes both.
TEST(SkillThroughTheLoop, TheChildRunsWithTheSkillsGrantsInsideTheSessionsPolicy) {
  OpenAiFixture server;
  nyx::testing::TempDir dir;
  // The workspace is the "ws" directory, and the skills lie beside it rather than in it.
  const auto workspace = dir.write("ws/notes.txt", "alpha\n").parent_path();
  // The front matter grants "write" although the session denies it, and leaves out "grep". The
  // text after it becomes the child's instructions.
  dir.write(
      "skills/notes/SKILL.md",
      "---\nname: notes\ndescription: Keeps notes\nallowed-tools: read, write, ls\n---\nRead the notes.");
  async::Runtime rt({.worker_threads = 2});
  auto client = std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  client->with_base_url(server.base_url() + "/v1/");
  client->set_clock(std::make_shared<async::ManualClock>(true));
  auto executor = ToolExecutor::create(workspace.string());
  auto skills = std::make_shared<skills::SkillRegistry>();
  // Stops here unless exactly one skill loads, as the rest depends on it.
  ASSERT_EQ(skills->load_from_dir(dir / "skills"), 1u);

  // The session lets everything run except writes.
  auto session = std::make_shared<permissions::PermissionPolicy>();
  session->deny.emplace_back("write");
  session->default_decision = permissions::PermissionDecision::Allow;

  agent::AgentLoop loop;
  loop.llm_client = client;
  loop.tool_executor = executor;
  loop.tool_context = std::make_shared<const ToolContext>(ToolContext::create(workspace));
  loop.config.permission_checker = session;
  loop.config.planning_mode = prompts::PlanningMode::Disabled;
  loop.config.skill_registry = skills;
  // The tool keeps a copy of loop.config as it is now. The definitions pushed below come too late
  // for that copy and are offered to the outer model only.
  register_skill(executor->registry(), client, skills, executor, loop.config);
  // "Skill" is in the registry only after the call above, so its definition cannot be fetched
  // earlier.
  for (const char* name : {"Skill", "read", "write", "grep"})
    loop.config.tools.push_back(executor->registry()->get(name)->definition());

  // Both loops use the same client, so the answers must stand in the order of the requests: number
  // 0 goes to the outer loop, 1 to 4 to the child and 5 to the outer loop again.
  server.answer({
      call("outer_1", "Skill", {{"skill_name", "notes"}, {"prompt", "Summarise the notes"}}),
      call("child_1", "write", {{"file_path", "notes.txt"}, {"content", "gone"}}),  // the session denies it
      call("child_2", "grep", {{"pattern", "alpha"}}),  // the skill does not grant it
      call("child_3", "read", {{"file_path", "notes.txt"}}),
      say("The notes say alpha."),
      say("Done: the notes say alpha."),
  });
  const agent::AgentResult result = rt.block_on(
      loop.execute_loop({}, "Use the notes skill", "session-skill", std::nullopt, {}, std::nullopt, true));
  EXPECT_EQ(result.text, "Done: the notes say alpha.");
  // The unchanged file shows that the denied write did not run, whatever the reply says.
  EXPECT_EQ(dir.read("ws/notes.txt"), "alpha\n");
  // Two requests come from the outer loop and four from the child. With another count the request
  // numbers used below would point at the wrong turns.
  ASSERT_EQ(server.request_count(), 6u);

  // The child starts from the skill's identity and the given prompt.
  const json::Value first_child = server.request_body(1);
  const json::Value& system = first_child.at("messages").front();
  EXPECT_NE(system.value("content", "")
                .find("You are executing the 'notes' skill.\n\nKeeps notes\n\nRead the notes."),
            std::string::npos);
  EXPECT_EQ(first_child.at("messages").back().value("content", ""), "Summarise the notes");

  // The last message of a request is the result of the call made in the turn before: request 2
  // carries the outcome of "child_1", which was the answer to request 1.
  const auto tool_reply = [&](std::size_t request) {
    return server.request_body(request).at("messages").back();
  };
  EXPECT_EQ(tool_reply(2).value("content", ""),
            "Permission denied: Tool 'write' is blocked by permission policy.");
  // The session's default decision would let grep run, so this refusal comes from the skill's
  // grants.
  EXPECT_EQ(tool_reply(3).value("content", ""), "Tool 'grep' is not allowed by any active skill.");
  // The read passes both checks and returns the file's one line with its number and a tab in
  // front.
  EXPECT_EQ(tool_reply(4).value("content", ""), "     1\talpha\n");
  // The outer model reads the child's final text.
  EXPECT_EQ(tool_reply(5).value("tool_call_id", ""), "outer_1");
  // The child's closing text, the answer to request 4, arrives as the plain result of the Skill
  // call.
  EXPECT_EQ(tool_reply(5).value("content", ""), "The notes say alpha.");
}

}  // namespace
}  // namespace nyx::tools::builtin
