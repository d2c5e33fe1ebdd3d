/*
 * Tests how slash commands are answered on a session, through the blocking and the streamed entry
 * point. The fixture turns both coroutines into plain calls, and host commands made from functions
 * stand beside the built-in ones. The tests check the text and the shape of the answers, and that
 * the run store, history and model stay as they were. Others cover the context a command receives,
 * redaction, registration after a close, and a command that changes the registry while it runs.
 */
#include "core/agent_api/command_runtime.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_commands.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/commands/command_registry.hpp"
#include "core/error/code_error.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/security/default_security_provider.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using commands::CommandContext;
using commands::CommandOutput;

// Follows "Unknown command: /name" in the answer to a command the registry does not know.
const std::string kUnknownTail = "\nType /help for available commands.";

// A host command made of a function.
class HostCommand final : public commands::SlashCommand {
 public:
  using Run = std::function<CommandOutput(const std::string& args, const CommandContext& context)>;
  HostCommand(std::string name, Run run) : name_(std::move(name)), run_(std::move(run)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "host " + name_; }
  CommandOutput execute(const std::string& args, const CommandContext& context) const override {
    return run_(args, context);
  }

 private:
  std::string name_;
  Run run_;
};

std::shared_ptr<HostCommand> says(std::string name, std::string text) {
  // The text is captured by copy, because the command lives on in a session's registry after this
  // function has returned.
  return std::make_shared<HostCommand>(std::move(name), [text](const std::string&, const CommandContext&) {
    return CommandOutput{text, false, std::nullopt};
  });
}

// Everything a streamed command answer delivers, until its stream ends.
async::Awaitable<std::vector<events::AgentEvent>> streamed(std::shared_ptr<AgentSession> session,
                                                           std::string prompt) {
  std::vector<events::AgentEvent> out;
  auto stream = co_await command_runtime::stream_command(session, prompt);
  // An empty vector means that the prompt was no command; an answered one delivers two events, so
  // the two cases cannot be confused.
  if (!stream) co_return out;
  while (auto event = co_await stream->events.recv()) out.push_back(std::move(*event));
  // Joined after the stream has ended, so no task is left running when block_on returns.
  co_await stream->task.join();
  co_return out;
}

// Drives the coroutines to their end on the fixture's runtime, so that test bodies can use them as
// blocking calls.
class CommandRuntimeTest : public SessionTest {
 protected:
  std::vector<events::AgentEvent> stream(const std::shared_ptr<AgentSession>& s, std::string prompt) {
    return rt.block_on(streamed(s, std::move(prompt)));
  }
  std::optional<agent::AgentResult> answer(const std::shared_ptr<AgentSession>& s, std::string prompt,
                                           std::optional<std::vector<llm::Message>> history = std::nullopt) {
    return rt.block_on(command_runtime::answer_command(s, std::move(prompt), std::move(history)));
  }
};

TEST_F(CommandRuntimeTest, CommandsAreAnsweredWithoutARun) {
  auto s = open();
  // Two messages, so that the /history row can expect "Messages: 2" and the last check can show
  // that the count has not moved.
  s->history->replace({llm::Message::user("one"), llm::Message::user("two")});
  struct Row {
    const char* prompt;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"/help", "Use /help to see available commands."},
      {" \t\n/help", "Use /help to see available commands."},  // leading blanks still make a command
      {"/nope", "Unknown command: /nope" + kUnknownTail},
      {"  /deploy now please", "Unknown command: /deploy" + kUnknownTail},
      {"/history", "Messages: 2\nTokens:   0\nSession:  " + s->session_id.substr(0, 8)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prompt);
    auto result = answer(s, row.prompt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, row.text);
    // No history was passed in, so the result carries a copy of the session's own.
    EXPECT_EQ(result->messages, s->history->copy());
    // Zero usage and no tool calls are what a result looks like when no run stood behind it.
    EXPECT_EQ(result->usage, llm::TokenUsage{});
    EXPECT_EQ(result->tool_calls_count, 0u);
    EXPECT_TRUE(result->verification_reports.empty());
  }
  // The caller's history, when given, is the answer's conversation.
  const std::vector<llm::Message> given = {llm::Message::user("elsewhere")};
  EXPECT_EQ(answer(s, "/help", given)->messages, given);

  // Prompts that are no command are left to a run.
  for (const char* prompt : {"hello", "say /help", ""}) {
    // The blocking form reports "no command" as an empty optional, the streamed helper as an empty
    // vector. "say /help" shows that a slash further into the text does not count.
    EXPECT_FALSE(answer(s, prompt)) << prompt;
    EXPECT_TRUE(stream(s, prompt).empty()) << prompt;
  }
  // Looked at after the commands and the ordinary prompts alike: none of the calls above left a
  // run record.
  EXPECT_TRUE(rt.block_on(s->run_store->records()).empty());
  EXPECT_EQ(s->history->size(), 2u);
}

