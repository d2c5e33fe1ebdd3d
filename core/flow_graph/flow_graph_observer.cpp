/*
 * Mirrors workflow events into a state graph of runs, steps, waits and hooks. For each envelope,
 * observe first projects: under the graph's mutex it checks whether the event is known, builds a
 * patch from the current graph and applies it. It then records the result in the counters, the
 * last-error slot and the log. project and record_result offer these two halves separately, in
 * that order. A RuntimeError travels between them as a value, not as an exception.
 */
#include "core/flow_graph/flow_graph_observer.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <utility>

#include "base/log.hpp"
#include "flow/model/flow_time.hpp"

namespace nyx::flow_graph {
namespace {

using json::Value;
using state_graph::GraphPatch;
using state_graph::GraphRuntime;
using state_graph::PatchOperation;
using state_graph::RuntimeError;
namespace op = state_graph::op;

constexpr std::string_view kLogTarget = "nyx_code_core::flow_graph";
constexpr std::string_view kSource = "nyx-flow";

using Field = std::pair<const char*, Value>;

// Adding and updating both build ids here, so they meet on the same object: step s1 of run r1 is
// "flow:step:r1:s1".
std::string subject_id(std::string_view kind, const std::string& run_id, const std::string& subject) {
  return fmt::format("flow:{}:{}:{}", kind, run_id, subject);
}

Value optional_time(const std::optional<flow::FlowTime>& t) {
  return t ? Value(flow::format_flow_time(*t)) : Value(nullptr);
}

// Builds the operations of one envelope from the graph before it.
class ProjectionBuilder {
 public:
  // Keeps a reference to the graph, so the runtime must outlive the builder and stay unchanged
  // until finish().
  ProjectionBuilder(const GraphRuntime& runtime, const flow::FlowEventEnvelope& envelope)
      : graph_(runtime.graph()),
        run_id_(envelope.run_id),
        run_object_(fmt::format("flow:run:{}", envelope.run_id)),
        sequence_(envelope.sequence) {}

  // Merges the given fields over a copy of the object's data, so keys not named keep their old
  // values. The object must already be in the graph: one added by this same builder is not found,
  // since its operation is only queued.
  void update_object(const std::string& id, std::initializer_list<Field> fields) {
    auto it = graph_.objects.find(id);
    if (it == graph_.objects.end())
      throw RuntimeError::invalid_external_projection(
          fmt::format("projected object `{}` does not exist", id));
    // Data that is not an object is replaced by an empty one, because the fields need keys to go
    // under.
    Value data = it->second.data.is_object() ? it->second.data : Value::object();
    for (const auto& [key, value] : fields) data[key] = value;
    // Set after the loop, so the envelope's sequence wins over a field of the same name.
    data["last_sequence"] = sequence_;
    operations_.push_back(op::UpdateObject{id, it->second.version, std::move(data)});
  }

  // The empty list still stamps last_sequence, so the run object shows the latest event even when
  // that event concerned a step, wait or hook.
  void touch_run() { update_object(run_object_, {}); }

  void add_object(std::string id, std::string type, Value data) {
    operations_.push_back(op::AddObject{std::move(id), std::move(type), std::move(data)});
  }

  // Queues three operations: the object, the relation from the run to it, and the run's new
  // last_sequence. For step s1 of r1 these concern "flow:step:r1:s1", "flow:contains:r1:step:s1"
  // and "flow:run:r1". If the run object is missing, touch_run throws and no patch results.
  void add_subject(Value base, std::string_view kind, const std::string& subject, std::string type) {
    const std::string id = subject_id(kind, run_id_, subject);
    Value data = base.is_object() ? std::move(base) : Value::object();
    data["run_id"] = run_id_;
    // The key depends on the kind, giving "step_id", "wait_id" or "hook_id".
    data[fmt::format("{}_id", kind)] = subject;
    data["last_sequence"] = sequence_;
    add_object(id, std::move(type), std::move(data));
    operations_.push_back(op::AddRelation{fmt::format("flow:contains:{}:{}:{}", run_id_, kind, subject),
                                          "contains", run_object_, id, Value{{"kind", kind}}});
    touch_run();
  }

  void update_subject(std::string_view kind, const std::string& subject,
                      std::initializer_list<Field> fields) {
    update_object(subject_id(kind, run_id_, subject), fields);
    touch_run();
  }

  const std::string& run_id() const { return run_id_; }
  const std::string& run_object() const { return run_object_; }
  std::uint64_t sequence() const { return sequence_; }
  // Callable only on an rvalue, since it moves the operations out. The patch carries the version
  // of the graph the operations were built from.
  GraphPatch finish() && { return {graph_.version, std::move(operations_)}; }

