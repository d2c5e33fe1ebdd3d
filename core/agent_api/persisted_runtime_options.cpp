/*
 * Fills the gaps in a caller's session options from a saved session. The saved id replaces the
 * caller's outright; elsewhere a value the caller set stays and the saved one is used where there
 * is none.
 */
#include "core/agent_api/persisted_runtime_options.hpp"

#include <utility>

namespace nyx::persistence {

agent_api::SessionOptions apply_persisted_runtime_options(agent_api::SessionOptions options,
                                                          const store::SessionData& data) {
  // Noted before the model is filled in below, after which options.model no longer tells who chose
  // it.
  const bool model_was_unset = !options.model;
  options.session_id = data.id;
  if (!options.model) {
    if (data.llm_config) {
      // Provider "p" and model "m" give "p/m"; this pair wins over the saved model_name.
      options.model = data.llm_config->provider + "/" + data.llm_config->model;
    } else if (data.model_name && data.model_name->find('/') != std::string::npos) {
      // A bare model name cannot select a provider.
      options.model = *data.model_name;
    }
  }
  const store::SessionConfig& config = data.config;
  if (!options.queue_config) options.queue_config = config.queue_config;
  // Either a manager or a policy counts as the caller's choice and keeps the saved policy out.
  if (!options.confirmation_manager && !options.confirmation_policy) {
    options.confirmation_policy = config.confirmation_policy;
  }
  if (!options.permission_checker && !options.permission_policy && config.permission_policy) {
    options = std::move(options).with_permission_policy(*config.permission_policy);
  }
  if (!options.enforce_active_skill_tool_restrictions) {
    options.enforce_active_skill_tool_restrictions = config.enforce_active_skill_tool_restrictions;
  }
  if (!options.max_parallel_tasks && config.max_parallel_tasks) {
    options.max_parallel_tasks = static_cast<std::size_t>(*config.max_parallel_tasks);
  }
  if (!options.auto_delegation) options.auto_delegation = config.auto_delegation;
  // A caller that picks the model also picks its context limit.
  if (model_was_unset && !options.max_context_tokens && config.max_context_length != 0) {
    options.max_context_tokens = config.max_context_length;
  }
  if (!options.tenant_id) options.tenant_id = data.tenant_id;
  if (!options.principal) options.principal = data.principal;
  if (!options.agent_template_id) options.agent_template_id = data.agent_template_id;
  if (!options.correlation_id) options.correlation_id = data.correlation_id;
  return options;
}

}  // namespace nyx::persistence
