#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/llm/structured/schema_envelope.hpp"

namespace nyx::llm::structured {

// What one answer yielded.
struct StructuredResolution {
  struct Resolved {
    json::Value value;     // unwrapped
    std::string raw_text;  // the raw candidate it came from
  };
  struct Failure {
    std::string raw_text;
    std::vector<std::string> errors;
  };

  std::optional<Resolved> resolved;
  // The first JSON candidate that failed the caller's schema.
  std::optional<Failure> first_failure;
  std::optional<std::string> first_raw;
  // With neither `resolved` nor `first_failure`, no usable JSON was found.
};

// Tries every JSON candidate of every raw candidate, in order, against
// `schema`; under an Elements or Value envelope a wrapped answer is accepted
// through the envelope too.
StructuredResolution resolve_structured(const std::vector<std::string>& raw_candidates,
                                        const json::Value& schema, EnvelopeKind kind);

// The accepted value of one text under the schema's own envelope, or nothing.
std::optional<json::Value> parse_validated_output(std::string_view text, const json::Value& schema);

}  // namespace nyx::llm::structured
