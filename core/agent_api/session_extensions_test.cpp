// Live changes to a built session: MCP servers over real stdio servers,
// skills and worker agents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/capability_facade.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/error/code_error.hpp"
#include "core/mcp/manager.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "testing/source_root.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;

// A working server run by node over stdio, so tests that use it need node on the path.
mcp::McpServerConfig live_fixture_server(std::string name) {
  mcp::McpServerConfig c;
  c.name = std::move(name);
  c.transport.value = mcp::McpTransportConfig::Stdio{
      "node", {(testing::source_root() / "testing/mcp/fixture_server.mjs").string(), "stdio"}};
  return c;
}

// Runs any command as the server, which lets a test choose one that cannot start or never replies.
mcp::McpServerConfig live_command_server(std::string name, std::string command,
                                         std::vector<std::string> args) {
  mcp::McpServerConfig c;
  c.name = std::move(name);
  c.transport.value = mcp::McpTransportConfig::Stdio{std::move(command), std::move(args)};
  return c;
}

// The fixture server's tools under the session's prefix for `server`.
std::vector<std::string> fixture_tool_names(const std::string& server) {
  std::vector<std::string> out;
  // Kept in alphabetical order because the result is compared as a whole with the sorted output of
  // mcp_tools. The eight names also match the count of 8 that additions are expected to return.
  for (const char* tool : {"ask", "chatter", "echo", "exit", "fail", "flood_stderr", "image", "slow"}) {
    out.push_back("mcp__" + server + "__" + tool);
  }
  return out;
}

// Gives nullopt when nothing was thrown. Exceptions of other types are not caught, so they fail
// the test instead of passing for the expected error.
std::optional<CodeError> code_error_of(const std::function<void()>& op) {
  try {
    op();
  } catch (const CodeError& e) {
    return e;
  }
  return std::nullopt;
}

// Each call makes a new object, so tests can tell skills of the same name apart by comparing
// pointers.
skills::SharedSkill named_skill(std::string name, std::string description = "d") {
  skills::Skill s;
  s.name = std::move(name);
  s.description = std::move(description);
  return std::make_shared<const skills::Skill>(std::move(s));
}

// Adds to the session fixture a log capture and helpers that look at a session from outside: its
// tools by name and its own server configurations. Tools are compared by pointer, which shows
// whether the very same object came back or merely one with the same name.
class SessionExtensionsTest : public SessionTest {
 protected:
  // Gives nullptr when no tool has the name, which the tests use to check absence.
  std::shared_ptr<tools::Tool> tool(const AgentSession& s, const std::string& name) {
    return s.tool_executor->registry()->get(name);
  }
  // Built-in tools are left out by the prefix, so an empty result means no server's tools are
  // exposed.
  std::vector<std::string> mcp_tools(const AgentSession& s) {
    std::vector<std::string> out;
    for (const auto& d : s.tool_executor->definitions()) {
      if (d.name.starts_with("mcp__")) out.push_back(d.name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Asks only the session's own manager. Servers inherited from the agent do not show up here,
  // unlike in mcp_status.
  std::vector<std::string> own_configs(const AgentSession& s) {
    std::vector<std::string> out;
    for (const auto& c : rt.block_on(s.mcp_manager->all_configs())) out.push_back(c.name);
    return out;
  }

  // The addition of "mute", a server that starts, says so through a FIFO and
  // never answers; returned once the server process runs.
  async::JoinHandle<std::size_t> add_mute_server(const std::shared_ptr<AgentSession>& s) {
    const auto fifo = fifo_dir.path() / "started";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The argument after the script becomes $0 in sh -c, which hands over the FIFO path without
    // quoting it inside the script. The shell's write waits until the FIFO has a reader, so it
    // does not matter whether the shell or the open below comes first. The cat then swallows all
    // input and answers nothing, which keeps the connection attempt pending.
    auto adding = rt.spawn(add_mcp_server(
        s,
        live_command_server("mute", "sh", {"-c", "echo up > \"$0\"; exec cat > /dev/null", fifo.string()})));
    // Not a blocking open: a server that never starts fails the test
    // instead of hanging it (no writer yet reads as nothing, not as an end).
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    std::string started;
    // Reads byte by byte up to the newline, so "up\n" leaves "up". The bound of 8 stops a runaway
    // writer, and each byte may take at most 30 seconds; a timeout, an error or an end of file
    // leaves the text short and the check below fails.
    for (char c = 0; fd >= 0 && started.size() < 8;) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) <= 0) break;
      const ssize_t n = ::read(fd, &c, 1);
      if (n <= 0 || c == '\n') break;
      started += c;
    }
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(started, "up");
    return adding;
  }

