/*
 * Checks what a child configuration looks like after a worker agent's definition and then a
 * parent's context are applied to it. The first tests look at single aspects: limits, combined
 * rules, skill restrictions and the hand-over from a run inside a session. The last one sends a
 * table of parent, agent and tool combinations through the tool gate and compares the decision.
 * Pointer comparisons are deliberate in several places: they tell a checker or provider that was
 * handed on from an equal or wrapped one.
 */
#include "core/child_run/child_run_context.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "core/agent/agent_config.hpp"
#include "core/child_run/delegated_permission_checker.hpp"
#include "core/hitl/confirmation_manager.hpp"
#include "core/hitl/reject_all_confirmation.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/safety_gate/tool_safety_gate.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent/loader/agent_file_parser.hpp"

namespace nyx::child_run {
namespace {

using permissions::PermissionDecision;
using permissions::PermissionPolicy;
using subagent::AgentDefinition;

TEST(ChildRunContextTest, LimitsAndServicesAreTakenWhereTheChildHasNone) {
  ChildRunContext context;
  context.tool_timeout_ms = 111;
  context.llm_api_timeout_ms = 222;
  // Zero is set for both values that have a floor, so the child should end with 1 and not with 0.
  context.max_parallel_tasks = 0;
  context.duplicate_tool_call_threshold = 0;
  context.circuit_breaker_threshold = 9;
  context.skill_registry = std::make_shared<skills::SkillRegistry>();
  context.enforce_active_skill_tool_restrictions = true;

  agent::AgentConfig child;
  child.tool_timeout_ms = 5;
  // The registry is remembered before the merge. The later comparison holds only if a fresh
  // configuration already has one, since a null registry would be replaced by the context's.
  const auto own_skills = child.skill_registry;
  context.apply_to(child);
  EXPECT_EQ(child.tool_timeout_ms, 5u);
  EXPECT_EQ(child.llm_api_timeout_ms, 222u);
  EXPECT_EQ(child.max_parallel_tasks, 1u);
  EXPECT_EQ(child.duplicate_tool_call_threshold, 1u);
  EXPECT_EQ(child.circuit_breaker_threshold, 9u);
  EXPECT_EQ(child.skill_registry, own_skills);
  EXPECT_TRUE(child.enforce_active_skill_tool_restrictions);

  agent::AgentConfig untouched;
  // An empty context must change nothing, so the defaults of 8 parallel tasks and 3 duplicate
  // calls survive and no checker appears.
  ChildRunContext{}.apply_to(untouched);
  EXPECT_EQ(untouched.max_parallel_tasks, 8u);
  EXPECT_EQ(untouched.duplicate_tool_call_threshold, 3u);
  EXPECT_FALSE(untouched.permission_checker);
}

TEST(ChildRunContextTest, PermissionsCombineWithTheStricterWinning) {
  // One object serves as both checker and policy, which lets the test compare the checker by
  // pointer and the policy by content.
  auto parent_policy = std::make_shared<PermissionPolicy>();
  parent_policy->deny.emplace_back("Bash(rm:*)");
  parent_policy->ask.emplace_back("web_fetch");
  parent_policy->default_decision = PermissionDecision::Allow;
  agent::AgentConfig parent;
  parent.permission_checker = parent_policy;
  parent.permission_policy = parent_policy;
  const ChildRunContext context = ChildRunContext::from_config(parent, nullptr);

  // A worker without rules takes the parent's checker and a copy of its policy.
  agent::AgentConfig open;
  AgentDefinition{"open", "d"}.apply_to(open);
  context.apply_to(open);
  // The checker is shared as it is, while the policy is a fresh copy, so only the first comparison
  // can be by pointer.
  EXPECT_EQ(open.permission_checker, parent_policy);
  EXPECT_EQ(*open.permission_policy, *parent_policy);

  // The parent's deny beats the agent's allow; an ask from either side is an ask.
  agent::AgentConfig custom;
  AgentDefinition agent{"custom", "d"};
  agent.permissions.allow.emplace_back("bash");
  agent.permissions.allow.emplace_back("web_fetch");
  agent.permissions.ask.emplace_back("read");
  // With an approving stance the agent would answer its own ask for read, and the check below
  // would no longer see Ask.
  agent.confirmation_inheritance = subagent::ConfirmationInheritance::InheritParent;
  agent.apply_to(custom);
  context.apply_to(custom);
  const auto& checker = *custom.permission_checker;
  // The agent allows bash as a whole, but the parent's rule for rm matches this command and wins.
  // The ls call on the next line matches no parent rule, falls to the parent's default and is
  // allowed.
  EXPECT_EQ(checker.check("bash", {{"command", "rm -rf x"}}), PermissionDecision::Deny);
  EXPECT_EQ(checker.check("bash", {{"command", "ls"}}), PermissionDecision::Allow);
  EXPECT_EQ(checker.check("web_fetch", {{"url", "http://x"}}), PermissionDecision::Ask);
  EXPECT_EQ(checker.check("read", {{"path", "a"}}), PermissionDecision::Ask);
  // The policy field keeps the agent's rules unmerged; the parent's side takes effect only through
  // the combined checker.
  EXPECT_EQ(*custom.permission_policy, agent.permissions);
  // A deny limited to rm commands must not hide bash from the model, because other commands are
  // still allowed.
  EXPECT_TRUE(checker.expose_to_model("bash"));
}

TEST(ChildRunContextTest, TheRunsActiveSkillRestrictionsStayWithWhatItHandsOn) {
  auto allow_all = std::make_shared<PermissionPolicy>();
  allow_all->default_decision = PermissionDecision::Allow;
  auto skills = std::make_shared<skills::SkillRegistry>();
  // Only tools granted whole count for the gate's restriction: bash is out.
  skills->register_unchecked(std::make_shared<const skills::Skill>(
      skills::Skill{.name = "reader", .description = "d", .allowed_tools = "read, Bash(git *)"}));
  // The command fits the skill's git pattern on purpose: bash is denied even so, which shows that
  // a pattern grant doesn't count as a grant of the tool. The same arguments are passed for read
  // and write.
  const json::Value git = {{"command", "git status"}};
  struct Case {
    std::string_view name;
    bool checker;
    bool enforce;
    std::string_view tool;
    PermissionDecision decision;
  };
  // Without a checker the restriction can only take away: read, which the skill grants, comes out
  // as Ask and not as Allow, while bash is denied in both settings.
  const std::vector<Case> cases = {
      {"restricted, read", true, true, "read", PermissionDecision::Allow},
      {"restricted, bash", true, true, "bash", PermissionDecision::Deny},
      {"restricted, write", true, true, "write", PermissionDecision::Deny},
      {"restricted without a checker, read", false, true, "read", PermissionDecision::Ask},
      {"restricted without a checker, bash", false, true, "bash", PermissionDecision::Deny},
      {"not enforced, bash", true, false, "bash", PermissionDecision::Allow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent::AgentConfig run;
    if (c.checker) run.permission_checker = allow_all;
    run.skill_registry = skills;
    run.enforce_active_skill_tool_restrictions = c.enforce;
    const ChildRunContext context = ChildRunContext::from_config(run, nullptr);
    // The rows without a checker of their own must still get one, since the restriction has
    // nowhere else to live. The assertion also protects the dereferences below.
    ASSERT_TRUE(context.permission_checker);
    EXPECT_EQ(context.permission_checker->check(c.tool, git), c.decision);
    // A tool that would be asked about is still shown to the model; only a denied one is hidden.
    EXPECT_EQ(context.permission_checker->expose_to_model(c.tool), c.decision != PermissionDecision::Deny);
    // With enforcement off the checker must be the run's own object and not a wrapper around it.
    if (!c.enforce) EXPECT_EQ(context.permission_checker, run.permission_checker);

    // One level down, with the agent's own allow-all rules.
    agent::AgentConfig child;
    AgentDefinition agent{"worker", "d"};
    // The widest possible agent rules are used, so a denial found in the child can only come from
    // the inherited restriction.
    agent.permissions.allow.emplace_back("*");
    agent.apply_to(child);
    context.apply_to(child);
    // Only denial is compared. For the other rows the child may come out as either Allow or Ask.
    EXPECT_EQ(child.permission_checker->check(c.tool, git) == PermissionDecision::Deny,
              c.decision == PermissionDecision::Deny);
  }
  // Without active restricting skills the run's own checker is handed on.
  agent::AgentConfig plain;
  plain.permission_checker = allow_all;
  plain.enforce_active_skill_tool_restrictions = true;
  EXPECT_EQ(ChildRunContext::from_config(plain, nullptr).permission_checker, allow_all);
}

TEST(ChildRunContextTest, ARunHandsOnItsOwnRightsAndTheSessionsServicesItLacks) {
  // Session and run differ in their default decision, so handing on the session's rules by mistake
  // would widen what the run's children may do.
  auto session_rules = std::make_shared<PermissionPolicy>();
  session_rules->default_decision = PermissionDecision::Allow;
  auto run_rules = std::make_shared<PermissionPolicy>();
  run_rules->allow.emplace_back("read");
  run_rules->default_decision = PermissionDecision::Deny;
  agent::AgentConfig session;
  session.permission_checker = session_rules;
  session.hook_engine = std::make_shared<hooks::HookEngine>();
  session.max_parallel_tasks = 4;
  const ChildRunContext of_session = ChildRunContext::from_config(session, nullptr);

  agent::AgentConfig run;  // a Skill run's: narrower rules, no hooks of its own
  run.permission_checker = run_rules;
  run.max_parallel_tasks = 2;
  ChildRunContext handed = of_session.for_calling_run(run);
  // The run's narrower checker is handed on unchanged, not merged with the session's.
  EXPECT_EQ(handed.permission_checker, run_rules);
  EXPECT_EQ(handed.max_parallel_tasks, 2u);
  // The run set no hooks, so the session's engine fills the gap; once the run has its own engine,
  // below, that one is kept.
  EXPECT_EQ(handed.hook_executor, session.hook_engine);

  run.hook_engine = std::make_shared<hooks::HookEngine>();
  handed = of_session.for_calling_run(run);
  EXPECT_EQ(handed.hook_executor, run.hook_engine);
}

// One delegated call through the real gate: allowed, put to the parent's
// provider, or denied.
enum class Outcome { Allowed, AskedOfParent, Denied };

// A null policy leaves the parent without checker and policy; provider says whether there is
// anyone to put a question to.
struct Parent {
  std::shared_ptr<PermissionPolicy> policy;  // null: no checker
  bool provider = true;
};

// The parent and agent fields are lookup keys for the parents map and the agent registry, so they
// must match those names exactly. An empty command means that the call carries a path argument
// instead.
struct Row {
  std::string_view parent;
  std::string_view agent;
  std::string_view tool;
  std::string_view command;
  Outcome outcome;
};

TEST(DelegatedPermissionMatrixTest, ParentPolicyTimesAgentTimesSource) {
  async::Runtime rt{{.worker_threads = 1}};
  const auto asks_bash = [] {
    auto p = std::make_shared<PermissionPolicy>();
    p->ask.emplace_back("bash");
    p->default_decision = PermissionDecision::Allow;
    return p;
  }();
  const auto denies_bash = [] {
    auto p = std::make_shared<PermissionPolicy>();
    p->deny.emplace_back("bash");
    p->default_decision = PermissionDecision::Allow;
    return p;
  }();
  // The first two parents share one policy and differ only in the provider, so a different outcome
  // between them is due to having nobody to ask.
  const std::map<std::string_view, Parent> parents = {
      {"asks bash", {asks_bash, true}},
      {"asks bash, nobody to ask", {asks_bash, false}},
      {"denies bash", {denies_bash, true}},
      {"no checker", {nullptr, true}},
  };

  subagent::AgentRegistry registry;
  // A copy of the built-in agent is changed in name, source and stance only. Its rows can
  // therefore be compared directly with those of general.
  AgentDefinition host_deny = *registry.get("general");
  host_deny.name = "general, deny on ask";
  host_deny.source = subagent::DefinitionSource::Host;
  host_deny.confirmation_inheritance = subagent::ConfirmationInheritance::DenyOnAsk;
  registry.register_agent(host_deny);
  // The same agent, once from the user's own agent directory, once from a
  // repository's: the repository's file cannot approve anything itself.
  for (auto source : {subagent::DefinitionSource::AgentFile, subagent::DefinitionSource::WorkspaceFile}) {
    // Both agents are parsed from the same text, so a difference between their rows comes from the
    // source alone. They get different names to be registered side by side.
    AgentDefinition d = subagent::loader::parse_agent_md(
        "---\nname: x\ndescription: d\nkind: general\ndisallowedTools: Write\n---\n");
    d.name = source == subagent::DefinitionSource::WorkspaceFile ? "repo file" : "user file";
    d.source = source;
    registry.register_agent(d);
  }

  // The parent side of "asks bash" allows everything except bash, so a denial of task or write in
  // its rows comes from the agent's rules. For explore, ls reaches the parent while rm -rf x is
  // already refused by the agent.
  const Row rows[] = {
      // Built-in agents with rules approve only their own asks.
      {"asks bash", "general", "bash", "ls", Outcome::AskedOfParent},
      {"asks bash", "general", "read", "", Outcome::Allowed},
      {"asks bash", "general", "mcp__srv__tool", "", Outcome::Allowed},
      {"asks bash", "general", "task", "", Outcome::Denied},
      {"asks bash", "explore", "bash", "ls", Outcome::AskedOfParent},
      {"asks bash", "explore", "bash", "rm -rf x", Outcome::Denied},
      {"asks bash", "deep-research", "bash", "ls", Outcome::AskedOfParent},
      {"asks bash", "deep-research", "mcp__srv__tool", "", Outcome::Allowed},
      {"asks bash, nobody to ask", "general", "bash", "ls", Outcome::Denied},
      {"asks bash, nobody to ask", "general", "read", "", Outcome::Allowed},
      {"denies bash", "general", "bash", "ls", Outcome::Denied},
      {"denies bash", "deep-research", "bash", "ls", Outcome::Denied},
      // A parent without a checker asks about every call.
      {"no checker", "general", "read", "", Outcome::AskedOfParent},
      {"no checker", "general", "write", "", Outcome::AskedOfParent},
      {"no checker", "general", "task", "", Outcome::Denied},
      {"no checker", "deep-research", "read", "", Outcome::AskedOfParent},
      // Deny-on-ask refuses whatever would be asked, from either side.
      {"asks bash", "general, deny on ask", "bash", "ls", Outcome::Denied},
      {"asks bash", "general, deny on ask", "mcp__srv__tool", "", Outcome::Denied},
      {"asks bash", "general, deny on ask", "read", "", Outcome::Allowed},
      // Source of the definition.
      {"asks bash", "user file", "mcp__srv__tool", "", Outcome::Allowed},
      {"asks bash", "repo file", "mcp__srv__tool", "", Outcome::AskedOfParent},
      {"asks bash", "repo file", "write", "", Outcome::Denied},
      {"asks bash", "repo file", "bash", "ls", Outcome::AskedOfParent},
      {"no checker", "repo file", "read", "", Outcome::AskedOfParent},
  };
  for (const auto& row : rows) {
    const Parent& p = parents.at(row.parent);
    agent::AgentConfig parent;
    parent.permission_checker = p.policy;
    parent.permission_policy = p.policy;
    // Each row gets a new provider, created even when the parent is not given it, so that the
    // child's provider can be compared with it by address.
    auto provider = std::make_shared<hitl::ConfirmationManager>(
        permissions::ConfirmationPolicy::enabled_policy(), async::broadcast::channel<events::AgentEvent>(4));
    if (p.provider) parent.confirmation_manager = provider;

    agent::AgentConfig child;
    // The definition has to be applied before the context, because the context reads the agent's
    // stance from the provider that the definition installed.
    registry.get(row.agent)->apply_to(child);
    ChildRunContext::from_config(parent, nullptr).apply_to(child);

    // The gate sees only the child's merged checker and provider, so the parent's influence has to
    // arrive through the merge.
    safety_gate::ToolGateServices services;
    services.permission_checker = child.permission_checker;
    services.confirmation_provider = child.confirmation_manager;
    tools::ToolInvocation call;
    call.id = "call_1";
    call.tool_name = std::string(row.tool);
    call.arguments = row.command.empty() ? json::Value{{"path", "a"}} : json::Value{{"command", row.command}};
    call.origin.value = tools::ToolInvocationOrigin::Agent{};
    const auto decision = rt.block_on(safety_gate::decide_tool_gate(services, call, false));

    // Denied is the starting value, so a decision that is neither an allow nor a request for
    // confirmation counts as a denial.
    Outcome got = Outcome::Denied;
    if (std::holds_alternative<safety_gate::GateAllow>(decision)) got = Outcome::Allowed;
    if (std::holds_alternative<safety_gate::GateRequireConfirmation>(decision)) {
      // A confirmation request is valid only if it would go to the parent's own provider. In the
      // rows with nobody to ask the child has no such provider, so a request there would fail this
      // check; the gate has to refuse the call itself.
      EXPECT_EQ(child.confirmation_manager, provider) << row.agent << " " << row.tool;
      got = child.confirmation_manager == provider ? Outcome::AskedOfParent : Outcome::Denied;
    }
    EXPECT_EQ(got, row.outcome) << row.parent << " / " << row.agent << " / " << row.tool << " "
                                << row.command;
  }
}

}  // namespace
}  // namespace nyx::child_run
