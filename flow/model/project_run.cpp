/*
 * Rebuilds a run's state by replaying its events in order. RunProjector::fold checks the
 * envelope's place in the log and the run's state, then apply changes the snapshot through a
 * visitor with one branch for each kind of event. The stored status is never suspended: snapshot
 * works that out on a copy, so the checks in apply and fold see only what events have set.
 * project_run feeds a whole log to one projector and stops at the first refusal.
 */
#include "flow/model/project_run.hpp"

#include <fmt/format.h>

#include "flow/error/flow_error.hpp"

namespace nyx::flow {
namespace {

using E = FlowEvent;

[[noreturn]] void refuse(std::string message) { throw FlowError::invalid_transition(std::move(message)); }

// Looks up the item an event names, or refuses the event. The result refers to the entry inside
// the map, so a caller's assignments change the snapshot itself; callers bind it with `auto&` for
// that reason.
template <class M>
auto& known(M& items, const std::string& id, std::string_view event, std::string_view noun) {
  auto it = items.find(id);
  if (it == items.end()) refuse(fmt::format("{} references unknown {} {}", event, noun, id));
  return it->second;
}

// Works for steps, waits and hooks alike, as display_name is overloaded on their status types. The
// message names the status found, not the one wanted: "step_completed cannot follow Pending for
// step s".
template <class Item, class Status>
void expect_status(const Item& item, Status wanted, const std::string& id, std::string_view event,
                   std::string_view noun) {
  if (item.status != wanted) {
    refuse(fmt::format("{} cannot follow {} for {} {}", event, display_name(item.status), noun, id));
  }
}

// Applies one event after the run-level checks; checks come before any
// change, so a refused event changes nothing.
void apply(WorkflowRunSnapshot& s, const FlowEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // fold takes the first event itself, so a run_created that gets here is a second one.
        if constexpr (std::is_same_v<T, E::RunCreated>) {
          refuse("run_created must only appear as the first event");
        } else if constexpr (std::is_same_v<T, E::RunStarted>) {
          if (s.status != WorkflowRunStatus::pending) refuse("run_started can only follow a pending run");
          s.status = WorkflowRunStatus::running;
        } else if constexpr (std::is_same_v<T, E::RunCompleted>) {
          // No check for running: a run may complete, fail or be cancelled while still pending.
          // fold has already refused events after a terminal status.
          s.status = WorkflowRunStatus::completed;
          s.output = e.output;
          s.error.reset();
        } else if constexpr (std::is_same_v<T, E::RunFailed>) {
          s.status = WorkflowRunStatus::failed;
          s.error = e.error;
        } else if constexpr (std::is_same_v<T, E::RunCancelled>) {
          s.status = WorkflowRunStatus::cancelled;
          s.error = e.reason;
        } else if constexpr (std::is_same_v<T, E::StepCreated>) {
          if (s.steps.contains(e.step_id)) refuse(fmt::format("step_created duplicates step {}", e.step_id));
          // The attempt is left at its default of 0 until a start event sets it.
          s.steps.emplace(e.step_id, StepSnapshot{.step_id = e.step_id,
                                                  .step_name = e.step_name,
                                                  .status = StepStatus::pending,
                                                  .input = e.input,
                                                  .retry = e.retry});
        } else if constexpr (std::is_same_v<T, E::StepStarted>) {
          auto& step = known(s.steps, e.step_id, "step_started", "step");
          expect_status(step, StepStatus::pending, e.step_id, "step_started", "step");
          step.status = StepStatus::running;
          step.attempt = e.attempt;
          // The wait for the retry is over, and a retry time left here would keep the run
          // suspended. The error of the previous attempt stays until the step completes or fails
          // again.
          step.retry_after.reset();
        } else if constexpr (std::is_same_v<T, E::StepCompleted>) {
          auto& step = known(s.steps, e.step_id, "step_completed", "step");
          expect_status(step, StepStatus::running, e.step_id, "step_completed", "step");
          step.status = StepStatus::completed;
          step.output = e.output;
          step.error.reset();
          step.retry_after.reset();
        } else if constexpr (std::is_same_v<T, E::StepRetrying>) {
          auto& step = known(s.steps, e.step_id, "step_retrying", "step");
          expect_status(step, StepStatus::running, e.step_id, "step_retrying", "step");
          // Back to pending, so that the next step_started passes its check.
          step.status = StepStatus::pending;
          step.attempt = e.attempt;
          step.error = e.error;
          // Also clears an older time when the event has none, which means the retry does not
          // suspend the run.
          step.retry_after = e.retry_after;
        } else if constexpr (std::is_same_v<T, E::StepFailed>) {
          auto& step = known(s.steps, e.step_id, "step_failed", "step");
          expect_status(step, StepStatus::running, e.step_id, "step_failed", "step");
          step.status = StepStatus::failed;
          step.attempt = e.attempt;
          step.error = e.error;
          step.retry_after.reset();
        } else if constexpr (std::is_same_v<T, E::WaitCreated>) {
          if (s.waits.contains(e.wait_id)) refuse(fmt::format("wait_created duplicates wait {}", e.wait_id));
          // An open wait makes snapshot report a running run as suspended until wait_completed
          // arrives.
          s.waits.emplace(e.wait_id, WaitSnapshot{e.wait_id, WaitStatus::waiting, e.resume_at});
        } else if constexpr (std::is_same_v<T, E::WaitCompleted>) {
          auto& wait = known(s.waits, e.wait_id, "wait_completed", "wait");
          expect_status(wait, WaitStatus::waiting, e.wait_id, "wait_completed", "wait");
          wait.status = WaitStatus::completed;
        } else if constexpr (std::is_same_v<T, E::HookCreated>) {
          if (s.hooks.contains(e.hook_id)) refuse(fmt::format("hook_created duplicates hook {}", e.hook_id));
          s.hooks.emplace(e.hook_id,
                          HookSnapshot{e.hook_id, e.token, HookStatus::active, e.metadata, std::nullopt});
        } else if constexpr (std::is_same_v<T, E::HookReceived>) {
          auto& hook = known(s.hooks, e.hook_id, "hook_received", "hook");
          // Received and disposed both end a hook: neither can follow the other, nor itself.
          expect_status(hook, HookStatus::active, e.hook_id, "hook_received", "hook");
          hook.status = HookStatus::received;
          hook.payload = e.payload;
        } else if constexpr (std::is_same_v<T, E::HookDisposed>) {
          auto& hook = known(s.hooks, e.hook_id, "hook_disposed", "hook");
          expect_status(hook, HookStatus::active, e.hook_id, "hook_disposed", "hook");
          hook.status = HookStatus::disposed;
        }
      },
      event.variant());
}

}  // namespace

