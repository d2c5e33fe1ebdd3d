/*
 * Checks how a worker agent spec from JavaScript becomes the core's spec, and how a core agent
 * definition is written back out. Failure cases pass through a helper that runs the conversion and
 * returns the reason of the failure it raises, which is compared word for word. Success cases
 * convert a spec and read the core fields. The two directions are tested with separate inputs, so
 * nothing here proves a round trip.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/node/options/agent_definition_object.hpp"
#include "sdk/node/options/js_failure_test_support.hpp"
#include "sdk/node/options/worker_agent_spec_options.hpp"

namespace nyx::node {
namespace {

using subagent::ConfirmationInheritance;
using subagent::WorkerAgentKind;

JsWorkerAgentSpec worker_spec(std::string name = "scout", std::string description = "finds things") {
  return {std::move(name), std::move(description)};
}

std::string worker_failure_of(JsWorkerAgentSpec spec) {
  return test::generic_failure_reason_of([&] { js_worker_agent_spec_to_core(std::move(spec)); });
}

TEST(WorkerAgentSpecOption, Failures) {
  struct Case {
    JsWorkerAgentSpec spec;
    const char* message;
  };
  // Edits one field of a spec that otherwise converts, so the expected message can only come from
  // that field.
  auto with = [](auto edit) {
    auto s = worker_spec();
    edit(s);
    return s;
  };
  // The blank check counts tabs and the wide space U+3000 as blank. A kind is trimmed and
  // lowercased before lookup, so " Code_Review " is reported as 'code_review', while
  // confirmation_inheritance is matched as written: the capital in "Auto_approve" is enough to
  // fail.
  const Case cases[] = {
      {worker_spec(" \t "), "worker agent name is required"},
      {worker_spec("scout", "\u3000"), "worker agent description is required"},
      {with([](auto& s) { s.kind = ""; }), "unknown worker agent kind ''"},
      {with([](auto& s) { s.kind = " Code_Review "; }), "unknown worker agent kind 'code_review'"},
      {with([](auto& s) { s.confirmation_inheritance = "Auto_approve"; }),
       "invalid confirmation_inheritance: 'Auto_approve' (expected: auto_approve, deny_on_ask, "
       "inherit_parent)"},
      {with([](auto& s) { s.permissions = JsPermissionPolicy{.default_decision = "never"}; }),
       "Invalid permission defaultDecision 'never'. Must be: allow, deny, or ask"},
  };
  for (const auto& c : cases) EXPECT_EQ(worker_failure_of(c.spec), c.message);
}

TEST(WorkerAgentSpecOption, KeepsTextsAndFillsDefaults) {
  // Outer spaces matter only to the blank check; the texts themselves arrive untrimmed.
  auto plain = js_worker_agent_spec_to_core(worker_spec(" scout ", " finds "));
  EXPECT_EQ(plain.name, " scout ");
  EXPECT_EQ(plain.description, " finds ");
  EXPECT_EQ(plain.kind, WorkerAgentKind::Custom);
  EXPECT_FALSE(plain.hidden);
  EXPECT_EQ(plain.max_steps, std::nullopt);
  EXPECT_EQ(plain.permissions, std::nullopt);

  auto spec = worker_spec();
  spec.kind = "  EXPLORE ";
  spec.hidden = true;
  spec.model = "openrouter/meta/llama";
  spec.max_steps = 7;
  spec.confirmation_inheritance = "deny_on_ask";
  spec.permissions = JsPermissionPolicy{.deny = {{"Bash"}}};
  auto core = js_worker_agent_spec_to_core(spec);
  EXPECT_EQ(core.kind, WorkerAgentKind::Explore);
  EXPECT_TRUE(core.hidden);
  // Only the first slash splits: "openrouter" is the provider and "meta/llama", slash included,
  // the model.
  EXPECT_EQ(core.model, (subagent::ModelConfig{"meta/llama", "openrouter"}));
  EXPECT_EQ(core.max_steps, 7u);
  EXPECT_EQ(core.confirmation_inheritance, ConfirmationInheritance::DenyOnAsk);
  ASSERT_TRUE(core.permissions);
  EXPECT_EQ(core.permissions->deny.size(), 1u);

  // Without a slash the whole text is the model and the provider stays unset.
  spec.model = "gpt-4o";
  EXPECT_EQ(js_worker_agent_spec_to_core(spec).model, (subagent::ModelConfig{"gpt-4o", std::nullopt}));
}

TEST(AgentDefinitionObject, WritesOnlyWhatTheDefinitionHas) {
  auto bare = core_agent_definition_to_js(subagent::AgentDefinition{"a", "b"});
  EXPECT_EQ(bare.model, std::nullopt);
  EXPECT_EQ(bare.prompt, std::nullopt);
  EXPECT_EQ(bare.max_steps, std::nullopt);
  EXPECT_EQ(bare.confirmation_inheritance, std::nullopt);

  subagent::AgentDefinition full{"a", "b"};
  full.native = true;
  full.model = subagent::ModelConfig{"meta/llama", "openrouter"};
  full.prompt = "p";
  // 4294967299, one past what 32 bits hold by 4, so only the 3 is left; the shift needs a 64-bit
  // size_t.
  full.max_steps = (std::size_t{1} << 32) + 3;
  full.confirmation_inheritance = ConfirmationInheritance::InheritParent;
  auto js = core_agent_definition_to_js(full);
  EXPECT_TRUE(js.native);
  EXPECT_EQ(js.model, "openrouter/meta/llama");
  EXPECT_EQ(js.max_steps, 3u);  // the low 32 bits
  EXPECT_EQ(js.confirmation_inheritance, "inherit_parent");
}

}  // namespace
}  // namespace nyx::node
