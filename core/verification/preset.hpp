#pragma once

#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/verification/command.hpp"

namespace nyx::verification {

// The verification commands suited to one kind of project.
struct VerificationPreset {
  std::string id;                             // e.g. "node-default"
  std::string project_kind;                   // e.g. "node"
  std::string description;                    // e.g. "Node.js package verification"
  std::vector<VerificationCommand> commands;  // in the order they are to run

  static VerificationPreset create(std::string id, std::string project_kind, std::string description,
                                   std::vector<VerificationCommand> commands);

  // Written only, for hosts: every field.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;

  friend bool operator==(const VerificationPreset&, const VerificationPreset&) = default;
};

}  // namespace nyx::verification
