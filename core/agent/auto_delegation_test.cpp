// Which specialists a prompt is handed to before the main loop.
#include "core/agent/auto_delegation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/agent/agent_loop.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

using subagent::AgentDefinition;

// Serves a fixed list of agents in the order given. Hidden agents are left out of list_visible()
// but still found by list() and get(), which is how the catalog's hidden loop-checker can exist
// without being on show.
class ListRegistry final : public subagent::AgentRegistry {
 public:
  explicit ListRegistry(std::vector<AgentDefinition> agents) : agents_(std::move(agents)) {}
  std::vector<AgentDefinition> list() const override { return agents_; }
  std::vector<AgentDefinition> list_visible() const override {
    std::vector<AgentDefinition> out;
    for (const auto& a : agents_) {
      if (!a.hidden) out.push_back(a);
    }
    return out;
  }
  // The match is exact and case-sensitive, and the first entry wins if a name is listed twice. An
  // unknown name gives nullopt.
  std::optional<AgentDefinition> get(std::string_view name) const override {
    for (const auto& a : agents_) {
      if (a.name == name) return a;
    }
    return std::nullopt;
  }

 private:
  std::vector<AgentDefinition> agents_;
};

// Descriptions share no word with the prompts below, so only names and
// rules decide.
std::vector<AgentDefinition> catalog() {
  // loop-checker is the one hidden entry. The cases below still expect it to be picked when a
  // prompt names it outright.
  return {{"general", "Generalist for broad assignments.", false},
          {"explore", "Scouts a repository.", false},
          {"plan", "Architect.", false},
          {"verification", "Checker of claims.", false},
          {"review", "Critic.", false},
          {.name = "loop-checker", .description = "Watches loops.", .hidden = true}};
}

// Gives each test a loop that passes every gate: delegation on, a registry, and both delegation
// tools registered. Member order matters, since executor is built from dir's path and so must be
// declared after it. The loop shares the fixture's executor, so a tool registered or removed
// through executor changes what the loop sees.
struct AutoDelegationTest : ::testing::Test {
  testing::TempDir dir;
  std::shared_ptr<tools::ToolExecutor> executor = tools::ToolExecutor::create(dir.path().string());
  AgentLoop loop;

  AutoDelegationTest() {
    // Stand-ins: only the names count here.
    executor->register_dynamic_tool_with_shadow(tools::test_support::echo("task"));
    // Needed for plans of more than one task: WithoutParallelToolOneTaskRemains takes it away and
    // is left with a single task.
    executor->register_dynamic_tool_with_shadow(tools::test_support::echo("parallel_task"));
    loop.tool_executor = executor;
    loop.config.auto_delegation.enabled = true;
    loop.config.agent_registry = std::make_shared<ListRegistry>(catalog());
  }
  // Reduces a plan to (agent, score) pairs in plan order. No plan gives an empty list, so a case
  // can expect {} for "nobody was picked".
  std::vector<std::pair<std::string, float>> picked(std::string_view prompt) const {
    std::vector<std::pair<std::string, float>> out;
    if (auto plan = build_auto_delegation_plan(loop, prompt)) {
      for (const auto& t : plan->tasks) out.emplace_back(t.agent, t.score);
    }
    return out;
  }
};

TEST_F(AutoDelegationTest, PromptsPickTheirSpecialists) {
  using P = std::vector<std::pair<std::string, float>>;
  // Scores are compared exactly, so each literal must be the very float the scoring yields. In
  // these cases an agent named outright gets 0.96, while a keyword match gets between 0.82 and
  // 0.88. "explanation" contains "plan" and is expected to pick that agent, yet "latest" and
  // "test.rs" must not count as "test". In the last prompt verification at 0.88 comes before
  // review at 0.86.
  const std::pair<const char*, P> cases[] = {
      {"@review check the auth module", {{"review", 0.96f}}},
      {"ask the general agent to clean up", {{"general", 0.96f}}},
      {"run this multi-step migration", {}},
      {"ask loop-checker to look at this", {{"loop-checker", 0.96f}}},
      {"delegate to agent-explore: find the config loader", {{"explore", 0.96f}}},
      {"use the code-review agent", {{"review", 0.96f}}},
      {"use agent-explore to find it", {{"explore", 0.84f}}},  // scored, not named
      {"give me an explanation of the parser", {{"plan", 0.82f}}},
      {"check the latest build", {}},
      {"update test.rs", {}},
      {"add a test.", {{"verification", 0.88f}}},
      {"请测试登录", {{"verification", 0.88f}}},
      {"  \n[synthesis] review everything", {}},
      {"[Synthesis] review everything", {{"review", 0.86f}}},
      {"review the risk, find the bug and add a test", {{"verification", 0.88f}, {"review", 0.86f}}},
  };
  // Leaves room for the two tasks that the last case expects.
  loop.config.max_parallel_tasks = 2;
  for (const auto& [prompt, expected] : cases) {
    SCOPED_TRACE(prompt);
    // The synthesis check is made apart from picked(), which does not call it. A refused prompt is
    // compared as an empty list, and "[Synthesis]" with a capital is not refused.
    const bool allowed = prompt_allows_auto_delegation(prompt);
    EXPECT_EQ(allowed ? picked(prompt) : P{}, expected);
  }
  // U+3000 is the ideographic space, so leading white space is not limited to ASCII.
  EXPECT_FALSE(prompt_allows_auto_delegation("\u3000[synthesis]x"));
  // A prompt that ends partway through the marker is an ordinary prompt.
  EXPECT_TRUE(prompt_allows_auto_delegation("[synth"));
}

