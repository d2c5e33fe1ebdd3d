/*
 * Puts a budget check, cancellation and usage recording around the model calls of one invocation.
 * Plain calls run through invoke_response, which checks, races the call against the run's token
 * and records the answer before handing it back. Streamed calls run through invoke_stream, which
 * makes the same check, opens the provider's stream under a token joined from run and caller, and
 * leaves the copying of items to a detached relay coroutine. The relay then owns that joined token
 * and cancels it when it ends. AgentLoop builds the invoker at the bottom, on a session's own
 * client where there is one.
 */
#include "core/agent/llm_invoker.hpp"

#include <atomic>
#include <span>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/select.hpp"
#include "async/task.hpp"
#include "base/error.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/operation_cancelled.hpp"
#include "core/error/code_error.hpp"
#include "core/llm/token_estimation.hpp"

namespace nyx::agent {
namespace {

// Relaxed order is enough, since the number is read by itself and no other data is published
// through it.
std::atomic<std::size_t> g_live_stream_tasks{0};

// Counts one relay from its start until its frame is gone, so a
// task aborted before it ever ran is counted out too.
class LiveStreamTask {
 public:
  LiveStreamTask() { g_live_stream_tasks.fetch_add(1, std::memory_order_relaxed); }
  // The count travels with the object. The temporary made in proxy_stream is moved on into the
  // relay's frame, and of the objects destroyed on the way just the last still has counted_ set:
  // one add, one subtract.
  LiveStreamTask(LiveStreamTask&& o) noexcept : counted_(std::exchange(o.counted_, false)) {}
  LiveStreamTask(const LiveStreamTask&) = delete;
  LiveStreamTask& operator=(const LiveStreamTask&) = delete;
  LiveStreamTask& operator=(LiveStreamTask&&) = delete;
  ~LiveStreamTask() {
    if (counted_) g_live_stream_tasks.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  bool counted_ = true;
};

// What each call of an invoker uses of its invocation.
struct Scope {
  // Null when the invocation has no budget; the checks and the recording then fall away.
  std::shared_ptr<budget::BudgetGuard> guard;
  std::string session_id;
  std::optional<events::AgentEventSender> event_tx;
  // The run's token alone. A streamed call's caller brings its own, joined to this one in
  // combine_cancellation.
  async::CancellationToken run;
};

// Copies what the coroutines need, so their frames hold it themselves and do not reach back into
// the invoker while suspended.
Scope scope_of(const InvocationContext& c) {
  return {c.budget_guard, c.session_id, c.event_tx, c.cancel_token};
}

boost::asio::awaitable<void> send_budget_event(std::optional<events::AgentEventSender> tx,
                                               events::BudgetThresholdHit hit) {
  if (!tx) co_return;
  co_await tx->send(events::AgentEvent(std::move(hit)));  // a reader gone is no failure
}

// Returning normally lets the call go ahead; an exception stops it before the provider is asked. A
// decision that is neither Soft nor Deny falls through both branches and passes without an event.
boost::asio::awaitable<void> check_before_llm(Scope s, std::uint64_t estimated_prompt_tokens) {
  if (!s.guard) {
    // With no guard there is nothing to wait for, so the token is looked at once. A run already
    // cancelled then ends here, before a stream request is even made.
    if (s.run.is_cancelled()) throw operation_cancelled_by_user();
    co_return;
  }
  auto check = s.guard->check_before_llm(s.session_id, estimated_prompt_tokens);
  // The result's index tells who won: 0 is the token, 1 the guard's decision. The token has
  // precedence when both are ready.
  auto raced = co_await async::select_biased(s.run, std::move(check));
  if (raced.index() == 0) throw operation_cancelled_by_user();
  budget::BudgetDecision decision = std::move(std::get<1>(raced));
  if (auto* soft = std::get_if<budget::BudgetDecision::Soft>(&decision.value)) {
    // A soft threshold is reported and the call goes on, for example with 80 consumed of a limit
    // of 100.
    events::BudgetThresholdHit hit{soft->resource, "soft", soft->consumed, soft->limit, soft->message};
    co_await send_budget_event(s.event_tx, std::move(hit));
  } else if (auto* deny = std::get_if<budget::BudgetDecision::Deny>(&decision.value)) {
    // The hard event carries 0 for consumed and limit; what there is to say about the amounts is
    // in the reason text. It is sent before the throw, so a listener hears of the refusal before
    // the call fails.
    events::BudgetThresholdHit hit{deny->resource, "hard", 0.0, 0.0, deny->reason};
    co_await send_budget_event(s.event_tx, std::move(hit));
    throw error::CodeError::budget_exhausted(deny->resource, deny->reason);
  }
}

boost::asio::awaitable<void> record_after_llm(std::shared_ptr<budget::BudgetGuard> guard,
                                              std::string session_id, llm::LlmResponse response) {
  if (guard) co_await guard->record_after_llm(std::move(session_id), std::move(response));
}

// `call` has been created but not started; it runs only once the check passed.
boost::asio::awaitable<llm::LlmResponse> invoke_response(Scope s, std::uint64_t estimated_prompt_tokens,
                                                         boost::asio::awaitable<llm::LlmResponse> call) {
  // `s` is copied here because the token, guard and session id are needed again below. If this
  // throws, `call` is destroyed with the frame without having run.
  co_await check_before_llm(s, estimated_prompt_tokens);
  auto raced = co_await async::select_biased(s.run, std::move(call));
  if (raced.index() == 0) throw operation_cancelled_by_user();
  llm::LlmResponse response = std::move(std::get<1>(raced));
  // Awaited before the return, so the budget knows the usage by the time the caller has the answer
  // and can start another call.
  if (s.guard) co_await record_after_llm(s.guard, s.session_id, response);  // no copy without a guard
  co_return response;
}

// A token cancelled as soon as the run's or the caller's is: a child of the
// run's, which the caller's cancellation reaches through a callback that lives
// as long as the call.
struct CombinedCancellation {
  async::CancellationToken token;
  async::CancellationToken::Registration caller_link;
};

std::shared_ptr<CombinedCancellation> combine_cancellation(const async::CancellationToken& run,
                                                           const async::CancellationToken& caller) {
  auto combined = std::make_shared<CombinedCancellation>();
  // A child, because the relay cancels this token at the end of a stream while the run has to go
  // on to its next call.
  combined->token = run.child_token();
  // The callback captures the token and not `combined`: the struct owns this registration, and a
  // pointer back to it could keep it alive through its own callback.
  combined->caller_link = caller.on_cancel([token = combined->token] { token.cancel(); });
  return combined;
}

// Runs detached and outlives invoke_stream, so everything it uses comes by value. It ends on
// cancellation, a closed upstream, a reader gone or the Done item.
boost::asio::awaitable<void> relay(std::shared_ptr<budget::BudgetGuard> guard, std::string session_id,
                                   async::mpsc::Sender<llm::StreamEvent> tx, llm::StreamReceiver upstream,
                                   std::shared_ptr<CombinedCancellation> combined, LiveStreamTask) {
  // Cancellation or a reader gone, before the next item.
  auto stop = combined->token.child_token();
  // Lets a reader's departure wake the recv below. Without it the relay would notice only at its
  // next send, which a silent provider may never bring about.
  tx.cancel_on_close(stop);
  for (;;) {
    auto next = co_await upstream.recv(stop);
    if (next.index() != 1) break;
    std::optional<llm::StreamEvent> item = std::move(std::get<1>(next));
    // Upstream closed without Done. The reader sees its channel end the same way, which
    // receive_stream takes for an interrupted stream.
    if (!item) break;
    const auto* done = item->get_if<llm::StreamEvent::Done>();
    // The budget learns the usage before the reader can see the answer.
    if (done && guard) co_await record_after_llm(guard, session_id, done->response);
    // `done` points into `item`, which the send below moves from, so the answer is taken now.
    const bool finished = done != nullptr;
    // Waits while the channel is full, so a slow reader also slows the reading from upstream.
    // After Done the loop ends at once and does not wait for the provider to close.
    auto sent = co_await tx.send(std::move(*item));
    if (!sent || finished) break;
  }
  // Stops the provider's reader; the channel closes as the sender and the
  // upstream receiver go with this frame.
  combined->token.cancel();
}

// The relay shares the caller's strand: the two hand every item over.
llm::StreamReceiver proxy_stream(const async::Executor& caller_strand, const Scope& s,
                                 llm::StreamReceiver upstream,
                                 std::shared_ptr<CombinedCancellation> combined) {
  auto [tx, rx] = async::mpsc::channel<llm::StreamEvent>(kRelayChannelCapacity);
  // Nobody awaits the relay; its ending rests on the token and the channel. LiveStreamTask is made
  // here, before the first resume, so the count is already up when the receiver is returned.
  async::spawn(caller_strand, relay(s.guard, s.session_id, std::move(tx), std::move(upstream),
                                    std::move(combined), LiveStreamTask()))
      .detach();
  return std::move(rx);
}

// One streamed request, made only after the check with the combined token.
// The messages are the caller's, alive until the opening it awaits is done;
// the request goes with invoke_stream's frame.
struct StreamRequest {
  std::shared_ptr<llm::LlmClient> inner;
  const std::vector<llm::Message>* messages;
  std::optional<std::string> system_prompt;
  std::vector<llm::ToolDefinition> tools;
  std::optional<llm::structured::StructuredDirective> directive;

