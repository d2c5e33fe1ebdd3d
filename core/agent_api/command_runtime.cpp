/*
 * Answers slash commands without starting a run and packages the answer for a blocking or a
 * streaming host. Both entry points go through answer_prompt, which builds a context from the
 * session and passes it to session_commands::dispatch; an empty optional tells the caller that
 * there is no answer. On either path the text goes through sanitize_text before the host sees it.
 * answer_command then returns it with a message history, while stream_command leaves it to a
 * spawned task that sends it over a channel.
 */
#include "core/agent_api/command_runtime.hpp"

#include <map>
#include <utility>

#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_commands.hpp"
#include "core/commands/command_registry.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent_api::command_runtime {
namespace {

constexpr std::string_view kMcpToolPrefix = "mcp__";

// "mcp__{server}__{tool}" counts one tool for its server; a name without
// the second separator names no server.
std::vector<commands::CommandContext::McpServer> count_mcp_servers(
    const std::vector<std::string>& tool_names) {
  std::map<std::string, std::size_t, std::less<>> counts;  // sorted by name
  for (const auto& name : tool_names) {
    if (!name.starts_with(kMcpToolPrefix)) continue;
    const std::string_view rest = std::string_view(name).substr(kMcpToolPrefix.size());
    // For "mcp__git__status" rest is "git__status", end is 3 and the tool counts for "git". The
    // first separator decides, so "mcp__a__b__c" counts for "a".
    const std::size_t end = rest.find("__");
    if (end == std::string_view::npos) continue;
    ++counts[std::string(rest.substr(0, end))];
  }
  std::vector<commands::CommandContext::McpServer> out;
  out.reserve(counts.size());
  for (auto& [server, count] : counts) out.push_back({server, count});
  return out;
}

async::Awaitable<void> send_command_answer(events::AgentEventSender tx, std::string text) {
  // Copied here and moved into the end event below, because both events carry the full text.
  events::AgentEvent delta(events::TextDelta{text});
  (void)co_await tx.send(std::move(delta));
  events::End end;
  end.text = std::move(text);
  end.verification_summary = empty_verification_summary();
  events::AgentEvent last(std::move(end));
  (void)co_await tx.send(std::move(last));
}

async::Awaitable<std::optional<commands::CommandOutput>> answer_prompt(std::shared_ptr<AgentSession> session,
                                                                       std::string prompt) {
  // Tested first so that an ordinary prompt does not pay for a context, which walks the session's
  // tool definitions.
  if (!commands::CommandRegistry::is_command(prompt)) co_return std::nullopt;
  commands::CommandContext context = build_command_context(*session);
  // Only the text is used: a command's flag and session action never change
  // the session.
  co_return co_await session_commands::dispatch(session, std::move(prompt), std::move(context));
}

}  // namespace

commands::CommandContext build_command_context(const AgentSession& session) {
  commands::CommandContext c;
  c.session_id = session.session_id;
  c.workspace = session.workspace;
  c.model = session.model_name;
  for (auto& definition : session.tool_executor->definitions())
    c.tool_names.push_back(std::move(definition.name));
  // Has to follow the loop above: it counts from tool_names, which is empty until then.
  c.mcp_servers = count_mcp_servers(c.tool_names);
  c.history_len = session.history->size();
  return c;
}

std::string sanitize_text(const AgentSession& session, std::string_view text) {
  if (const auto& provider = session.agent_config.security_provider) return provider->sanitize_output(text);
  return std::string(text);
}

std::vector<llm::Message> command_messages(const AgentSession& session,
                                           const std::optional<std::vector<llm::Message>>& history) {
  if (history) return *history;
  return session.history->copy();
}

verification::VerificationSummary empty_verification_summary() {
  return verification::VerificationSummary::from_reports({});
}

CommandStream dispatch_streaming(const AgentSession& session, std::string_view output_text) {
  // The task sends two events and the channel has room for 256, so it need not wait for the host
  // to read.
  auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(kCommandStreamCapacity);
  // Sanitised before the spawn, so the task owns a finished string and depends on neither the
  // session nor output_text, which may be gone when it runs.
  std::string text = sanitize_text(session, output_text);
  auto task = async::spawn(send_command_answer(std::move(tx), std::move(text)));
  return CommandStream{std::move(rx), std::move(task)};
}

async::Awaitable<std::optional<agent::AgentResult>> answer_command(
    std::shared_ptr<AgentSession> session, std::string prompt,
    std::optional<std::vector<llm::Message>> history) {
  auto output = co_await answer_prompt(session, std::move(prompt));
  // Covers both a prompt that is no command and a command that dispatch left unanswered.
  if (!output) co_return std::nullopt;
  // Usage, tool call count and verification reports keep their defaults, since no run took place.
  agent::AgentResult result;
  result.text = sanitize_text(*session, output->text);
  result.messages = command_messages(*session, history);
  co_return result;
}

async::Awaitable<std::optional<CommandStream>> stream_command(std::shared_ptr<AgentSession> session,
                                                              std::string prompt) {
  auto output = co_await answer_prompt(session, std::move(prompt));
  if (!output) co_return std::nullopt;
  co_return dispatch_streaming(*session, output->text);
}

}  // namespace nyx::agent_api::command_runtime
