#include "core/agent_api/runtime_events.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/detail/random_choice.hpp"
#include "async/until_any_ready.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/host_env/now_ms.hpp"
#include "core/persistence/session_persistence_state.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/security/agent_event_stream_sanitizer.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"

namespace nyx::agent_api {
namespace {

constexpr std::string_view kRuntimeEventsLogTarget = "nyx_code_core::agent_api::runtime_events";

// Events a capture takes in a row, its sources never empty, before it lets
// the worker run other tasks: twice what a blocking run's loop channel holds,
// so that draining a full channel (its sender held back until then) does
// not yield midway, while a flood from senders on other workers that keeps
// the channel from running dry lets go every few milliseconds.
constexpr std::size_t kStepsBeforeYield = 4096;

// Loop events taken from the channel under one lock and recorded under one
// hold of the run store's locks: a model stream's deltas come in floods,
// and lock rounds per delta cost more than recording one. As many as a
// blocking run's loop channel holds, so that a full channel is emptied at
// once rather than shrunk step by step. Only when nothing but recording is
// expected of them (no host, hooks or sanitiser): events then wait outside
// the channel only for as long as recording them takes.
constexpr std::size_t kLoopBatch = 2048;

bool is_delegation_event(const events::AgentEvent& e) {
  return e.get_if<events::SubagentStart>() || e.get_if<events::SubagentProgress>() ||
         e.get_if<events::SubagentEnd>();
}

// The loop's last events: delegation events already waiting go first.
bool ends_run(const events::AgentEvent& e) { return e.get_if<events::End>() || e.get_if<events::Error>(); }

const std::string* finished_tool_call(const events::AgentEvent& e) {
  if (auto* k = e.get_if<events::ToolEnd>()) return &k->id;
  if (auto* k = e.get_if<events::ConfirmationRequired>()) return &k->tool_id;
  if (auto* k = e.get_if<events::ConfirmationReceived>()) return &k->tool_id;
  if (auto* k = e.get_if<events::ConfirmationTimeout>()) return &k->tool_id;
  if (auto* k = e.get_if<events::PermissionDenied>()) return &k->tool_id;
  return nullptr;
}

// The events apply() acts on; every other kind leaves the session's bookkeeping as it is.
bool changes_bookkeeping(const events::AgentEvent& e) {
  return is_delegation_event(e) || e.get_if<events::ToolExecutionStart>() || finished_tool_call(e) ||
         e.get_if<events::End>() || e.get_if<events::TaskUpdated>();
}

struct LagTexts {
  std::string_view waiting;
  std::string_view draining;
};
constexpr LagTexts kCollectorLag{"run event bridge lagged while collecting run events",
                                 "run event bridge lagged while draining run events"};
constexpr LagTexts kForwarderLag{"run event bridge lagged while streaming run events",
                                 "run event bridge lagged while draining streamed run events"};

// One run's capture task. It waits for a source to become ready and then
// takes with try-receives, so nothing taken can be lost to a race.
class Capture {
 public:
  Capture(RuntimeEventSink sink, async::mpsc::Receiver<events::AgentEvent> loop_events,
          std::optional<async::mpsc::Sender<events::AgentEvent>> host,
          std::optional<RunAgentEventReceiver> run)
      : sink_(std::move(sink)),
        sanitizer_(sink_.security_provider),
        loop_(std::move(loop_events)),
        host_(std::move(host)),
        run_(std::move(run)),
        lag_(host_ ? kForwarderLag : kCollectorLag),
        loop_batch_(host_ || sink_.hooks || sink_.security_provider ? 1 : kLoopBatch),
        broadcast_open_(run_.has_value()),
        barriers_open_(run_.has_value()) {}

  static async::Awaitable<void> run(std::shared_ptr<Capture> c) {
    std::size_t unbroken = 0;  // events since the task last waited
    for (;;) {
      if (!c->loop_ready() && !c->broadcast_slot_ && !c->barrier_slot_ && !c->poll_ready()) {
        unbroken = 0;
        do {
          auto waiting = wait_any(c);
          co_await std::move(waiting);
        } while (!c->poll_ready());
      } else if (unbroken >= kStepsBeforeYield) {
        // A source that never runs dry does not hold the worker.
        unbroken = 0;
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      }
      if (const std::size_t taken = c->take_now()) {
        unbroken += taken;
        continue;
      }
      ++unbroken;
      if (!co_await c->step()) break;
    }
    c->close_run_events();
    c->loop_.close();
  }

