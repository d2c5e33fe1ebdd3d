/*
 * Runs one failing and one passing call through complete_tool_call against a fresh loop state, a
 * telemetry capture and a trajectory file in a temporary directory. It then reads back each place
 * the bookkeeping writes to: the captured telemetry, the verification reports and recent
 * signatures in the state, and the payloads on disk. The two calls differ in elapsed time, error
 * kind, metadata and session, so each optional part is seen both present and absent.
 */
#include "core/agent/tool_completion_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/parser.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/tool_signature.hpp"
#include "core/tools/record_tool_result.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

using json::Value;
using namespace std::chrono_literals;

// A missing or unreadable file gives an empty vector rather than an error, so callers check the
// size before they index.
std::vector<Value> payloads(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<Value> out;
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line)["payload"]);
  return out;
}

TEST(CompleteToolCall, RecordsTelemetryReportSignatureAndTrajectory) {
  nyx::testing::TempDir dir{"nyx-completion"};
  const auto trajectory = rl_trajectory::RlTrajectoryRecorder::from_config(
      rl_trajectory::RlTrajectoryConfig{dir / "t.jsonl"},
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  tools::ScopedToolResultCapture telemetry;
  ExecutionLoopState state;
  state.turn = 4;

  const Value report = verification::VerificationReport::create("build", {}).to_value();
  const llm::ToolCall failing{"c1", "edit", Value{{"path", "a.txt"}}};
  const NormalizedToolResult failed{"missing",
                                    {},
                                    events::ToolErrorKind{events::ToolErrorKind::NotFound{"a.txt"}},
                                    Value{{"verification_report", report}},
                                    2,
                                    true};
  // 1234 ms plus 999 us is cut to 1234, not rounded up to 1235. The second call passes -5 ms,
  // which must come out as 0 and not as a negative duration.
  complete_tool_call(state, failing, failed, 1234ms + 999us, trajectory, std::nullopt);

  const llm::ToolCall passing{"c2", "bash", Value{{"cmd", "ls"}}};
  const NormalizedToolResult passed{"ok", {}, std::nullopt, std::nullopt, 0, false};
  complete_tool_call(state, passing, passed, -5ms, trajectory, std::string("s1"));

  EXPECT_EQ(telemetry.records(), (std::vector<tools::ToolResultRecord>{{2, false, 1234}, {0, true, 0}}));
  ASSERT_EQ(state.verification_reports.size(), 1u);
  EXPECT_EQ(state.verification_reports[0].subject, "build");
  // Oldest first: each entry is the call's signature with its outcome appended, so a failing and a
  // passing run of the same call leave different entries.
  EXPECT_EQ(state.recent_tool_signatures(),
            (std::vector<std::string>{tool_signature("edit", failing.arguments) + " => error",
                                      tool_signature("bash", passing.arguments) + " => ok"}));

  const auto lines = payloads(dir / "t.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["duration_ms"], 1234);
  EXPECT_EQ(lines[0]["error_kind"], "NotFound { path: \"a.txt\" }");
  EXPECT_EQ(lines[0]["exit_code"], 2);
  EXPECT_EQ(lines[0]["metadata"], (Value{{"verification_report", report}}));
  EXPECT_EQ(lines[0]["turn"], 4);
  EXPECT_EQ(lines[0]["tool_call_id"], "c1");
  // An absent error kind is written as JSON null.
  EXPECT_EQ(lines[1]["error_kind"], nullptr);
  EXPECT_EQ(lines[1]["success"], true);
}

}  // namespace
}  // namespace nyx::agent
