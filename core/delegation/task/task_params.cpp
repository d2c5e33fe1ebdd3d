/*
 * Turns the model's JSON arguments into a TaskParams, from an object or a positional array, and
 * throws when they do not fit.
 */
#include "core/delegation/task/task_params.hpp"

#include <array>
#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::tools::task {
namespace {

constexpr std::array<std::string_view, 6> kFields = {"agent",      "description", "prompt",
                                                     "background", "max_steps",   "output_schema"};

}  // namespace

TaskParams TaskParams::from_json(const json::Value& v) {
  // Only the last field, output_schema, may be left off an array: 5 or 6 values pass, 4 or 7 throw
  // before any field is read.
  if (v.is_array() && (v.size() < 5 || v.size() > 6)) {
    throw json::invalid_length(v.size(), "struct TaskParams with 6 elements");
  }
  json::RecordReader r(v, "struct TaskParams", kFields, json::Form::object_or_sequence);
  if (!r.is_sequence()) r.deny_unknown_fields();
  TaskParams p;
  p.agent = r.required<std::string>("agent");
  p.description = r.required<std::string>("description");
  p.prompt = r.required<std::string>("prompt");
  // An array cannot skip its fourth place, so background is required there; an object may omit it
  // and gets false.
  p.background = r.is_sequence() ? r.required<bool>("background") : r.defaulted<bool>("background", false);
  p.max_steps = r.optional<std::uint64_t>("max_steps");
  if (const json::Value* schema = r.find("output_schema"); schema && !schema->is_null()) {
    p.output_schema = json::from_value<json::Value>(*schema);
  }
  return p;
}

}  // namespace nyx::tools::task
