/*
 * Writes a strategy as a bare string, or as an object for Custom, so a reader must accept both
 * shapes.
 */
#include "core/hooks/planning_strategy.hpp"

namespace nyx::hooks {

void PlanningStrategy::to_json(json::Writer& w) const {
  switch (kind) {
    case Kind::None: w.value("none"); return;
    case Kind::StepByStep: w.value("step_by_step"); return;
    case Kind::TreeOfThoughts: w.value("tree_of_thoughts"); return;
    case Kind::GraphPlanning: w.value("graph_planning"); return;
    // The custom text is written for this kind alone, though equality compares it for every kind.
    case Kind::Custom: w.begin_object().field("custom", custom).end_object(); return;
  }
}

}  // namespace nyx::hooks