  // Declared before the scoped sink, which is initialised from it; members are built in
  // declaration order.
  std::shared_ptr<log::CaptureSink> sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped{sink};
  testing::TempDir fifo_dir;
};

TEST_F(SessionExtensionsTest, AServerAddedLiveInstallsItsToolsAndItsNameOnce) {
  auto s = open();
  // Kept to show later that the addition replaced the delegation tool with a new object.
  const auto task_before = tool(*s, "task");
  ASSERT_NE(task_before, nullptr);

  EXPECT_EQ(rt.block_on(add_mcp_server(s, live_fixture_server("fx"))), 8u);
  EXPECT_EQ(mcp_tools(*s), fixture_tool_names("fx"));
  EXPECT_NE(tool(*s, "task"), task_before);  // the delegation tools see the new server
  auto status = rt.block_on(mcp_status(s));
  // Asserted first because the subscript below would otherwise insert a default entry for a
  // missing name.
  ASSERT_EQ(status.count("fx"), 1u);
  EXPECT_TRUE(status["fx"].connected);
  EXPECT_EQ(status["fx"].tool_count, 8u);

  // Remembered so that the refused second addition can be shown to leave the installed tool itself
  // in place, not an equal copy.
  const auto echo = tool(*s, "mcp__fx__echo");
  auto second = code_error_of([&] { rt.block_on(add_mcp_server(s, live_fixture_server("fx"))); });
  ASSERT_TRUE(second);
  const auto* refused = second->get_if<CodeError::Tool>();
  ASSERT_NE(refused, nullptr) << second->debug_string();
  EXPECT_EQ(refused->tool, "fx");
  EXPECT_EQ(refused->message, "MCP server is already registered in this session");
  EXPECT_EQ(tool(*s, "mcp__fx__echo"), echo);
  EXPECT_TRUE(rt.block_on(mcp_status(s))["fx"].connected);

  // Removal has to clear all three views: the executor's tools, the manager's configurations and
  // the reported status.
  rt.block_on(remove_mcp_server(s, "fx"));
  EXPECT_TRUE(mcp_tools(*s).empty());
  EXPECT_TRUE(own_configs(*s).empty());
  EXPECT_TRUE(rt.block_on(mcp_status(s)).empty());
  rt.block_on(remove_mcp_server(s, "never-added"));  // no error
  rt.block_on(s->close_handle->close());
}

// Covers the rollback: the configuration is registered before connecting, so a command that cannot
// start must have it taken out again.
TEST_F(SessionExtensionsTest, AServerThatFailsToConnectLeavesNothingBehind) {
  auto s = open();
  auto failed = code_error_of([&] {
    rt.block_on(add_mcp_server(s, live_command_server("gone", "/nonexistent/mcp-server-binary", {})));
  });
  ASSERT_TRUE(failed);
  const auto* tool_error = failed->get_if<CodeError::Tool>();
  ASSERT_NE(tool_error, nullptr) << failed->debug_string();
  EXPECT_EQ(tool_error->tool, "gone");
  // Only the prefix is compared, since the rest is the text of the underlying exception.
  EXPECT_TRUE(tool_error->message.starts_with("Failed to connect MCP server: ")) << tool_error->message;
  EXPECT_TRUE(own_configs(*s).empty());
  EXPECT_TRUE(rt.block_on(mcp_status(s)).empty());  // not even the connect error

  // The name is free again.
  EXPECT_EQ(rt.block_on(add_mcp_server(s, live_fixture_server("gone"))), 8u);
  // This time the server is connected when the session closes, so the close itself has to clear
  // its configuration and tools.
  rt.block_on(s->close_handle->close());
  EXPECT_TRUE(own_configs(*s).empty());
  EXPECT_TRUE(mcp_tools(*s).empty());
}

