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

// Loop events taken from the channel under one lock: a model stream's
// deltas come in floods, and a lock round (and a wake-up of the held-back
// sender) per delta costs more than recording one. As many as a blocking
// run's loop channel holds, so that a full channel is emptied at once. Only
// when nothing but recording is expected of them (no host, hooks or
// sanitiser): events then wait outside the channel only for as long as
// recording them takes.
constexpr std::size_t kLoopBatch = 2048;

// The same with a host, hooks or a sanitiser: enough for the burst a model
// chunk or a tool's end brings, handed on in one step instead of a step per
// event, yet few, as the events in hand are held by neither channel and so
// escape the back-pressure the host's channel puts on the loop.
constexpr std::size_t kForwardBatch = 32;

bool is_delegation_event(const events::AgentEvent& e) {
  return e.get_if<events::SubagentStart>() || e.get_if<events::SubagentProgress>() ||
         e.get_if<events::SubagentEnd>();
}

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

// What one try-receive took from a source.
struct FromLoop {
  // In the capture's batch until its next take; none: the loop's end.
  std::span<events::AgentEvent> events;
};
struct FromBroadcast {
  async::broadcast::TryRecvResult<events::AgentEvent> received;  // never Empty
};
struct FromBarriers {
  std::optional<tools::AgentEventBarrierAck> ack;  // none: every barrier gone
};
using Taken = std::variant<FromLoop, FromBroadcast, FromBarriers>;

// One run's capture task: takes one thing at a time from whichever of its
// sources has one and hands every event on through pass_on(), until the
// loop's channel ends or the host's receiver is gone. It waits for a source
// to become ready and then takes with try-receives, so nothing taken can be
// lost to a race.
class Capture {
 public:
  Capture(RuntimeEventSink sink, async::mpsc::Receiver<events::AgentEvent> loop_events,
          std::optional<async::mpsc::Sender<events::AgentEvent>> host,
          std::optional<RunAgentEventReceiver> run)
      : sink_(std::move(sink)),
        sanitizer_(sink_.security_provider),
        loop_(std::move(loop_events)),
        host_(std::move(host)),
        lag_(host_ ? kForwarderLag : kCollectorLag),
        loop_batch_(host_ || sink_.hooks || sink_.security_provider ? kForwardBatch : kLoopBatch) {
    if (!run) return;
    broadcast_.emplace(std::move(run->events));
    barriers_.emplace(std::move(run->barriers));
  }

  static async::Awaitable<void> run(std::shared_ptr<Capture> c) {
    std::size_t unbroken = 0;  // taken since the task last waited, each loop event counted
    while (!c->ended_) {
      auto taken = c->take();
      if (!taken) {
        unbroken = 0;
        co_await c->wait_any();
        continue;
      }
      const auto* loop = std::get_if<FromLoop>(&*taken);
      unbroken += loop ? std::max<std::size_t>(loop->events.size(), 1) : 1;
      if (unbroken > kStepsBeforeYield) {
        // A source that never runs dry does not hold the worker.
        unbroken = 0;
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      }
      co_await c->handle(std::move(*taken));
    }
    c->close_run_events();
    c->loop_.close();
  }

 private:
  // What waits at one of the sources; none when no source has anything.
  // Loop events already taken go first, as they left the channel together;
  // otherwise the sources are tried from a random one, so that none has
  // priority.
  std::optional<Taken> take() {
    if (loop_next_ < loop_taken_.size()) return next_loop_events();
    const std::size_t sources = barriers_ ? 3 : broadcast_ ? 2 : 1;
    std::size_t at = sources == 1 ? 0 : async::detail::random_index(sources);
    for (std::size_t k = 0; k < sources; ++k, at = (at + 1) % sources) {
      if (at == 0) {
        loop_taken_.clear();
        loop_next_ = 0;
        const auto status = loop_.try_recv_many(loop_taken_, loop_batch_);
        if (status == async::mpsc::RecvStatus::Closed) return FromLoop{};
        if (status == async::mpsc::RecvStatus::Received) return next_loop_events();
      } else if (at == 1) {
        auto r = broadcast_->try_recv();
        if (!std::holds_alternative<async::broadcast::Empty>(r)) return FromBroadcast{std::move(r)};
      } else {
        auto r = barriers_->try_recv();
        if (r.status != async::mpsc::RecvStatus::Empty) return FromBarriers{std::move(r.value)};
      }
    }
    return std::nullopt;
  }

