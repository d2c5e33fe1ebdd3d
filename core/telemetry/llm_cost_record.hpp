#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/time/timestamp.hpp"

namespace nyx::telemetry {

// The usage and cost of one model call, as session data keeps it in its list
// "cost_records".
struct LlmCostRecord {
  std::string model;
  std::string provider;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::optional<double> cost_usd;  // US dollars
  time::Timestamp timestamp;       // UTC
  std::optional<std::string> session_id;

  // Declared order; a missing or non-finite cost and a missing session id as
  // null; the time stamp as RFC 3339 in UTC with "Z".
  void to_json(json::Writer& w) const;
  // An object (keys in any order, unknown ones skipped) or an array of the
  // eight values; the time stamp from RFC 3339 with any offset.
  static LlmCostRecord from_json(const json::Value& v);

  friend bool operator==(const LlmCostRecord&, const LlmCostRecord&) = default;
};

}  // namespace nyx::telemetry