TEST_F(AutoDelegationTest, SettingsAndToolsGateThePlan) {
  // Higher than the 0.96 that a named agent scores, so the plan below could not exist if the
  // threshold applied to explicit mentions.
  loop.config.auto_delegation.min_confidence = 0.99f;
  auto plan = build_auto_delegation_plan(loop, "@review check the auth module");
  ASSERT_TRUE(plan);  // an explicit mention ignores the threshold
  EXPECT_EQ(plan->reason, "high-confidence specialist match");
  EXPECT_EQ(
      task_to_args(plan->tasks[0]),
      (json::Value{{"agent", "review"},
                   {"description", "Auto-delegated to review for: @review check the auth module"},
                   {"prompt",
                    "Parent request:\n@review check the auth module\n\nSpecialist role:\nCritic.\n\nReturn a "
                    "compact result with summary, evidence, risks, and confidence. Do not ask follow-up "
                    "questions."}}));

  // Both expected scores, 0.88 and 0.86, clear this threshold, so the number of tasks now depends
  // on the parallel settings alone.
  loop.config.auto_delegation.min_confidence = 0.72f;
  loop.config.max_parallel_tasks = 2;
  const std::string three = "review the risk, find the bug and add a test";
  plan = build_auto_delegation_plan(loop, three);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->tasks.size(), 2u);
  EXPECT_EQ(plan->reason, "multiple high-confidence independent specialist matches");
  loop.config.auto_delegation.auto_parallel = false;
  EXPECT_EQ(picked(three).size(), 1u);
  // Put back so that each gate below starts from settings that do yield a plan.
  loop.config.auto_delegation.auto_parallel = true;

  struct Gate {
    const char* name;
    std::function<void(AgentLoop&)> change;
  };
  // Each entry breaks one precondition and leaves the others intact, so a missing plan can only
  // come from that one. The last swaps in a fresh executor on which the fake "task" tool was never
  // registered.
  const Gate gates[] = {
      {"switched off", [](AgentLoop& l) { l.config.auto_delegation.enabled = false; }},
      {"max tasks 0", [](AgentLoop& l) { l.config.auto_delegation.max_tasks = 0; }},
      {"no registry", [](AgentLoop& l) { l.config.agent_registry.reset(); }},
      {"no task tool",
       [this](AgentLoop& l) { l.tool_executor = tools::ToolExecutor::create(dir.path().string()); }},
  };
  for (const auto& gate : gates) {
    SCOPED_TRACE(gate.name);
    // Works on a copy so that one gate's change does not carry over to the next. Replacing the
    // executor or registry pointer in the copy leaves the fixture's own untouched.
    AgentLoop changed = loop;
    gate.change(changed);
    EXPECT_FALSE(build_auto_delegation_plan(changed, "@review check the auth module"));
  }
}

// zeta is listed before alpha and both score 0.90, so seeing alpha first proves that ties go by
// name and not by registry order. With auto_parallel off, the cut comes after this ordering and
// alpha is the one kept.
TEST_F(AutoDelegationTest, TiesGoByNameAndAutoParallelCaps) {
  loop.config.agent_registry = std::make_shared<ListRegistry>(std::vector<AgentDefinition>{
      {"zeta", "Use proactively after changes", false}, {"alpha", "Use proactively after changes", false}});
  using P = std::vector<std::pair<std::string, float>>;
  EXPECT_EQ(picked("fix the login form"), (P{{"alpha", 0.90f}, {"zeta", 0.90f}}));
  loop.config.auto_delegation.auto_parallel = false;
  EXPECT_EQ(picked("fix the login form"), (P{{"alpha", 0.90f}}));
}

