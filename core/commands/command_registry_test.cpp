/*
 * Checks the command registry from the outside: prompts go in through dispatch, and the whole
 * output or its text is compared with what a host would show. The cases cover parsing, the
 * built-in answers with their actions, the layout of the tool and server listings, and the
 * replacement of a built-in by a host command. A shared context function supplies fixed session
 * figures, which single tests then alter.
 */
#include "core/commands/command_registry.hpp"

#include <gtest/gtest.h>

namespace nyx::commands {
namespace {

// Tool names and servers are left unset, which is what gives the "No tools registered." and "No
// MCP servers connected." answers below.
CommandContext context() {
  CommandContext c;
  c.session_id = "0123456789abcdef";
  c.model = "openai/gpt-4o";
  c.history_len = 12;
  c.total_tokens = 3456;
  c.total_cost = 0.5;
  return c;
}

CommandOutput said(std::string text) { return CommandOutput{std::move(text), false, std::nullopt}; }

TEST(CommandRegistry, RecognisesAndParsesCommands) {
  EXPECT_TRUE(CommandRegistry::is_command("   /help"));
  EXPECT_FALSE(CommandRegistry::is_command("help"));
  EXPECT_FALSE(CommandRegistry::is_command(""));
  CommandRegistry registry;
  EXPECT_FALSE(registry.dispatch("help", context()));
  EXPECT_FALSE(registry.dispatch("", context()));
  const std::string unknown_tail = "\nType /help for available commands.";
  struct Case {
    const char* input;
    CommandOutput output;
  };
  // Whole outputs are compared, so a wrong flag or action fails as well as a wrong text. "/" and
  // "/ help" both resolve to an empty name, hence the bare slash in their answers, and "/HELP"
  // shows that names are case-sensitive.
  const Case cases[] = {
      {"/", said("Unknown command: /" + unknown_tail)},
      {"/HELP", said("Unknown command: /HELP" + unknown_tail)},
      {"/ help", said("Unknown command: /" + unknown_tail)},
      {"  /help  ", said("Use /help to see available commands.")},
      {"/model", said("Current model: openai/gpt-4o")},
      {"/model gpt-4o",
       said("Usage: /model provider/model (e.g., /model anthropic/claude-sonnet-4-20250514)")},
      {"/model   openai/gpt-4o  ", {"Switching model to: openai/gpt-4o", true, SwitchModel{"openai/gpt-4o"}}},
      {"/model\u3000a/b", {"Switching model to: a/b", true, SwitchModel{"a/b"}}},  // Unicode blank
      {"/compact", {"Compacting context... (12 messages, 3456 tokens)", true, Compact{}}},
      {"/clear", {"Cleared 12 messages.", true, Clear{}}},
      {"/cost", said("Session: 01234567\nModel:   openai/gpt-4o\nTokens:  3456\nCost:    $0.5000")},
      {"/history", said("Messages: 12\nTokens:   3456\nSession:  01234567")},
      {"/tools", said("No tools registered.")},
      {"/mcp", said("No MCP servers connected.")},
  };
  // The input is printed on failure, since the loop would not otherwise tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(registry.dispatch(c.input, context()), c.output) << c.input;
}

TEST(CommandRegistry, ShortIdsAndListings) {
  CommandRegistry registry;
  CommandContext c = context();
  c.session_id = "abc";
  EXPECT_EQ(registry.dispatch("/cost", c)->text,
            "Session: abc\nModel:   openai/gpt-4o\nTokens:  3456\nCost:    $0.5000");
  // The letters a to g fill seven bytes and é takes the next two, so a cut at eight has to fall
  // back to seven.
  c.session_id = "abcdefg\u00e9xyz";  // the eighth byte splits é
  EXPECT_EQ(registry.dispatch("/history", c)->text, "Messages: 12\nTokens:   3456\nSession:  abcdefg");

  // The expected text has no newline at its end, which pins the trimming of the last bullet.
  c.tool_names = {"read", "write", "mcp__git__status"};
  EXPECT_EQ(
      registry.dispatch("/tools", c)->text,
      "Tools: 3 total\n\nBuiltin (2):\n  \u2022 read\n  \u2022 write\n\nMCP (1):\n  \u2022 mcp__git__status");
  c.tool_names = {"mcp__a__x"};
  EXPECT_EQ(registry.dispatch("/tools", c)->text, "Tools: 1 total\n\nMCP (1):\n  \u2022 mcp__a__x");

  // "mcp__gitx__log" belongs to neither server and must not appear under "git"; the built-in
  // "read" must be absent too. The two git tools keep the order they have in this list.
  c.tool_names = {"mcp__git__status", "mcp__gitx__log", "read", "mcp__git__diff"};
  // The counts are set apart from the names: 2 + 3 gives the 5 in the heading, although only two
  // names are printed and "empty" has none.
  c.mcp_servers = {{"git", 2}, {"empty", 3}};
  EXPECT_EQ(registry.dispatch("/mcp", c)->text,
            "MCP: 2 server(s), 5 tool(s)\n\n  git (2 tools)\n    \u2022 status\n    \u2022 diff\n  empty (3 "
            "tools)");
}

TEST(CommandRegistry, HostCommandsReplaceBuiltinsAndListSorted) {
  // Takes the name of a built-in on purpose, and puts a prefix before its arguments so that the
  // answer shows both which command ran and what it was given.
  struct Echo final : SlashCommand {
    std::string name() const override { return "help"; }
    std::string description() const override { return "host help"; }
    CommandOutput execute(const std::string& args, const CommandContext&) const override {
      return CommandOutput{"host:" + args, false, std::nullopt};
    }
  };
  CommandRegistry registry;
  const auto before = registry.list_full();
  ASSERT_EQ(before.size(), 8u);
  std::vector<std::string> names;
  for (const auto& i : before) {
    names.push_back(i.name);
    // Among the built-ins, only "model" is created with a usage text.
    EXPECT_EQ(i.usage.has_value(), i.name == "model") << i.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"clear", "compact", "cost", "help", "history", "mcp", "model",
                                             "tools"}));
  registry.register_command(std::make_shared<Echo>());
  // The double blank and the trailing one are trimmed away, so the command receives just "me".
  EXPECT_EQ(registry.dispatch("/help  me ", context())->text, "host:me");
  // Index 3 is where "help" sorts, after "clear", "compact" and "cost". The replacement takes over
  // that place, and the size stays at 8 because nothing was added.
  EXPECT_EQ(registry.list_full()[3], (CommandInfo{"help", "host help", std::nullopt}));
  EXPECT_EQ(registry.list_full().size(), 8u);
}

}  // namespace
}  // namespace nyx::commands