 private:
  // Takes in what waits at one of the sources, tried from a random one so
  // that none has priority; false when none has anything.
  bool poll_ready() {
    const std::size_t sources = broadcast_open_ ? (barriers_open_ ? 3 : 2) : 1;
    std::size_t at = sources == 1 ? 0 : async::detail::random_index(sources);
    for (std::size_t k = 0; k < sources; ++k, at = (at + 1) % sources) {
      if (at == 0) {
        const auto status = loop_.try_recv_many(loop_taken_, loop_batch_);
        if (status == async::mpsc::RecvStatus::Empty) continue;
        if (status == async::mpsc::RecvStatus::Closed) loop_ended_ = true;
      } else if (at == 1) {
        auto r = run_->events.try_recv();
        if (std::holds_alternative<async::broadcast::Empty>(r)) continue;
        if (auto* event = std::get_if<events::AgentEvent>(&r)) {
          broadcast_slot_.emplace(std::in_place_index<0>, std::move(*event));
        } else if (auto* lagged = std::get_if<async::broadcast::Lagged>(&r)) {
          broadcast_slot_.emplace(*lagged);
        } else {
          broadcast_slot_.emplace(async::broadcast::Closed{});
        }
      } else {
        auto r = run_->barriers.try_recv();
        if (r.status == async::mpsc::RecvStatus::Empty) continue;
        barrier_slot_.emplace(std::move(r.value));
      }
      return true;
    }
    return false;
  }

  // Until a source has something, or its end, to take.
  static async::Awaitable<void> wait_any(const std::shared_ptr<Capture>& c) {
    if (c->broadcast_open_ && c->barriers_open_) {
      return async::until_any_ready(c->loop_.ready_source(), c->run_->events.ready_source(),
                                    c->run_->barriers.ready_source());
    }
    if (c->broadcast_open_) {
      return async::until_any_ready(c->loop_.ready_source(), c->run_->events.ready_source());
    }
    return async::until_any_ready(c->loop_.ready_source());
  }

  // A loop event taken and not yet handed on, or the loop's end.
  bool loop_ready() const { return loop_next_ < loop_taken_.size() || loop_ended_; }
  void loop_advance(std::size_t n) {
    loop_next_ += n;
    if (loop_next_ < loop_taken_.size()) return;
    loop_taken_.clear();
    loop_next_ = 0;
  }

  // What step() would do with the loop events taken, one after another,
  // while they are the only ones waiting and taking them in would not wait:
  // how many were taken in that way; none, nothing done, when step() has to
  // take in the next.
  std::size_t take_now() {
    if (loop_next_ == loop_taken_.size() || broadcast_slot_ || barrier_slot_ || host_ ||
        sink_.security_provider)
      return 0;
    const auto first = loop_taken_.begin() + static_cast<std::ptrdiff_t>(loop_next_);
    const auto last = std::find_if(first, loop_taken_.end(), ends_run);
    const std::size_t taken = sink_.observe_now(std::span(first, last));
    loop_advance(taken);
    return taken;
  }

  // Takes in one filled slot; false once the task is to end.
  async::Awaitable<bool> step() {
    bool filled[3] = {loop_ready(), broadcast_slot_.has_value(), barrier_slot_.has_value()};
    std::size_t pick = async::detail::random_index(3);
    while (!filled[pick]) pick = (pick + 1) % 3;
    if (pick == 0) {
      if (loop_next_ == loop_taken_.size()) co_return co_await end_of_loop();
      auto event = std::move(loop_taken_[loop_next_]);
      loop_advance(1);
      if (ends_run(event) && !co_await drain()) co_return false;
      co_return co_await observe_stream_event(std::move(event));
    }
    if (pick == 1) co_return co_await take_broadcast(lag_.waiting);
    auto ack = std::move(*barrier_slot_);
    barrier_slot_.reset();
    if (!ack) {
      barriers_open_ = false;
      co_return true;
    }
    const bool drained = co_await drain();
    ack->send(std::monostate{});  // a waiter that left is no error
    co_return drained;
  }

  async::Awaitable<bool> end_of_loop() {
    if (!co_await drain()) co_return false;
    close_run_events();
    for (auto& event : sanitizer_.finish()) {
      if (!co_await take(std::move(event))) co_return false;
    }
    co_return false;
  }

