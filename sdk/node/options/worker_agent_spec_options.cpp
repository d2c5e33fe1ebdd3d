/*
 * Checks worker agent records and converts them to core specs, reporting each refusal made here as
 * a JsException with the generic failure code. The list conversion runs the single one on each
 * record in turn.
 */
#include "sdk/node/options/worker_agent_spec_options.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/text/trim.hpp"
#include "core/subagent/confirmation_inheritance.hpp"
#include "core/subagent/worker_agent_kind.hpp"
#include "sdk/node/js_failure.hpp"

namespace nyx::node {

namespace {

// Being noreturn, it lets worker_kind_of end in its catch block without a return value.
[[noreturn]] void worker_spec_failure(std::string message) {
  throw JsException(std::string(kGenericFailure), std::move(message));
}

subagent::WorkerAgentKind worker_kind_of(const std::optional<std::string>& kind) {
  try {
    return subagent::kind_from_str(kind.value_or("custom"));
  } catch (const std::exception& e) {
    // Rethrown with the parser's own text, so that an unknown kind reaches the caller as a
    // JsException like the other failures.
    worker_spec_failure(e.what());
  }
}

// Split at the first slash: a bare name has no provider; nothing is checked.
subagent::ModelConfig worker_model_of(const std::string& text) {
  // "a/b/c" gives provider "a" and model "b/c"; "/m" gives an empty provider, not an absent one.
  const auto slash = text.find('/');
  if (slash == std::string::npos) return {text, std::nullopt};
  return {text.substr(slash + 1), text.substr(0, slash)};
}

}  // namespace

subagent::WorkerAgentSpec js_worker_agent_spec_to_core(JsWorkerAgentSpec spec) {
  // Trimming serves the test only: " x " passes and is stored with its spaces.
  if (text::trim(spec.name).empty()) worker_spec_failure("worker agent name is required");
  if (text::trim(spec.description).empty()) worker_spec_failure("worker agent description is required");
  subagent::WorkerAgentSpec out;
  out.kind = worker_kind_of(spec.kind);
  out.name = std::move(spec.name);
  out.description = std::move(spec.description);
  out.hidden = spec.hidden.value_or(false);
  if (spec.permissions)
    out = std::move(out).with_permissions(js_permission_policy_to_core(*spec.permissions));
  if (spec.model) out.model = worker_model_of(*spec.model);
  out.prompt = std::move(spec.prompt);
  // When absent, the core spec's own value stands.
  if (spec.max_steps) out.max_steps = *spec.max_steps;
  if (spec.confirmation_inheritance) {
    out.confirmation_inheritance =
        subagent::confirmation_inheritance_from_name(*spec.confirmation_inheritance);
    // An unknown name comes back empty, which must not pass for a field that was not given.
    if (!out.confirmation_inheritance)
      worker_spec_failure(fmt::format(
          "invalid confirmation_inheritance: '{}' (expected: auto_approve, deny_on_ask, inherit_parent)",
          *spec.confirmation_inheritance));
  }
  return out;
}

std::vector<subagent::WorkerAgentSpec> js_worker_agent_specs_to_core(std::vector<JsWorkerAgentSpec> specs) {
  std::vector<subagent::WorkerAgentSpec> out;
  out.reserve(specs.size());
  // A throw here leaves the function, so the specs already converted are discarded.
  for (auto& spec : specs) out.push_back(js_worker_agent_spec_to_core(std::move(spec)));
  return out;
}

}  // namespace nyx::node
