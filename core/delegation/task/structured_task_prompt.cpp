/*
 * Turns a plain task prompt into one that demands a single JSON value as the final answer. The
 * prompt comes first, then the contract, then the schema, since the contract refers to the schema
 * "below".
 */
#include "core/delegation/task/structured_task_prompt.hpp"

#include "base/json/writer.hpp"

namespace nyx::tools::task {

std::string structured_task_prompt(std::string_view prompt, const json::Value& schema) {
  std::string out(prompt);
  out +=
      "\n\nFINAL OUTPUT CONTRACT\nComplete the requested investigation before answering. Your final response "
      "must "
      "contain exactly one JSON value matching the JSON Schema below, with no Markdown fence or prose "
      "outside the "
      "JSON. This contract applies to the final response only; use the available tools as needed before "
      "finalizing.\n\n";
  // Writes straight onto the end of the text, so the contract's closing blank line separates the
  // two.
  json::append(out, schema, json::Style::pretty);
  return out;
}

}  // namespace nyx::tools::task
