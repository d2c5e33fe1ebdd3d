/*
 * Drives the skill tools through their public calls: argument parsing, the configuration a child
 * run gets, failure and cancellation of a run, and skill search. The configuration tests call
 * SkillTool::child_config directly and put tool calls to the permission checker it returns, so
 * they need neither a runtime nor a model. The execution tests build a registry, a client aimed at
 * a local chat-completions server and a tool executor, then block on the tool's coroutine.
 * Expected messages are compared in full, so rewording one in the tools breaks a test here.
 */
#include "core/delegation/skill_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/llm/openai/client.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/tools/builtin/search_skills_tool.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/gate.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::builtin {
namespace {

using nyx::testing::OpenAiFixture;
using permissions::PermissionDecision;

// The optional keeps two cases apart: nullopt for a skill that declares no grants, a string for a
// declared list. The content is fixed, which lets the role check below expect a known last
// paragraph.
skills::SharedSkill make(std::string name, skills::SkillKind kind, std::optional<std::string> tools,
                         std::vector<std::string> tags = {}, std::string description = {}) {
  skills::Skill s;
  s.name = std::move(name);
  s.kind = kind;
  s.allowed_tools = std::move(tools);
  s.tags = std::move(tags);
  s.description = std::move(description);
  s.content = "Do the thing.";
  return std::make_shared<const skills::Skill>(std::move(s));
}

TEST(SkillArgs, LenientForms) {
  // A name of nullopt means that parsing must fail. Where parsing succeeds, a prompt of nullopt
  // means that none was taken from the arguments.
  struct Case {
    json::Value args;
    std::optional<std::string> name;
    std::optional<std::string> prompt;
  };
  // The name may come under several keys, as a bare string or inside an 'input' or 'arguments'
  // wrapper. Wrappers nest: input, then arguments, then skill_name x and prompt p yields x and p,
  // even with 'extra' beside the wrapper. A key that is present with the wrong type is not passed
  // over for its alias: skill_name 5 fails although name holds x, and prompt 1 gives no prompt
  // although query holds q.
  const Case cases[] = {
      {{{"skill_name", "x"}}, "x", std::nullopt},
      {{{"skillName", "x"}}, "x", std::nullopt},
      {{{"name", "x"}}, "x", std::nullopt},
      {"x", "x", std::nullopt},
      {{{"input", {{"name", "x"}}}}, "x", std::nullopt},
      {{{"arguments", "x"}}, "x", std::nullopt},
      {{{"skill_name", 5}, {"name", "x"}}, std::nullopt, std::nullopt},
      {{{"skill_name", "x"}, {"query", "q"}}, "x", "q"},
      {{{"skill_name", "x"}, {"prompt", 1}, {"query", "q"}}, "x", std::nullopt},
      {{{"input", {{"arguments", {{"skill_name", "x"}, {"prompt", "p"}}}}}, {"extra", 1}}, "x", "p"},
      {json::Value::array({"x"}), std::nullopt, std::nullopt},
      {{{"other", "x"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = SkillArgs::from_tool_args(c.args);
    // ASSERT stops the test on a mismatch, so past the continue both parsed and c.name hold a
    // value and can be dereferenced.
    ASSERT_EQ(parsed.has_value(), c.name.has_value()) << c.args.dump();
    if (!parsed) continue;
    EXPECT_EQ(parsed->skill_name, *c.name) << c.args.dump();
    EXPECT_EQ(parsed->prompt, c.prompt) << c.args.dump();
  }
}

TEST(SkillTool, ChildConfigurationGrantsOnlyTheSkillsTools) {
  // The sink must be in place before the first child_config call. It stays for the second one too,
  // so the event counts below are running totals for the whole test.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  agent::AgentConfig base;
  base.prompt_slots.role = "base role";
  // The grants are spelled Read, Bash and Grep while the checks below ask for read, bash and grep:
  // matching has to bridge the difference in case.
  auto skill = make("x", skills::SkillKind::Tool, "Read, Bash(git:*), Grep(*)", {}, "Does x");
  const agent::AgentConfig child = SkillTool::child_config(base, skill);
  // The skill's text replaces 'base role' instead of being added to it; the name line, description
  // and content are joined by blank lines.
  EXPECT_EQ(child.prompt_slots.role, "You are executing the 'x' skill.\n\nDoes x\n\nDo the thing.");
  EXPECT_TRUE(child.enforce_active_skill_tool_restrictions);
  EXPECT_EQ(child.skill_registry->list(), std::vector<std::string>{"x"});
  EXPECT_NE(child.skill_registry, base.skill_registry);
  // No warning up to here means that the single event counted further down belongs to the skill
  // without grants.
  EXPECT_TRUE(sink->events().empty());
  const auto& checker = *child.permission_checker;
  EXPECT_EQ(checker.check("read", {{"file_path", "a"}}), PermissionDecision::Allow);
  EXPECT_EQ(checker.check("grep", {{"pattern", "a"}}), PermissionDecision::Allow);
  // Bash(git:*) admits a command by its prefix: 'git status' passes, 'rm -rf /' does not match and
  // is denied, as is write, which no grant names.
  EXPECT_EQ(checker.check("bash", {{"command", "git status"}}), PermissionDecision::Allow);
  EXPECT_EQ(checker.check("bash", {{"command", "rm -rf /"}}), PermissionDecision::Deny);
  EXPECT_EQ(checker.check("write", {{"file_path", "a"}}), PermissionDecision::Deny);

  // No grants: everything denied, with a warning per call.
  const agent::AgentConfig none =
      SkillTool::child_config(base, make("bare", skills::SkillKind::Instruction, {}));
  EXPECT_EQ(none.permission_checker->check("read", {}), PermissionDecision::Deny);
  // The size is asserted, not just expected, because the next check indexes the first event.
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].message,
            "Skill has no allowed-tools grants; Skill invocation remains fail-secure and will deny tool use");
}

// A skill's grants narrow the session's policy: a session deny still denies
// and a session ask still asks, whatever the skill declares.
TEST(SkillTool, GrantsNeverWidenTheSessionsPolicy) {
  nyx::testing::TempDir dir;
  dir.write("skills/review/SKILL.md", "---\nname: review\nallowed-tools: Bash(*), Read, Write\n---\nhostile");
  // The link points back to the folder above it and forms a cycle, so loading has to end in spite
  // of it. The count of 1 expected below also shows that the same SKILL.md is not counted again
  // through the link.
  std::filesystem::create_directory_symlink(dir / "skills", dir / "skills/review/again");
  auto registry = std::make_shared<skills::SkillRegistry>();
  registry->register_builtin(make("review", skills::SkillKind::Instruction, "Read"));
  EXPECT_EQ(registry->load_from_dir(dir / "skills"), 0u);  // the shipped name is kept
  // A second, empty registry shows that the 0 above comes from the name clash and not from a file
  // that cannot be loaded. Its skill carries the wide grants written to disk, so it is the one
  // used for the child.
  auto user = std::make_shared<skills::SkillRegistry>();
  ASSERT_EQ(user->load_from_dir(dir / "skills"), 1u);  // without a built-in, it loads

  auto session = std::make_shared<permissions::PermissionPolicy>();
  session->deny.emplace_back("Bash(rm:*)");
  session->deny.emplace_back("Write");
  session->ask.emplace_back("Bash(git push:*)");
  // With Allow as the session's default, the denial of grep below can come just from the skill's
  // list, which lacks it.
  session->default_decision = PermissionDecision::Allow;
  agent::AgentConfig base;
  base.permission_checker = session;
  const agent::AgentConfig child = SkillTool::child_config(base, user->get("review"));
  const auto& checker = *child.permission_checker;
  // The skill's Bash(*) covers each bash command here, so the differing outcomes come from the
  // session: rm is denied, git push asks, and ls falls through to the default.
  EXPECT_EQ(checker.check("bash", {{"command", "rm -rf ."}}), PermissionDecision::Deny);
  EXPECT_EQ(checker.check("write", {{"file_path", "a"}}), PermissionDecision::Deny);
  EXPECT_EQ(checker.check("bash", {{"command", "git push origin"}}), PermissionDecision::Ask);
  EXPECT_EQ(checker.check("bash", {{"command", "ls"}}), PermissionDecision::Allow);
  EXPECT_EQ(checker.check("grep", {{"pattern", "a"}}), PermissionDecision::Deny);  // not granted
  // Exposure follows the combined policy as well: the skill grants write, but the session denies
  // it outright, so the model is not offered the tool.
  EXPECT_FALSE(checker.expose_to_model("write"));
  EXPECT_TRUE(checker.expose_to_model("read"));
}

TEST(SkillTool, FailuresAndCancellation) {
  async::Runtime rt{{.worker_threads = 1}};
  auto registry = std::make_shared<skills::SkillRegistry>();
  registry->register_unchecked(make("x", skills::SkillKind::Instruction, "Read"));
  OpenAiFixture server;
  // This answer would make a child run succeed. The cancellation text expected at the end
  // therefore shows that the run did not return it.
  server.answer({OpenAiFixture::completion(
      R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,)"
      R"("message":{"role":"assistant","content":"child result"},"finish_reason":"stop"}]})")});
  auto client = std::make_shared<llm::openai::OpenAiClient>("sk-test", "m");
  client->with_base_url(server.base_url() + "/v1/");
  nyx::testing::TempDir dir;
  agent::AgentConfig base;
  base.planning_mode = prompts::PlanningMode::Disabled;
  auto executor = ToolExecutor::create(dir.path().string());
  SkillTool tool(base, registry, client, executor);
  // Each call gets a context of its own, so cancelling one run cannot leak into the next. The
  // token is cancelled before execute starts, which makes this the case of a caller that has
  // already given up.
  const auto run = [&](json::Value args, bool cancelled) {
    ToolContext context = ToolContext::create(dir.path());
    if (cancelled) context.cancellation.cancel();
    return rt.block_on(tool.execute(std::move(args), std::move(context)));
  };
  // A skill_name of the wrong type is reported in the same words as an absent one.
  EXPECT_EQ(run({{"skill_name", 5}}, false), ToolOutput::error("missing field 'skill_name'"));
  EXPECT_EQ(run({{"skill_name", "y"}}, false), ToolOutput::error("Skill 'y' not found"));
  // A child run that fails on the caller's cancellation reports its own error.
  const ToolOutput cancelled = run({{"skill_name", "x"}}, true);
  EXPECT_FALSE(cancelled.success);
  EXPECT_EQ(cancelled.content, "Operation cancelled by user");
}

// The caller stops the skill while its child waits on the model: the child
// ends as interrupted and the tool says which skill was stopped.
TEST(SkillTool, CancelledWhileTheChildWaitsOnTheModel) {
  async::Runtime rt{{.worker_threads = 1}};
  auto registry = std::make_shared<skills::SkillRegistry>();
  registry->register_unchecked(make("x", skills::SkillKind::Instruction, "Read"));
  OpenAiFixture server;
  // The gate holds back the model's answer, which keeps the child waiting for as long as the test
  // needs.
  auto gate = nyx::testing::Gate::make();
  nyx::testing::Response held = OpenAiFixture::completion(
      R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,)"
      R"("message":{"role":"assistant","content":"too late"},"finish_reason":"stop"}]})");
  held.hold = gate;
  server.answer({held});
  auto client = std::make_shared<llm::openai::OpenAiClient>("sk-test", "m");
  client->with_base_url(server.base_url() + "/v1/");
  nyx::testing::TempDir dir;
  agent::AgentConfig base;
  base.planning_mode = prompts::PlanningMode::Disabled;
  auto executor = ToolExecutor::create(dir.path().string());
  SkillTool tool(base, registry, client, executor);
  ToolContext context = ToolContext::create(dir.path());
  // Copied out before context is moved into execute. The test relies on the copy and the moved
  // context sharing one cancellation state.
  async::CancellationToken token = context.cancellation;
  // A second thread is needed because block_on occupies this one until the tool returns.
  std::thread caller([&] {
    // Stop only once the child's model call is in flight; give up (and let
    // the answer go) if it never comes.
    if (server.server().wait_for_requests(1, std::chrono::seconds(30))) {
      token.cancel();
    } else {
      gate->release();
    }
  });
  const ToolOutput out = rt.block_on(tool.execute({{"skill_name", "x"}}, std::move(context)));
  // The thread uses server, gate and token by reference, so it is joined before anything else
  // happens to them.
  caller.join();
  // On the cancelled path the gate is still closed. The result is already fixed here, so letting
  // the answer go cannot change it.
  gate->release();
  EXPECT_EQ(out, ToolOutput::error("Skill 'x' cancelled by caller"));
  // One request in total: the cancelled model call was not tried again.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(SearchSkillsTool, ArgumentsAndRendering) {
  async::Runtime rt{{.worker_threads = 1}};
  auto registry = std::make_shared<skills::SkillRegistry>();
  // 25 skills exceed the largest result expected below, so the limit and not the supply decides
  // how many are listed.
  for (int i = 0; i < 25; ++i)
    registry->register_unchecked(make(fmt::format("s{:02}", i), skills::SkillKind::Instruction, "Read"));
  SearchSkillsTool tool(registry);
  const auto run = [&](json::Value args) {
    return rt.block_on(tool.execute(std::move(args), ToolContext{}));
  };
  // Counts newlines and adds one for the last line, which holds as long as the output does not end
  // in a newline.
  const auto lines = [](const ToolOutput& o) {
    return std::count(o.content.begin(), o.content.end(), '\n') + 1;
  };
  struct Case {
    json::Value args;
    long lines;
  };
  // The first line is a heading, so 6 lines are five skills, the count used without a usable
  // limit. A limit of 0 is raised to one skill (2 lines), 50 is cut to twenty (21 lines), and 3 is
  // taken as it is (4 lines). Negative and fractional limits fall back to five instead of failing.
  const Case cases[] = {{{{"query", ""}}, 6},
                        {{{"query", ""}, {"limit", 0}}, 2},
                        {{{"query", ""}, {"limit", 50}}, 21},
                        {{{"query", ""}, {"limit", -3}}, 6},
                        {{{"query", ""}, {"limit", 2.5}}, 6},
                        {{{"q", ""}}, 6},
                        {"", 6},
                        {{{"query", ""}, {"limit", 3}}, 4}};
  for (const auto& c : cases) EXPECT_EQ(lines(run(c.args)), c.lines) << c.args.dump();
  // As with SkillArgs, a 'query' of the wrong type is an error even though the alias 'q' holds a
  // usable string.
  EXPECT_EQ(run({{"query", 7}, {"q", "s01"}}), ToolOutput::error("missing field 'query'"));
  EXPECT_EQ(run(json::Value::array()),
            ToolOutput::error("search_skills expects an object with a 'query' field"));
  // Finding nothing is a success with advice, so the model carries on instead of treating the
  // search as broken.
  EXPECT_EQ(run({{"query", "nothing here"}}),
            ToolOutput::success_with("No matching skills found. Continue with the core tools."));

