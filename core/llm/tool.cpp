/*
 * Writes a tool definition as a three-key JSON object, either straight to a writer or as a value,
 * and reads it back with all three keys required.
 */
#include "core/llm/tool.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::llm {
namespace {
constexpr std::string_view kFields[] = {"name", "description", "parameters"};
}  // namespace

void ToolDefinition::to_json(json::Writer& w) const {
  w.begin_object()
      .field("name", name)
      .field("description", description)
      .field("parameters", parameters.get())
      .end_object();
}

json::Value ToolDefinition::to_value() const {
  json::Value v = json::Value::object();
  v["name"] = name;
  v["description"] = description;
  v["parameters"] = parameters.get();
  return v;
}

ToolDefinition ToolDefinition::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ToolDefinition", kFields);
  // Braced initialisers run left to right, so name is asked for first and parameters last.
  return ToolDefinition{r.required<std::string>("name"), r.required<std::string>("description"),
                        r.required<json::Value>("parameters")};
}

}  // namespace nyx::llm
