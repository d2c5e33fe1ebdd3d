/*
 * Converts a verification check to and from JSON and replaces its evidence list. Both writers
 * leave out empty lists and an absent residual risk, and the reader restores these as empty or
 * absent, so the two sides must change together.
 */
#include "core/verification/check.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::verification {
namespace {

constexpr std::string_view kFields[] = {
    "id", "kind", "description", "status", "required", "suggested_tools", "evidence_uris", "residual_risk"};

}  // namespace

// For a check that is about to be discarded: its members are moved into the result, so the source
// must not be relied on afterwards.
VerificationCheck VerificationCheck::with_evidence_uris(std::vector<std::string> uris) && {
  evidence_uris = std::move(uris);
  return std::move(*this);
}

VerificationCheck VerificationCheck::with_evidence_uris(std::vector<std::string> uris) const& {
  // The copy is a temporary, so this call picks the overload for rvalues above instead of calling
  // itself, and the original check keeps its evidence.
  return VerificationCheck(*this).with_evidence_uris(std::move(uris));
}

void VerificationCheck::to_json(json::Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("kind", kind)
      .field("description", description)
      .field("status", json_name(status))
      .field("required", required);
  if (!suggested_tools.empty()) w.field("suggested_tools", suggested_tools);
  if (!evidence_uris.empty()) w.field("evidence_uris", evidence_uris);
  w.optional_field("residual_risk", residual_risk).end_object();
}

json::Value VerificationCheck::to_value() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["kind"] = kind;
  v["description"] = description;
  // Stored as its JSON name, the same form to_json writes and status_from_json reads back.
  v["status"] = json_name(status);
  v["required"] = required;
  if (!suggested_tools.empty()) v["suggested_tools"] = suggested_tools;
  if (!evidence_uris.empty()) v["evidence_uris"] = evidence_uris;
  if (residual_risk) v["residual_risk"] = *residual_risk;
  return v;
}

VerificationCheck VerificationCheck::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct VerificationCheck", kFields);
  VerificationCheck c;
  c.id = r.required<std::string>("id");
  c.kind = r.required<std::string>("kind");
  c.description = r.required<std::string>("description");
  c.status = status_from_json(r.required<json::Value>("status"));
  // Both writers always write this member; the default serves input that leaves it out.
  c.required = r.defaulted<bool>("required", false);
  c.suggested_tools = r.defaulted<std::vector<std::string>>("suggested_tools", {});
  c.evidence_uris = r.defaulted<std::vector<std::string>>("evidence_uris", {});
  c.residual_risk = r.optional<std::string>("residual_risk");
  return c;
}

}  // namespace nyx::verification
