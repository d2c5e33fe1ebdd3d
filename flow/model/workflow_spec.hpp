#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::flow {

// Which kind of runtime loads a workflow's code.
enum class RuntimeKind : std::uint8_t { native_ts, host_embedded };

// "native_ts", "host_embedded".
std::string_view to_string(RuntimeKind kind);

// How the runtime finds the workflow code.
struct RuntimeSpec {
  RuntimeKind kind = RuntimeKind::native_ts;
  std::string entrypoint;
  std::string export_name;

  // {"kind","entrypoint","export_name"}, compact and in this order.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // All three keys required; unknown keys ignored.
  static RuntimeSpec from_json(const json::Value& v);

  friend bool operator==(const RuntimeSpec&, const RuntimeSpec&) = default;
};

// The workflow code a run executes: recorded in the run's first event and
// compared on every later start of the run.
struct WorkflowSpec {
  std::string name;
  std::string version;
  RuntimeSpec runtime;

  // A host_embedded spec from copies of the texts; checks nothing.
  static WorkflowSpec host_embedded(std::string_view name, std::string_view version,
                                    std::string_view entrypoint, std::string_view export_name);

  // Throws FlowError::InvalidWorkflow naming the first text that is blank:
  // name, version, runtime entrypoint, runtime export_name.
  void validate() const;

  // {"name","version","runtime"}, compact and in this order.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  static WorkflowSpec from_json(const json::Value& v);

  friend bool operator==(const WorkflowSpec&, const WorkflowSpec&) = default;
};

}  // namespace nyx::flow