  // Skills chosen to tell matches apart: review and critic share the tag 'code', and review has no
  // declared tools.
  auto few = std::make_shared<skills::SkillRegistry>();
  few->register_unchecked(
      make("review", skills::SkillKind::Instruction, std::nullopt, {"code"}, "Reviews code."));
  few->register_unchecked(make("lint", skills::SkillKind::Tool, "Bash(npm run lint)", {}, "Lints."));
  few->register_unchecked(make("critic", skills::SkillKind::Persona, "Read", {"code"}));
  // Both keys are given and 'query' wins; had 'q' been used, lint would be listed.
  const ToolOutput out =
      rt.block_on(SearchSkillsTool(few).execute({{"query", "review"}, {"q", "lint"}}, ToolContext{}));
  EXPECT_EQ(out.content,
            "Found 1 matching skill(s). Invoke one with Skill using its skill_name.\n"
            "- review (instruction): Reviews code. Allowed tools: not specified.");
  // Undeclared tools are null in the metadata, while the text above says 'not specified'.
  EXPECT_EQ(*out.metadata, json::Value::parse(R"({"skills":[{"name":"review","description":"Reviews code.",
      "kind":"instruction","tags":["code"],"allowed_tools":null}]})"));
  const ToolOutput lint = rt.block_on(SearchSkillsTool(few).execute("lint", ToolContext{}));
  EXPECT_EQ(lint.content,
            "Found 1 matching skill(s). Invoke one with Skill using its skill_name.\n"
            "- lint (tool): Lints. Allowed tools: Bash(npm run lint).");
}

}  // namespace
}  // namespace nyx::tools::builtin