 private:
  const state_graph::StateGraph& graph_;
  std::string run_id_;
  std::string run_object_;
  std::uint64_t sequence_;
  std::vector<PatchOperation> operations_;
};

// Has one overload per event type and no catch-all, so a new alternative in the event variant
// breaks the std::visit at compile time until it is handled here.
struct Operations {
  ProjectionBuilder& b;
  using E = flow::FlowEvent;

  // The only handler that works without an existing run object; the others update that object and
  // throw if it is not there.
  void operator()(const E::RunCreated& e) {
    b.add_object(b.run_object(), "workflow_run",
                 Value{{"run_id", b.run_id()},
                       {"status", "created"},
                       {"spec", e.spec.to_value()},
                       {"input", e.input},
                       {"last_sequence", b.sequence()}});
  }
  void operator()(const E::RunStarted&) { b.update_object(b.run_object(), {{"status", "running"}}); }
  void operator()(const E::RunCompleted& e) {
    b.update_object(b.run_object(), {{"status", "completed"}, {"output", e.output}});
  }
  void operator()(const E::RunFailed& e) {
    b.update_object(b.run_object(), {{"status", "failed"}, {"error", e.error}});
  }
  void operator()(const E::RunCancelled& e) {
    b.update_object(b.run_object(),
                    {{"status", "cancelled"}, {"reason", e.reason ? Value(*e.reason) : Value(nullptr)}});
  }
  void operator()(const E::StepCreated& e) {
    b.add_subject(
        Value{
            {"name", e.step_name}, {"input", e.input}, {"retry", e.retry.to_value()}, {"status", "created"}},
        "step", e.step_id, "workflow_step");
  }
  // Overwrites the attempt with the event's own number, so after a retry the step shows 2 rather
  // than a count kept here.
  void operator()(const E::StepStarted& e) {
    b.update_subject("step", e.step_id, {{"status", "running"}, {"attempt", e.attempt}});
  }
  void operator()(const E::StepCompleted& e) {
    b.update_subject("step", e.step_id, {{"status", "completed"}, {"output", e.output}});
  }
  // Later updates merge, so "error" and "retry_after" remain in the step's data even after it
  // completes; read "status" for the current state.
  void operator()(const E::StepRetrying& e) {
    b.update_subject("step", e.step_id,
                     {{"status", "retrying"},
                      {"attempt", e.attempt},
                      {"error", e.error},
                      {"retry_after", optional_time(e.retry_after)}});
  }
  void operator()(const E::StepFailed& e) {
    b.update_subject("step", e.step_id, {{"status", "failed"}, {"attempt", e.attempt}, {"error", e.error}});
  }
  void operator()(const E::WaitCreated& e) {
    b.add_subject(Value{{"resume_at", flow::format_flow_time(e.resume_at)}, {"status", "waiting"}}, "wait",
                  e.wait_id, "workflow_wait");
  }
  void operator()(const E::WaitCompleted& e) {
    b.update_subject("wait", e.wait_id, {{"status", "completed"}});
  }
  void operator()(const E::HookCreated& e) {
    b.add_subject(Value{{"metadata", e.metadata}, {"status", "waiting"}}, "hook", e.hook_id, "workflow_hook");
  }
  void operator()(const E::HookReceived& e) {
    b.update_subject("hook", e.hook_id, {{"status", "received"}, {"payload", e.payload}});
  }
  void operator()(const E::HookDisposed& e) { b.update_subject("hook", e.hook_id, {{"status", "disposed"}}); }
};

// A created hook is described by just these three members instead of its to_value() form, so
// nothing else the event holds enters the payload. For other events a failing conversion gives
// null, which lets the projection go ahead without a payload.
Value event_payload(const flow::FlowEvent& event) {
  if (const auto* hook = event.get_if<flow::FlowEvent::HookCreated>())
    return Value{{"type", "hook_created"}, {"hook_id", hook->hook_id}, {"metadata", hook->metadata}};
  try {
    return event.to_value();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

// Filled by position, and several members are strings, so swapping two of them here could still
// compile.
state_graph::ExternalEvent external_event(const flow::FlowEventEnvelope& envelope) {
  return {std::string(kSource),
          envelope.run_id,
          envelope.sequence,
          envelope.event_id,
          std::string(envelope.event.dotted_name()),
          event_payload(envelope.event)};
}

// Changes nothing itself: it reads the graph and returns the patch. Throws RuntimeError when an
// object to be updated does not exist. The caller must keep the graph from changing meanwhile,
// which project_locked does by holding the mutex.
GraphPatch projection_patch(const GraphRuntime& runtime, const flow::FlowEventEnvelope& envelope) {
  ProjectionBuilder builder(runtime, envelope);
  std::visit(Operations{builder}, envelope.event.variant());
  return std::move(builder).finish();
}

namespace {

using Handles = FlowGraphObserver::Handles;
using Outcome = std::variant<state_graph::ExternalProjectionOutcome, RuntimeError>;

// The only wait of a projection is for the mutex.
async::Awaitable<Outcome> project_locked(std::shared_ptr<SharedGraphRuntime> shared,
                                         flow::FlowEventEnvelope envelope) {
  // Held until the coroutine ends, so the check, the building of the patch and its application see
  // the same graph. The shared pointer is a parameter and outlives the guard.
  auto guard = co_await shared->mutex.lock();
  GraphRuntime& runtime = shared->runtime;
  try {
    state_graph::ExternalEvent external = external_event(envelope);
    // A known event returns before a patch is built, so a repeated delivery does not add an object
    // twice or move last_sequence back.
    if (auto known = runtime.check_external(external)) co_return *known;
    GraphPatch patch = projection_patch(runtime, envelope);
    co_return runtime.project_external(std::move(external), std::move(patch));
  } catch (const RuntimeError& e) {
    // Only RuntimeError becomes a value; other exceptions pass on to whoever awaits.
    co_return e;
  }
}

async::Awaitable<ProjectionResult> project_with(Handles h, flow::FlowEventEnvelope envelope) {
  // Created before the wait for the mutex and finished after the projection, so the time spent
  // queuing falls within the same span.
  ProjectionInFlight in_flight(h.stats);
  Outcome outcome = co_await project_locked(h.runtime, std::move(envelope));
  const std::uint64_t micros = in_flight.finish();
  co_return ProjectionResult{std::move(outcome), micros};
}

// Records one finished projection. Applied and duplicate both count as success; they differ only
// in the counter raised and the word logged.
async::Awaitable<void> record_with(Handles h, flow::FlowEvent event, ProjectionResult result) {
  const auto* outcome = std::get_if<state_graph::ExternalProjectionOutcome>(&result.outcome);
  const bool applied = outcome && *outcome == state_graph::ExternalProjectionOutcome::applied;
  std::optional<std::string> error_text;
  if (outcome) {
    FlowGraphProjectionStats::bump(applied ? h.stats->projections_applied : h.stats->projections_duplicate);
    h.stats->mark_success();
  } else {
    const auto& error = std::get<RuntimeError>(result.outcome);
    FlowGraphProjectionStats::bump(h.stats->projections_failed);
    // These two counters come on top of projections_failed, so they break the failures down and
    // must not be added to them.
    if (error.kind() == RuntimeError::Kind::external_sequence_diverged)
      FlowGraphProjectionStats::bump(h.stats->sequence_gaps);
    if (error.kind() == RuntimeError::Kind::external_event_conflict)
      FlowGraphProjectionStats::bump(h.stats->sequence_conflicts);
    h.stats->mark_failure();
    error_text = error.what();
  }
  {
    // The inner block releases the lock before logging. On success error_text is empty, so the
    // assignment also clears an earlier error: the slot shows the result recorded last, not the
    // last failure.
    auto write = co_await h.last_error->lock.write();
    h.last_error->text = error_text;
  }
  const std::string_view event_key = event.dotted_name();
  if (!error_text) {
    // Asks for the level first, so the field list is not built when the message would be dropped.
    if (log::enabled(log::Level::Debug)) {
      log::emit(log::Level::Debug, kLogTarget, "flow graph projection",
                {{"event_key", event_key},
                 {"outcome", applied ? "applied" : "duplicate"},
                 {"duration_micros", result.duration_micros}});
    }
  } else if (log::enabled(log::Level::Warn)) {
    log::emit(
        log::Level::Warn, kLogTarget, "flow graph projection failed",
        {{"event_key", event_key}, {"error", *error_text}, {"duration_micros", result.duration_micros}});
  }
}

async::Awaitable<void> observe_with(Handles h, flow::FlowEventEnvelope envelope) {
  // Copied before the envelope is moved into the projection, because recording still needs the
  // event's name.
  flow::FlowEvent event = envelope.event;
  ProjectionResult result = co_await project_with(h, std::move(envelope));
  co_await record_with(std::move(h), std::move(event), std::move(result));
}

}  // namespace

// Passes a copy of the handles into the coroutine, so the work does not depend on this observer
// staying alive.
async::Awaitable<void> FlowGraphObserver::observe(flow::FlowEventEnvelope envelope) {
  return observe_with(handles_, std::move(envelope));
}

// Leaves the applied, duplicate and failed counters and the last error untouched; pass the result
// to record_result to update them.
async::Awaitable<ProjectionResult> FlowGraphObserver::project(flow::FlowEventEnvelope envelope) const {
  return project_with(handles_, std::move(envelope));
}

// Takes the event separately because project consumes the envelope, so a caller must keep a copy
// of the event beforehand.
async::Awaitable<void> FlowGraphObserver::record_result(flow::FlowEvent event,
                                                        ProjectionResult result) const {
  return record_with(handles_, std::move(event), std::move(result));
}

}  // namespace nyx::flow_graph
