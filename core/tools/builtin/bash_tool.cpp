/*
 * Runs one shell command and turns its ending into a ToolOutput. The command and the time-out are
 * read from the arguments first, then handed to a coroutine for the sandbox when the context has
 * one, else to one for the workspace's runner. Both end in the same two helpers, one for a
 * finished command and one for a timed-out one. A missing command is answered as a failed output,
 * while a command that could not be run leaves as a thrown Error.
 */
#include "core/tools/builtin/bash_tool.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "async/timeout.hpp"
#include "base/error.hpp"
#include "core/tools/bash_sandbox.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/tools/builtin/tool_event_observer.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {
namespace {

namespace asio = boost::asio;

constexpr std::uint64_t kDefaultTimeoutMs = 120000;
constexpr std::uint64_t kMinimumTimeoutMs = 1000;
constexpr std::string_view kSandboxWorkingDirectory = "/workspace";

// An absent summary becomes JSON null, so a time-out in the sandbox still carries the "output"
// key.
json::Value summary_value(const std::optional<workspace::CommandOutputSummary>& s) {
  if (!s) return nullptr;
  return {{"total_bytes", s->total_bytes},
          {"captured_bytes", s->captured_bytes},
          {"truncated", s->truncated},
          {"timed_out", s->timed_out}};
}

// The same form on both paths: what was captured, then the notice.
ToolOutput timed_out_output(const std::string& captured, std::int32_t exit_code,
                            const std::optional<workspace::CommandOutputSummary>& summary,
                            std::uint64_t timeout_ms) {
  json::Value metadata = {
      {"exit_code", exit_code}, {"timeout_ms", timeout_ms}, {"output", summary_value(summary)}};
  return ToolOutput::error(fmt::format("{}\n\n[Command timed out after {}ms]", captured, timeout_ms))
      .with_metadata(std::move(metadata))
      .with_error_kind(ToolErrorKind::Timeout{"bash", timeout_ms});
}

ToolOutput finished_output(std::string content, std::int32_t exit_code, json::Value metadata) {
  ToolOutput out = ToolOutput::success_with(std::move(content)).with_metadata(std::move(metadata));
  // Exit code 3 gives a failed output whose content is still the command's own text; no error kind
  // is set here, unlike after a time-out.
  out.success = exit_code == 0;
  return out;
}

// Takes its arguments by value, so the sandbox and the clock stay alive in the coroutine while it
// is suspended.
asio::awaitable<ToolOutput> run_in_sandbox(std::shared_ptr<BashSandbox> sandbox, std::string command,
                                           std::uint64_t timeout_ms, std::shared_ptr<async::Clock> clock) {
  std::optional<async::Timed<SandboxOutput>> result;
  std::optional<std::string> failure;
  try {
    // The time-out has no upper bound, so its conversion to a duration has to saturate.
    auto timed =
        async::with_timeout(clock, async::saturating_duration(timeout_ms),
                            sandbox->exec(std::move(command), std::string(kSandboxWorkingDirectory)));
    result.emplace(co_await std::move(timed));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) throw Error(fmt::format("Sandbox bash execution failed: {}", *failure));
  // A sandbox gives nothing before it ends, so a time-out has nothing captured.
  if (!*result) co_return timed_out_output("", -1, std::nullopt, timeout_ms);
  // The optional is set by now, as a failure has thrown above; the first star opens it and the
  // second the timed value.
  SandboxOutput& out = **result;
  // All of stdout comes before all of stderr, whatever order they were written in.
  co_return finished_output(out.stdout_text + out.stderr_text, out.exit_code, {{"exit_code", out.exit_code}});
}

asio::awaitable<ToolOutput> run_with_runner(ToolContext context, std::string command,
                                            std::uint64_t timeout_ms) {
  // The reference stays valid across the wait because this coroutine owns the context.
  const auto& services = context.workspace_services;
  auto runner = services ? services->command_runner : nullptr;
  if (!runner) throw Error("bash registered without workspace command runner");
  // Shared with the request, and kept here to read the summary once the runner has ended.
  auto observer = std::make_shared<ToolEventObserver>(context.stream_tx);
  workspace::CommandRequest request{std::move(command), timeout_ms, observer, context.command_env};
  std::optional<workspace::CommandOutcome> outcome;
  std::optional<std::string> failure;
  try {
    auto running = runner->exec(std::move(request));
    outcome.emplace(co_await std::move(running));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) throw Error(fmt::format("Workspace bash execution failed: {}", *failure));
  const auto summary = observer->summary();
  if (outcome->timed_out)
    co_return timed_out_output(outcome->output, outcome->exit_code, summary, timeout_ms);
  co_return finished_output(std::move(outcome->output), outcome->exit_code,
                            {{"exit_code", outcome->exit_code}, {"output", summary_value(summary)}});
}

}  // namespace

std::uint64_t effective_bash_timeout_ms(const json::Value& arguments) {
  // The default comes before the floor: 500 becomes 1000, while the string "5000" becomes 120000.
  return std::max(unsigned_if_given(arguments, "timeout").value_or(kDefaultTimeoutMs), kMinimumTimeoutMs);
}

asio::awaitable<ToolOutput> BashTool::execute(json::Value arguments, ToolContext context) const {
  std::string command;
  try {
    command = required_string(arguments, "command");
  } catch (const ToolArgumentError& e) {
    co_return ToolOutput::error(e.what());
  }
  const std::uint64_t timeout_ms = effective_bash_timeout_ms(arguments);
  if (context.sandbox) {
    co_return co_await run_in_sandbox(context.sandbox, std::move(command), timeout_ms, clock_);
  }
  co_return co_await run_with_runner(std::move(context), std::move(command), timeout_ms);
}

}  // namespace nyx::tools::builtin