  // Moves the members out, so a request can be started once. It is no coroutine itself: it hands
  // back the inner client's awaitable, chosen by whether a directive is set.
  boost::asio::awaitable<llm::StreamReceiver> start(async::CancellationToken token) {
    if (directive) {
      return inner->complete_streaming_structured(*messages, std::move(system_prompt), std::move(tools),
                                                  std::move(*directive), std::move(token));
    }
    return inner->complete_streaming(*messages, std::move(system_prompt), std::move(tools), std::move(token));
  }
};

boost::asio::awaitable<llm::StreamReceiver> invoke_stream(Scope s, std::uint64_t estimated_prompt_tokens,
                                                          async::CancellationToken caller,
                                                          std::shared_ptr<StreamRequest> request) {
  // The executor of whoever awaits the opening, taken now to be given to the relay later.
  const async::Executor strand = co_await boost::asio::this_coro::executor;
  co_await check_before_llm(s, estimated_prompt_tokens);
  // Joined only after the check, which watches the run's token alone. A caller that has cancelled
  // is therefore noticed at the race below.
  auto combined = combine_cancellation(s.run, caller);
  // Keeps the error so that both ways of failing pass the same cancel at the end.
  std::exception_ptr failure;
  try {
    auto call = request->start(combined->token);
    auto raced = co_await async::select_biased(combined->token, std::move(call));
    // On success the relay takes over `combined`, and with it the duty to cancel it.
    if (raced.index() == 1)
      co_return proxy_stream(strand, s, std::move(std::get<1>(raced)), std::move(combined));
    // The run is asked first: with both tokens cancelled the error names the user.
    failure = std::make_exception_ptr(s.run.is_cancelled() ? operation_cancelled_by_user()
                                                           : operation_cancelled_by_caller());
  } catch (...) {
    failure = std::current_exception();
  }
  // The client got a copy of this token, so this tells it that the opening was given up.
  combined->token.cancel();
  std::rethrow_exception(failure);
}

}  // namespace

// A momentary value: a relay may still be winding down just after its reader saw the end.
std::size_t live_stream_relay_tasks() { return g_live_stream_tasks.load(std::memory_order_relaxed); }

// `inner` must not be null; the methods call through it without a check.
LlmInvoker::LlmInvoker(std::shared_ptr<llm::LlmClient> inner, InvocationContext invocation)
    : inner_(std::move(inner)), invocation_(std::move(invocation)) {}

namespace {

// The estimate the budget check takes: only a guard reads it, and it walks the
// whole history.
std::uint64_t budget_estimate(const InvocationContext& invocation, std::span<const llm::Message> messages,
                              const std::optional<std::string>& system_prompt,
                              std::span<const llm::ToolDefinition> tools) {
  // The 0 is never read, since check_before_llm looks at the estimate only when it has a guard.
  if (!invocation.budget_guard) return 0;
  return llm::estimate_prompt_tokens(messages, system_prompt, tools);
}

}  // namespace

// An ordinary function, so the estimate and the inner call are made when it is called, not when
// the result is awaited. `messages` is passed on by reference and has to live until the awaiting
// is over.
boost::asio::awaitable<llm::LlmResponse> LlmInvoker::complete(const std::vector<llm::Message>& messages,
                                                              std::optional<std::string> system_prompt,
                                                              std::vector<llm::ToolDefinition> tools) {
  // Comes before the next statement because that one moves the prompt and the tools away.
  const auto tokens = budget_estimate(invocation_, messages, system_prompt, tools);
  auto call = inner_->complete(messages, std::move(system_prompt), std::move(tools));
  return invoke_response(scope_of(invocation_), tokens, std::move(call));
}

boost::asio::awaitable<llm::LlmResponse> LlmInvoker::complete_structured(
    const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
    std::vector<llm::ToolDefinition> tools, llm::structured::StructuredDirective directive) {
  const auto tokens = budget_estimate(invocation_, messages, system_prompt, tools);
  auto call =
      inner_->complete_structured(messages, std::move(system_prompt), std::move(tools), std::move(directive));
  return invoke_response(scope_of(invocation_), tokens, std::move(call));
}

// Unlike complete, this cannot create the inner call up front: the call takes the combined token,
// which exists only after the check. The arguments wait in a StreamRequest instead.
boost::asio::awaitable<llm::StreamReceiver> LlmInvoker::complete_streaming(
    const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
    std::vector<llm::ToolDefinition> tools, async::CancellationToken cancel) {
  const auto tokens = budget_estimate(invocation_, messages, system_prompt, tools);
  auto request = std::make_shared<StreamRequest>(
      StreamRequest{inner_, &messages, std::move(system_prompt), std::move(tools), std::nullopt});
  return invoke_stream(scope_of(invocation_), tokens, std::move(cancel), std::move(request));
}

boost::asio::awaitable<llm::StreamReceiver> LlmInvoker::complete_streaming_structured(
    const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
    std::vector<llm::ToolDefinition> tools, llm::structured::StructuredDirective directive,
    async::CancellationToken cancel) {
  const auto tokens = budget_estimate(invocation_, messages, system_prompt, tools);
  // The directive set here is what makes StreamRequest::start choose the structured call.
  auto request = std::make_shared<StreamRequest>(
      StreamRequest{inner_, &messages, std::move(system_prompt), std::move(tools), std::move(directive)});
  return invoke_stream(scope_of(invocation_), tokens, std::move(cancel), std::move(request));
}

llm::StructuredSupport LlmInvoker::native_structured_support() const {
  return inner_->native_structured_support();
}

std::shared_ptr<llm::LlmClient> AgentLoop::scoped_llm_client_for_parts(
    const std::optional<std::string>& session_id, const std::optional<events::AgentEventSender>& event_tx,
    const async::CancellationToken& cancel) const {
  // Outside a run an id is made up from the host's next id, so 7 would give "standalone-7".
  std::string id = run_id ? *run_id : "standalone-" + config.host_env->next_id();
  InvocationContext invocation = invocation_context(std::move(id), session_id, event_tx, cancel);
  std::shared_ptr<llm::LlmClient> inner = llm_client->fork_for_session(invocation.session_id);
  // A client without a session fork answers null, and the loop's own client is then shared.
  if (!inner) inner = llm_client;
  return std::make_shared<LlmInvoker>(std::move(inner), std::move(invocation));
}

}  // namespace nyx::agent
