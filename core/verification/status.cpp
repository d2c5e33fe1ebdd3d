/*
 * Maps a status to and from its JSON name through one table indexed by the enum's value, so the
 * names must keep the enum's order.
 */
#include "core/verification/status.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::verification {
namespace {

constexpr std::string_view kNames[] = {"passed", "failed", "needs_review", "skipped"};

}  // namespace

std::string_view json_name(VerificationStatus status) { return kNames[static_cast<std::size_t>(status)]; }

VerificationStatus status_from_json(const json::Value& value) {
  return static_cast<VerificationStatus>(json::read_unit_variant(value, kNames));
}

}  // namespace nyx::verification
