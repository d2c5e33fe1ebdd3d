#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::tools {

// The one trust level of a call the host makes itself.
enum class HostDirectTrust : std::uint8_t { TrustedControlPlane };

// Who asked for a call. The safety gate checks Agent calls and Nested calls
// made outside a host-direct context, and lets HostDirect calls through.
struct ToolInvocationOrigin {
  struct Agent {
    friend bool operator==(Agent, Agent) = default;
  };
  struct Nested {
    friend bool operator==(Nested, Nested) = default;
  };
  struct HostDirect {
    HostDirectTrust trust = HostDirectTrust::TrustedControlPlane;
    friend bool operator==(HostDirect, HostDirect) = default;
  };
  std::variant<Agent, Nested, HostDirect> value;

  // "Agent", "Nested", "HostDirect(TrustedControlPlane)", as gate log lines write it.
  std::string text() const;

  friend bool operator==(const ToolInvocationOrigin&, const ToolInvocationOrigin&) = default;
};

// One call to be made through a ToolInvoker.
struct ToolInvocation {
  // The model's call id, "host-{tool}-{uuid}" or "nested-{tool}-{uuid}".
  std::string id;
  std::string tool_name;
  std::vector<std::string> recent_tool_signatures;  // model calls only
  json::Value arguments;
  ToolInvocationOrigin origin;

  // A call a running tool makes: id "nested-{tool}-{new uuid}", origin Nested.
  static ToolInvocation nested(std::string tool_name, json::Value arguments);
};

}  // namespace nyx::tools