  // The broadcast slot's content, when it holds one.
  async::Awaitable<bool> take_broadcast(std::string_view lag_text) {
    auto received = std::move(*broadcast_slot_);
    broadcast_slot_.reset();
    if (auto* event = std::get_if<events::AgentEvent>(&received)) {
      if (!is_delegation_event(*event)) co_return true;
      co_return co_await observe_stream_event(std::move(*event));
    }
    if (auto* lagged = std::get_if<async::broadcast::Lagged>(&received)) {
      NYX_LOG(Warn, kRuntimeEventsLogTarget, lag_text, {"skipped", lagged->skipped});
      co_return true;
    }
    // Every sender is gone: loop events only from here on.
    broadcast_open_ = false;
    barriers_open_ = false;
    co_return true;
  }

  // What waits on the broadcast now, after what its slot already holds.
  async::Awaitable<bool> drain() {
    if (!run_) co_return true;
    if (broadcast_slot_ && !co_await take_broadcast(lag_.draining)) co_return false;
    for (;;) {
      auto received = run_->events.try_recv();
      if (auto* event = std::get_if<events::AgentEvent>(&received)) {
        if (is_delegation_event(*event) && !co_await observe_stream_event(std::move(*event))) co_return false;
      } else if (auto* lagged = std::get_if<async::broadcast::Lagged>(&received)) {
        NYX_LOG(Warn, kRuntimeEventsLogTarget, lag_.draining, {"skipped", lagged->skipped});
      } else {
        co_return true;
      }
    }
  }

  async::Awaitable<bool> observe_stream_event(events::AgentEvent event) {
    // Without a provider the sanitiser hands every event on as it is.
    if (!sink_.security_provider) co_return co_await take(std::move(event));
    for (auto& released : sanitizer_.push(event)) {
      if (!co_await take(std::move(released))) co_return false;
    }
    co_return true;
  }

  // Recorded first, so the host never sees an event the run store was not offered.
  async::Awaitable<bool> take(events::AgentEvent event) {
    if (!host_) {
      if (!sink_.observe_now(std::span(&event, 1))) co_await sink_.observe_sanitized(std::move(event));
      co_return true;
    }
    auto recorded = event;
    if (!sink_.observe_now(std::span(&recorded, 1))) co_await sink_.observe_sanitized(std::move(recorded));
    if (co_await host_->send(std::move(event))) co_return true;
    NYX_LOG(Warn, kRuntimeEventsLogTarget, "stream forwarder: receiver dropped, stopping event forward");
    co_return false;
  }

  void close_run_events() {
    if (!run_) return;
    run_->barriers.close();
    run_.reset();
    broadcast_slot_.reset();
    barrier_slot_.reset();
    broadcast_open_ = false;
    barriers_open_ = false;
  }

