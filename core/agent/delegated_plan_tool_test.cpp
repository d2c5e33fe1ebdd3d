/*
 * Checks what a runtime-made tool call leaves behind, using a real trajectory file and an event
 * channel. The fixture wires a loop to an echoing tool named "task", and its helpers run one call
 * to completion and read the trajectory back as JSON lines. The single test makes three calls in a
 * row, then compares the events with the records by id, order and content.
 */
#include "core/agent/delegated_plan_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json/parser.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/tool_road_test_support.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/rl_trajectory/recorder.hpp"
#include "core/tools/fake_tool_test_support.hpp"

namespace nyx::agent {
namespace {

// The fixture base is constructed before these members, so `dir` exists by the time the trajectory
// path is built from it.
struct DelegatedPlanToolTest : ::testing::Test, test::ToolRoadFixture {
  std::filesystem::path trajectory_path = dir.path() / "trajectory.jsonl";
  test::EventChannel channel;
  std::shared_ptr<AgentLoop> loop = std::make_shared<AgentLoop>();

  DelegatedPlanToolTest() {
    // Stands in for the delegation tool; takes any arguments, null included.
    executor->register_dynamic_tool_with_shadow(tools::test_support::echo("task", json::Value::object()));
    loop->tool_executor = executor;
    loop->tool_context = std::make_shared<const tools::ToolContext>(context());
    loop->config.clock = clock;
    loop->config.permission_checker = std::make_shared<testing::AllowAllPermissions>();
    // The lookup handed to the recorder finds nothing for any name, so the path in the config is
    // what the recorder gets to work with.
    loop->config.trajectory_recorder = rl_trajectory::RlTrajectoryRecorder::from_config(
        rl_trajectory::RlTrajectoryConfig{trajectory_path},
        [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  }

  // Without events the sender stays empty. The token is a fresh one that nothing cancels.
  NormalizedToolResult call(json::Value args, bool with_events) {
    std::optional<events::AgentEventSender> tx;
    if (with_events) tx = channel.sender();
    return rt.block_on(execute_delegated_plan_tool(loop, "task", std::move(args), "s-1", tx, {}));
  }
  std::vector<json::Value> trajectory() const {
    // Flush before opening the file, or records still waiting to be written could be missed.
    loop->config.trajectory_recorder.flush();
    std::vector<json::Value> lines;
    std::ifstream in(trajectory_path);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
};

TEST_F(DelegatedPlanToolTest, CallLooksLikeAModelCallDownstream) {
  const NormalizedToolResult done = call({{"content", "child finished"}}, true);
  call(nullptr, true);
  call({{"content", "quiet"}}, false);

  EXPECT_EQ(done.output, "child finished");
  EXPECT_EQ(done.exit_code, 0);
  std::vector<events::AgentEvent> ends;
  // Other kinds of event are skipped, so the count below concerns tool_end alone.
  for (auto& e : channel.drain()) {
    if (e.get_if<events::ToolEnd>() != nullptr) ends.push_back(std::move(e));
  }
  ASSERT_EQ(ends.size(), 2u);  // the call without a sender sends nothing
  const auto& first = *ends[0].get_if<events::ToolEnd>();
  const auto& second = *ends[1].get_if<events::ToolEnd>();
  EXPECT_TRUE(first.id.starts_with("plan-task-"));
  // "plan-task-" is 10 characters and the text form of a UUID is 36, which makes 46.
  EXPECT_EQ(first.id.size(), 46u);
  EXPECT_NE(first.id, second.id);
  // Null arguments arrive as null and are not turned into an empty object.
  EXPECT_EQ(second.args, json::Value(nullptr));
  // A result without error kind or metadata leaves both keys out.
  const json::Value written = json::parse(ends[0].to_compact_json());
  EXPECT_EQ(written.dump().find("error_kind"), std::string::npos) << written.dump();
  EXPECT_EQ(written.dump().find("metadata"), std::string::npos) << written.dump();
  EXPECT_EQ(json::parse(ends[1].to_compact_json())["args"], json::Value(nullptr));

  const auto lines = trajectory();
  // Three calls with two records each: the call without a sender is recorded like the others.
  ASSERT_EQ(lines.size(), 6u);
  std::vector<std::string> kinds;
  for (const auto& line : lines) {
    kinds.push_back(line["event_type"].get<std::string>());
    EXPECT_EQ(line["payload"]["turn"], 0);
    EXPECT_EQ(line["session_id"], "s-1");
  }
  // The calls run one after the other, so each result directly follows its own call.
  EXPECT_EQ(kinds, (std::vector<std::string>{"tool_call", "tool_result", "tool_call", "tool_result",
                                             "tool_call", "tool_result"}));
  EXPECT_EQ(lines[0]["payload"]["tool_call_id"], first.id);
  EXPECT_EQ(lines[1]["payload"]["tool_call_id"], first.id);
  // The trajectory writes null for a missing error kind, where the event leaves the key out.
  EXPECT_EQ(lines[1]["payload"]["error_kind"], json::Value(nullptr));
  EXPECT_EQ(lines[2]["payload"]["args"], json::Value(nullptr));
  EXPECT_EQ(lines[2]["payload"]["tool_call_id"], second.id);
}

}  // namespace
}  // namespace nyx::agent