  // The loop events taken up to the next that ends the run, or that one alone.
  FromLoop next_loop_events() {
    const auto first = loop_taken_.begin() + static_cast<std::ptrdiff_t>(loop_next_);
    auto last = std::find_if(first, loop_taken_.end(), ends_run);
    if (last == first) ++last;
    const auto n = static_cast<std::size_t>(last - first);
    loop_next_ += n;
    return FromLoop{std::span(&*first, n)};
  }

  // Until a source has something, or its end, to take.
  async::Awaitable<void> wait_any() const {
    if (barriers_) {
      return async::until_any_ready(loop_.ready_source(), broadcast_->ready_source(),
                                    barriers_->ready_source());
    }
    if (broadcast_) return async::until_any_ready(loop_.ready_source(), broadcast_->ready_source());
    return async::until_any_ready(loop_.ready_source());
  }

  // Hands on the awaitable of the step itself: every event of a flood passes here.
  async::Awaitable<void> handle(Taken taken) {
    if (auto* loop = std::get_if<FromLoop>(&taken)) {
      if (loop->events.empty()) return end_of_loop();
      if (ends_run(loop->events.front())) return end_of_run(std::move(loop->events.front()));
      return observe_stream_events(loop->events);
    }
    if (auto* broadcast = std::get_if<FromBroadcast>(&taken)) {
      return take_broadcast(std::move(broadcast->received), lag_.waiting);
    }
    return answer_barrier(std::move(std::get<FromBarriers>(taken).ack));
  }

  // The loop's last events: delegation events already waiting go first.
  async::Awaitable<void> end_of_run(events::AgentEvent event) {
    co_await drain();
    if (!ended_) co_await observe_stream_event(std::move(event));
  }

  async::Awaitable<void> answer_barrier(std::optional<tools::AgentEventBarrierAck> ack) {
    if (!ack) {
      barriers_.reset();
      co_return;
    }
    co_await drain();
    ack->send(std::monostate{});  // a waiter that left is no error
  }

  async::Awaitable<void> end_of_loop() {
    co_await drain();
    close_run_events();
    auto held = sanitizer_.finish();
    co_await pass_on(held);
    ended_ = true;
  }

  async::Awaitable<void> take_broadcast(async::broadcast::TryRecvResult<events::AgentEvent> received,
                                        std::string_view lag_text) {
    if (auto* event = std::get_if<events::AgentEvent>(&received)) {
      if (is_delegation_event(*event)) co_await observe_stream_event(std::move(*event));
    } else if (auto* lagged = std::get_if<async::broadcast::Lagged>(&received)) {
      NYX_LOG(Warn, kRuntimeEventsLogTarget, lag_text, {"skipped", lagged->skipped});
    } else {
      // Every sender is gone: loop events only from here on, and nothing
      // is left for a barrier to wait for.
      close_run_events();
    }
  }

  // What waits on the broadcast now.
  async::Awaitable<void> drain() {
    while (broadcast_ && !ended_) {
      auto received = broadcast_->try_recv();
      if (std::holds_alternative<async::broadcast::Empty>(received)) break;
      co_await take_broadcast(std::move(received), lag_.draining);
    }
  }

  async::Awaitable<void> observe_stream_event(events::AgentEvent event) {
    co_await observe_stream_events(std::span(&event, 1));
  }

  // The events stay the caller's until the returned step ends, as in every
  // step below: the capture awaits each step before it takes again.
  async::Awaitable<void> observe_stream_events(std::span<events::AgentEvent> events) {
    // Without a provider the sanitiser hands every event on as it is.
    if (!sink_.security_provider) return pass_on(events);
    return sanitize(events);
  }

  async::Awaitable<void> sanitize(std::span<events::AgentEvent> events) {
    std::vector<events::AgentEvent> released;
    for (const auto& event : events) {
      auto more = sanitizer_.push(event);
      released.insert(released.end(), std::make_move_iterator(more.begin()),
                      std::make_move_iterator(more.end()));
    }
    co_await pass_on(released);
  }

  async::Awaitable<void> pass_on(std::span<events::AgentEvent> events) {
    if (!host_) return sink_.observe_sanitized(events);
    return forward(events);
  }

