/*
 * Names the origin of a call for logs and builds the calls that a running tool makes.
 */
#include "core/tools/tool_invocation.hpp"

#include "base/ids/uuid.hpp"

namespace nyx::tools {

std::string ToolInvocationOrigin::text() const {
  // The cases follow the order of the variant's alternatives, so reordering those means changing
  // this switch.
  switch (value.index()) {
    case 0: return "Agent";
    case 1: return "Nested";
    default: return "HostDirect(TrustedControlPlane)";
  }
}

ToolInvocation ToolInvocation::nested(std::string tool_name, json::Value arguments) {
  ToolInvocation call;
  // Built first, because the next line moves tool_name away.
  call.id = "nested-" + tool_name + "-" + ids::uuid_v4();
  call.tool_name = std::move(tool_name);
  call.arguments = std::move(arguments);
  call.origin.value = ToolInvocationOrigin::Nested{};
  return call;
}

}  // namespace nyx::tools
