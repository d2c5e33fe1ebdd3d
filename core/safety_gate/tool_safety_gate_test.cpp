/*
 * Runs decide_tool_gate to completion on a small runtime and compares whole decisions, texts
 * included. The tests cover ask rules that nobody is asked about, the two refusals with fixed
 * wording, and skill restrictions against hooks, policy and trust. Services left unset stay empty,
 * so each test exercises only the checks it configures.
 */
#include "core/safety_gate/tool_safety_gate.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/hitl/confirmation_manager.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/skills/skill_registry.hpp"

namespace nyx::safety_gate {
namespace {

// The Agent origin makes the call untrusted, so with a false context flag it passes through every
// configured check.
tools::ToolInvocation model_call(std::string tool, json::Value args) {
  tools::ToolInvocation inv;
  inv.id = "call_1";
  inv.tool_name = std::move(tool);
  inv.arguments = std::move(args);
  inv.origin.value = tools::ToolInvocationOrigin::Agent{};
  return inv;
}

// An "ask" that nobody is asked about runs, and says so when a rule wrote it.
TEST(ToolSafetyGateTest, UnconfirmedAskWarnsOnlyForAnExplicitRule) {
  async::Runtime rt{{.worker_threads = 1}};
  // Captures log entries so that the warning can be counted; the scoped sink has to stay alive
  // while the cases run.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  struct Case {
    permissions::ConfirmationPolicy confirmation;
    std::vector<std::string> ask_rules;
    ToolGateDecision decision;
    bool warned;
  };
  // In the first case "Bash(git:*)" matches "git status", but the default confirmation policy does
  // not ask, so the call runs with a warning. In the second, confirmation is enabled but the
  // Execute lane is exempt, with the same result. The third has no ask rule and so nothing to warn
  // about. In the last the user is really asked, within 30000 ms, and no warning is due.
  const Case cases[] = {
      {permissions::ConfirmationPolicy{}, {"Bash(git:*)"}, GateAllow{"confirmation_not_required"}, true},
      {permissions::ConfirmationPolicy::enabled_policy().with_yolo_lanes({queue::SessionLane::Execute}),
       {"Bash"},
       GateAllow{"confirmation_not_required"},
       true},
      {permissions::ConfirmationPolicy{}, {}, GateAllow{"confirmation_not_required"}, false},  // the default
      {permissions::ConfirmationPolicy::enabled_policy(),
       {"Bash"},
       GateRequireConfirmation{30000, permissions::TimeoutAction::Reject},
       false},
  };
  for (const auto& c : cases) {
    // Without clearing, a warning from an earlier case would count towards this one.
    sink->clear();
    auto policy = std::make_shared<permissions::PermissionPolicy>();
    for (const auto& r : c.ask_rules) policy->ask.emplace_back(r);
    ToolGateServices services;
    // No tool registry is set, so the tool cannot demand confirmation itself; the outcome rests on
    // the rules and the provider.
    services.permission_checker = policy;
    services.confirmation_provider = std::make_shared<hitl::ConfirmationManager>(
        c.confirmation, async::broadcast::channel<events::AgentEvent>(4));
    const ToolGateDecision d =
        rt.block_on(decide_tool_gate(services, model_call("bash", {{"command", "git status"}}), false));
    EXPECT_EQ(d, c.decision);
    const auto logged = sink->events();
    // The count is exact, so a second warning for the same call would fail as well.
    EXPECT_EQ(logged.size(), c.warned ? 1u : 0u);
    if (!logged.empty()) EXPECT_EQ(logged[0].level, log::Level::Warn);
  }
}

TEST(ToolSafetyGateTest, DeniesWithThePolicyTextAndWithoutAnyone) {
  async::Runtime rt{{.worker_threads = 1}};
  auto policy = std::make_shared<permissions::PermissionPolicy>();
  policy->deny.emplace_back("Bash(rm:*)");
  ToolGateServices services;
  services.permission_checker = policy;
  // The denied rm is the second command on the line, after "ls;", and the rule must still catch
  // it.
  EXPECT_EQ(rt.block_on(decide_tool_gate(services, model_call("bash", {{"command", "ls; rm -rf x"}}), false)),
            ToolGateDecision(GateDeny{"Permission denied: Tool 'bash' is blocked by permission policy.",
                                      "Blocked by deny rule in permission policy", "permission_deny"}));
  const std::string none =
      "Tool 'bash' requires confirmation but no HITL confirmation manager is configured. Configure a "
      "confirmation policy to enable tool execution.";
  // Empty services have neither checker nor provider, so the call falls through to confirmation
  // and is refused there.
  EXPECT_EQ(rt.block_on(decide_tool_gate({}, model_call("bash", {{"command", "ls"}}), false)),
            ToolGateDecision(GateDeny{none, none, "missing_confirmation_manager"}));
}

// tools is optional because a skill without a list differs from one with an empty list; the table
// below shows that "" still restricts.
skills::SharedSkill skill_with(std::string name, skills::SkillKind kind, std::optional<std::string> tools) {
  skills::Skill s;
  s.name = std::move(name);
  s.kind = kind;
  s.allowed_tools = std::move(tools);
  return std::make_shared<const skills::Skill>(std::move(s));
}

// Active instruction skills limit untrusted calls by tool name, ahead of the
// hook's block and the policy; trusted calls and other kinds are not limited.
TEST(ToolSafetyGateTest, ActiveSkillsRestrictToolsByName) {
  async::Runtime rt{{.worker_threads = 1}};
  const std::string restricted = "Tool 'bash' is not allowed by any active skill.";
  const GateDeny skill_deny{restricted, restricted, "skill_restriction"};
  // The policy allows everything, so a refusal in the table can only come from a skill or the
  // hook.
  auto allow_all = std::make_shared<permissions::PermissionPolicy>();
  allow_all->default_decision = permissions::PermissionDecision::Allow;
  struct Case {
    const char* what;
    bool enforce;
    std::vector<skills::SharedSkill> skills;
    bool hook_blocks;
    bool host_direct;
    ToolGateDecision decision;
  };
  const auto read_only = skill_with("reader", skills::SkillKind::Instruction, "Read, Grep(*)");
  // The call is always "bash". "Read, Grep(*)" does not name it, so it is refused. Adding a skill
  // with "BASH(*)" lets it through, which shows that case is ignored and that one grant is enough.
  // "Bash(git:*)" covers only some commands and does not count as a grant by name. "beats the
  // hook" expects the skill's text although the hook blocks too.
  const Case cases[] = {
      {"enforced", true, {read_only}, false, false, skill_deny},
      {"beats the hook", true, {read_only}, true, false, skill_deny},
      {"off", false, {read_only}, false, false, GateAllow{"permission_allow"}},
      {"no restricting skill", true, {}, false, false, GateAllow{"permission_allow"}},
      {"any one skill allows",
       true,
       {read_only, skill_with("shell", skills::SkillKind::Instruction, "BASH(*)")},
       false,
       false,
       GateAllow{"permission_allow"}},
      {"pattern grant is not a name grant",
       true,
       {skill_with("git", skills::SkillKind::Instruction, "Bash(git:*)")},
       false,
       false,
       skill_deny},
      {"empty value restricts all",
       true,
       {skill_with("none", skills::SkillKind::Instruction, "")},
       false,
       false,
       skill_deny},
      {"tool kind restricts nothing",
       true,
       {skill_with("t", skills::SkillKind::Tool, "Read")},
       false,
       false,
       GateAllow{"permission_allow"}},
      {"trusted", true, {read_only}, false, true, GateAllow{"host_direct_trusted"}},
  };
  for (const auto& c : cases) {
    // A new registry for each case keeps one case's skills from restricting the next.
    auto registry = std::make_shared<skills::SkillRegistry>();
    for (const auto& s : c.skills) registry->register_unchecked(s);
    ToolGateServices services;
    services.permission_checker = allow_all;
    services.skill_registry = registry;
    services.enforce_active_skill_tool_restrictions = c.enforce;
    // The lambda captures nothing, so its coroutine depends on no local of this loop.
    if (c.hook_blocks) {
      services.fire_pre_tool_use =
          [](std::string, json::Value,
             std::vector<std::string>) -> async::Awaitable<std::optional<hooks::HookResult>> {
        co_return hooks::HookResult{hooks::HookResult::Block{"no shell"}};
      };
    }
    tools::ToolInvocation inv = model_call("bash", {{"command", "ls"}});
    // Only the origin changes: the same skill that refuses the model's call leaves the host's own
    // call alone.
    if (c.host_direct) inv.origin.value = tools::ToolInvocationOrigin::HostDirect{};
    EXPECT_EQ(rt.block_on(decide_tool_gate(services, inv, false)), c.decision) << c.what;
  }
}

}  // namespace
}  // namespace nyx::safety_gate