  // Recorded first, so the host never sees an event the run store was not
  // offered; the events in hand together, then each handed on, waiting for
  // room only when the host's channel is full.
  async::Awaitable<void> forward(std::span<events::AgentEvent> events) {
    if (ended_ || events.empty()) co_return;
    co_await sink_.observe_sanitized_copies(events);
    for (auto& event : events) {
      auto sent = host_->try_send(std::move(event));
      if (sent.status == async::mpsc::SendStatus::Full) sent = co_await host_->send(std::move(*sent.value));
      if (sent) continue;
      NYX_LOG(Warn, kRuntimeEventsLogTarget, "stream forwarder: receiver dropped, stopping event forward");
      ended_ = true;
      co_return;
    }
  }

  void close_run_events() {
    if (barriers_) barriers_->close();
    barriers_.reset();
    broadcast_.reset();
  }

  RuntimeEventSink sink_;
  security::AgentEventStreamSanitizer sanitizer_;
  async::mpsc::Receiver<events::AgentEvent> loop_;
  std::optional<async::mpsc::Sender<events::AgentEvent>> host_;
  LagTexts lag_;
  const std::size_t loop_batch_;  // loop events taken at most under one lock
  // Loop events taken and not yet handed on, from loop_next_. Its room is
  // kept for the run (at most a channel's worth): given back while the run
  // is quiet, each flood would start on fresh pages.
  std::vector<events::AgentEvent> loop_taken_;
  std::size_t loop_next_ = 0;
  // The run's sources, while they are listened to; the barriers only beside the broadcast.
  std::optional<async::broadcast::Receiver<events::AgentEvent>> broadcast_;
  std::optional<tools::AgentEventBarrierReceiver> barriers_;
  bool ended_ = false;  // the loop's channel ended, or the host's receiver is gone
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
    const async::Executor& ex, RuntimeEventSink sink, async::mpsc::Receiver<events::AgentEvent> loop_events,
    async::mpsc::Sender<events::AgentEvent> host, std::optional<RunAgentEventReceiver> run_events) {
  auto capture = std::make_shared<Capture>(std::move(sink), std::move(loop_events), std::move(host),
                                           std::move(run_events));
  return async::spawn(ex, Capture::run(std::move(capture)));
}

namespace {

// Records in the run store at once, without an awaited step, unless its
// locks would make it wait: then the append that waits for them, to await.
std::optional<async::Awaitable<bool>> record_or_wait(const std::shared_ptr<runs::InMemoryRunStore>& store,
                                                     const std::string& run_id,
                                                     std::span<events::AgentEvent> events) {
  if (!store || store->try_append_events(run_id, events).has_value()) return std::nullopt;
  return store->append_events(run_id, events);
}
std::optional<async::Awaitable<bool>> record_or_wait(const std::shared_ptr<runs::InMemoryRunStore>& store,
                                                     const std::string& run_id,
                                                     std::span<const events::AgentEvent> events) {
  if (!store || store->try_append_copies(run_id, events).has_value()) return std::nullopt;
  return store->append_copies(run_id, events);
}

}  // namespace

template <class Event>
async::Awaitable<void> RuntimeEventSink::observe(std::span<Event> events) const {
  while (!events.empty()) {
    // Events up to the next one that hooks or apply read need only the run
    // store, which takes them together; its copies are then the only ones.
    const auto plain =
        hooks ? events.begin() : std::find_if(events.begin(), events.end(), changes_bookkeeping);
    if (plain != events.begin()) {
      const auto n = static_cast<std::size_t>(plain - events.begin());
      if (auto wait = record_or_wait(run_store, run_id, events.first(n))) co_await std::move(*wait);
      events = events.subspan(n);
      continue;
    }
    auto one = events.first(1);
    events = events.subspan(1);
    if (!hooks) {
      // A copy for the store: apply reads the event after it is recorded.
      const std::span<const events::AgentEvent> copy(one);
      if (auto wait = record_or_wait(run_store, run_id, copy)) co_await std::move(*wait);
      co_await apply(one.front());
      continue;
    }
    // The hooks' shared event is the one applied, so the run store's is the only copy.
    auto shared = std::make_shared<const events::AgentEvent>(std::move(one.front()));
    const std::span<const events::AgentEvent> copy(shared.get(), 1);
    if (auto wait = record_or_wait(run_store, run_id, copy)) co_await std::move(*wait);
    co_await hooks->record_agent_event(shared, run_id, session_id);
    if (changes_bookkeeping(*shared)) co_await apply(*shared);
  }
}

async::Awaitable<void> RuntimeEventSink::observe_sanitized(std::span<events::AgentEvent> events) const {
  return observe(events);
}

async::Awaitable<void> RuntimeEventSink::observe_sanitized_copies(
    std::span<const events::AgentEvent> events) const {
  return observe(events);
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
