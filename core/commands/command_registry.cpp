/*
 * Holds a session's slash commands by name and turns a prompt into a command's output. A prompt is
 * first resolved into a name, arguments and a shared pointer to the command, and only then
 * executed, either directly through dispatch or from a coroutine through run. The resolved command
 * shares ownership, so it can still run after its entry in the map has been replaced.
 */
#include "core/commands/command_registry.hpp"

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/text/char_properties.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/commands/builtin_commands.hpp"

namespace nyx::commands {

CommandRegistry::CommandRegistry() {
  for (auto& command : builtin_commands()) register_command(std::move(command));
}

bool CommandRegistry::is_command(std::string_view input) {
  std::string_view rest = text::trim_start(input);
  return !rest.empty() && rest.front() == '/';
}

void CommandRegistry::register_command(std::shared_ptr<const SlashCommand> command) {
  // The command must not be null. Its name is read once as the key, and look-ups go by that key.
  std::string name = command->name();
  commands_[std::move(name)] = std::move(command);
}

std::optional<CommandOutput> CommandRegistry::dispatch(std::string_view input,
                                                       const CommandContext& context) const {
  auto resolved = resolve(input);
  if (!resolved) return std::nullopt;
  return resolved->execute(context);
}

std::optional<ResolvedCommand> CommandRegistry::resolve(std::string_view input) const {
  std::string_view line = text::trim(input);
  if (line.empty() || line.front() != '/') return std::nullopt;
  std::string_view after = line.substr(1);
  std::size_t pos = 0;
  std::size_t name_end = after.size();
  std::size_t args_start = after.size();
  while (pos < after.size()) {
    // next_char moves pos past the character, so here is where the blank starts and pos where it
    // ends. For "/model", U+3000 and "a/b", the three-byte blank spans 5 to 8: the name ends at 5
    // and the arguments start at 8. With no blank, both stay at the end and the arguments are
    // empty.
    std::size_t here = pos;
    char32_t c = text::next_char(after, pos);
    if (text::is_white_space(c)) {
      name_end = here;
      args_start = pos;
      break;
    }
  }
  ResolvedCommand out{std::string(after.substr(0, name_end)),
                      std::string(text::trim(after.substr(args_start))), nullptr};
  // The match is exact, case included. A miss keeps the pointer null, and execute turns that into
  // the unknown-command text.
  if (auto it = commands_.find(out.name); it != commands_.end()) out.command = it->second;
  return out;
}

CommandOutput ResolvedCommand::execute(const CommandContext& context) const {
  if (command) return command->execute(args, context);
  return CommandOutput{fmt::format("Unknown command: /{}\nType /help for available commands.", name), false,
                       std::nullopt};
}

async::Awaitable<CommandOutput> ResolvedCommand::run(ResolvedCommand resolved, CommandContext context) {
  if (resolved.command && resolved.command->answers_by_await()) {
    // The arguments live in this coroutine's frame, which holds resolved by value until the
    // awaited command is done.
    co_return co_await resolved.command->execute_awaited(resolved.args, std::move(context));
  }
  // The job owns what it reads: it runs on when this await is cancelled.
  auto job = async::spawn_blocking(
      [resolved = std::move(resolved), context = std::move(context)] { return resolved.execute(context); });
  co_return co_await std::move(job);
}

std::vector<CommandInfo> CommandRegistry::list_full() const {
  std::vector<CommandInfo> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_)
    out.push_back(CommandInfo{command->name(), command->description(), command->usage()});
  return out;
}

}  // namespace nyx::commands
