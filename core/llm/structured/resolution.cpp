/*
 * Picks the accepted value out of the raw texts of an answer. Each raw text is split into JSON
 * candidates, and each candidate is checked first as a bare answer, then as a wrapped one; the
 * first to pass ends the search.
 */
#include "core/llm/structured/resolution.hpp"

#include "base/text/trim.hpp"
#include "core/llm/structured/candidates.hpp"
#include "core/llm/structured/validation.hpp"

namespace nyx::llm::structured {

StructuredResolution resolve_structured(const std::vector<std::string>& raw_candidates,
                                        const json::Value& schema, EnvelopeKind kind) {
  StructuredResolution out;
  const json::Value response_schema = SchemaEnvelope::response_schema(kind, schema);
  const char* member = kind == EnvelopeKind::Elements ? "elements" : "value";

  // A pass of its own, so that `first_raw` is set even when a later text resolves or none holds
  // JSON.
  for (const auto& raw : raw_candidates) {
    if (!out.first_raw && !text::trim(raw).empty()) out.first_raw = raw;
  }
  for (const auto& raw : raw_candidates) {
    for (auto& candidate : extract_json_candidates(raw, kind)) {
      auto errors = validate_against_schema(candidate, schema);
      if (!errors) {
        out.resolved = StructuredResolution::Resolved{std::move(candidate), raw};
        return out;
      }
      // Recorded before the envelope is tried, so a wrapped answer that succeeds leaves a failure
      // here too; `resolved` has to be looked at first.
      if (!out.first_failure) out.first_failure = StructuredResolution::Failure{raw, std::move(*errors)};
      if (kind == EnvelopeKind::Direct) continue;
      if (validate_against_schema(candidate, response_schema)) continue;
      auto it = candidate.find(member);
      if (it == candidate.end()) continue;
      // The member has to pass the caller's schema by itself, as a bare answer does.
      if (!validate_against_schema(*it, schema)) {
        out.resolved = StructuredResolution::Resolved{std::move(*it), raw};
        return out;
      }
    }
  }
  return out;
}

std::optional<json::Value> parse_validated_output(std::string_view text, const json::Value& schema) {
  std::vector<std::string> raw{std::string(text)};
  auto resolution = resolve_structured(raw, schema, SchemaEnvelope::for_schema(schema));
  if (!resolution.resolved) return std::nullopt;
  return std::move(resolution.resolved->value);
}

}  // namespace nyx::llm::structured
