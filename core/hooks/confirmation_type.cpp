/*
 * Writes a confirmation kind as one JSON value; the switch has no default, so a new Kind writes
 * nothing until it gets its own case.
 */
#include "core/hooks/confirmation_type.hpp"

namespace nyx::hooks {

void ConfirmationType::to_json(json::Writer& w) const {
  switch (kind) {
    case Kind::SafetyConfirm: w.value("safety_confirm"); return;
    case Kind::UserConfirm: w.value("user_confirm"); return;
    case Kind::CostConfirm: w.value("cost_confirm"); return;
    case Kind::Custom: w.begin_object().field("custom", custom).end_object(); return;
  }
}

}  // namespace nyx::hooks
