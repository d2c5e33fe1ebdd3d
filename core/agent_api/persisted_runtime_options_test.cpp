/*
 * Checks how a stored session record merges into the caller's options: the stored id replaces the
 * given one, while the other settings tested here come from the record only where the caller left
 * them unset. One test walks a table of model and context-limit cases, the other compares empty
 * options with options that already carry a checker and a tenant. Both start from the same record.
 */
#include "core/agent_api/persisted_runtime_options.hpp"

#include <gtest/gtest.h>

#include "testing/allow_all_permissions.hpp"

namespace nyx::persistence {
namespace {

// Names no model, so each table row decides which model fields the record has.
store::SessionData persisted_record() {
  store::SessionData d;
  d.id = "stored";
  d.config.max_context_length = 128000;
  d.config.permission_policy = permissions::PermissionPolicy{};
  d.tenant_id = "stored-tenant";
  return d;
}

// The stored limit goes with the stored model: with "zhipu/glm-4" given, 128000 is not applied. A
// bare "gpt-4o" yields no model but the limit is still taken, and a stored 0 leaves the limit
// unset.
TEST(PersistedRuntimeOptions, ModelAndContextLimitComeFromTheRecordOnlyWhenUnset) {
  const struct {
    std::string name;
    std::optional<std::string> given_model, llm_provider, model_name, expected_model;
    std::uint32_t max_context_length;
    std::optional<std::size_t> expected_context;
  } cases[] = {
      {"llm config", std::nullopt, "openai", std::nullopt, "openai/gpt-4o", 128000, 128000},
      {"model name with provider", std::nullopt, std::nullopt, "openai/gpt-4o", "openai/gpt-4o", 128000,
       128000},
      {"bare model name", std::nullopt, std::nullopt, "gpt-4o", std::nullopt, 128000, 128000},
      {"caller's model", "zhipu/glm-4", "openai", std::nullopt, "zhipu/glm-4", 128000, std::nullopt},
      {"no context length", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = persisted_record();
    d.config.max_context_length = c.max_context_length;
    d.model_name = c.model_name;
    if (c.llm_provider) {
      d.llm_config.emplace();
      d.llm_config->provider = *c.llm_provider;
      d.llm_config->model = "gpt-4o";
    }
    agent_api::SessionOptions o;
    o.session_id = "given";
    o.model = c.given_model;
    const auto out = apply_persisted_runtime_options(std::move(o), d);
    EXPECT_EQ(out.session_id, "stored");
    EXPECT_EQ(out.model, c.expected_model);
    EXPECT_EQ(out.max_context_tokens, c.expected_context);
  }
}

TEST(PersistedRuntimeOptions, TheCallersPoliciesAndIdentityWin) {
  const auto d = persisted_record();
  const auto filled = apply_persisted_runtime_options({}, d);
  EXPECT_TRUE(filled.permission_policy && filled.permission_checker);
  EXPECT_EQ(filled.tenant_id, "stored-tenant");

  agent_api::SessionOptions own;
  // A checker alone is enough to keep the stored policy out, although permission_policy itself is
  // unset here.
  own.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();
  own.tenant_id = "mine";
  const auto kept = apply_persisted_runtime_options(std::move(own), d);
  EXPECT_FALSE(kept.permission_policy);
  EXPECT_EQ(kept.tenant_id, "mine");
}

}  // namespace
}  // namespace nyx::persistence
