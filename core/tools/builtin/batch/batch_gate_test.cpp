// The batch's nested calls on the loop's road: each passes the safety gate
// on its own, as a call of the model would.
#include <gtest/gtest.h>

#include <set>

#include "async/timeout.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/tool_road_test_support.hpp"
#include "core/agent/turn_test_support.hpp"

namespace nyx::tools::builtin {
namespace {

using namespace std::chrono_literals;

// Denies a fixed set of tools by name, whatever their arguments, and hides the same names from the
// model.
class DenyNames final : public permissions::PermissionChecker {
 public:
  explicit DenyNames(std::set<std::string> names) : deny_(std::move(names)) {}
  bool expose_to_model(std::string_view name) const override { return !deny_.contains(std::string(name)); }
  permissions::PermissionDecision check(std::string_view name, const json::Value&) const override {
    return deny_.contains(std::string(name)) ? permissions::PermissionDecision::Deny
                                             : permissions::PermissionDecision::Allow;
  }

 private:
  std::set<std::string> deny_;
};

struct BatchGateTest : ::testing::Test, agent::test::ToolRoadFixture {
  agent::test::EventChannel channel;

  // Sends a batch through the loop as if the model had called it, and waits for its result. The 30
  // second bound turns a batch that hangs into a test failure.
  agent::NormalizedToolResult model_call(agent::AgentLoop loop, json::Value args) {
    ToolInvocation call;
    call.id = "call-1";
    call.tool_name = "batch";
    call.arguments = std::move(args);
    auto run = loop.invoke_model_tool(std::move(call), "s1", channel.sender(), async::CancellationToken());
    auto r = rt.block_on(async::with_timeout(30s, std::move(run)));
    if (!r) {
      // ADD_FAILURE rather than FAIL, because FAIL returns without a value and so cannot be used
      // in a function that has a result.
      ADD_FAILURE() << "the batch did not end within 30 s";
      return {};
    }
    return std::move(*r);
  }
};

TEST_F(BatchGateTest, ACallDeniedByPolicyFailsAlone) {
  dir.write("a.txt", "alpha\n");
  agent::AgentLoop loop;
  loop.tool_executor = executor;
  loop.config.clock = clock;
  // Only "write" is denied, so the batch itself and its "read" go through.
  loop.config.permission_checker = std::make_shared<DenyNames>(std::set<std::string>{"write"});
  loop.tool_context = std::make_shared<const ToolContext>(context());

  const auto r =
      model_call(loop, {{"invocations",
                         {{{"tool", "read"}, {"args", {{"file_path", "a.txt"}}}},
                          {{"tool", "write"}, {"args", {{"file_path", "b.txt"}, {"content", "x"}}}}}}});
  // One successful call is enough for the batch to succeed.
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_TRUE(r.metadata);
  const json::Value& results = (*r.metadata)["results"];
  EXPECT_EQ(results[0]["success"], true);
  EXPECT_EQ(results[1]["success"], false);
  // The denied call has index 1 here, counted from zero, but its heading in the text below says 2,
  // counted from one.
  EXPECT_EQ((*r.metadata)["failed_indices"], json::Value::array({1}));
  EXPECT_NE(r.output.find("alpha"), std::string::npos);
  EXPECT_NE(r.output.find("--- [2: write] ---\nERROR: "), std::string::npos);
  // Shows that the denied call was stopped before it wrote anything, not merely reported as
  // failed.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.txt"));
}

}  // namespace
}  // namespace nyx::tools::builtin
