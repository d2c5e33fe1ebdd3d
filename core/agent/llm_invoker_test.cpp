#include "core/agent/llm_invoker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "core/agent/turn_test_support.hpp"
#include "testing/eventually.hpp"
#include "testing/llm/received_events.hpp"
#include "testing/llm/scripted_llm_client.hpp"

namespace nyx::agent {
namespace {

using llm::StreamEvent;
using Reply = testing::ScriptedLlmClient::Reply;

// Remembers the token each streamed call was opened with.
class TokenRecordingClient final : public llm::LlmClient {
 public:
  explicit TokenRecordingClient(std::shared_ptr<testing::ScriptedLlmClient> inner)
      : inner_(std::move(inner)) {}
  boost::asio::awaitable<llm::LlmResponse> complete(const std::vector<llm::Message>& m,
                                                    std::optional<std::string> s,
                                                    std::vector<llm::ToolDefinition> t) override {
    return inner_->complete(m, std::move(s), std::move(t));
  }
  boost::asio::awaitable<llm::StreamReceiver> complete_streaming(const std::vector<llm::Message>& m,
                                                                 std::optional<std::string> s,
                                                                 std::vector<llm::ToolDefinition> t,
                                                                 async::CancellationToken cancel) override {
    {
      // The runtime's threads add tokens while the test's thread reads them through token().
      std::lock_guard lock(mu_);
      // Stored before the call is forwarded, so the token can be looked up even if the opening
      // does not succeed. The copy shares its state with the one passed on, which is what lets a
      // test see the cancellation later.
      tokens_.push_back(cancel);
    }
    return inner_->complete_streaming(m, std::move(s), std::move(t), std::move(cancel));
  }
  llm::StructuredSupport native_structured_support() const override {
    return inner_->native_structured_support();
  }
  boost::asio::awaitable<llm::LlmResponse> complete_structured(
      const std::vector<llm::Message>& m, std::optional<std::string> s, std::vector<llm::ToolDefinition> t,
      llm::structured::StructuredDirective d) override {
    return inner_->complete_structured(m, std::move(s), std::move(t), std::move(d));
  }
  // Forwards without storing the token, so the index given to token() counts plain streamed calls.
  boost::asio::awaitable<llm::StreamReceiver> complete_streaming_structured(
      const std::vector<llm::Message>& m, std::optional<std::string> s, std::vector<llm::ToolDefinition> t,
      llm::structured::StructuredDirective d, async::CancellationToken cancel) override {
    return inner_->complete_streaming_structured(m, std::move(s), std::move(t), std::move(d),
                                                 std::move(cancel));
  }
  // `at` throws when no such call was made, which fails the test instead of reading past the end.
  async::CancellationToken token(std::size_t i) const {
    std::lock_guard lock(mu_);
    return tokens_.at(i);
  }