TEST_F(CommandRuntimeTest, StreamedAnswerIsOneDeltaAndOneEnd) {
  auto s = open();
  // The leading blanks and the argument "x" are both absent from the expected text, which names
  // just "/nope".
  const auto events = stream(s, "  /nope x");
  ASSERT_EQ(events.size(), 2u);
  const auto* delta = events[0].get_if<events::TextDelta>();
  const auto* end = events[1].get_if<events::End>();
  // Stops the test here if an event has the wrong type, before the pointers are dereferenced.
  ASSERT_TRUE(delta && end);
  EXPECT_EQ(delta->text, "Unknown command: /nope" + kUnknownTail);
  // The end event repeats the whole answer, so a host that reads nothing but the end still gets
  // it.
  EXPECT_EQ(end->text, delta->text);
  EXPECT_EQ(end->usage, llm::TokenUsage{});
  EXPECT_EQ(end->verification_summary, command_runtime::empty_verification_summary());
  EXPECT_EQ(end->verification_summary.report_count, 0u);
  EXPECT_TRUE(rt.block_on(s->run_store->records()).empty());

  // A host that drops the stream at once does not keep the task from ending.
  rt.block_on([](std::shared_ptr<AgentSession> session) -> async::Awaitable<void> {
    auto dropped = co_await command_runtime::stream_command(session, "/help");
    // EXPECT with a separate co_return, because a failing ASSERT uses a plain return, which a
    // coroutine does not allow.
    EXPECT_TRUE(dropped);
    if (!dropped) co_return;
    // Closed before the join: if the task waited for a reader, the join below would not come back.
    dropped->events.close();
    co_await dropped->task.join();
  }(s));
}

TEST_F(CommandRuntimeTest, ContextCountsMcpServersFromToolNames) {
  auto s = open();
  auto& registry = *s->tool_executor->registry();
  // Two servers with one and two tools, plus "mcp__solo", which has the prefix but no second
  // separator.
  for (const char* name : {"mcp__web__fetch", "mcp__git__status", "mcp__git__diff", "mcp__solo"})
    registry.register_tool(tools::test_support::echo(name));
  s->history->replace({llm::Message::user("hi")});

  const CommandContext c = command_runtime::build_command_context(*s);
  EXPECT_EQ(c.session_id, s->session_id);
  EXPECT_EQ(c.workspace, s->workspace);
  EXPECT_EQ(c.model, s->model_name);
  EXPECT_EQ(c.history_len, 1u);
  EXPECT_EQ(c.total_tokens, 0u);
  EXPECT_EQ(c.total_cost, 0.0);
  std::vector<std::string> listed;
  for (const auto& d : s->tool_executor->definitions()) listed.push_back(d.name);
  // Compared as whole vectors, so the order of the names has to match the executor's as well.
  EXPECT_EQ(c.tool_names, listed);
  // "mcp__solo" is still in tool_names but belongs to no server, which leaves two servers and 2 +
  // 1 = 3 tools, the totals /mcp prints below.
  ASSERT_EQ(c.mcp_servers.size(), 2u);
  // "git" comes first although a "web" tool was registered before it, because the counts are
  // sorted by server name.
  EXPECT_EQ(c.mcp_servers[0].name, "git");
  EXPECT_EQ(c.mcp_servers[0].tool_count, 2u);
  EXPECT_EQ(c.mcp_servers[1].name, "web");
  EXPECT_EQ(c.mcp_servers[1].tool_count, 1u);

  // The built-in command sees the same context.
  EXPECT_TRUE(answer(s, "/mcp")->text.starts_with("MCP: 2 server(s), 3 tool(s)\n\n  git (2 tools)"));
}

TEST_F(CommandRuntimeTest, SecurityProviderRedactsBothAnswers) {
  SessionOptions o;
  o.security_provider = std::make_shared<security::DefaultSecurityProvider>();
  auto s = open(std::move(o));
  session_commands::register_command(*s, says("key", "the key is sk-abcdefghijklmnopqrstuvwx"));
  const std::string redacted = "the key is [REDACTED:API_KEY]";

  EXPECT_EQ(answer(s, "/key")->text, redacted);
  const auto events = stream(s, "/key");
  ASSERT_EQ(events.size(), 2u);
  // The delta is checked as well as the end event: it reaches the host first, so redacting the end
  // alone would come too late.
  EXPECT_EQ(events[0].get_if<events::TextDelta>()->text, redacted);
  EXPECT_EQ(events[1].get_if<events::End>()->text, redacted);

  // Without a provider the text is passed on as it is.
  auto plain = open();
  session_commands::register_command(*plain, says("key", "the key is sk-abcdefghijklmnopqrstuvwx"));
  EXPECT_EQ(answer(plain, "/key")->text, "the key is sk-abcdefghijklmnopqrstuvwx");
}

