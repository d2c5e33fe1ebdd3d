/*
 * Turns a list of agent definitions into the text and JSON schemas that tell the model which
 * agents it can delegate to. Each public function passes the list through build_catalog, which
 * shortens descriptions, sorts by name and decides which entries fit the byte cap; catalog_text
 * then renders the result. The sizes counted while choosing must equal the bytes rendered later,
 * so both sides use the same line formatters and the same newline rule. The state kept between
 * calls is the set of agent names already warned about.
 */
#include "core/delegation/task/agent_catalog.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/log_once.hpp"
#include "base/text/char_boundary.hpp"
#include "base/text/trim.hpp"

namespace nyx::tools::task {
namespace {

constexpr std::string_view kCatalogLogTarget = "nyx_code_core::tools::task::agent_catalog";
// Counted within the description cap: its 12 bytes leave 1012 of the 1024 for the text itself.
constexpr std::string_view kDescriptionCutMarker = " [truncated]";

struct AgentCatalogEntry {
  std::string name;
  std::string description;
};

// What the model is shown: the entries that fit within the catalog's cap,
// and how many agents had to be left out.
struct AgentCatalog {
  std::vector<AgentCatalogEntry> entries;
  std::size_t left_out = 0;
};

// An agent file can hold any amount of text, and the catalog goes into every
// model request several times over.
std::string capped_description(const subagent::AgentDefinition& agent) {
  // White space is collapsed before measuring, so padding and line breaks do not use up the cap
  // and the entry stays on one line.
  std::string shown = text::collapse_white_space(agent.description);
  if (shown.size() <= kMaxCatalogDescriptionBytes) return shown;
  // Static, because the catalog is rebuilt on each call and a long description would otherwise be
  // logged every time.
  static log::OnceKeys warned;
  if (warned.first(agent.name)) {
    NYX_LOG(Warn, kCatalogLogTarget, "Agent description cut to fit the agent catalog", {"agent", agent.name},
            {"bytes", shown.size()}, {"limit", kMaxCatalogDescriptionBytes});
  }
  shown.resize(
      text::truncate_to_bytes(shown, kMaxCatalogDescriptionBytes - kDescriptionCutMarker.size()).size());
  // The marker starts with a space of its own. Removing one is enough, since runs of white space
  // are already collapsed.
  if (shown.ends_with(' ')) shown.pop_back();
  shown += kDescriptionCutMarker;
  return shown;
}

// Used both for measuring and for rendering; a change of format made elsewhere would upset the
// byte count.
std::string entry_line(const AgentCatalogEntry& e) { return fmt::format("{}: {}", e.name, e.description); }

std::string left_out_line(std::size_t count) {
  return fmt::format("({} more agent(s) left out: the catalog is limited to {} bytes)", count,
                     kMaxCatalogBytes);
}

AgentCatalog build_catalog(const std::vector<subagent::AgentDefinition>& agents) {
  std::vector<AgentCatalogEntry> all;
  all.reserve(agents.size());
  for (const auto& a : agents) all.push_back({a.name, capped_description(a)});
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

  // Runs parallel to all by index, so a length stays readable after its entry has been moved away.
  std::vector<std::size_t> line_bytes;
  std::size_t total = 0;
  for (const auto& e : all) {
    line_bytes.push_back(entry_line(e).size());
    // Lines after the first cost one more byte for the newline before them: 10, 20 and 30 bytes
    // make 62.
    total += line_bytes.back() + (line_bytes.size() > 1 ? 1 : 0);
  }
  AgentCatalog catalog;
  // With everything inside the cap no closing count is needed, so no room is set aside for it.
  if (total <= kMaxCatalogBytes) {
    catalog.entries = std::move(all);
    return catalog;
  }
  // Room is kept for the line that counts the agents left out. A line too
  // long for what is left is skipped, not the agents after it: one file with
  // a huge name hides no other agent.
  const std::size_t budget = kMaxCatalogBytes - 1 - left_out_line(all.size()).size();
  // The budget above reserves the closing line at its widest, as if all agents were left out, plus
  // its newline; the real count cannot have more digits. With a budget of 100 and lines of 60, 50
  // and 30 bytes, the first is kept, the second would reach 111 and is skipped, and the third ends
  // at 91 and is kept.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The newline depends on what has been kept, not on i: if the first agents are skipped, the
    // first one kept still starts the text.
    const std::size_t line = line_bytes[i] + (catalog.entries.empty() ? 0 : 1);
    if (bytes + line > budget) {
      ++catalog.left_out;
      continue;
    }
    bytes += line;
    catalog.entries.push_back(std::move(all[i]));
  }
  return catalog;
}

// Places newlines just as build_catalog counted them. If no entry was kept, the closing count
// stands alone without a blank line before it.
std::string catalog_text(const AgentCatalog& catalog) {
  std::string out;
  for (const auto& e : catalog.entries) {
    if (!out.empty()) out += '\n';
    out += entry_line(e);
  }
  if (catalog.left_out > 0) {
    if (!out.empty()) out += '\n';
    out += left_out_line(catalog.left_out);
  }
  return out;
}

}  // namespace

std::string delegation_tool_description(std::string_view base,
                                        const std::vector<subagent::AgentDefinition>& agents) {
  return fmt::format("{}\n\nAvailable agents (live catalog; use canonical names):\n{}", base,
                     catalog_text(build_catalog(agents)));
}

json::Value task_agent_parameter_schema(const std::vector<subagent::AgentDefinition>& agents) {
  // Built once and used for both the description and the examples, so the two list the same
  // agents.
  const AgentCatalog catalog = build_catalog(agents);
  json::Value examples = json::Value::array();
  // Names are offered as examples and not as an enum, so the schema still accepts an agent that
  // the cap left out.
  for (const auto& e : catalog.entries) examples.push_back(e.name);
  return json::Value{
      {"type", "string"},
      {"description",
       fmt::format("Required. Canonical agent type to use. Always provide this exact field name: "
                   "'agent'. Live agent catalog:\n{}",
                   catalog_text(catalog))},
      {"examples", std::move(examples)},
  };
}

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
  // The sample calls are fixed text: explore and general appear here whatever the agents argument
  // holds.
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
