/*
 * Follows host tool calls from the id they carry to the result that comes back, and checks how
 * glob output is split. The session tests open a session through the fixture, register a tool of
 * their own where they must watch it, and drive each call to its end with rt. The two fake tools
 * show what a result alone cannot: whether a tool ran and with what trust, and the moment at which
 * it is running.
 */
#include "core/agent_api/direct_tools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/direct_tool_facade.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/error/code_error.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;

// Counts its calls and answers with a text and a picture.
class PictureTool final : public tools::Tool {
 public:
  std::string name() const override { return "picture"; }
  std::string description() const override { return "draws"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value, tools::ToolContext context) const override {
    ++calls;
    host_direct = context.host_direct;
    tools::ToolOutput out = tools::ToolOutput::success_with("drawn");
    // The picture exists to be missing later: the direct call must drop it while the text and
    // metadata set here come through.
    out.attachments.push_back({"\x89PNG", "image/png"});
    out.metadata = json::Value{{"w", 1}};
    co_return out;
  }
  // Mutable because execute is const; atomic so that the test can read them whichever thread ran
  // the tool.
  mutable std::atomic<int> calls{0};
  mutable std::atomic<bool> host_direct{false};
};

// Says it has started, then waits for its call to be cancelled.
class WaitingTool final : public tools::Tool {
 public:
  std::string name() const override { return "wait"; }
  std::string description() const override { return "waits"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value, tools::ToolContext context) const override {
    // Signalled before the wait, so a test that cancels after this signal cancels a call already
    // inside the tool.
    started.notify_one();
    co_await context.cancellation.cancelled();
    // This text must not reach the caller; the cancellation test expects the message for a
    // cancelled call instead.
    co_return tools::ToolOutput::success_with("saw the cancellation");
  }
  mutable async::Notify started;
};

class DirectToolTest : public SessionTest {
 protected:
  // Blocks until the call is done, so a refusal surfaces here as an exception and a tool failure
  // as a plain result.
  tools::ToolResult call(const AgentSession& s, std::string name, json::Value arguments) {
    return rt.block_on(direct_tool_facade::tool(s, std::move(name), std::move(arguments)));
  }
};

TEST_F(DirectToolTest, EachCallHasAHostIdOfItsOwn) {
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID, so an id with
  // another kind of UUID does not match.
  const RE2 form("host-ls-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto first = DirectToolRuntime::host_invocation("ls", {{"path", "."}});
  const auto second = DirectToolRuntime::host_invocation("ls", {{"path", "."}});
  EXPECT_TRUE(RE2::FullMatch(first.id, form)) << first.id;
  EXPECT_TRUE(RE2::FullMatch(second.id, form)) << second.id;
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.tool_name, "ls");
  EXPECT_EQ(first.arguments, (json::Value{{"path", "."}}));
  EXPECT_EQ(first.origin, tools::ToolInvocationOrigin{tools::ToolInvocationOrigin::HostDirect{}});
}

TEST_F(DirectToolTest, BuiltInToolsWorkOnTheWorkspaceWithTheHostsTrust) {
  // Denied to the model, bash still runs for the host.
  auto s =
      open(SessionOptions{}.with_permission_policy(permissions::PermissionPolicy::deny_all({}, {"Bash(*)"})));
  // Proves the premise first: if the denial were not in force, a bash call that succeeds would
  // show nothing about the host's trust.
  ASSERT_EQ(s->agent_config.permission_checker->check("bash", {{"command", "true"}}),
            permissions::PermissionDecision::Deny);
  workspace.write("notes.txt", "alpha\nbeta\ngamma\n");

  auto bash = rt.block_on(direct_tool_facade::bash(*s, "printf made > made.txt", std::nullopt));
  EXPECT_EQ(bash.exit_code, 0) << bash.output;
  // printf adds no line break, so the file holds exactly the four letters.
  EXPECT_EQ(workspace.read("made.txt"), "made");

  auto listing = rt.block_on(direct_tool_facade::ls(*s, std::nullopt));
  EXPECT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_NE(listing.output.find("notes.txt"), std::string::npos) << listing.output;

  // The call's own path wins over one among the options.
  auto read = rt.block_on(direct_tool_facade::read_file_with_options(
      *s, "notes.txt", {{"offset", 1}, {"file_path", "made.txt"}}));
  EXPECT_EQ(read.name, "read");
  // An offset of 1 skips one line, so "beta" is in the output and "alpha" is not. It also shows
  // which file was read, as made.txt has neither word.
  EXPECT_NE(read.output.find("beta"), std::string::npos) << read.output;
  EXPECT_EQ(read.output.find("alpha"), std::string::npos) << read.output;

  auto edit = rt.block_on(direct_tool_facade::edit_file(*s, "notes.txt", "beta", "BETA", false));
  EXPECT_EQ(edit.exit_code, 0) << edit.output;
  // The context line " BETA" matches only after the edit above has gone through, so the order of
  // these two calls matters.
  auto patch = rt.block_on(direct_tool_facade::patch_file(
      *s, "notes.txt", "--- a/notes.txt\n+++ b/notes.txt\n@@ -1,3 +1,3 @@\n alpha\n BETA\n-gamma\n+GAMMA\n"));
  EXPECT_EQ(patch.exit_code, 0) << patch.output;
  EXPECT_EQ(workspace.read("notes.txt"), "alpha\nBETA\nGAMMA\n");

  // Failures are results, not errors.
  auto unknown = call(*s, "no_such_tool", json::Value::object());
  EXPECT_EQ(unknown.exit_code, 1);
  // The call lacks old_string and new_string, so it must fail and, as checked below, leave the
  // file as it was.
  auto invalid = call(*s, "edit", {{"file_path", "notes.txt"}});
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_EQ(workspace.read("notes.txt"), "alpha\nBETA\nGAMMA\n");
}

