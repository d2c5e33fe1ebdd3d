/*
 * Builds the eight built-in agents afresh on each call. Five come from a worker kind, which
 * supplies their policy, prompt and step limit; the three hidden ones are put together by hand
 * with a default policy. Both helpers mark their result as native and built-in, which the registry
 * relies on to warn when a workspace file takes over such a name.
 */
#include "core/subagent/builtin_agents.hpp"

#include <string>
#include <utility>

#include "core/subagent/worker_agent_spec.hpp"

namespace nyx::subagent {
namespace {

AgentDefinition of_kind(std::string name, std::string description, WorkerAgentKind kind) {
  AgentDefinition d = WorkerAgentSpec{std::move(name), std::move(description), kind}.into_agent_definition();
  // Set after the conversion, so these two values hold whatever the spec produced.
  d.native = true;
  d.source = DefinitionSource::BuiltIn;
  return d;
}

// Leaves the policy without rules and the confirmation stance unset, so applying such an agent
// implies no auto-approval. A missing prompt leaves the child's extra prompt text as it was.
AgentDefinition hidden_agent(std::string name, std::string description, std::size_t max_steps,
                             std::optional<std::string> prompt) {
  AgentDefinition d{std::move(name), std::move(description)};
  d.native = true;
  d.hidden = true;
  d.max_steps = max_steps;
  d.prompt = std::move(prompt);
  d.source = DefinitionSource::BuiltIn;
  return d;
}

}  // namespace

std::vector<AgentDefinition> builtin_agents() {
  std::vector<AgentDefinition> out;
  out.push_back(
      of_kind("explore",
              "Fast read-only exploration agent. Use for searching files, reading code, understanding "
              "codebase structure, and gathering external web evidence.",
              WorkerAgentKind::Explore));
  out.push_back(
      of_kind("general",
              "General-purpose agent for multi-step task execution. Can read, write, and execute commands.",
              WorkerAgentKind::General));
  // The limit of 50 equals the value apply_to looks for before overwriting, so the child's step
  // limit comes out unchanged.
  AgentDefinition research = hidden_agent("deep-research",
                                          "DeepResearch evidence agent. Inherits the parent session's tools, "
                                          "skills, permissions, and HITL policy "
                                          "for bounded evidence collection.",
                                          50, std::nullopt);
  // Written out although an unset stance has the same effect today: should the policy gain allow
  // or deny rules, an unset one would turn into auto-approval.
  research.confirmation_inheritance = ConfirmationInheritance::InheritParent;
  out.push_back(std::move(research));
  // The limit of 4 replaces a child's step limit only where that is still 50; a configuration
  // already set to 20 keeps 20.
  AgentDefinition planner = hidden_agent(
      "loop-planner", "Tool-free semantic planner for engineered loops.", 4,
      "You are the planner in an engineered loop. Make the requested structured planning decision directly "
      "from "
      "the supplied goal and constraints. You have no tools and must not request tool calls. Do not collect "
      "evidence or execute the plan.");
  // Backs up the prompt's words: apply_to clears the child's tools and installs an empty policy,
  // even over an existing checker.
  planner.tool_free = true;
  out.push_back(std::move(planner));
  // Same shape as the planner. The prompt's length is pinned by a test, so an edit to the text has
  // to update the number there.
  AgentDefinition checker = hidden_agent(
      "loop-checker", "Tool-free independent checker for engineered loops.", 4,
      "You are the independent checker in an engineered loop. Evaluate only the supplied plan and maker "
      "evidence, "
      "then return the requested structured decision. You have no tools and must not request tool calls or "
      "gather new evidence.");
  // Must be set here as well, since hidden_agent leaves it false and the child would keep its
  // configured tools.
  checker.tool_free = true;
  out.push_back(std::move(checker));
  out.push_back(of_kind("plan",
                        "Planning agent for designing implementation approaches. Read-only access to explore "
                        "codebase and create plans.",
                        WorkerAgentKind::Plan));
  out.push_back(
      of_kind("verification",
              "Verification agent for adversarial validation. Prefer real checks, reproductions, and "
              "regression testing over code reading alone.",
              WorkerAgentKind::Verification));
  out.push_back(
      of_kind("review",
              "Code review agent focused on correctness, regressions, security, maintainability, and "
              "clear findings.",
              WorkerAgentKind::Review));
  return out;
}

}  // namespace nyx::subagent
