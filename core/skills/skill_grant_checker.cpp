/*
 * Merges two permission checkers into one: both are asked about the same call, their decisions are
 * ranked as integers, and the higher rank supplies the whole verdict. check() takes its decision
 * from explain(), so the two agree. The session checker may be null, but the grants checker is
 * dereferenced untested and must be set.
 */
#include "core/skills/skill_grant_checker.hpp"

#include <utility>

namespace nyx::skills {
namespace {

using permissions::PermissionDecision;

int grant_strictness(PermissionDecision d) {
  switch (d) {
    case PermissionDecision::Allow: return 0;
    case PermissionDecision::Ask: return 1;
    case PermissionDecision::Deny: return 2;
  }
  // A value outside the three cases ranks as a denial.
  return 2;
}

}  // namespace

SkillGrantChecker::SkillGrantChecker(std::shared_ptr<const permissions::PermissionChecker> session,
                                     std::shared_ptr<const permissions::PermissionChecker> grants)
    : session_(std::move(session)), grants_(std::move(grants)) {}

bool SkillGrantChecker::expose_to_model(std::string_view tool_name) const {
  return grants_->expose_to_model(tool_name) && (!session_ || session_->expose_to_model(tool_name));
}

PermissionDecision SkillGrantChecker::check(std::string_view tool_name, const json::Value& arguments) const {
  return explain(tool_name, arguments).decision;
}

permissions::PermissionVerdict SkillGrantChecker::explain(std::string_view tool_name,
                                                          const json::Value& arguments) const {
  permissions::PermissionVerdict granted = grants_->explain(tool_name, arguments);
  if (!session_) return granted;
  permissions::PermissionVerdict session = session_->explain(tool_name, arguments);
  // A tie returns the session's verdict. Session Allow against granted Deny is 0 >= 2, false, so
  // the grant's denial stands.
  return grant_strictness(session.decision) >= grant_strictness(granted.decision) ? session : granted;
}

}  // namespace nyx::skills