TEST_F(DirectToolTest, AttachmentsAreDropped) {
  auto s = open();
  auto picture = std::make_shared<PictureTool>();
  // The tool is added to the registry of a session that is already open, and the call finds it
  // there by name.
  s->tool_executor->registry()->register_tool(picture);
  auto result = call(*s, "picture", json::Value::object());
  EXPECT_EQ(picture->calls, 1);
  EXPECT_TRUE(picture->host_direct);
  EXPECT_EQ(result.name, "picture");
  EXPECT_EQ(result.output, "drawn");
  EXPECT_TRUE(result.attachments.empty());
  EXPECT_EQ(result.metadata, (json::Value{{"w", 1}}));
  EXPECT_EQ(result.exit_code, 0);

  // Besides the attachment this result has an error kind, metadata and a failing exit code, so
  // comparing it whole shows that the projection leaves those alone.
  tools::ToolResult full{
      "t", "out", {{"x", "image/png"}}, events::ToolErrorKind::Cancelled{"op"}, json::Value{{"k", 2}}, 1};
  tools::ToolResult expected = full;
  expected.attachments.clear();
  EXPECT_EQ(project_tool_result(full), expected);
}

TEST_F(DirectToolTest, AClosedSessionRefusesBeforeTheToolRuns) {
  auto s = open();
  auto picture = std::make_shared<PictureTool>();
  s->tool_executor->registry()->register_tool(picture);
  // Taken while open, awaited after the close: the flag is read when the call starts.
  auto early = direct_tool_facade::tool(*s, "picture", json::Value::object());
  rt.block_on(s->close_handle->close());

  const std::string closed = "Session '" + s->session_id + "' is closed";
  // Round 0 awaits the call made before the close, round 1 makes a new one; both must be refused
  // with the same error.
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0)
        rt.block_on(std::move(early));
      else
        call(*s, "picture", json::Value::object());
      // Reached only when the call returned a result instead of throwing.
      ADD_FAILURE() << "the call ran";
    } catch (const CodeError& e) {
      EXPECT_EQ(e.kind(), CodeError::Kind::SessionClosed);
      EXPECT_EQ(e.message(), closed);
    }
  }
  // ensure_open makes the same check at once, with nothing to await.
  EXPECT_THROW(DirectToolRuntime::from_session(*s).ensure_open(), CodeError);
  EXPECT_EQ(picture->calls, 0);
}

TEST_F(DirectToolTest, CancellingTheSessionCancelsTheCall) {
  auto s = open();
  auto waiting = std::make_shared<WaitingTool>();
  s->tool_executor->registry()->register_tool(waiting);
  // The pointers are parameters rather than captures, so they live in the coroutine's own frame
  // and do not depend on the lambda object.
  auto result = rt.block_on([](std::shared_ptr<AgentSession> session,
                               std::shared_ptr<WaitingTool> tool) -> async::Awaitable<tools::ToolResult> {
    // The waiter is taken before the call is spawned, so it exists before the tool can signal.
    auto started = tool->started.notified();
    // Spawned rather than awaited: the tool waits for the cancellation, so awaiting it here would
    // never reach the line that cancels.
    auto call = async::spawn(direct_tool_facade::tool(*session, "wait", json::Value::object()));
    co_await started.wait();
    session->cancel_token.cancel();
    co_return co_await call.join();
  }(s, waiting));
  EXPECT_EQ(result.name, "wait");
  // Cancelling gives a failed result, not an exception, so join returns normally.
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_EQ(result.output, "Tool 'wait' cancelled by caller");
}

TEST(ParseGlobOutput, KeepsNonEmptyLinesAsTheyAre) {
  struct Row {
    const char* text;
    std::vector<std::string> paths;
  };
  // In the third row the lone "\r" is a line that becomes empty once its carriage return is
  // dropped, so nothing is left. The fourth keeps its spaces, and its last path needs no closing
  // break.
  const std::vector<Row> rows = {
      {"a.txt\r\n\nsrc/b.rs\n", {"a.txt", "src/b.rs"}},
      {"", {}},
      {"\n\r\n\n", {}},
      {"  spaced.txt \nlast", {"  spaced.txt ", "last"}},
      {"mid\rdle\r\r\n", {"mid\rdle\r"}},  // only the one carriage return before the break goes
  };
  for (const auto& row : rows) EXPECT_EQ(parse_glob_output(row.text), row.paths) << row.text;
}

}  // namespace
}  // namespace nyx::agent_api
