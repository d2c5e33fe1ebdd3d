/*
 * Turns the list of worker agents into the text and JSON Schema that a model reads before
 * delegating a task. `catalog_entries` normalises and sorts the agents, and `catalog_text` renders
 * them as lines. The tool description and the "agent" parameter both go through this pair, so they
 * show the same catalog for the same list. The full parameter schema then embeds the "agent" part.
 * No state is kept between calls.
 */
#include "core/tools/task/agent_catalog.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text/trim.hpp"

namespace nyx::tools::task {
namespace {

struct AgentCatalogEntry {
  std::string name;
  std::string description;
};

// Sorting a copy makes the output independent of the order in which distinct agents arrive.
// `std::sort` is not stable, so two entries with the same name may come out in either order.
std::vector<AgentCatalogEntry> catalog_entries(const std::vector<subagent::AgentDefinition>& agents) {
  std::vector<AgentCatalogEntry> entries;
  entries.reserve(agents.size());
  // A line break left in a description would look like the start of another agent in the rendered
  // catalog.
  for (const auto& a : agents) entries.push_back({a.name, text::collapse_white_space(a.description)});
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

std::string catalog_text(const std::vector<AgentCatalogEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    // The separator goes before every entry but the first, so there is no trailing newline and an
    // empty catalog gives an empty string. Testing `out` is enough because each entry adds at
    // least ": ".
    if (!out.empty()) out += '\n';
    out += fmt::format("{}: {}", e.name, e.description);
  }
  return out;
}

}  // namespace

// With no agents the text simply ends after the heading's newline.
std::string delegation_tool_description(std::string_view base,
                                        const std::vector<subagent::AgentDefinition>& agents) {
  return fmt::format("{}\n\nAvailable agents (live catalog; use canonical names):\n{}", base,
                     catalog_text(catalog_entries(agents)));
}

json::Value task_agent_parameter_schema(const std::vector<subagent::AgentDefinition>& agents) {
  // Built once and used twice, so the examples follow the same order as the catalog lines.
  const auto entries = catalog_entries(agents);
  json::Value examples = json::Value::array();
  // Names are offered as examples and not as an enumeration, so an unknown name passes this schema
  // and is refused later, by the task executor.
  for (const auto& e : entries) examples.push_back(e.name);
  return json::Value{
      {"type", "string"},
      {"description",
       fmt::format("Required. Canonical agent type to use. Always provide this exact field name: "
                   "'agent'. Live agent catalog:\n{}",
                   catalog_text(entries))},
      {"examples", std::move(examples)},
  };
}

// The keys missing from "required" below are the optional ones. A new argument must be added to
// `properties`, because "additionalProperties" is false and the schema rejects unlisted keys.
json::Value task_params_schema_for_agents(const std::vector<subagent::AgentDefinition>& agents) {
  json::Value properties = {
      {"agent", task_agent_parameter_schema(agents)},
      {"description",
       {{"type", "string"},
        {"description",
         "Required. Short task label for display and tracking. Always provide this exact field name: "
         "'description'."}}},
      {"prompt",
       {{"type", "string"},
        {"description",
         "Required. Detailed instruction for the delegated child run. Always provide this exact field name: "
         "'prompt'."}}},
      {"background",
       {{"type", "boolean"},
        {"description", "Optional. Run the task in the background. Default: false."},
        {"default", false}}},
      {"max_steps",
       {{"type", "integer"}, {"description", "Optional. Maximum number of steps for this task."}}},
      {"output_schema",
       {{"type", "object"},
        {"description",
         "Optional. JSON Schema object the delegated result must satisfy. When provided, the child output is "
         "coerced into a validated structured object and returned in metadata."}}},
  };
  // The first example is the smallest valid call, with just the three required keys; the second
  // adds an optional one. Their agent names are fixed text, not taken from `agents`.
  json::Value examples = json::Value::array();
  examples.push_back({{"agent", "explore"},
                      {"description", "Find Rust source files"},
                      {"prompt", "Search the workspace for Rust source files and summarize the layout."}});
  examples.push_back({{"agent", "general"},
                      {"description", "Investigate test failure"},
                      {"prompt", "Inspect the failing tests and explain the root cause."},
                      {"max_steps", 6}});
  return json::Value{
      {"type", "object"},
      {"additionalProperties", false},
      {"properties", std::move(properties)},
      {"required", json::Value::array({"agent", "description", "prompt"})},
      {"examples", std::move(examples)},
  };
}

}  // namespace nyx::tools::task
