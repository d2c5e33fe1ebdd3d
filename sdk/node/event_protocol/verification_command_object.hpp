#pragma once

// A verification command as JavaScript gives it, before the core's defaults
// are applied.

#include <cstdint>
#include <optional>
#include <string>

namespace nyx::node {

struct JsVerificationCommand {
  std::string id;
  std::string kind;
  std::string description;
  std::string command;
  std::optional<bool> required;
  std::optional<std::uint32_t> timeout_ms;

  friend bool operator==(const JsVerificationCommand&, const JsVerificationCommand&) = default;
};

}  // namespace nyx::node
