/*
 * Reads, writes and checks the description of a workflow's code. Both structs have two writers,
 * one streaming to a json::Writer and one building a json::Value; they must emit the same keys,
 * and from_json reads that form back. Reading does not look for blank texts, so a spec with an
 * empty name loads and is refused only once validate is called.
 */
#include "flow/model/workflow_spec.hpp"

#include "base/json/record_reader.hpp"
#include "base/text/trim.hpp"
#include "flow/error/flow_error.hpp"

namespace nyx::flow {
namespace {

// Indexed by the numeric value of RuntimeKind in both directions: to_string looks a name up, and
// from_json casts a found position back to the enum. "host_embedded" at index 1 must match the
// enumerator with value 1, so a new kind takes the same place in both lists.
constexpr std::string_view kKinds[] = {"native_ts", "host_embedded"};
constexpr std::string_view kRuntimeFields[] = {"kind", "entrypoint", "export_name"};
constexpr std::string_view kSpecFields[] = {"name", "version", "runtime"};

// Whitespace alone counts as blank: "\n" trims to nothing, while "n" does not.
bool blank(const std::string& s) { return text::trim(s).empty(); }

}  // namespace

// The value is used as an index without a check, so it must be a declared enumerator.
std::string_view to_string(RuntimeKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

void RuntimeSpec::to_json(json::Writer& w) const {
  w.begin_object()
      .field("kind", to_string(kind))
      .field("entrypoint", entrypoint)
      .field("export_name", export_name)
      .end_object();
}

json::Value RuntimeSpec::to_value() const {
  return json::Value{{"kind", to_string(kind)}, {"entrypoint", entrypoint}, {"export_name", export_name}};
}

RuntimeSpec RuntimeSpec::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct RuntimeSpec", kRuntimeFields);
  const json::Value* kind = r.find("kind");
  // find reports an absent key as null; the error thrown here has the same form as the one from
  // required.
  if (kind == nullptr) throw json::missing_field("kind");
  RuntimeSpec out;
  // An unknown name throws before the cast, so the index is within the enum.
  out.kind = static_cast<RuntimeKind>(json::read_unit_variant(*kind, kKinds));
  out.entrypoint = r.required<std::string>("entrypoint");
  out.export_name = r.required<std::string>("export_name");
  return out;
}

WorkflowSpec WorkflowSpec::host_embedded(std::string_view name, std::string_view version,
                                         std::string_view entrypoint, std::string_view export_name) {
  return WorkflowSpec{
      std::string(name), std::string(version),
      RuntimeSpec{RuntimeKind::host_embedded, std::string(entrypoint), std::string(export_name)}};
}

void WorkflowSpec::validate() const {
  if (blank(name)) throw FlowError::invalid_workflow("workflow name must not be empty");
  if (blank(version)) throw FlowError::invalid_workflow("workflow version must not be empty");
  if (blank(runtime.entrypoint)) throw FlowError::invalid_workflow("runtime entrypoint must not be empty");
  if (blank(runtime.export_name)) throw FlowError::invalid_workflow("runtime export_name must not be empty");
}

void WorkflowSpec::to_json(json::Writer& w) const {
  w.begin_object().field("name", name).field("version", version).field("runtime", runtime).end_object();
}

json::Value WorkflowSpec::to_value() const {
  return json::Value{{"name", name}, {"version", version}, {"runtime", runtime.to_value()}};
}

WorkflowSpec WorkflowSpec::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct WorkflowSpec", kSpecFields);
  WorkflowSpec out;
  out.name = r.required<std::string>("name");
  out.version = r.required<std::string>("version");
  // The nested reader's errors pass through unchanged, such as the one for an unknown kind.
  out.runtime = r.required<RuntimeSpec>("runtime");
  return out;
}

}  // namespace nyx::flow
