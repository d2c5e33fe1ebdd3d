#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/records/run_status.hpp"

namespace nyx::runs {

// The summary of one run, as hosts receive it and sessions persist it.
struct RunSnapshot {
  std::string id;
  std::string session_id;
  RunStatus status = RunStatus::Created;
  std::string prompt;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::string> result_text;
  std::optional<std::string> error;
  // Events recorded since creation; the sequence the next event receives.
  std::uint64_t event_count = 0;

  // A run just made: status created, both times from one clock reading.
  static RunSnapshot create(std::string id, std::string session_id, std::string prompt);

  // Declared order; result_text and error left out when absent.
  void to_json(json::Writer& w) const;
  // An object (null result_text/error read as absent) or an array of the
  // nine values; every other field required.
  static RunSnapshot from_json(const json::Value& v);

  friend bool operator==(const RunSnapshot&, const RunSnapshot&) = default;
};

}  // namespace nyx::runs
