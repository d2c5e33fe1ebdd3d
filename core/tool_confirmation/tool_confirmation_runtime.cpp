/*
 * Takes one tool call from confirmation request to outcome. The request is placed and announced,
 * then the answer channel races a timer, and the result falls into one of three endings: time-out,
 * closed channel or a real answer. Each ending sends its event before it returns, so listeners
 * hear of the decision before the caller acts on it.
 */
#include "core/tool_confirmation/tool_confirmation_runtime.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "core/events/run_event_send.hpp"

namespace nyx::tool_confirmation {

async::Awaitable<ConfirmationOutcome> resolve_tool_confirmation(
    std::shared_ptr<permissions::ConfirmationProvider> provider,
    std::optional<events::AgentEventSender> event_tx, std::string call_id, std::string tool_name,
    json::Value arguments, std::uint64_t timeout_ms, permissions::TimeoutAction timeout_action,
    std::shared_ptr<async::Clock> clock) {
  auto request = provider->request_confirmation(call_id, tool_name, arguments);
  // The request is placed before it is announced, so whoever reacts to the event finds it already
  // pending.
  auto answer_rx = co_await std::move(request);
  {
    // The arguments are moved since this is their last use; the id and tool name are copied
    // because the later events and texts need them.
    auto announce =
        events::send_run_event(event_tx, events::AgentEvent(events::ConfirmationRequired{
                                             call_id, tool_name, std::move(arguments), timeout_ms}));
    co_await std::move(announce);
  }

  // Together these tell the endings apart: timed_out set, neither set (the channel closed), or an
  // answer present.
  std::optional<permissions::ConfirmationResponse> answer;
  bool timed_out = false;
  {
    auto received = answer_rx.recv();
    // A time-out past the clock's range never fires.
    auto timer = clock->sleep(async::saturating_duration(timeout_ms));
    // Index 0 is the channel, with an answer or with nothing because it closed; index 1 is the
    // timer.
    auto raced = async::select_biased(std::move(received), std::move(timer));
    auto r = co_await std::move(raced);
    if (r.index() == 0) {
      answer = std::move(std::get<0>(r));
    } else {
      timed_out = true;
    }
  }

  if (timed_out) {
    (void)co_await provider->check_timeouts();
    // Approval needs exactly AutoApprove; any other action rejects.
    const bool approve = timeout_action == permissions::TimeoutAction::AutoApprove;
    auto announce = events::send_run_event(event_tx, events::AgentEvent(events::ConfirmationTimeout{
                                                         call_id, approve ? "auto_approved" : "rejected"}));
    co_await std::move(announce);
    if (approve) co_return ConfirmationOutcome{true, {}};
    co_return ConfirmationOutcome{
        false,
        fmt::format("Tool '{}' execution was REJECTED: user confirmation timed out after {}ms. DO NOT retry "
                    "this tool call - the user did not approve it. Inform the user that the operation "
                    "requires their approval and ask them to try again.",
                    tool_name, timeout_ms)};
  }
  // A closed channel rejects even under AutoApprove. It shares the event of a rejected time-out,
  // and only the text differs.
  if (!answer) {
    auto announce = events::send_run_event(
        event_tx, events::AgentEvent(events::ConfirmationTimeout{call_id, "rejected"}));
    co_await std::move(announce);
    co_return ConfirmationOutcome{
        false, fmt::format("Tool '{}' confirmation failed: confirmation channel closed", tool_name)};
  }
  {
    auto announce = events::send_run_event(event_tx, events::AgentEvent(events::ConfirmationReceived{
                                                         call_id, answer->approved, answer->reason}));
    co_await std::move(announce);
  }
  if (answer->approved) co_return ConfirmationOutcome{true, {}};
  co_return ConfirmationOutcome{
      false,
      fmt::format("Tool '{}' execution was REJECTED by the user. Reason: {}. DO NOT retry this tool call "
                  "unless the user explicitly asks you to.",
                  tool_name, answer->reason.value_or("No reason provided"))};
}

}  // namespace nyx::tool_confirmation