TEST_F(CommandRuntimeTest, SessionActionsOfCommandsAreIgnored) {
  auto s = open();
  s->history->replace({llm::Message::user("keep me")});
  const std::string model = s->model_name;
  // Copied before the first command, to compare the contents at the end and not just the length.
  const auto before = s->history->copy();
  struct Row {
    const char* prompt;
    const char* text;
  };
  const Row rows[] = {
      {"/model anthropic/claude-x", "Switching model to: anthropic/claude-x"},
      {"/clear", "Cleared 1 messages."},
      {"/compact", "Compacting context... (1 messages, 0 tokens)"},
  };
  // Each command is answered both ways. /compact still reports 1 message although /clear has been
  // answered twice by then, which shows that the history was not emptied.
  for (const auto& row : rows) {
    EXPECT_EQ(answer(s, row.prompt)->text, row.text);
    const auto events = stream(s, row.prompt);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].get_if<events::End>()->text, row.text);
  }
  EXPECT_EQ(s->model_name, model);
  EXPECT_EQ(s->history->copy(), before);
}

TEST_F(CommandRuntimeTest, HostCommandsReplaceByName) {
  auto s = open();
  // "help" is also a built-in name, so the first call replaces the built-in command and the second
  // replaces the first host command.
  session_commands::register_command(*s, says("help", "first"));
  session_commands::register_command(*s, says("help", "second"));
  EXPECT_EQ(answer(s, "/help")->text, "second");
}

TEST_F(CommandRuntimeTest, AClosedSessionRefusesNewCommandsAndStillAnswersItsOwn) {
  auto s = open();
  // The pointer is kept so that the last check can compare identity and not just the name.
  const std::shared_ptr<const commands::SlashCommand> kept = says("kept", "still here");
  session_commands::register_command(*s, kept);
  // Taken after "kept" is registered and before the close, so it is the list that the refused
  // calls must leave unchanged.
  const auto before = s->list_commands();
  rt.block_on(s->close_handle->close());
  // Both ways in: the session's own facade and the command module's.
  const std::vector<std::pair<std::string, std::function<void()>>> late = {
      {"facade", [&] { register_command(*s, says("late", "too late")); }},
      {"session_commands", [&] { session_commands::register_command(*s, says("kept", "replaced")); }},
  };
  for (const auto& [name, op] : late) {
    try {
      op();
      // Reached when the registration did not throw. It records the failure and lets the loop go
      // on to the other row.
      ADD_FAILURE() << name << " registered on a closed session";
    } catch (const error::CodeError& e) {
      const auto* closed = e.get_if<error::CodeError::SessionClosed>();
      ASSERT_NE(closed, nullptr) << name << ": " << e.debug_string();
      EXPECT_EQ(closed->session_id, s->session_id) << name;
    }
  }
  EXPECT_EQ(s->list_commands(), before);
  // A refused registration must not leave the registry held, or the lookup below could block.
  EXPECT_FALSE(s->command_registry_held());
  auto resolved = s->resolve_command("/kept");
  ASSERT_TRUE(resolved);
  // The same object as before the close, so the "replaced" command did not get in under its name.
  EXPECT_EQ(resolved->command, kept);
}

TEST_F(CommandRuntimeTest, ACommandMayRegisterAndListCommandsOfItsSession) {
  auto s = open();
  // The command is stored in the session it refers to. Capturing a shared_ptr would make a cycle
  // that keeps the session alive.
  std::weak_ptr<AgentSession> weak = s;
  bool registry_was_free = false;
  session_commands::register_command(
      *s, std::make_shared<HostCommand>(
              "grow", [weak, &registry_was_free](const std::string& args, const CommandContext&) {
                auto session = weak.lock();
                // A held registry would deadlock the calls below; find out
                // without blocking, from a thread that holds nothing.
                std::thread([&] { registry_was_free = !session->command_registry_held(); }).join();
                if (!registry_was_free) return CommandOutput{"registry held", false, std::nullopt};
                // With "leaf" as args this registers /leaf, which answers "grown leaf", while
                // /grow is still running.
                session_commands::register_command(*session, says(args, "grown " + args));
                std::string names;
                for (const auto& info : session->list_commands()) names += info.name + " ";
                return CommandOutput{names, false, std::nullopt};
              }));

  auto result = answer(s, "/grow leaf");
  ASSERT_TRUE(result);
  EXPECT_TRUE(registry_was_free);
  // The names come out sorted. "leaf" is among them because it was registered before the list was
  // read; apart from it and "grow" they are the built-in commands.
  EXPECT_EQ(result->text, "clear compact cost grow help history leaf mcp model tools ");
  // The command added from inside /grow stays usable after /grow has ended.
  EXPECT_EQ(answer(s, "/leaf")->text, "grown leaf");
}

}  // namespace
}  // namespace nyx::agent_api