 private:
  std::shared_ptr<testing::ScriptedLlmClient> inner_;
  mutable std::mutex mu_;
  std::vector<async::CancellationToken> tokens_;
};

class LlmInvokerTest : public ::testing::Test {
 protected:
  // Each call builds a new invoker over the same client with the present run_, so a test may
  // replace run_ and ask again. A null guard means no budget, and with_events false means no event
  // channel.
  std::shared_ptr<LlmInvoker> invoker(std::shared_ptr<budget::BudgetGuard> guard = nullptr,
                                      bool with_events = true) {
    std::optional<events::AgentEventSender> tx;
    if (with_events) tx = events_.sender();
    return std::make_shared<LlmInvoker>(client_,
                                        InvocationContext("run-1", "s-1", run_, tx, std::move(guard)));
  }
  static std::vector<llm::Message> prompt() { return {llm::Message::user("hi")}; }
  // Runs the work and gives back its error text. An unexpected success yields "no error", so the
  // comparison in the test fails with a readable value.
  template <class T>
  std::string failure(boost::asio::awaitable<T> work) {
    try {
      rt_.block_on(std::move(work));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  // Being the first member it is destroyed last, after the clients, the channel and the token.
  async::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<testing::ScriptedLlmClient> llm_ = std::make_shared<testing::ScriptedLlmClient>();
  // Built from llm_, so it has to stay declared below it.
  std::shared_ptr<TokenRecordingClient> client_ = std::make_shared<TokenRecordingClient>(llm_);
  test::EventChannel events_;
  // The run's token as the invokers get it; cancelling it stands for the user stopping the run.
  async::CancellationToken run_;
};

TEST_F(LlmInvokerTest, BudgetVerdictsAreReportedBeforeTheCall) {
  using D = budget::BudgetDecision;
  // Soft: the event, then the call.
  llm_->push_text("ok");
  // 80 of 100 is a warning only: the scripted "ok" must still arrive.
  auto soft = invoker(std::make_shared<test::FixedBudget>(D{D::Soft{"tokens", "80% used", 80, 100}}));
  EXPECT_EQ(rt_.block_on(soft->complete(prompt(), std::nullopt, {})).text(), "ok");
  auto hit = events_.drain();
  ASSERT_EQ(hit.size(), 1u);
  // The whole text is compared, which also fixes that the counts are written as decimals, 80 as
  // 80.0.
  EXPECT_EQ(
      hit[0].to_compact_json(),
      R"j({"type":"budget_threshold_hit","resource":"tokens","kind":"soft","consumed":80.0,"limit":100.0,"message":"80% used"})j");
  // Soft without a channel: silently on.
  llm_->push_text("ok");
  auto quiet = invoker(std::make_shared<test::FixedBudget>(D{D::Soft{"tokens", std::nullopt, 1, 2}}), false);
  EXPECT_EQ(rt_.block_on(quiet->complete(prompt(), std::nullopt, {})).text(), "ok");
  // Deny: a hard event with the reason, and no call.
  auto deny = invoker(std::make_shared<test::FixedBudget>(
      D{D::Deny{"workflow_tokens", "workflow token budget exhausted (120 / 100 tokens)"}}));
  // The soft calls above already reached the client, so the refusal is judged by the count staying
  // the same.
  const auto calls = llm_->call_count();
  // Uses the streamed path this time; the verdict is handled by the same check for both kinds of
  // call.
  EXPECT_EQ(failure(deny->complete_streaming(prompt(), std::nullopt, {}, async::CancellationToken())),
            "Budget exhausted on 'workflow_tokens': workflow token budget exhausted (120 / 100 tokens)");
  EXPECT_EQ(llm_->call_count(), calls);
  // The earlier drain took the soft event, so the single event left must be the hard one.
  hit = events_.drain();
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(
      hit[0].to_compact_json(),
      R"j({"type":"budget_threshold_hit","resource":"workflow_tokens","kind":"hard","consumed":0.0,"limit":0.0,"message":"workflow token budget exhausted (120 / 100 tokens)"})j");
}

TEST_F(LlmInvokerTest, RelayRecordsUsageBeforeDoneAndEndsRightAfterIt) {
  // A default decision is neither soft nor deny, so the guard lets the call through and just
  // records.
  auto guard = std::make_shared<test::FixedBudget>(budget::BudgetDecision{});
  llm_->push_text("Hello");
  auto inv = invoker(guard);
  // What the coroutine needs comes as parameters, which are copied into its frame; captures would
  // stay in the lambda object.
  auto got = rt_.block_on([](std::shared_ptr<LlmInvoker> inv, std::shared_ptr<test::FixedBudget> guard)
                              -> boost::asio::awaitable<std::pair<std::size_t, testing::ReceivedEvents>> {
    auto rx = co_await inv->complete_streaming(prompt(), std::nullopt, {}, async::CancellationToken());
    testing::ReceivedEvents r;
    std::size_t recorded_at_done = 0;
    while (auto e = co_await rx.recv()) {
      // Sampled at the moment Done is read. A relay that recorded after sending could still show 0
      // here.
      if (e->get_if<StreamEvent::Done>()) recorded_at_done = guard->recorded().size();
      r.events.push_back(std::move(*e));
    }
    co_return std::make_pair(recorded_at_done, std::move(r));
  }(inv, guard));
  EXPECT_EQ(got.first, 1u);  // recorded before Done could be read
  ASSERT_NE(got.second.done(), nullptr);
  EXPECT_EQ(got.second.text(), "Hello");
  // One answer, one record: the text items before Done must not be recorded.
  ASSERT_EQ(guard->recorded().size(), 1u);
  EXPECT_EQ(guard->recorded()[0].first, "s-1");   // the session id, as the check gets it
  // Needs no polling: the relay cancels this token before its frame, and with it the sender, goes,
  // and the loop above ended only when the channel closed.
  EXPECT_TRUE(client_->token(0).is_cancelled());  // the provider's token ends with the relay
  // Polled, because the relay's frame may still be on its way out on another thread.
  EXPECT_TRUE(testing::eventually([] { return live_stream_relay_tasks() == 0; }));
}

// The same stream is stopped once by the caller's token and once by the run's, and the result must
// not differ.
TEST_F(LlmInvokerTest, EitherTokenEndsTheRelayWithoutDone) {
  for (bool by_run : {false, true}) {
    SCOPED_TRACE(by_run);
    // Each pass gets a fresh run token, which the invoker built below picks up.
    run_ = async::CancellationToken();
    async::CancellationToken caller;
    auto guard = std::make_shared<test::FixedBudget>(budget::BudgetDecision{});
    // One item and then silence, so the stream can end only through the cancellation.
    llm_->push(Reply::stream({StreamEvent::TextDelta{"a"}},
                             testing::ScriptedLlmClient::StreamEnd::HoldUntilCancelled));
    auto inv = invoker(guard);
    auto r =
        rt_.block_on([](std::shared_ptr<LlmInvoker> inv, async::CancellationToken stop,
                        async::CancellationToken caller) -> boost::asio::awaitable<testing::ReceivedEvents> {
          auto rx = co_await inv->complete_streaming(prompt(), std::nullopt, {}, caller);
          testing::ReceivedEvents r;
          // Reading the first item proves that the relay is running before the token is cancelled.
          if (auto first = co_await rx.recv()) r.events.push_back(std::move(*first));
          stop.cancel();
          while (auto e = co_await rx.recv()) r.events.push_back(std::move(*e));
          co_return r;
        }(inv, by_run ? run_ : caller, caller));
    // The reader sees a plain end of the channel. Usage is recorded at Done alone, so the guard
    // must have nothing.
    EXPECT_EQ(r.done(), nullptr);
    EXPECT_EQ(r.text(), "a");
    EXPECT_TRUE(guard->recorded().empty());
  }
  EXPECT_TRUE(testing::eventually([] { return live_stream_relay_tasks() == 0; }));
}

TEST_F(LlmInvokerTest, DroppingTheReceiverCancelsTheProviderAndLeavesNoTask) {
  llm_->push(Reply::stream({StreamEvent::TextDelta{"a"}},
                           testing::ScriptedLlmClient::StreamEnd::HoldUntilCancelled));
  auto inv = invoker();
  rt_.block_on([](std::shared_ptr<LlmInvoker> inv) -> boost::asio::awaitable<void> {
    auto rx = co_await inv->complete_streaming(prompt(), std::nullopt, {}, async::CancellationToken());
    // One item is enough to know the relay is at work; after it the relay waits on a provider that
    // sends nothing more.
    co_await rx.recv();
  }(inv));  // the receiver goes here, the provider still silent
  // The provider's token falls as the last step of the relay, which first has to wake up on the
  // closed channel.
  EXPECT_TRUE(testing::eventually([&] { return client_->token(0).is_cancelled(); }));
  EXPECT_TRUE(testing::eventually([] { return live_stream_relay_tasks() == 0; }));
}

TEST_F(LlmInvokerTest, CancelledSetupNamesTheTokenThatStoppedIt) {
  async::CancellationToken caller;
  caller.cancel();
  // The reply does not come, so the error can stem only from the cancelled token.
  llm_->push(Reply::hang());
  EXPECT_EQ(failure(invoker()->complete_streaming(prompt(), std::nullopt, {}, caller)),
            "Operation cancelled by caller");
  run_.cancel();  // both: the run's token is looked at first
  llm_->push(Reply::hang());
  // Without a guard the check itself throws for the cancelled run, before a request is made, so
  // the caller's token is not consulted.
  EXPECT_EQ(failure(invoker()->complete_streaming(prompt(), std::nullopt, {}, caller)),
            "Operation cancelled by user");
  EXPECT_EQ(failure(invoker()->complete(prompt(), std::nullopt, {})), "Operation cancelled by user");
  // Neither opening succeeded, and a relay is started only after one does.
  EXPECT_TRUE(testing::eventually([] { return live_stream_relay_tasks() == 0; }));
  // scoped_llm_client_for_parts relies on such a null to fall back to the client it has.
  EXPECT_EQ(invoker()->fork_for_session("x"), nullptr);
  EXPECT_EQ(invoker()->native_structured_support(), llm_->native_structured_support());
}

}  // namespace
}  // namespace nyx::agent
