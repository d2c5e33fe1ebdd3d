/*
 * Builds a preset from its parts and turns it into JSON, either streamed to a writer or as a value
 * tree. The two forms are written out separately, so a new field has to be added to both.
 */
#include "core/verification/preset.hpp"

namespace nyx::verification {

// The fields are filled by position. Three of them are strings, so a changed order would still
// compile.
VerificationPreset VerificationPreset::create(std::string id, std::string project_kind,
                                              std::string description,
                                              std::vector<VerificationCommand> commands) {
  return VerificationPreset{std::move(id), std::move(project_kind), std::move(description),
                            std::move(commands)};
}

void VerificationPreset::to_json(json::Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("project_kind", project_kind)
      .field("description", description)
      .field("commands", commands)
      .end_object();
}

json::Value VerificationPreset::to_value() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["project_kind"] = project_kind;
  v["description"] = description;
  json::Value list = json::Value::array();
  for (const auto& c : commands) list.push_back(c.to_value());
  v["commands"] = std::move(list);
  return v;
}

}  // namespace nyx::verification
