/*
 * Writes and reads one consulted source as a JSON object with two string keys.
 */
#include "core/records/tool_source_anchor.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::orchestration {

void ToolSourceAnchor::to_json(json::Writer& w) const {
  w.begin_object().field("tool", tool).field("url_or_path", url_or_path).end_object();
}

ToolSourceAnchor ToolSourceAnchor::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"tool", "url_or_path"};
  const json::RecordReader r(v, "struct ToolSourceAnchor", kFields);
  // Filled by position: both members are strings, so swapping the two would still compile.
  return {r.required<std::string>("tool"), r.required<std::string>("url_or_path")};
}

}  // namespace nyx::orchestration
