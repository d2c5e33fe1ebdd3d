/*
 * Turns a session and its input into a running agent loop, either awaited or streamed. In both
 * forms start registers the run, installs its cancel token and launches the task that consumes
 * events, all before the loop runs; the context is then moved into one execution. The blocking
 * form awaits the loop and completes the run inline. The streamed form puts loop and forwarder on
 * one strand and returns the event receiver with the wrapper's handle. The invocation holds the
 * event senders, so the moment it is destroyed decides when collector or forwarder can end.
 */
#include "core/agent_api/runtime.hpp"

#include <exception>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/separate_strand.hpp"
#include "core/agent/execution_entry.hpp"
#include "core/agent/execution_mode.hpp"
#include "core/agent_api/agent_loop_runtime.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/run_control.hpp"
#include "core/agent_api/session_persistence.hpp"

namespace nyx::agent_api {

ConversationInput ConversationInput::from_history(const AgentSession& session,
                                                  std::optional<std::vector<llm::Message>> history) {
  // A history given by the caller comes without a persistence context, so the completion code
  // neither writes that run's result into the session nor saves it.
  if (history) return {std::nullopt, std::move(*history)};
  // The run works on a copy, so messages added for it do not reach the session's history until the
  // result is recorded.
  return {persistence_context(session), session.history->copy()};
}

ConversationInput ConversationInput::with_attachments(const AgentSession& session,
                                                      std::optional<std::vector<llm::Message>> history,
                                                      std::string prompt,
                                                      const std::vector<llm::Attachment>& attachments) {
  auto input = from_history(session, std::move(history));
  // The prompt becomes the last message of the list, so this input belongs with the execute and
  // spawn calls that take messages, not with those that add a prompt themselves.
  input.messages.push_back(llm::Message::user_with_attachments(std::move(prompt), attachments));
  return input;
}

async::Awaitable<BlockingRunContext> BlockingRunContext::start(
    std::shared_ptr<AgentSession> session, std::string prompt,
    std::optional<persistence::SessionPersistenceContext> persistence) {
  // Comes first because the loop, the lifecycle, the invocation and the collector are all tied to
  // the id that the store accepted.
  auto handle = co_await RunControlState::from_session(*session).start_run(std::move(prompt));
  std::string run_id = std::move(handle.run_id);
  auto loop = build_agent_loop(*session);
  loop.run_id = run_id;
  auto [loop_tx, loop_rx] = async::mpsc::channel<events::AgentEvent>(kBlockingRunEventCapacity);
  auto lifecycle = BlockingRunLifecycle::from_session(*session, run_id, std::move(persistence));
  auto token = session->cancel_token.child_token();
  // The lifecycle and the invocation get the same token, so a cancel through the session's slot
  // reaches this loop.
  co_await lifecycle.set_cancel_token(token);
  auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
  // The senders are moved in and no copy stays in this function; a leftover one would keep the
  // collector from ever ending.
  auto invocation = loop.invocation_context(run_id, session->session_id, std::move(loop_tx), token)
                        .with_agent_events(std::move(run_tx.events), std::move(run_tx.barrier));
  // Already consuming before the loop sends its first event; BlockingRunLifecycle::complete later
  // waits for it.
  auto collector = RuntimeEventSink::spawn_collector(RuntimeEventSink::from_session(*session, run_id),
                                                     std::move(loop_rx), std::move(run_rx));
  co_return BlockingRunContext(std::move(loop), std::move(invocation), std::move(lifecycle),
                               std::move(collector));
}

namespace {
// Turns a thrown std::exception into a value, so that the completion steps run for a failed loop
// too. The call itself is inside the try, which covers failures before the first suspension as
// well.
template <class Run>
async::Awaitable<RunOutcome> run_outcome(Run run) {
  RunOutcome outcome;
  try {
    outcome.result = co_await run();
  } catch (const std::exception&) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}
}  // namespace

async::Awaitable<RunOutcome> BlockingRunContext::execute_from_messages_seeded(
    BlockingRunContext context, std::vector<llm::Message> messages,
    std::optional<agent::ExecutionSeed> seed) {
  // The invocation moves into the run, so its event senders are gone when it returns.
  auto outcome = co_await run_outcome([&] {
    return agent::execute_from_messages_with_invocation_seeded(
        context.loop_, std::move(messages), std::move(context.invocation_), std::move(seed));
  });
  // Waits for the collector before it returns, so a caller that has the outcome also knows the
  // run's events are recorded.
  co_return co_await BlockingRunLifecycle::complete(std::move(context.lifecycle_), std::move(outcome),
                                                    std::move(context.collector_));
}

// Same course as the seeded form, but history and prompt stay separate and the agent code combines
// them; there is no seed.
async::Awaitable<RunOutcome> BlockingRunContext::execute_with_prompt(BlockingRunContext context,
                                                                     std::vector<llm::Message> history,
                                                                     std::string prompt) {
  auto outcome = co_await run_outcome([&] {
    return agent::execute_with_invocation(context.loop_, std::move(history), std::move(prompt),
                                          std::move(context.invocation_));
  });
  co_return co_await BlockingRunLifecycle::complete(std::move(context.lifecycle_), std::move(outcome),
                                                    std::move(context.collector_));
}

async::Awaitable<StreamRunContext> StreamRunContext::start(
    std::shared_ptr<AgentSession> session, std::string prompt,
    std::optional<persistence::SessionPersistenceContext> persistence) {
  // Two channels in a row: the loop sends into the second, the forwarder reads that one, records
  // the events and passes them on through the first to the host.
  auto [host_tx, host_rx] = async::mpsc::channel<events::AgentEvent>(kStreamRunEventCapacity);
  auto [loop_tx, loop_rx] = async::mpsc::channel<events::AgentEvent>(kStreamRunEventCapacity);
  auto loop = build_agent_loop(*session);
  auto handle = co_await RunControlState::from_session(*session).start_run(std::move(prompt));
  std::string run_id = std::move(handle.run_id);
  loop.run_id = run_id;
  auto lifecycle = StreamRunLifecycle::from_session(*session, run_id, std::move(persistence));
  auto token = session->cancel_token.child_token();
  // Has to come before worker_state below, because the worker's copy of the token is what it later
  // uses to prove that it still owns the session.
  co_await lifecycle.set_cancel_token(token);
  auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
  auto invocation = loop.invocation_context(run_id, session->session_id, std::move(loop_tx), token)
                        .with_agent_events(std::move(run_tx.events), std::move(run_tx.barrier));
  auto worker = lifecycle.worker_state();
  // The run and its forwarder wait on each other at every event: on one
  // strand they take turns on one worker instead of waking another per burst.
  auto strand = async::separate_strand(co_await boost::asio::this_coro::executor);
  // Started before the worker exists, and on the same strand that spawn later uses for it.
  auto forwarder =
      RuntimeEventSink::spawn_forwarder(strand, RuntimeEventSink::from_session(*session, run_id),
                                        std::move(loop_rx), std::move(host_tx), std::move(run_rx));
  co_return StreamRunContext(std::move(loop), std::move(invocation), std::move(worker), std::move(lifecycle),
                             std::move(strand), std::move(forwarder), std::move(host_rx));
}

// Consumes the context: the worker task takes the run and its state, the wrapper takes the
// lifecycle and the forwarder, and the caller gets the rest.
template <class Run>
StreamedRun StreamRunContext::spawn(StreamRunContext context, Run run) {
  // The worker owns the run's event senders until its completion is done,
  // so the forwarder sees their end only then.
  auto worker =
      async::spawn(context.strand_, [](Run run, StreamRunWorkerState state) -> async::Awaitable<void> {
        // Called through a reference, so the closure and the senders inside it stay in this
        // coroutine's frame until complete has marked the run.
        auto outcome = co_await run_outcome([&run] { return run(); });
        co_await state.complete(std::move(outcome));
      }(std::move(run), std::move(context.worker_)));
  // The worker's state was taken out in start, so moving the lifecycle away here does not affect
  // the running worker.
  auto wrapper = StreamRunLifecycle::wrap(std::move(context.lifecycle_), std::move(worker),
                                          std::move(context.forwarder_));
  return {std::move(context.events_), std::move(wrapper)};
}

StreamedRun StreamRunContext::spawn_with_prompt(StreamRunContext context, std::vector<llm::Message> history,
                                                std::string prompt) {
  // Taken out before the call: the order in which arguments are initialised is unspecified, so
  // moving the context and its members in one expression could read members already moved from.
  auto loop = std::move(context.loop_);
  auto invocation = std::move(context.invocation_);
  return spawn(std::move(context), [loop = std::move(loop), invocation = std::move(invocation),
                                    history = std::move(history), prompt = std::move(prompt)]() mutable {
    // The invocation is passed without a move, unlike in the blocking form, so the closure still
    // holds its senders after the loop returns. The other captures are moved out, which is why the
    // lambda is mutable and can run only once.
    return agent::execute_with_invocation(std::move(loop), std::move(history), std::move(prompt), invocation);
  });
}

StreamedRun StreamRunContext::spawn_from_messages(StreamRunContext context,
                                                  std::vector<llm::Message> messages) {
  auto loop = std::move(context.loop_);
  auto invocation = std::move(context.invocation_);
  return spawn(std::move(context), [loop = std::move(loop), invocation = std::move(invocation),
                                    messages = std::move(messages)]() mutable {
    // Streamed runs from messages start without a seed; the blocking form lets its caller pass
    // one.
    return agent::execute_from_messages_with_invocation_seeded(std::move(loop), std::move(messages),
                                                               invocation, std::nullopt);
  });
}

}  // namespace nyx::agent_api
