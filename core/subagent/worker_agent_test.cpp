/*
 * Tests worker agents from kind names up to the configuration a child run receives. The first
 * tests cover name parsing and the policies, prompts and limits of the kinds; the next follow a
 * spec as it becomes a definition; the last apply definitions to an agent configuration and look
 * at what was installed. Permission tests ask the policy for a decision on a tool call instead of
 * comparing rule text, so patterns can be rewritten as long as the outcomes hold. Each test builds
 * its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "core/agent/agent_config.hpp"
#include "core/hitl/auto_approve_confirmation.hpp"
#include "core/hitl/reject_all_confirmation.hpp"
#include "core/subagent/canonical_agent_name.hpp"
#include "core/subagent/kind_prompts.hpp"
#include "core/subagent/worker_agent_spec.hpp"

namespace nyx::subagent {
namespace {

using permissions::PermissionDecision;
using permissions::PermissionPolicy;

std::vector<std::string> rules(const std::vector<permissions::PermissionRule>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.rule());
  return out;
}

TEST(WorkerAgentKindTest, TheTwoReadersAcceptDifferentNames) {
  // from_str is the result of the host's reader, in_file that of the agent file's reader, where
  // nullopt means the name is refused.
  struct Case {
    std::string_view text;
    std::optional<WorkerAgentKind> from_str;
    std::optional<WorkerAgentKind> in_file;
  };
  const Case cases[] = {
      {"  CODE_REVIEWER \t", WorkerAgentKind::Review, std::nullopt},
      {"SCANNER", WorkerAgentKind::Explore, std::nullopt},
      {"scanner", WorkerAgentKind::Explore, std::nullopt},
      {"Explore", WorkerAgentKind::Explore, std::nullopt},
      {"read-only", WorkerAgentKind::Explore, WorkerAgentKind::Explore},
      {"implementer", WorkerAgentKind::General, WorkerAgentKind::General},
      {"executor", WorkerAgentKind::General, std::nullopt},
      {"tester", WorkerAgentKind::Verification, std::nullopt},
      {"verify", WorkerAgentKind::Verification, WorkerAgentKind::Verification},
      {"code-review", WorkerAgentKind::Review, WorkerAgentKind::Review},
      {"planner", WorkerAgentKind::Plan, WorkerAgentKind::Plan},
      {"custom", WorkerAgentKind::Custom, WorkerAgentKind::Custom},
  };
  for (const auto& c : cases) {
    // The expected value is dereferenced unchecked, so a new row has to give from_str a kind.
    // Names the host's reader refuses belong in the try block below.
    EXPECT_EQ(kind_from_str(c.text), *c.from_str) << c.text;
    EXPECT_EQ(kind_from_file_name(c.text), c.in_file) << c.text;
  }
  EXPECT_EQ(kind_file_names().size(), 16u);
  try {
    kind_from_str("  Wizard ");
    // Reached when nothing was thrown; without it a reader that accepted the name would pass.
    FAIL();
  } catch (const Error& e) {
    // The message carries the normalised text, so "  Wizard " is reported as 'wizard'.
    EXPECT_STREQ(e.what(), "unknown worker agent kind 'wizard'");
  }
}

// The explore agent runs its listed commands only in forms that write
// nothing.
TEST(WorkerAgentKindTest, ExploreShellCommandsStayReadOnly) {
  const PermissionPolicy explore = explore_permissions();
  const auto decision = [&](std::string_view command) {
    return explore.check("bash", {{"command", std::string(command)}});
  };
  // Some of these hit a deny pattern: "-execdir" contains "-exec", and "-okdir" contains "-ok".
  // Others have to be refused without one, such as "cat a | tee b", which starts with an allowed
  // command and has no ">" in it.
  for (std::string_view command : {
           "find . -delete",
           "find / -name x -delete",
           "find . -name '*.o' -print -delete",
           "find . -exec rm {} \\;",
           "find / -type f -execdir rm {} +",
           "find .\t-ok rm {} \\;",
           "find . -okdir rm {} \\;",
           "find . -fprint /tmp/list",
           "find . -fprint0 out",
           "find . -fprintf out %p",
           "find . -fls out",
           "time find . -delete",
           "ls; find . -delete",
           "cat a > b",
           "cat a >> b",
           "ls > /tmp/x",
           "ls -la>/tmp/x",
           "cat a &> b",
           "cat a >| b",
           "cat <> a",
           "find . 2>/dev/null",  // the glob cannot tell /dev/null from a file
           "cat a | tee b",
           "ls | tee -a /tmp/x",
           "A=1 ls",
       }) {
    EXPECT_EQ(decision(command), PermissionDecision::Deny) << command;
  }
  // Near misses that must stay allowed: "cat < a" only reads and has no ">", and "-print" does not
  // contain the denied "-fprint".
  for (std::string_view command : {"find . -name '*.rs'", "cat a", "cat < a", "ls -la", "head -n 5 a",
                                   "wc -l a", "find src -newer a -print"}) {
    EXPECT_EQ(decision(command), PermissionDecision::Allow) << command;
  }
}

TEST(WorkerAgentKindTest, PromptsAndPoliciesOfEachKind) {
  // The sizes are in bytes and pin the prompt texts, so an edit that changes a prompt's length
  // needs its number updated here.
  EXPECT_EQ(kExplorePrompt.size(), 673u);
  EXPECT_EQ(kPlanPrompt.size(), 823u);
  EXPECT_EQ(kVerificationPrompt.size(), 1157u);
  EXPECT_EQ(kReviewPrompt.size(), 635u);

  const PermissionPolicy explore = explore_permissions();
  EXPECT_EQ(explore.default_decision, PermissionDecision::Deny);
  EXPECT_EQ(explore.check("bash", {{"command", "ls -la"}}), PermissionDecision::Allow);
  // "rm -rf x" matches a deny rule, while "make" below matches no rule and is refused by the
  // default decision.
  EXPECT_EQ(explore.check("bash", {{"command", "rm -rf x"}}), PermissionDecision::Deny);
  EXPECT_EQ(explore.check("bash", {{"command", "make"}}), PermissionDecision::Deny);
  EXPECT_EQ(explore.check("write", {{"path", "a"}}), PermissionDecision::Deny);

  const PermissionPolicy general = default_permissions(WorkerAgentKind::General);
  EXPECT_EQ(general.default_decision, PermissionDecision::Ask);
  EXPECT_EQ(rules(general.deny), (std::vector<std::string>{"task", "parallel_task"}));
  // This tool is in neither of the general lists, so the default decision answers.
  EXPECT_EQ(general.check("mcp__srv__tool", json::Value::object()), PermissionDecision::Ask);
  EXPECT_EQ(default_permissions(WorkerAgentKind::Plan).check("bash", {{"command", "ls"}}),
            PermissionDecision::Deny);
  // No kind but Custom may delegate further.
  for (auto kind : {WorkerAgentKind::Explore, WorkerAgentKind::Plan, WorkerAgentKind::General,
                    WorkerAgentKind::Verification, WorkerAgentKind::Review}) {
    EXPECT_EQ(default_permissions(kind).check("task", json::Value::object()), PermissionDecision::Deny);
  }
  EXPECT_EQ(default_permissions(WorkerAgentKind::Custom), PermissionPolicy{});
}

TEST(WorkerAgentSpecTest, KindDefaultsFillWhatIsUnset) {
  // Fields after the kind are left at their defaults, which is what makes the conversion fill
  // them. The conversion is callable on rvalues alone, hence the temporary.
  AgentDefinition review = WorkerAgentSpec{"r", "d", WorkerAgentKind::Review}.into_agent_definition();
  EXPECT_EQ(review.max_steps, 25u);
  EXPECT_EQ(review.prompt, std::string(kReviewPrompt));
  EXPECT_EQ(review.permissions, default_permissions(WorkerAgentKind::Review));
  EXPECT_FALSE(review.confirmation_inheritance);
  EXPECT_FALSE(review.native);

  AgentDefinition custom = WorkerAgentSpec{"c", "d", WorkerAgentKind::Custom}.into_agent_definition();
  EXPECT_EQ(custom.max_steps, 30u);
  EXPECT_FALSE(custom.prompt);
  EXPECT_EQ(custom.permissions, PermissionPolicy{});
  agent::AgentConfig config;
  // An empty policy and an unset stance leave the configuration without a checker and without a
  // confirmation manager.
  custom.apply_to(config);
  EXPECT_FALSE(config.permission_checker);
  EXPECT_FALSE(config.confirmation_manager);

  // Own permissions are kept whole.
  PermissionPolicy own;
  // One allow rule is enough to show a merge: had the general defaults been added, the deny rules
  // for the task tools would break the equality.
  own.allow.emplace_back("read");
  AgentDefinition general =
      WorkerAgentSpec{"g", "d", WorkerAgentKind::General}.with_permissions(own).into_agent_definition();
  EXPECT_EQ(general.permissions, own);

  EXPECT_EQ((ModelConfig{"m1", "p"}.model_ref()), "p/m1");
  EXPECT_EQ((ModelConfig{"m1", std::nullopt}.model_ref()), "m1");
}

TEST(CanonicalAgentNameTest, FoldsTrimmedNamesButNotCase) {
  // "Verify" comes back unchanged because folding respects case, while "  verifier " is trimmed
  // and folded. Names without an alias, such as "mine", pass through.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Verify", "Verify"},          {"  verifier ", "verification"},
      {"code_reviewer", "review"},   {"deep_research", "deep-research"},
      {"generalpurpose", "general"}, {"general-purpose", "general"},
      {" explore ", "explore"},      {"mine", "mine"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonical_agent_name(in), out) << in;
}

TEST(AgentDefinitionApplyTest, ShapesAChildConfiguration) {
  AgentDefinition general = WorkerAgentSpec{"g", "d", WorkerAgentKind::General}.into_agent_definition();
  // The general kind has no prompt of its own, so one is set here to see it arrive in the extra
  // slot.
  general.prompt = "Be brief.";
  {
    agent::AgentConfig config;
    general.apply_to(config);
    ASSERT_TRUE(config.permission_checker);
    EXPECT_EQ(*config.permission_policy, general.permissions);
    EXPECT_EQ(config.max_tool_rounds, 50u);
    EXPECT_EQ(config.prompt_slots.extra, "Be brief.");
    // The stance was left unset; the allow rules in the general policy are what bring in
    // auto-approval.
    EXPECT_TRUE(std::dynamic_pointer_cast<hitl::AutoApproveConfirmation>(config.confirmation_manager));
  }
  {
    // A limit other than the default stays, and so do a prompt and a checker
    // already there.
    agent::AgentConfig config;
    // Explore's own limit is 20, so 80 still being there afterwards shows that the caller's value
    // won.
    config.max_tool_rounds = 80;
    config.prompt_slots.extra = "mine";
    auto existing = std::make_shared<PermissionPolicy>();
    config.permission_checker = existing;
    AgentDefinition explore = WorkerAgentSpec{"e", "d", WorkerAgentKind::Explore}.into_agent_definition();
    explore.apply_to(config);
    EXPECT_EQ(config.max_tool_rounds, 80u);
    EXPECT_EQ(config.prompt_slots.extra, "mine");
    // Pointers are compared, so this checks that the same checker object is still installed, not
    // an equal copy.
    EXPECT_EQ(config.permission_checker, existing);
  }
  {
    agent::AgentConfig config;
    config.tools.push_back(llm::ToolDefinition{"read", "r", json::Value::object()});
    config.permission_checker = std::make_shared<PermissionPolicy>(explore_permissions());
    AgentDefinition free{"free", "d"};
    // A tool-free definition clears the tools and replaces the checker already there. Its own
    // permissions are ignored as well: explore rules would allow "read", but the empty policy put
    // in place answers Ask.
    free.tool_free = true;
    free.max_steps = 4;
    free.permissions = explore_permissions();
    free.apply_to(config);
    EXPECT_TRUE(config.tools.empty());
    EXPECT_EQ(config.max_tool_rounds, 4u);
    EXPECT_EQ(config.permission_checker->check("read", json::Value::object()), PermissionDecision::Ask);
    EXPECT_EQ(*config.permission_policy, PermissionPolicy{});
  }
  {
    // Ask rules alone install neither a checker nor auto-approval.
    agent::AgentConfig config;
    AgentDefinition asking{"asking", "d"};
    asking.permissions.ask.emplace_back("bash");
    asking.apply_to(config);
    EXPECT_FALSE(config.permission_checker);
    EXPECT_FALSE(config.confirmation_manager);
  }
}

TEST(AgentDefinitionApplyTest, ConfirmationStanceBySettingAndSource) {
  using CI = ConfirmationInheritance;
  enum class Installed { None, Approve, Reject };
  struct Case {
    std::optional<CI> setting;
    // Whether the definition carries an allow rule. With no setting, that decides between implied
    // approval and nothing, as the first two rows show.
    bool rules;
    DefinitionSource source;
    Installed installed;
  };
  const Case cases[] = {
      {std::nullopt, true, DefinitionSource::BuiltIn, Installed::Approve},
      {std::nullopt, false, DefinitionSource::BuiltIn, Installed::None},
      {CI::AutoApprove, false, DefinitionSource::Host, Installed::Approve},
      {CI::DenyOnAsk, true, DefinitionSource::Host, Installed::Reject},
      {CI::InheritParent, true, DefinitionSource::AgentFile, Installed::None},
      // A workspace file cannot approve on its own, written or implied.
      {CI::AutoApprove, true, DefinitionSource::WorkspaceFile, Installed::None},
      {std::nullopt, true, DefinitionSource::WorkspaceFile, Installed::None},
      {CI::DenyOnAsk, true, DefinitionSource::WorkspaceFile, Installed::Reject},
  };
  for (const auto& c : cases) {
    AgentDefinition d{"a", "d"};
    // A single allow rule stands for "has permissions"; its content plays no part in the result.
    if (c.rules) d.permissions.allow.emplace_back("read");
    d.confirmation_inheritance = c.setting;
    d.source = c.source;
    agent::AgentConfig config;
    d.apply_to(config);
    // The casts give null both for a missing manager and for one of another type, so None covers
    // either case.
    const Installed got =
        std::dynamic_pointer_cast<hitl::AutoApproveConfirmation>(config.confirmation_manager)
            ? Installed::Approve
        : std::dynamic_pointer_cast<hitl::RejectAllConfirmation>(config.confirmation_manager)
            ? Installed::Reject
            : Installed::None;
    // The source is a scoped enum and does not stream by itself, so its number is printed to
    // identify the failing row.
    EXPECT_EQ(got, c.installed) << static_cast<int>(c.source) << " " << c.rules;
  }
}

}  // namespace
}  // namespace nyx::subagent
