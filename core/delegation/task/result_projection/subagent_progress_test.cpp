/*
 * Covers three helpers around a delegated task: the progress reports made from child events, the
 * recursive sanitising of JSON values, and the prompt that carries an output schema. Progress
 * events are compared with hand-written metadata, the sanitiser runs against a provider that
 * records what it is given, and the prompt is compared in full, so a change of wording or key
 * order fails here.
 */
#include "core/delegation/task/result_projection/subagent_progress.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/delegation/task/result_projection/sanitize_task_json.hpp"
#include "core/delegation/task/structured_task_prompt.hpp"

namespace nyx::tools::task {
namespace {

// Unwraps the report for events that must produce one, using the fixed ids the comparisons expect.
events::SubagentProgress progress_of(const events::AgentEvent& e) {
  auto out = synthesize_subagent_progress(e, "task-1", "task-run-task-1");
  EXPECT_TRUE(out);
  return *out->get_if<events::SubagentProgress>();
}

TEST(SubagentProgressTest, TurnAndToolEndsBecomeProgressReports) {
  llm::TokenUsage usage;
  usage.prompt_tokens = 100;
  usage.completion_tokens = 20;
  usage.total_tokens = 120;
  EXPECT_EQ(progress_of(events::TurnEnd{3, usage}),
            (events::SubagentProgress{
                "task-1", "task-run-task-1", "turn_completed",
                json::Value{
                    {"turn", 3}, {"prompt_tokens", 100}, {"completion_tokens", 20}, {"total_tokens", 120}}}));

  events::ToolEnd end;
  end.name = "bash";
  end.output = "héllo";
  // A negative code has to survive the conversion to JSON with its sign.
  end.exit_code = -9;
  const auto plain = progress_of(end);
  EXPECT_EQ(plain.status, "tool_completed");
  // The accented letter takes two bytes in UTF-8, so five characters give 6. The exact comparison
  // also shows that "error_kind" is left out when unset.
  EXPECT_EQ(plain.metadata, (json::Value{{"tool", "bash"}, {"exit_code", -9}, {"output_bytes", 6}}));

  end.error_kind = events::ToolErrorKind(events::ToolErrorKind::PartialFailure{1, 3});
  EXPECT_EQ(progress_of(end).metadata.at("error_kind"),
            (json::Value{{"type", "partial_failure"}, {"failed", 1}, {"total", 3}}));

  EXPECT_FALSE(synthesize_subagent_progress(events::TextDelta{"x"}, "t", "s"));
}

// Wraps each text in brackets and keeps a copy, so a test sees both that a string went through the
// provider and that its result was used.
class RecordingProvider final : public security::SecurityProvider {
 public:
  void taint_input(std::string_view) override {}
  std::string sanitize_output(std::string_view text) override {
    std::lock_guard lock(mu);
    seen.emplace_back(text);
    return "[" + std::string(text) + "]";
  }
  void wipe() override {}
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST(SanitizeTaskJsonTest, OnlyStringValuesPassThroughTheProvider) {
  RecordingProvider provider;
  // Nests a string in a list beside a boolean and a null, so the recursion is exercised and the
  // other kinds are seen to stay as they were. The keys must not turn up among the recorded texts.
  const json::Value in = {{"note", "x"}, {"n", 1}, {"list", {"a", true, nullptr}}};
  EXPECT_EQ(sanitize_task_json(provider, in),
            (json::Value{{"note", "[x]"}, {"n", 1}, {"list", {"[a]", true, nullptr}}}));
  // Sorted so that the check does not depend on the order in which object members are visited.
  std::sort(provider.seen.begin(), provider.seen.end());
  EXPECT_EQ(provider.seen, (std::vector<std::string>{"a", "x"}));
}

TEST(StructuredTaskPromptTest, AppendsTheContractAndThePrettySortedSchema) {
  // The keys are given out of order on purpose: the expected text has "properties" before
  // "required" before "type".
  const json::Value schema = {
      {"type", "object"}, {"required", {"answer"}}, {"properties", json::Value::object()}};
  EXPECT_EQ(
      structured_task_prompt("Find it.", schema),
      "Find it.\n\nFINAL OUTPUT CONTRACT\nComplete the requested investigation before answering. Your final "
      "response must contain exactly one JSON value matching the JSON Schema below, with no Markdown fence "
      "or "
      "prose outside the JSON. This contract applies to the final response only; use the available tools as "
      "needed before finalizing.\n\n{\n  \"properties\": {},\n  \"required\": [\n    \"answer\"\n  ],\n  "
      "\"type\": \"object\"\n}");
}

}  // namespace
}  // namespace nyx::tools::task