// There are two ways back for an inherited tool, and each is exercised: the ownership table
// restores the shadowed object, and remove_mcp_server makes new tools from the inherited manager
// for names still absent.
TEST_F(SessionExtensionsTest, RemovingALiveServerBringsBackTheAgentsServerOfTheSameName) {
  auto c = test_code_config();
  c.default_model = "openai/gpt-4o";
  // The server belongs to the agent here, so the session sees it as inherited and a live one of
  // the same name is allowed.
  c.mcp_servers = {live_fixture_server("fx")};
  auto with_server = rt.block_on(Agent::from_config(c));
  auto s = rt.block_on(create_session_async(with_server, workspace.path().string(), {}));
  const auto agents_echo = tool(*s, "mcp__fx__echo");
  ASSERT_NE(agents_echo, nullptr);

  EXPECT_EQ(rt.block_on(add_mcp_server(s, live_fixture_server("fx"))), 8u);
  // A different object under the same name shows that the live server's tool now covers the
  // agent's.
  EXPECT_NE(tool(*s, "mcp__fx__echo"), agents_echo);
  rt.block_on(remove_mcp_server(s, "fx"));
  EXPECT_EQ(tool(*s, "mcp__fx__echo"), agents_echo);        // what the live tool shadowed
  EXPECT_TRUE(rt.block_on(mcp_status(s))["fx"].connected);  // the agent's server

  // With the agent's tool gone first, nothing was shadowed: the tool comes
  // back from the agent's server all the same.
  unregister_dynamic_tool(*s, "mcp__fx__echo");
  ASSERT_EQ(tool(*s, "mcp__fx__echo"), nullptr);
  rt.block_on(add_mcp_server(s, live_fixture_server("fx")));
  rt.block_on(remove_mcp_server(s, "fx"));
  const auto reexposed = tool(*s, "mcp__fx__echo");
  ASSERT_NE(reexposed, nullptr);
  // A new object, because create_mcp_tools wrapped the agent's server afresh; the old one had been
  // unregistered and was not recorded as shadowed.
  EXPECT_NE(reexposed, agents_echo);
  // The full set without duplicates: tools that were already back kept their place, and only the
  // missing one was filled in.
  EXPECT_EQ(mcp_tools(*s), fixture_tool_names("fx"));

  // The session goes first, as it still uses the agent's server.
  rt.block_on(s->close_handle->close());
  rt.block_on(with_server->close_agent());
}

// The mute server guarantees that the connection is still pending when the close arrives, so the
// outcome does not depend on timing.
TEST_F(SessionExtensionsTest, ClosingWhileAServerConnectsEndsTheAdditionWithNothingLeft) {
  auto s = open();
  auto adding = add_mute_server(s);

  rt.block_on(s->close_handle->close());
  // Joining the task rethrows what the addition ended with. It has to be SessionClosed and not the
  // Tool error that a connection broken by the close would otherwise give.
  auto ended = code_error_of([&] { rt.block_on(adding.join()); });
  ASSERT_TRUE(ended);
  const auto* closed = ended->get_if<CodeError::SessionClosed>();
  ASSERT_NE(closed, nullptr) << ended->debug_string();
  EXPECT_EQ(closed->session_id, s->session_id);
  EXPECT_TRUE(own_configs(*s).empty());
  EXPECT_TRUE(rt.block_on(mcp_status(s)).empty());
  EXPECT_TRUE(mcp_tools(*s).empty());
}

// The session stays open here and only the calling task is cancelled, which is the case where the
// rollback must run inside a coroutine that is already being cancelled.
TEST_F(SessionExtensionsTest, AnAdditionItsCallerAbandonsWhileConnectingLeavesNothingBehind) {
  auto s = open();
  auto adding = add_mute_server(s);

  adding.request_abort();
  // The abort comes back as a failed result; the join returns only after the task has ended, so
  // the configuration can be checked right away.
  EXPECT_FALSE(rt.block_on(adding.join_result()).ok());
  EXPECT_TRUE(own_configs(*s).empty());
  // The name is free again.
  EXPECT_EQ(rt.block_on(add_mcp_server(s, live_fixture_server("mute"))), 8u);
  rt.block_on(s->close_handle->close());
}

TEST_F(SessionExtensionsTest, LiveSkillsRestoreTheSkillFromBeforeTheFirstAddition) {
  auto base = std::make_shared<skills::SkillRegistry>();
  const auto original = named_skill("review", "the project's own");
  base->register_unchecked(original);
  SessionOptions o;
  o.skill_registry = base;
  auto s = open(std::move(o));
  // The session's view of the skills, in which both the original and the live ones are looked up
  // below.
  auto& registry = *s->agent_config.skill_registry;

  const auto first = named_skill("review", "live 1");
  const auto second = named_skill("review", "live 2");
  add_skill(*s, first);
  // Replaces a live skill with another live one. The ownership entry must then still point to the
  // original and not to "live 1", or the removal below would bring back the wrong skill.
  add_skill(*s, second);
  EXPECT_EQ(registry.get("review"), second);
  remove_skill(*s, "review");
  EXPECT_EQ(registry.get("review"), original);

  // A second removal and an unknown name change nothing and still say so.
  remove_skill(*s, "review");
  remove_skill(*s, "unknown");
  EXPECT_EQ(registry.get("review"), original);
  std::vector<bool> restored;
  // Events come in the order they were logged. The first removal restores the original; the
  // repeated one and the unknown name find no ownership entry, hence true, false, false.
  for (const auto& e : sink->events()) {
    if (e.message == "Skill removed from live session") {
      restored.push_back(log::field_text(*e.field("restored_shadow")) == "true");
    }
  }
  EXPECT_EQ(restored, (std::vector<bool>{true, false, false}));

  // A name with white space around it is kept as it is.
  add_skill(*s, named_skill(" padded "));
  const auto names = skill_names(*s);
  EXPECT_NE(std::find(names.begin(), names.end(), " padded "), names.end());
  rt.block_on(s->close_handle->close());
  // Nothing was shadowed under this name, so closing the session leaves it empty.
  EXPECT_EQ(registry.get(" padded "), nullptr);
}