void RunProjector::fold(const FlowEventEnvelope& envelope) {
  // Sequences are contiguous from 1, so the last one counts the envelopes.
  const std::uint64_t position = last_sequence() + 1;
  // The first state is built aside and moved into `state_` only after the sequence and run checks,
  // so a refused first event leaves the projector empty.
  std::optional<WorkflowRunSnapshot> started;
  if (!state_) {
    const auto* created = envelope.event.get_if<E::RunCreated>();
    if (created == nullptr) refuse("first run event must be run_created");
    started.emplace(WorkflowRunSnapshot{.run_id = run_id_, .spec = created->spec, .input = created->input});
  }
  if (envelope.sequence != position) {
    refuse(fmt::format("event sequence must be contiguous for run {}: expected {}, got {}", run_id_, position,
                       envelope.sequence));
  }
  if (envelope.run_id != run_id_) {
    refuse(fmt::format("event {} belongs to run {} not {}", envelope.event_id, envelope.run_id, run_id_));
  }
  if (started) {
    started->last_sequence = envelope.sequence;
    state_ = std::move(started);
  } else {
    // Checked after the sequence and the run id, so an event with several problems is reported for
    // the earliest check it fails.
    if (is_terminal(state_->status)) {
      refuse(fmt::format("event {} appears after terminal run state", envelope.event.dotted_name()));
    }
    // apply checks before it changes anything, so a refused event leaves the
    // state as it was.
    apply(*state_, envelope.event);
    // Set last, because apply may throw: a refused event must not use up its sequence number.
    state_->last_sequence = envelope.sequence;
  }
}

WorkflowRunSnapshot RunProjector::snapshot() const {
  if (!state_) throw FlowError::run_not_found(run_id_);
  WorkflowRunSnapshot out = *state_;
  // Only a running run turns suspended. A pending one with an open wait stays pending, and
  // terminal states are kept. The change is made to the copy, so `state_` still says running for
  // the next fold.
  if (out.status == WorkflowRunStatus::running && out.has_open_suspension())
    out.status = WorkflowRunStatus::suspended;
  return out;
}

WorkflowRunSnapshot project_run(std::string_view run_id, std::span<const FlowEventEnvelope> envelopes) {
  RunProjector projector{std::string(run_id)};
  if (envelopes.empty()) throw FlowError::run_not_found(std::string(run_id));
  // Each check relies on the state left by the envelopes before it, so the list must be oldest
  // first.
  for (const auto& e : envelopes) projector.fold(e);
  return projector.snapshot();
}

}  // namespace nyx::flow
