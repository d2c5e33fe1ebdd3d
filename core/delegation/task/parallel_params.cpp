/*
 * Turns the JSON arguments of one call into ParallelTaskParams and builds the schema that
 * describes them to the model. The object form and the array form are both reduced to four value
 * pointers, where null stands for an absent field, and meet in read_fields, so defaults and
 * conversion errors are the same for either form. The two halves share no state: a field added to
 * one has to be added to the other by hand.
 */
#include "core/delegation/task/parallel_params.hpp"

#include <array>
#include <string_view>

#include "base/json/record_reader.hpp"
#include "core/delegation/task/agent_catalog.hpp"

namespace nyx::tools::task {
namespace {

// Main names and aliases together; the unknown-field error also gets this list. A new field
// missing here is refused in the object form even if read_fields could take it.
constexpr std::array<std::string_view, 6> kAcceptedNames = {
    "tasks", "allow_partial_failure", "timeoutMs", "timeout_ms", "minSuccessCount", "min_success_count"};

// The field's value under its main name or its alias; both at once is a
// duplicate of the main name.
const json::Value* find_aliased(const json::Value& object, std::string_view main, std::string_view alias) {
  // Presence alone decides: with both spellings given, the values are not compared, so two equal
  // ones are refused as well.
  const json::Value* a = json::find_member(object, main);
  const json::Value* b = alias.empty() ? nullptr : json::find_member(object, alias);
  if (a && b) throw json::duplicate_field(main);
  return a ? a : b;
}

// A null pointer means the field was not given. A present value goes through the optional
// conversion, whose errors pass on to the caller.
std::optional<std::uint64_t> read_count(const json::Value* v) {
  if (!v) return std::nullopt;
  return json::from_value<std::optional<std::uint64_t>>(*v);
}

// Parameters follow the array form's positions, so reordering them changes what a positional call
// means. Only `tasks` is required; an absent `allow` keeps the struct's default of false. The
// reading order also picks the error reported when several values are bad: `tasks` comes first.
ParallelTaskParams read_fields(const json::Value* tasks, const json::Value* allow, const json::Value* timeout,
                               const json::Value* min_success) {
  if (!tasks) throw json::missing_field("tasks");
  ParallelTaskParams p;
  p.tasks = json::from_value<std::vector<TaskParams>>(*tasks);
  if (allow) p.allow_partial_failure = json::from_value<bool>(*allow);
  p.timeout_ms = read_count(timeout);
  p.min_success_count = read_count(min_success);
  return p;
}

}  // namespace

ParallelTaskParams ParallelTaskParams::from_json(const json::Value& v) {
  if (v.is_array()) {
    // An empty array stops here as a length error, so it does not get as far as the missing-field
    // error for "tasks". Example: [tasks, true, 5000] has size 3, so at(3) gives null and
    // min_success_count stays absent.
    if (v.empty() || v.size() > 4) throw json::invalid_length(v.size(), "struct ParallelTaskParams");
    const auto at = [&](std::size_t i) { return i < v.size() ? &v[i] : nullptr; };
    return read_fields(at(0), at(1), at(2), at(3));
  }
  if (!v.is_object()) throw json::invalid_type(v, "struct ParallelTaskParams");
  // The keys are checked before any value is read, so an unknown key is reported ahead of a
  // missing "tasks" or a value of the wrong type.
  for (const auto& [key, item] : v.items()) {
    bool known = false;
    for (std::string_view name : kAcceptedNames) known = known || key == name;
    if (!known) throw json::unknown_field(key, kAcceptedNames);
  }
  // C++ leaves the order of these argument evaluations open, so when both aliased pairs are given
  // twice, either one may be the duplicate that is reported.
  return read_fields(find_aliased(v, "tasks", ""), find_aliased(v, "allow_partial_failure", ""),
                     find_aliased(v, "timeout_ms", "timeoutMs"),
                     find_aliased(v, "min_success_count", "minSuccessCount"));
}

// Built from the inside out: the properties of one task, the task object, the call's properties,
// then the whole, each moved into the next. `agents` affects the "agent" property alone. The
// aliases that from_json takes are not advertised, so the model is shown one spelling per field.
json::Value parallel_task_params_schema_for_agents(const std::vector<subagent::AgentDefinition>& agents) {
  json::Value item_properties = {
      {"agent", task_agent_parameter_schema(agents)},
      {"description",
       {{"type", "string"}, {"description", "Required. Short task label for display and tracking."}}},
      {"prompt",
       {{"type", "string"}, {"description", "Required. Detailed instruction for the delegated child run."}}},
      {"background",
       {{"type", "boolean"},
        {"default", false},
        {"description", "Optional. Run this delegated child task in the background. Default: false."}}},
      {"max_steps",
       {{"type", "integer"},
        {"description", "Optional. Maximum number of tool/model steps for this delegated child task."}}},
      {"output_schema",
       {{"type", "object"},
        {"description",
         "Optional. JSON Schema object the delegated child result must satisfy. When provided, the validated "
         "object is returned in each result's metadata."}}},
  };
  json::Value item = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::Value::array({"agent", "description", "prompt"})},
      {"properties", std::move(item_properties)},
  };
  json::Value properties = {
      {"tasks",
       {{"type", "array"},
        {"minItems", 1},
        {"maxItems", kMaxParallelTasks},
        {"description",
         "List of tasks to execute in parallel. Each task runs as an independent delegated child run "
         "concurrently."},
        {"items", std::move(item)}}},
      {"allow_partial_failure",
       {{"type", "boolean"},
        {"default", false},
        {"description",
         "Optional. Defaults to false. When true, the parallel_task tool succeeds if at least one child task "
         "succeeds, while preserving failed child results in the output and metadata."}}},
      {"timeout_ms",
       {{"type", "integer"},
        {"minimum", 1},
        {"description",
         "Optional total timeout in milliseconds. On timeout, completed child results are returned and "
         "unfinished children are marked failed."}}},
      {"min_success_count",
       {{"type", "integer"},
        {"minimum", 1},
        {"description",
         "Optional successful child count that is enough to return early. Early return is only used when "
         "allow_partial_failure is true."}}},
  };
  // Both sample tasks give exactly the three required properties. A property newly added to
  // "required" has to be added here too, or the example would no longer satisfy the schema it sits
  // in.
  json::Value example = {
      {"tasks", json::Value::array({
                    {{"agent", "explore"},
                     {"description", "Find C++ source files"},
                     {"prompt", "List C++ source files under src/."}},
                    {{"agent", "explore"},
                     {"description", "Find tests"},
                     {"prompt", "List test files and summarize their purpose."}},
                })},
  };
  return json::Value{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::Value::array({"tasks"})},
      {"properties", std::move(properties)},
      {"examples", json::Value::array({std::move(example)})},
  };
}

}  // namespace nyx::tools::task
