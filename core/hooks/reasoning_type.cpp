/*
 * Writes a reasoning style as a bare JSON string, or as a one-key object for free text.
 */
#include "core/hooks/reasoning_type.hpp"

namespace nyx::hooks {

void ReasoningType::to_json(json::Writer& w) const {
  switch (kind) {
    case Kind::ChainOfThought: w.value("chain_of_thought"); return;
    case Kind::TreeOfThoughts: w.value("tree_of_thoughts"); return;
    case Kind::ReAct: w.value("re_act"); return;
    case Kind::Reflexion: w.value("reflexion"); return;
    // For the other kinds the text is not written, though operator== still compares it.
    case Kind::Other: w.begin_object().field("other", other).end_object(); return;
  }
}

}  // namespace nyx::hooks