// A validator that refuses one name.
class RefuseName final : public skills::SkillValidator {
 public:
  // No value means the skill is accepted, so the other names in the test reach the later checks.
  std::optional<skills::SkillValidationError> validate(const skills::Skill& skill) const override {
    if (skill.name != "bad") return std::nullopt;
    return skills::SkillValidationError{skills::ValidationErrorKind::InvalidName, "not this one"};
  }
};

TEST_F(SessionExtensionsTest, RefusedSkillsLeaveTheRegistryAsItWas) {
  auto s = open();
  auto& registry = *s->agent_config.skill_registry;
  const auto builtin = named_skill("shipped");
  registry.register_builtin(builtin);
  registry.set_validator(std::make_shared<RefuseName>());
  // Taken after the built-in skill is registered, so the comparison at the end sees only what the
  // refused additions might have changed.
  const auto before = registry.list();

  struct Case {
    std::string name;
    std::string message;
  };
  // One case for each refusal in add_skill, in the order the code reaches them: the blank name
  // before the registry is asked, then the validator, then the built-in skill.
  const Case cases[] = {
      {" \t\n", "Live skill name must not be empty"},
      {"bad", "Live skill 'bad' failed validation: " +
                  skills::SkillValidationError{skills::ValidationErrorKind::InvalidName, "not this one"}
                      .to_string()},
      {"shipped", "Live skill 'shipped' cannot shadow a built-in skill"},
  };
  for (const auto& c : cases) {
    auto refused = code_error_of([&] { add_skill(*s, named_skill(c.name)); });
    ASSERT_TRUE(refused) << c.name;
    const auto* config = refused->get_if<CodeError::Config>();
    ASSERT_NE(config, nullptr) << refused->debug_string();
    EXPECT_EQ(config->message, c.message);
  }
  EXPECT_EQ(registry.list(), before);
  EXPECT_EQ(registry.get("shipped"), builtin);
  {
    // The table is shared with the close handle and is read under its mutex here as in the
    // runtime.
    std::lock_guard lock(s->close_handle->skill_ownership_mutex());
    EXPECT_TRUE(s->close_handle->skill_ownership().skills.empty());
  }
}

TEST_F(SessionExtensionsTest, WorkerAgentsAreRegisteredInOrderAndReplaceSameNamedOnes) {
  auto s = open();
  subagent::WorkerAgentSpec scout{
      .name = "scout", .description = "first", .kind = subagent::WorkerAgentKind::Explore};
  // Passed as a copy, so the same spec can be changed and registered again below.
  auto one = register_worker_agent(*s, scout);
  EXPECT_EQ(one.name, "scout");
  // The spec sets no prompt, so the definition gets the default one for its kind.
  EXPECT_EQ(one.prompt, subagent::default_prompt(subagent::WorkerAgentKind::Explore));

  scout.description = "second";
  auto both = register_worker_agents(
      *s, {scout, {.name = "fixer", .description = "fixes", .kind = subagent::WorkerAgentKind::General}});
  // Definitions come back in the order of the specs, one for each, including the one that replaces
  // an agent.
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].name, "scout");
  EXPECT_EQ(both[1].name, "fixer");
  // The second registration under the name won, which the changed description shows.
  EXPECT_EQ(s->agent_registry->get("scout")->description, "second");
  EXPECT_TRUE(s->agent_registry->get("fixer"));
  bool logged_kind = false;
  for (const auto& e : sink->events()) {
    // Filtered by agent name because registering "scout" twice logs the same message with another
    // kind.
    if (e.message == "Dynamically registered worker agent" && log::field_text(*e.field("agent")) == "fixer") {
      logged_kind = log::field_text(*e.field("kind")) == "general";
    }
  }
  EXPECT_TRUE(logged_kind);
}

}  // namespace
}  // namespace nyx::agent_api