  RuntimeEventSink sink_;
  security::AgentEventStreamSanitizer sanitizer_;
  async::mpsc::Receiver<events::AgentEvent> loop_;
  std::optional<async::mpsc::Sender<events::AgentEvent>> host_;
  std::optional<RunAgentEventReceiver> run_;
  LagTexts lag_;
  const std::size_t loop_batch_;  // loop events taken at most under one lock
  bool broadcast_open_;
  bool barriers_open_;
  // Loop events taken and not yet handed on, from loop_next_; then, once
  // loop_ended_, the end of the loop's stream. Its room is kept for the run
  // (at most a channel's worth): given back while the run is quiet, each
  // flood would start on fresh pages.
  std::vector<events::AgentEvent> loop_taken_;
  std::size_t loop_next_ = 0;
  bool loop_ended_ = false;
  std::optional<async::broadcast::RecvResult<events::AgentEvent>> broadcast_slot_;
  std::optional<std::optional<tools::AgentEventBarrierAck>> barrier_slot_;
};

}  // namespace

std::pair<RunAgentEventSender, RunAgentEventReceiver> run_agent_event_channel(std::size_t capacity) {
  auto events = async::broadcast::channel<events::AgentEvent>(capacity);
  auto receiver = events.subscribe();
  auto [barrier, barriers] = tools::AgentEventBarrier::channel();
  return {RunAgentEventSender{std::move(events), std::move(barrier)},
          RunAgentEventReceiver{std::move(receiver), std::move(barriers)}};
}

RuntimeEventSink RuntimeEventSink::from_session(const AgentSession& session, std::string run_id) {
  RuntimeEventSink sink;
  sink.run_id = std::move(run_id);
  sink.session_id = session.session_id;
  sink.run_store = session.run_store;
  sink.persistence_state = session.persistence_state;
  sink.active_tools = session.active_tools;
  sink.subagent_tracker = session.task_tracker;
  sink.hooks = session.hook_executor;
  sink.security_provider = session.agent_config.security_provider;
  return sink;
}

async::JoinHandle<void> RuntimeEventSink::spawn_collector(
    RuntimeEventSink sink, async::mpsc::Receiver<events::AgentEvent> loop_events,
    std::optional<RunAgentEventReceiver> run_events) {
  auto capture =
      std::make_shared<Capture>(std::move(sink), std::move(loop_events), std::nullopt, std::move(run_events));
  return async::spawn(Capture::run(std::move(capture)));
}

async::JoinHandle<void> RuntimeEventSink::spawn_forwarder(
    RuntimeEventSink sink, async::mpsc::Receiver<events::AgentEvent> loop_events,
    async::mpsc::Sender<events::AgentEvent> host, std::optional<RunAgentEventReceiver> run_events) {
  auto capture = std::make_shared<Capture>(std::move(sink), std::move(loop_events), std::move(host),
                                           std::move(run_events));
  return async::spawn(Capture::run(std::move(capture)));
}

async::Awaitable<void> RuntimeEventSink::observe_sanitized(events::AgentEvent event) const {
  if (!hooks) {
    // The run store's copy is the only one needed unless apply reads the event after it.
    if (!changes_bookkeeping(event)) {
      if (run_store) co_await run_store->append_event(run_id, std::move(event));
      co_return;
    }
    if (run_store) co_await run_store->append_event(run_id, event);
    co_await apply(event);
    co_return;
  }
  // The hooks' shared event is the one applied, so the run store's is the only copy.
  auto shared = std::make_shared<const events::AgentEvent>(std::move(event));
  if (run_store) co_await run_store->append_event(run_id, *shared);
  co_await hooks->record_agent_event(shared, run_id, session_id);
  if (changes_bookkeeping(*shared)) co_await apply(*shared);
}

std::size_t RuntimeEventSink::observe_now(std::span<events::AgentEvent> events) const {
  if (hooks) return 0;
  const auto plain = std::find_if(events.begin(), events.end(), changes_bookkeeping) - events.begin();
  const auto recorded = events.first(static_cast<std::size_t>(plain));
  if (recorded.empty()) return 0;
  if (run_store && !run_store->try_append_events(run_id, recorded).has_value()) return 0;
  return recorded.size();
}

async::Awaitable<void> RuntimeEventSink::apply(const events::AgentEvent& event) const {
  // The tracker takes in delegation events only, and returns at once for the others.
  if (subagent_tracker && is_delegation_event(event)) co_await subagent_tracker->record_event(event);
  if (auto* start = event.get_if<events::ToolExecutionStart>()) {
    // The run clock, as every other run time: not the host's clock.
    const std::uint64_t now = subagent_task_tracker::now_ms();
    auto guard = co_await active_tools->mu.write();
    active_tools->calls[start->id] = {start->name, now};
  } else if (auto* id = finished_tool_call(event)) {
    auto guard = co_await active_tools->mu.write();
    active_tools->calls.erase(*id);
  } else if (auto* end = event.get_if<events::End>()) {
    if (persistence_state) persistence_state->add_usage(end->usage);
  } else if (auto* tasks = event.get_if<events::TaskUpdated>()) {
    if (persistence_state) persistence_state->replace_tasks(tasks->tasks);
  }
}

RunCleanupState RunCleanupState::from_session(const AgentSession& session, std::string run_id) {
  return {std::move(run_id), session.active_tools, session.current_run_id, session.run_cancel_token};
}

async::Awaitable<void> RunCleanupState::set_cancel_token(async::CancellationToken token) const {
  auto guard = co_await run_token->mu.lock();
  run_token->token = std::move(token);
}

async::Awaitable<bool> RunCleanupState::was_cancelled() const {
  auto guard = co_await run_token->mu.lock();
  co_return run_token->token && run_token->token->is_cancelled();
}

async::Awaitable<void> RunCleanupState::clear_cancel_token() const {
  auto guard = co_await run_token->mu.lock();
  run_token->token.reset();
}

async::Awaitable<void> RunCleanupState::finish() const {
  {
    auto guard = co_await active_tools->mu.write();
    active_tools->calls.clear();
  }
  auto guard = co_await current_run->mu.lock();
  if (current_run->run_id == run_id) current_run->run_id.reset();
}

}  // namespace nyx::agent_api
