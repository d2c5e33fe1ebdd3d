#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/verification/check.hpp"

namespace nyx::verification {

// One shell command that verifies a project (its tests, type checks, lints).
struct VerificationCommand {
  std::string id;                           // copied into the check, e.g. "node:test"
  std::string kind;                         // copied into the check: "test", "type_check", "lint", "format"
  std::string description;                  // copied into the check
  std::string command;                      // the shell command line
  bool required = true;                     // whether checks made from it are required
  std::optional<std::uint64_t> timeout_ms;  // limit of one run, handed to the shell tool

  // A required command without a time-out. An optional command is made by
  // this and then has `required` cleared.
  static VerificationCommand make_required(std::string id, std::string kind, std::string description,
                                           std::string command);

  // The check before any run: NeedsReview, suggested tool "bash".
  VerificationCheck to_check() const;

  // The check for one run. Failed when the exit code is not 0 or `error` (why
  // the command could not run at all) is given. Evidence: the "artifact_uri"
  // strings of `metadata` (nullptr: none), sorted by bytes without
  // duplicates. Residual risk: the error, else the non-zero exit code with the
  // command line.
  VerificationCheck check_from_execution(std::int32_t exit_code, const json::Value* metadata,
                                         const std::optional<std::string>& error) const;

  // Written only, for hosts: every field, "timeout_ms" only when set.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;

  friend bool operator==(const VerificationCommand&, const VerificationCommand&) = default;
};

}  // namespace nyx::verification
