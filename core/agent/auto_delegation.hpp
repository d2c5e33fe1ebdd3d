#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "core/subagent/agent_registry.hpp"

namespace nyx::agent {

struct AgentLoop;

// One piece of work handed to a worker agent before the main loop.
struct AutoDelegationTask {
  std::string agent;        // as registered
  std::string description;  // "Auto-delegated to {agent} for: {prompt head}"
  std::string prompt;       // what the worker is asked
  float score = 0.0f;       // the confidence that chose it

  friend bool operator==(const AutoDelegationTask&, const AutoDelegationTask&) = default;
};

// Never empty; best score first.
struct AutoDelegationPlan {
  std::vector<AutoDelegationTask> tasks;
  std::string reason;
};

// False only for a synthesis prompt ("[synthesis]" after leading white space).
bool prompt_allows_auto_delegation(std::string_view prompt);

// The specialists that suit `prompt`, by keywords and explicit mentions;
// nothing unless automatic delegation is on, the loop has the "task" tool and
// an agent registry. No model call, nothing logged.
std::optional<AutoDelegationPlan> build_auto_delegation_plan(const AgentLoop& loop, std::string_view prompt);

// {"agent", "description", "prompt"}: the "task" tool's arguments.
json::Value task_to_args(const AutoDelegationTask& task);

// The matching rules, exposed for their tests.
namespace auto_delegation {

// Some occurrence of `keyword` anywhere.
bool contains_any(std::string_view text, const std::vector<std::string_view>& keywords);
// Some occurrence with a non-word character (or an end) on both sides; word
// characters are ASCII letters, digits, "-" and "_".
bool contains_bounded(std::string_view text, std::string_view pattern);
// A keyword as a word of a sentence: not inside a word, path or file name.
// Non-ASCII keywords match anywhere.
bool contains_intent_keyword(std::string_view text, std::string_view keyword);
// `name` mentioned as an agent to use in the lower-cased `text`.
bool contains_explicit_reference(std::string_view text, std::string_view name);
// (alias, name) pairs: the ASCII lower-cased name, its usual spellings, and
// each with the "agent-" prefix.
std::vector<std::pair<std::string, std::string>> agent_explicit_aliases(subagent::AgentDefinition agent);
// The agent the prompt names explicitly; longer aliases win.
std::optional<std::string> explicit_agent_target(std::string_view prompt,
                                                 const subagent::AgentRegistry& registry);
std::optional<AutoDelegationTask> score_agent_for_prompt(const subagent::AgentDefinition& agent,
                                                         std::string_view prompt,
                                                         const std::optional<std::string>& explicit_target);

}  // namespace auto_delegation
}  // namespace nyx::agent
