#pragma once

#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// How a problem is reasoned through, as reasoning hooks see it.
struct ReasoningType {
  enum class Kind { ChainOfThought, TreeOfThoughts, ReAct, Reflexion, Other };
  Kind kind = Kind::ChainOfThought;
  std::string other;  // the text of the other alternative

  // "chain_of_thought", "tree_of_thoughts", "re_act", "reflexion", or {"other": text}.
  void to_json(json::Writer& w) const;
  friend bool operator==(const ReasoningType&, const ReasoningType&) = default;
};

}  // namespace nyx::hooks
