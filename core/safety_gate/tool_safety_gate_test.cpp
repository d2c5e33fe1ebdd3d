#include "core/safety_gate/tool_safety_gate.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/hitl/confirmation_manager.hpp"
#include "core/permissions/permission_policy.hpp"

namespace nyx::safety_gate {
namespace {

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
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  struct Case {
    permissions::ConfirmationPolicy confirmation;
    std::vector<std::string> ask_rules;
    ToolGateDecision decision;
    bool warned;
  };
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
    sink->clear();
    auto policy = std::make_shared<permissions::PermissionPolicy>();
    for (const auto& r : c.ask_rules) policy->ask.emplace_back(r);
    ToolGateServices services;
    services.permission_checker = policy;
    services.confirmation_provider = std::make_shared<hitl::ConfirmationManager>(
        c.confirmation, async::broadcast::channel<events::AgentEvent>(4));
    const ToolGateDecision d =
        rt.block_on(decide_tool_gate(services, model_call("bash", {{"command", "git status"}}), false));
    EXPECT_EQ(d, c.decision);
    const auto logged = sink->events();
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
  EXPECT_EQ(rt.block_on(decide_tool_gate(services, model_call("bash", {{"command", "ls; rm -rf x"}}), false)),
            ToolGateDecision(GateDeny{"Permission denied: Tool 'bash' is blocked by permission policy.",
                                      "Blocked by deny rule in permission policy", "permission_deny"}));
  const std::string none =
      "Tool 'bash' requires confirmation but no HITL confirmation manager is configured. Configure a "
      "confirmation policy to enable tool execution.";
  EXPECT_EQ(rt.block_on(decide_tool_gate({}, model_call("bash", {{"command", "ls"}}), false)),
            ToolGateDecision(GateDeny{none, none, "missing_confirmation_manager"}));
}

}  // namespace
}  // namespace nyx::safety_gate
