/*
 * Builds the text a parent reads about a finished child run: a fixed header of status and
 * identifiers, then the output as compact_task_output returns it. The truncation flag picks the
 * lead-in line and is handed on to the caller.
 */
#include "core/delegation/task/result_projection/format_task_result.hpp"

#include <fmt/format.h>

namespace nyx::tools::task {

ProjectedText format_task_result_for_context(const TaskResult& result) {
  ProjectedText excerpt = compact_task_output(result.output);
  std::string text = fmt::format(
      "Task {}: {}\nAgent: {}\nSession: {}\nTask ID: {}\nArtifact ID: task-output:{}\n"
      "Artifact URI: nyx://tasks/{}/runs/{}/output\n",
      result.success ? "completed" : "failed", result.task_id, result.agent, result.session_id,
      result.task_id, result.task_id, result.session_id, result.task_id);
  // The longer lead-in tells the reader where the full output can be fetched, which matters only
  // when bytes were dropped.
  if (excerpt.truncated) {
    text +=
        "Output excerpt: truncated for parent context. Use the artifact URI or child run session/events if "
        "exact "
        "omitted content is needed.\n";
  } else {
    text += "Output:\n";
  }
  text += excerpt.text;
  return {std::move(text), excerpt.truncated};
}

}  // namespace nyx::tools::task
