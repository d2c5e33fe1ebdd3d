/*
 * Maps lane and handler-mode words to the queue's enums. Both parsers compare a normalised copy of
 * the text and throw when nothing matches, so an unknown word does not fall back to a default.
 */
#include "sdk/node/options/lane_words.hpp"

#include <string>

#include <fmt/format.h>

#include "sdk/node/js_failure.hpp"
#include "sdk/node/options/option_word.hpp"

namespace nyx::node {

queue::SessionLane parse_lane(std::string_view text) {
  const std::string word = normalised_option_word(text);
  if (word == "control") return queue::SessionLane::Control;
  if (word == "query") return queue::SessionLane::Query;
  if (word == "execute") return queue::SessionLane::Execute;
  if (word == "generate") return queue::SessionLane::Generate;
  // Quotes `text`, not `word`, so the caller sees their own spelling: " Prompt" keeps its blank
  // and its capital in the message.
  throw JsException(std::string(kGenericFailure),
                    fmt::format("Invalid lane '{}'. Must be: control, query, execute, or generate", text));
}

queue::TaskHandlerMode parse_handler_mode(std::string_view text) {
  const std::string word = normalised_option_word(text);
  if (word == "internal") return queue::TaskHandlerMode::Internal;
  if (word == "external") return queue::TaskHandlerMode::External;
  if (word == "hybrid") return queue::TaskHandlerMode::Hybrid;
  throw JsException(std::string(kGenericFailure),
                    fmt::format("Invalid handler mode '{}'. Must be: internal, external, or hybrid", text));
}

}  // namespace nyx::node