TEST_F(AutoDelegationTest, WithoutParallelToolOneTaskRemains) {
  loop.config.max_parallel_tasks = 2;
  // Takes effect in loop as well, because both hold the same executor. The "task" tool stays, so a
  // plan is still made.
  executor->registry()->unregister("parallel_task");
  auto plan = build_auto_delegation_plan(loop, "review the risk, find the bug and add a test");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->tasks.size(), 1u);
  // The task that remains is the best scored one, 0.88 against review's 0.86, and the reason
  // changes to the single-match wording.
  EXPECT_EQ(plan->tasks[0].agent, "verification");
  EXPECT_EQ(plan->reason, "high-confidence specialist match");
}

TEST(AutoDelegationScoring, DescriptionsBoostsTiesAndHeads) {
  namespace ad = auto_delegation;
  const AgentDefinition fixer{"fixer", "Use proactively after changes", false};
  EXPECT_EQ(ad::score_agent_for_prompt(fixer, "fix the login form", std::nullopt)->score, 0.90f);
  const AgentDefinition triple{"triple", "review review review", false};
  // The description repeats "review" three times, yet the score stays at 0.80, below the 0.90 of a
  // "Use proactively" description.
  EXPECT_EQ(ad::score_agent_for_prompt(triple, "please review this", std::nullopt)->score, 0.80f);
  const AgentDefinition once{"once", "Security auditor", false};
  // One shared word, "auditor", is enough for a score, and the comma after it does not prevent the
  // match. Scoring applies no threshold itself: 0.62 is returned although it is below the 0.72
  // used as min_confidence above.
  EXPECT_EQ(ad::score_agent_for_prompt(once, "an auditor, please", std::nullopt)->score, 0.62f);
  EXPECT_FALSE(ad::score_agent_for_prompt(once, "nothing matches", std::nullopt));

  // The description's prompt head is cut on a character boundary.
  for (const std::size_t at : {118u, 119u, 120u}) {
    // The character added next takes three bytes in UTF-8. Starting at byte 118 or 119 it would
    // straddle the 120-byte limit, so it is dropped whole and the head is 118 or 119 bytes long.
    // Starting at 120 it lies just past the limit and the head is 120 bytes.
    std::string prompt(at, 'a');
    prompt += "語";
    prompt += std::string(200 - prompt.size(), 'b');
    const auto task = ad::score_agent_for_prompt(fixer, prompt + " fix", std::nullopt);
    ASSERT_TRUE(task);
    const std::string prefix = "Auto-delegated to fixer for: ";
    EXPECT_EQ(task->description.size() - prefix.size(), at) << at;
  }
  const std::string exact = std::string(116, 'x') + " fix";  // 120 bytes, taken whole
  EXPECT_EQ(ad::score_agent_for_prompt(fixer, exact, std::nullopt)->description,
            "Auto-delegated to fixer for: " + exact);

  // Neither mention counts: in "me@review" a word character stands before the "@", and in
  // "@review-bot" the hyphen carries the word on.
  EXPECT_EQ(ad::explicit_agent_target("mail me@review or ping @review-bot", ListRegistry(catalog())),
            std::nullopt);
  // Both names fit this prompt and the shorter one is listed first, so only the preference for
  // longer aliases gives "review lite".
  EXPECT_EQ(ad::explicit_agent_target("@review lite please",
                                      ListRegistry({{"review", "", false}, {"review lite", "", false}})),
            "review lite");
}

TEST(AutoDelegationScoring, IntentKeywordsAreWords) {
  namespace ad = auto_delegation;
  // A dot ends a sentence only when white space or the end of the text follows, so "a test.\nnext"
  // matches and "test.rs" does not. A slash, hyphen, underscore or dot directly before or after
  // the word in these cases marks it as part of a path or a longer name.
  const std::pair<const char*, bool> cases[] = {
      {"add a test.", true}, {"(test)", true}, {"latest", false},  {"pre-test", false},
      {"src/test", false},   {"test/", false}, {"test.rs", false}, {"a test.\nnext", true},
      {"x.test", false},     {"test", true},   {"test_x", false},  {"tests", false},
  };
  for (const auto& [text, hit] : cases) EXPECT_EQ(ad::contains_intent_keyword(text, "test"), hit) << text;
  // The character before the keyword has no space after it, so a word-boundary rule would miss
  // this match.
  EXPECT_TRUE(ad::contains_intent_keyword("请测试", "测试"));
  EXPECT_TRUE(ad::contains_bounded("x @plan!", "@plan"));
  EXPECT_FALSE(ad::contains_bounded("@plan-b", "@plan"));
  // The first occurrence is rejected because of the hyphen, and the search must go on to the
  // second.
  EXPECT_TRUE(ad::contains_bounded("@plan-b @plan", "@plan"));
}

}  // namespace
}  // namespace nyx::agent
