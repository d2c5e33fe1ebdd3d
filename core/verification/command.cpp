/*
 * Turns a verification command into a check, either before it has run or from the outcome of one
 * run, and writes the command as JSON. The check for a run starts from the one made before any
 * run, so identity, required flag and suggested tool are set in one place and only the outcome is
 * added.
 */
#include "core/verification/command.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/verification/report.hpp"

namespace nyx::verification {

VerificationCommand VerificationCommand::make_required(std::string id, std::string kind,
                                                       std::string description, std::string command) {
  // Initialises by position, so the values must follow the order in which the struct declares its
  // members.
  return VerificationCommand{std::move(id), std::move(kind), std::move(description), std::move(command),
                             true,          std::nullopt};
}

VerificationCheck VerificationCommand::to_check() const {
  VerificationCheck c;
  c.id = id;
  c.kind = kind;
  c.description = description;
  c.status = VerificationStatus::NeedsReview;
  c.required = required;
  c.suggested_tools = {"bash"};
  return c;
}

VerificationCheck VerificationCommand::check_from_execution(std::int32_t exit_code,
                                                            const json::Value* metadata,
                                                            const std::optional<std::string>& error) const {
  VerificationCheck c = to_check();
  // An error means failure even beside exit code 0, since the command never ran.
  c.status = (exit_code != 0 || error) ? VerificationStatus::Failed : VerificationStatus::Passed;
  if (metadata) {
    std::vector<std::string> uris;
    collect_artifact_uris(*metadata, uris);
    // Sorting brings equal URIs together, which std::unique needs in order to drop them.
    std::sort(uris.begin(), uris.end());
    uris.erase(std::unique(uris.begin(), uris.end()), uris.end());
    if (!uris.empty()) c = std::move(c).with_evidence_uris(std::move(uris));
  }
  // Tests whether an error is given, not whether it has text: an empty error still counts and
  // hides the exit code. A passed run leaves the residual risk unset.
  if (error) {
    c.residual_risk = fmt::format("verification command could not run: {}", *error);
  } else if (exit_code != 0) {
    c.residual_risk = fmt::format("verification command exited with code {}: {}", exit_code, command);
  }
  return c;
}

void VerificationCommand::to_json(json::Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("kind", kind)
      .field("description", description)
      .field("command", command)
      .field("required", required)
      .optional_field("timeout_ms", timeout_ms)
      .end_object();
}

json::Value VerificationCommand::to_value() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["kind"] = kind;
  v["description"] = description;
  v["command"] = command;
  v["required"] = required;
  if (timeout_ms) v["timeout_ms"] = *timeout_ms;
  return v;
}

}  // namespace nyx::verification
