/*
 * Supplies the built-in slash commands, each a small object that wraps a plain function. A
 * function reads only its arguments and the context, and answers with a text. Those that change
 * the session do not do so themselves: they return an action such as SwitchModel, Compact or Clear
 * beside the text, for the caller to carry out.
 */
#include "core/commands/builtin_commands.hpp"

#include <functional>
#include <utility>

#include <fmt/format.h>

#include "base/text/char_boundary.hpp"
#include "base/text/trim.hpp"

namespace nyx::commands {
namespace {

using Run = std::function<CommandOutput(const std::string& args, const CommandContext& context)>;

// The built-ins are stateless: a name, texts and a function.
class BuiltinCommand final : public SlashCommand {
 public:
  BuiltinCommand(std::string name, std::string description, std::optional<std::string> usage, Run run)
      : name_(std::move(name)),
        description_(std::move(description)),
        usage_(std::move(usage)),
        run_(std::move(run)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  std::optional<std::string> usage() const override { return usage_; }
  CommandOutput execute(const std::string& args, const CommandContext& context) const override {
    return run_(args, context);
  }

 private:
  std::string name_;
  std::string description_;
  std::optional<std::string> usage_;
  Run run_;
};

// Wraps a plain answer: no action, and the flag that accompanies actions in this set left false.
CommandOutput command_says(std::string text) { return CommandOutput{std::move(text), false, std::nullopt}; }

CommandOutput model(const std::string& args, const CommandContext& c) {
  if (args.empty()) return command_says(fmt::format("Current model: {}", c.model));
  // Only the presence of a slash is tested, so "gpt-4o" gets the usage text while "a/b" is
  // accepted. Whether the provider or model exists is not checked here.
  if (args.find('/') == std::string::npos)
    return command_says("Usage: /model provider/model (e.g., /model anthropic/claude-sonnet-4-20250514)");
  return CommandOutput{fmt::format("Switching model to: {}", args), true, SwitchModel{args}};
}

CommandOutput tools(const std::string&, const CommandContext& c) {
  if (c.tool_names.empty()) return command_says("No tools registered.");
  std::vector<std::string_view> builtin, mcp;
  // The conditional yields a reference to one of the two vectors, so the name lands in the real
  // list. The views point into the context's strings, which outlive this call.
  for (const auto& name : c.tool_names) (name.starts_with("mcp__") ? mcp : builtin).push_back(name);
  std::string text = fmt::format("Tools: {} total\n", c.tool_names.size());
  const auto section = [&](std::string_view title, const std::vector<std::string_view>& names) {
    // An empty group is left out with its heading, so a session with only MCP tools shows no
    // "Builtin (0)".
    if (names.empty()) return;
    text += fmt::format("\n{} ({}):\n", title, names.size());
    for (auto name : names) text += fmt::format("  \u2022 {}\n", name);
  };
  section("Builtin", builtin);
  section("MCP", mcp);
  // Each bullet ends in a newline, and this drops the last one. Only the size of the trimmed view
  // is used, and it is read before the string is resized. The local string does not hide the
  // namespace of the same name, because look-up before "::" ignores variables.
  text.resize(text::trim_end(text).size());
  return command_says(std::move(text));
}

CommandOutput mcp(const std::string&, const CommandContext& c) {
  if (c.mcp_servers.empty()) return command_says("No MCP servers connected.");
  // The total adds up the counts held for the servers, not the names listed below. A server with a
  // count of 3 and no matching names still shows "(3 tools)", with no bullets.
  std::size_t total = 0;
  for (const auto& s : c.mcp_servers) total += s.tool_count;
  std::string text = fmt::format("MCP: {} server(s), {} tool(s)\n", c.mcp_servers.size(), total);
  for (const auto& s : c.mcp_servers) {
    text += fmt::format("\n  {} ({} tools)", s.name, s.tool_count);
    // The closing underscores are part of the match: for server "git" the prefix is "mcp__git__",
    // which takes "mcp__git__status" and shows it as "status", but does not take "mcp__gitx__log".
    const std::string prefix = fmt::format("mcp__{}__", s.name);
    for (const auto& name : c.tool_names) {
      if (name.starts_with(prefix))
        text += fmt::format("\n    \u2022 {}", std::string_view(name).substr(prefix.size()));
    }
  }
  return command_says(std::move(text));
}

}  // namespace

std::string_view short_session_id(std::string_view id) {
  if (id.size() <= 8) return id;
  // The result is a view into the id passed in, so that string must outlive it. When byte 8 falls
  // inside a character the cut moves back: seven letters followed by a two-byte character give
  // just the seven letters.
  return id.substr(0, text::floor_char_boundary(id, 8));
}

std::vector<std::shared_ptr<const SlashCommand>> builtin_commands() {
  // Usage comes last and has a default, so only a command that takes arguments needs to give one.
  const auto make = [](std::string name, std::string description, Run run,
                       std::optional<std::string> usage =
                           std::nullopt) -> std::shared_ptr<const SlashCommand> {
    return std::make_shared<BuiltinCommand>(std::move(name), std::move(description), std::move(usage),
                                            std::move(run));
  };
  return {
      make("help", "List available commands",
           [](const std::string&, const CommandContext&) {
             return command_says("Use /help to see available commands.");
           }),
      make("compact", "Manually trigger context compaction",
           [](const std::string&, const CommandContext& c) {
             // Nothing is compacted at this point; the counts in the text are those of the context
             // before the action is carried out.
             return CommandOutput{
                 fmt::format("Compacting context... ({} messages, {} tokens)", c.history_len, c.total_tokens),
                 true, Compact{}};
           }),
      make("cost", "Show token usage and estimated cost",
           [](const std::string&, const CommandContext& c) {
             return command_says(fmt::format("Session: {}\nModel:   {}\nTokens:  {}\nCost:    ${:.4f}",
                                             short_session_id(c.session_id), c.model, c.total_tokens,
                                             c.total_cost));
           }),
      make("model", "Show or switch the current model", model, "/model [provider/model]"),
      make("clear", "Clear conversation history",
           [](const std::string&, const CommandContext& c) {
             // The count is likewise the history length before clearing.
             return CommandOutput{fmt::format("Cleared {} messages.", c.history_len), true, Clear{}};
           }),
      make("history", "Show conversation stats",
           [](const std::string&, const CommandContext& c) {
             return command_says(fmt::format("Messages: {}\nTokens:   {}\nSession:  {}", c.history_len,
                                             c.total_tokens, short_session_id(c.session_id)));
           }),
      make("tools", "List registered tools", tools),
      make("mcp", "List connected MCP servers and their tools", mcp),
  };
}

}  // namespace nyx::commands
