/*
 * Parses the planning mode word, accepting several synonyms for on and off. The text is normalised
 * once, then tried against "auto" and the two tables; a word found nowhere throws.
 */
#include "sdk/node/options/planning_mode_option.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "sdk/node/js_failure.hpp"
#include "sdk/node/options/option_word.hpp"

namespace nyx::node {

prompts::PlanningMode parse_planning_mode(std::string_view text) {
  // Entries must be lower-case and without outer blanks, because they are compared with the
  // normalised word: " Forced" matches "forced", but an entry "Forced" could not match.
  static constexpr std::array<std::string_view, 6> kEnabled = {"on",     "true",   "force",
                                                               "forced", "enable", "enabled"};
  static constexpr std::array<std::string_view, 4> kDisabled = {"off", "false", "disable", "disabled"};
  const std::string word = normalised_option_word(text);
  if (word == "auto") return prompts::PlanningMode::Auto;
  if (std::find(kEnabled.begin(), kEnabled.end(), word) != kEnabled.end())
    return prompts::PlanningMode::Enabled;
  if (std::find(kDisabled.begin(), kDisabled.end(), word) != kDisabled.end())
    return prompts::PlanningMode::Disabled;
  throw JsException(std::string(kGenericFailure),
                    fmt::format("Invalid planningMode '{}'. Must be: auto, enabled, or disabled", text));
}

}  // namespace nyx::node
