/*
 * Tests the engine by firing real events on a small runtime, with a hand-driven clock so that a
 * handler's time-out passes only when a test advances it. FnHandler wraps a function and counts
 * its calls; answering() builds one that replies at once, held() one that keeps its thread until a
 * gate opens. The fixture's add() binds handlers in the default MayBlock mode, so they go through
 * the engine's pool, while tests of inline calls register with NonBlocking themselves. Table tests
 * build a new engine for each row, so that no hook leaks into the next.
 */
#include "core/hooks/hook_engine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/log.hpp"
#include "core/hooks/hook_event.hpp"
#include "testing/eventually.hpp"
#include "testing/gate.hpp"

namespace nyx::hooks {
namespace {

using namespace std::chrono_literals;
using Answer = std::variant<HookResponse, std::string>;

// Answers through a function; counts its calls.
class FnHandler final : public HookHandler {
 public:
  explicit FnHandler(std::function<Answer(const HookEvent&)> f) : f_(std::move(f)) {}
  // The engine calls try_handle, so this answer plays no part in the outcomes checked here.
  HookResponse handle(const HookEvent&) override { return HookResponse::proceed(); }
  Answer try_handle(const HookEvent& event) override {
    // Counted before the function runs, so a call that is held or throws counts too. Tests wait
    // for a count of 1 to know that a pool thread is really taken.
    ++calls;
    return f_(event);
  }
  // Atomic because pool threads count while the test's thread reads.
  std::atomic<int> calls{0};

 private:
  std::function<Answer(const HookEvent&)> f_;
};

std::shared_ptr<FnHandler> answering(HookResponse r) {
  // The response is captured by value and copied out on each call, so one handler can serve
  // several firings and several hooks.
  return std::make_shared<FnHandler>([r](const HookEvent&) -> Answer { return r; });
}

// Holds its thread until the gate opens, then answers `r`.
std::shared_ptr<FnHandler> held(std::shared_ptr<testing::Gate> gate,
                                HookResponse r = HookResponse::proceed()) {
  return std::make_shared<FnHandler>([gate, r](const HookEvent&) -> Answer {
    gate->wait();
    return r;
  });
}

// The tool name matters: the test that replaces a hook relies on a "read" matcher not matching
// this bash call.
std::shared_ptr<const HookEvent> pre_tool_use() {
  return std::make_shared<const HookEvent>(
      HookEvent{PreToolUseEvent{"s1", "bash", {{"command", "ls"}}, "/w", {}}});
}
std::shared_ptr<const HookEvent> post_tool_use() {
  return std::make_shared<const HookEvent>(HookEvent{PostToolUseEvent{"s1", "bash", {}, {}}});
}
std::shared_ptr<const HookEvent> pre_planning() {
  return std::make_shared<const HookEvent>(HookEvent{PrePlanningEvent{"s1", "plan it", {}, std::nullopt}});
}
std::shared_ptr<const HookEvent> post_response() {
  return std::make_shared<const HookEvent>(HookEvent{PostResponseEvent{"s1", "done", 0, {}, 0}});
}

// Without an argument this is a Continue carrying no data, which differs from one with a
// modification; tests use it to show that earlier changes were dropped.
HookResult cont(std::optional<json::Value> modified = std::nullopt) {
  return {HookResult::Continue{std::move(modified)}};
}
HookResult block(std::string reason) { return {HookResult::Block{std::move(reason)}}; }

Hook hook(std::string id, HookEventType type, std::int32_t priority = 100) {
  Hook h = Hook::make(std::move(id), type);
  h.config.priority = priority;
  return h;
}

struct HookEngineTest : ::testing::Test {
  // A single blocking thread, so that one handler straying onto it would be enough to stall the
  // runtime's own blocking work.
  async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
  // Declared before `engine`, whose initialiser copies it: members are initialised in the order of
  // their declaration.
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<HookEngine> engine = std::make_shared<HookEngine>(HookEngine::Options{clock, 8});

  HookResult fire(std::shared_ptr<const HookEvent> event) {
    // Blocks the test until the firing ends. A test that has to act while a firing waits spawns it
    // on the runtime instead.
    return rt.block_on(engine->fire(std::move(event)));
  }
  void add(Hook h, std::shared_ptr<HookHandler> handler) {
    // The handler goes first because the id is read from `h`, which the next line moves away. The
    // engine itself accepts either order.
    engine->register_handler(h.id, std::move(handler));
    engine->register_hook(std::move(h));
  }
};

TEST_F(HookEngineTest, HooksRunByAscendingPriority) {
  // With nothing registered the run order is empty and the firing falls through to a plain
  // Continue.
  EXPECT_EQ(fire(pre_tool_use()), cont());  // none registered

  std::mutex mu;
  std::vector<std::string> order;
  // The expected order -1, 5, 100 differs both from the order of registration and from the
  // alphabetical order of the ids, so only sorting by priority can produce it.
  for (auto [id, priority] : {std::pair{"five", 5}, {"hundred", 100}, {"minus-one", -1}}) {
    // The handlers run on pool threads, hence the mutex around `order`. The id is copied into a
    // string of the handler's own, and the locals taken by reference outlive the firings.
    add(hook(id, HookEventType::PreToolUse, priority),
        std::make_shared<FnHandler>([&, id = std::string(id)](const HookEvent&) -> Answer {
          std::lock_guard lock(mu);
          order.push_back(id);
          return HookResponse::proceed();
        }));
  }
  // Has the lowest priority of all and would block, so a firing that failed to filter by type
  // would end here first.
  add(hook("other-kind", HookEventType::PostToolUse, -50), answering(HookResponse::block()));
  EXPECT_EQ(fire(pre_tool_use()), cont());
  EXPECT_EQ(order, (std::vector<std::string>{"minus-one", "five", "hundred"}));
  const auto matching = engine->matching_hooks(*pre_tool_use());
  ASSERT_EQ(matching.size(), 3u);
  EXPECT_EQ(matching.front().id, "minus-one");
}

// Each row: the answers of hooks with priorities 1, 2, 3, ... and the outcome.
TEST_F(HookEngineTest, AnswersCombineIntoOneOutcome) {
  const json::Value a = {{"a", 1}}, b = {{"b", 2}};
  struct Case {
    const char* name;
    std::vector<HookResponse> answers;
    HookResult outcome;
    int calls;  // hooks that ran
  };
  // In the skip row the first answer sets {"a":1}, the second replaces it with {"b":2}, and the
  // third ends the firing without data; the blocking fourth hook is never reached, which makes 3
  // calls. A retry without a delay is expected to come out as 1000.
  const Case cases[] = {
      {"the last modification wins",
       {HookResponse::proceed(a), HookResponse::proceed(b), HookResponse::proceed()},
       cont(b),
       3},
      {"skip drops what came before and ends the firing",
       {HookResponse::proceed(a), HookResponse::proceed(b), HookResponse::skip(), HookResponse::block()},
       cont(),
       3},
      {"block without a reason",
       {HookResponse::proceed(a), HookResponse::block(), HookResponse::proceed()},
       block("Blocked"),
       2},
      {"block with a reason", {HookResponse::block("no"), HookResponse::proceed()}, block("no"), 1},
      {"retry without a delay",
       {HookResponse::retry(), HookResponse::proceed()},
       {HookResult::Retry{1000}},
       1},
      {"retry with a delay", {HookResponse::retry(5)}, {HookResult::Retry{5}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_shared<HookEngine>(HookEngine::Options{clock, 8});
    std::vector<std::shared_ptr<FnHandler>> handlers;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      handlers.push_back(answering(c.answers[i]));
      // The index serves as the priority, so the answers are given in the order of the row. The
      // kind is not a gating one: a block or retry that a handler answers ends such a firing as
      // well, and only failures are ignored.
      add(hook("h" + std::to_string(i), HookEventType::PostResponse, static_cast<int>(i)), handlers.back());
    }
    EXPECT_EQ(fire(post_response()), c.outcome);
    // The sum shows where the firing stopped: a hook behind a skip, block or retry would raise it.
    int calls = 0;
    for (const auto& h : handlers) calls += h->calls;
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(HookEngineTest, FailuresBlockGatingKindsAndAreIgnoredForOthers) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  const auto fails =
      std::make_shared<FnHandler>([](const HookEvent&) -> Answer { return std::string("boom"); });
  // Stands for a handler that breaks down, where `fails` reports an error in the agreed way. Both
  // must end in the same policy, with different texts.
  const auto throws =
      std::make_shared<FnHandler>([](const HookEvent&) -> Answer { throw std::runtime_error("bad"); });
  struct Case {
    std::shared_ptr<FnHandler> handler;
    HookEventType type;
    std::shared_ptr<const HookEvent> event;
    HookResult outcome;
  };
  const Case cases[] = {
      {fails, HookEventType::PreToolUse, pre_tool_use(), block("Required hook 'h' failed: boom")},
      {fails, HookEventType::PrePlanning, pre_planning(), block("Required hook 'h' failed: boom")},
      {fails, HookEventType::PostToolUse, post_tool_use(), cont()},
      {throws, HookEventType::PreToolUse, pre_tool_use(),
       block("Required hook 'h' failed: handler terminated unexpectedly: bad")},
      {throws, HookEventType::PostResponse, post_response(), cont()},
  };
  for (const Case& c : cases) {
    // The sink is shared by all rows; without this the count of logged events below would grow
    // from row to row.
    sink->clear();
    engine = std::make_shared<HookEngine>(HookEngine::Options{clock, 8});
    add(hook("h", c.type), c.handler);
    // A later hook with a modification must not run after a gating failure.
    add(hook("later", c.type, 200), answering(HookResponse::proceed(json::Value{{"x", 1}})));
    const bool gating = c.type == HookEventType::PreToolUse || c.type == HookEventType::PrePlanning;
    // For the kinds that do not gate, the row's own outcome is not used: the firing goes on to
    // "later", whose modification becomes the result.
    EXPECT_EQ(fire(c.event), gating ? c.outcome : cont(json::Value{{"x", 1}}))
        << hook_event_type_name(c.type);
    const auto logged = sink->events();
    // Exactly one: the failure is logged once, and "later" adds no warning of its own.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "Hook handler failed");
    EXPECT_EQ(std::get<bool>(*logged[0].field("gating")), gating);
    EXPECT_EQ(std::get<std::string>(*logged[0].field("hook_id")), "h");
  }
}

TEST_F(HookEngineTest, AHandlerPastItsTimeOutBlocksAGatingKind) {
  auto gate = testing::Gate::make();
  Hook h = hook("slow", HookEventType::PrePlanning);
  h.config.timeout_ms = 250;
  add(h, held(gate));
  auto firing = rt.spawn(engine->fire(pre_planning()));
  // Waits until the firing has armed its time-out. Were the clock advanced earlier, the 250 ms
  // would be counted from a later moment and the steps below would not add up.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(249ms);
  EXPECT_EQ(clock->sleepers(), 1u);  // not yet
  // 249 + 1 reaches the 250 ms limit, so the firing ends while the handler is still held.
  clock->advance(1ms);
  EXPECT_EQ(rt.block_on(firing.join()), block("Required hook 'slow' failed: handler timed out after 250 ms"));
  // Opened only now, so the outcome above cannot come from an answer; the pool's thread can then
  // finish.
  gate->release();
}

TEST_F(HookEngineTest, BackgroundHooksAreNotWaitedForExceptOnGatingKinds) {
  auto gate = testing::Gate::make();
  Hook h = hook("bg", HookEventType::PostResponse);
  h.config.async_execution = true;
  auto handler = held(gate, HookResponse::block("from the background"));
  add(h, handler);
  // The handler is held: only a firing that does not wait for it can end.
  EXPECT_EQ(fire(post_response()), cont());
  // The call may start after the firing has ended, so its count has to be waited for.
  EXPECT_TRUE(testing::eventually([&] { return handler->calls == 1; }));

  // The same id replaces the background hook and keeps its handler. async_execution is still set,
  // and the gating type overrides it.
  h.event_type = HookEventType::PreToolUse;
  engine->register_hook(h);
  auto firing = rt.spawn(engine->fire(pre_tool_use()));
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // waiting for the handler
  gate->release();
  // The same answer that was dropped in the background now decides the firing. The first call
  // still held its own thread, which left others of the 8 for this one.
  EXPECT_EQ(rt.block_on(firing.join()), block("from the background"));
}

TEST_F(HookEngineTest, BackgroundFailuresAreLogged) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  Hook fails = hook("fails", HookEventType::OnError);
  fails.config.async_execution = true;
  Hook throws = hook("throws", HookEventType::OnError);
  throws.config.async_execution = true;
  add(fails, std::make_shared<FnHandler>([](const HookEvent&) -> Answer { return std::string("boom"); }));
  add(throws,
      std::make_shared<FnHandler>([](const HookEvent&) -> Answer { throw std::runtime_error("bad"); }));
  // Neither failure can show in the outcome, as the firing does not wait for the two calls; the
  // log is the only trace of them.
  EXPECT_EQ(
      fire(std::make_shared<const HookEvent>(HookEvent{OnErrorEvent{"s1", ErrorType::Timeout, "x", {}}})),
      cont());
  ASSERT_TRUE(testing::eventually([&] { return sink->events().size() == 2; }));
  // Keyed by hook id, since the two calls run on pool threads and may log in either order.
  std::map<std::string, std::string> by_hook;
  for (const auto& e : sink->events()) {
    EXPECT_EQ(std::get<std::string>(*e.field("event_type")), "on_error");
    by_hook[std::get<std::string>(*e.field("hook_id"))] = e.message;
  }
  EXPECT_EQ(by_hook["fails"], "Asynchronous observational hook handler failed");
  EXPECT_EQ(by_hook["throws"], "Asynchronous observational hook handler panicked");
}

TEST_F(HookEngineTest, HooksAndHandlersAreBoundOnlyByTheirId) {
  add(hook("h", HookEventType::PreToolUse), answering(HookResponse::block("first")));
  // Priority 0 puts it ahead of "h", so the block expected next shows that a hook without a
  // handler does not stop the hooks behind it.
  engine->register_hook(hook("no-handler", HookEventType::PreToolUse, 0));  // inert
  EXPECT_EQ(fire(pre_tool_use()), block("first"));
  EXPECT_EQ(engine->debug_name(),
            "HookEngine { hooks_count: 2, handlers_count: 1, has_event_channel: false }");

  Hook replacement = hook("h", HookEventType::PreToolUse);
  replacement.matcher = HookMatcher{.tool = "read"};
  // The handler stays bound to "h" throughout, so the Continue below comes from the matcher alone.
  engine->register_hook(replacement);  // same id: replaces the first
  EXPECT_EQ(engine->hook_count(), 2u);
  EXPECT_EQ(fire(pre_tool_use()), cont());  // a bash call

  const auto removed = engine->unregister("h");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->matcher, replacement.matcher);
  // The first call took the hook away, so a second finds nothing and returns an empty optional.
  EXPECT_FALSE(engine->unregister("h"));
  EXPECT_EQ(engine->handler_count(), 1u);  // the handler stays

  engine->register_hook(hook("h", HookEventType::PreToolUse));
  EXPECT_EQ(fire(pre_tool_use()), block("first"));  // active again
  engine->unregister_handler("h");
  // A gating hook without a handler lets the firing go on: failing closed is for handlers that
  // fail, not for absent ones.
  EXPECT_EQ(fire(pre_tool_use()), cont());
}

// Callers skip building events no hook could answer: the engine says so per
// type, for every type, as hooks come and go (a hook without a handler counts).
TEST_F(HookEngineTest, TellsWhichTypesHaveHooks) {
  const std::vector<HookEventType> types = {HookEventType::PreToolUse, HookEventType::PostToolUse,
                                            HookEventType::GenerateStart, HookEventType::GenerateEnd,
                                            HookEventType::IntentDetection};
  for (auto type : types) EXPECT_FALSE(engine->has_hooks_for(type)) << hook_event_type_name(type);
  engine->register_hook(hook("a", HookEventType::PostToolUse));
  engine->register_hook(hook("b", HookEventType::IntentDetection));
  // A second hook of the same type, so that removing one shows whether the type stays marked for
  // the other.
  engine->register_hook(hook("c", HookEventType::IntentDetection));
  for (auto type : types) {
    const bool hooked = type == HookEventType::PostToolUse || type == HookEventType::IntentDetection;
    EXPECT_EQ(engine->has_hooks_for(type), hooked) << hook_event_type_name(type);
  }
  engine->unregister("b");
  EXPECT_TRUE(engine->has_hooks_for(HookEventType::IntentDetection));  // "c" is left
  engine->unregister("c");
  // Replaces the post_tool_use hook of that id. The old type must lose its mark although nothing
  // was unregistered.
  engine->register_hook(hook("a", HookEventType::PreToolUse));  // same id, another type
  EXPECT_FALSE(engine->has_hooks_for(HookEventType::IntentDetection));
  EXPECT_FALSE(engine->has_hooks_for(HookEventType::PostToolUse));
  EXPECT_TRUE(engine->has_hooks_for(HookEventType::PreToolUse));
}

// A firing takes its hooks when it starts, but a handler bound or unbound
// while it runs counts for the hooks it has not reached yet.
TEST_F(HookEngineTest, HandlersChangedMidFiringCountForLaterHooks) {
  // Has no handler yet, so the run order taken by the firing below holds this step without a
  // binding.
  engine->register_hook(hook("later", HookEventType::PreToolUse, 10));
  // Calls back into the engine from within a handler. Registering takes the exclusive lock, so
  // this would hang if the firing held the lock during the call.
  auto binding = std::make_shared<FnHandler>([this](const HookEvent&) -> Answer {
    engine->register_handler("later", answering(HookResponse::block("bound mid-firing")),
                             HandlerMode::NonBlocking);
    return HookResponse::proceed();
  });
  add(hook("first", HookEventType::PreToolUse, 0), binding);
  EXPECT_EQ(fire(pre_tool_use()), block("bound mid-firing"));

  // Now the reverse, and on the firing's own thread: the run order still carries the handler of
  // "later", but the changed generation sends the engine back to the map, where it is gone.
  engine->register_handler("first", std::make_shared<FnHandler>([this](const HookEvent&) -> Answer {
                             engine->unregister_handler("later");
                             return HookResponse::proceed();
                           }),
                           HandlerMode::NonBlocking);
  EXPECT_EQ(fire(pre_tool_use()), cont());
  // Only the handler of "first" is left; the hook "later" is still registered.
  EXPECT_EQ(engine->handler_count(), 1u);
}

// A hung handler holds one thread of the engine's own pool: the runtime's
// blocking pool stays free, and once the engine's pool is full gating kinds
// fail closed at once while observational ones go on without the hook.
TEST_F(HookEngineTest, AHungHandlerNeverHoldsTheRuntimesBlockingPool) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  // One thread, so a single hung handler fills the pool.
  engine = std::make_shared<HookEngine>(HookEngine::Options{clock, 1});
  auto gate = testing::Gate::make();
  Hook guard = hook("guard", HookEventType::PreToolUse);
  guard.config.timeout_ms = 10;
  auto hung = held(gate, HookResponse::block("late"));
  add(guard, hung);
  Hook audit = hook("audit", HookEventType::PostResponse);
  // "audit" and "check" share one handler but not one path: "audit" runs in the background,
  // "check" is waited for although its kind does not gate. Each meets the full pool in its own
  // way.
  audit.config.async_execution = true;
  auto auditor = answering(HookResponse::proceed());
  add(audit, auditor);
  Hook check = hook("check", HookEventType::PostToolUse);
  add(check, auditor);

  auto firing = rt.spawn(engine->fire(pre_tool_use()));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // Only a call that started holds its thread past the time-out.
  ASSERT_TRUE(testing::eventually([&] { return hung->calls == 1; }));
  // Ends the firing, not the call: the handler goes on holding the pool's only thread.
  clock->advance(10ms);
  EXPECT_EQ(rt.block_on(firing.join()), block("Required hook 'guard' failed: handler timed out after 10 ms"));

  // The runtime has one blocking thread; file work still gets it (the bound
  // only turns a hang into a failure).
  auto file_work =
      async::with_timeout(30s, async::spawn_blocking_on(rt.blocking_executor(), [] { return 42; }));
  EXPECT_EQ(rt.block_on(std::move(file_work)), std::optional<int>(42));

  // No time passes: these outcomes do not wait for a thread.
  EXPECT_EQ(fire(pre_tool_use()), block("Required hook 'guard' failed: handler pool exhausted"));
  // The refusal for "check" is logged as a failure and then ignored, since post_tool_use is not a
  // gating kind.
  EXPECT_EQ(fire(post_tool_use()), cont());
  EXPECT_EQ(fire(post_response()), cont());
  // The refused calls never reached a handler: "guard" still has its first call only, and the
  // shared auditor has none.
  EXPECT_EQ(hung->calls, 1);
  EXPECT_EQ(auditor->calls, 0);
  std::vector<std::string> messages;
  for (const auto& e : sink->events()) messages.push_back(e.message);
  // In order: the time-out of "guard", its refusal by the full pool, the refusal of "check", and
  // the skipped background call of "audit".
  EXPECT_EQ(messages, (std::vector<std::string>{"Hook handler failed", "Hook handler failed",
                                                "Hook handler failed", "Hook handler skipped"}));
  EXPECT_EQ(std::get<std::string>(*sink->events()[3].field("failure")), "handler pool exhausted");

  gate->release();  // the late answer was discarded; the thread comes back
  // Repeated because the thread does not come back at the instant the gate opens; until then a
  // firing blocks with the exhausted pool's text instead. The clock stands still, so these calls
  // cannot time out.
  EXPECT_TRUE(testing::eventually([&] { return fire(pre_tool_use()) == block("late"); }));
  EXPECT_EQ(fire(post_tool_use()), cont());
  // The one call comes from the firing just above; the refused ones were not kept for later.
  EXPECT_EQ(auditor->calls, 1);
}

// Non-blocking handlers are called on the firing's thread, between handlers
// run on the pool, with the same order, chaining and fail-closed rules.
TEST_F(HookEngineTest, NonBlockingHandlersRunInlineUnderTheSameRules) {
  const json::Value a = {{"a", 1}}, b = {{"b", 2}};
  struct Step {
    HookResponse answer;
    HandlerMode mode;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // priorities 1, 2, 3, ...
    HookResult outcome;
    std::vector<std::string> ran;
  };
  const auto inline_mode = HandlerMode::NonBlocking, pool = HandlerMode::MayBlock;
  // In the skip row the pooled h0 sets {"a":1}, then the inline h1 ends the firing without data,
  // so h2 never runs and only "h0" and "h1" are recorded.
  const Case cases[] = {
      {"modifications chain across both kinds",
       {{HookResponse::proceed(a), inline_mode},
        {HookResponse::proceed(b), pool},
        {HookResponse::proceed(), inline_mode}},
       cont(b),
       {"h0", "h1", "h2"}},
      {"an inline modification after a pooled one wins",
       {{HookResponse::proceed(b), pool}, {HookResponse::proceed(a), inline_mode}},
       cont(a),
       {"h0", "h1"}},
      {"an inline skip drops what came before",
       {{HookResponse::proceed(a), pool}, {HookResponse::skip(), inline_mode}, {HookResponse::block(), pool}},
       cont(),
       {"h0", "h1"}},
      {"an inline block ends the firing",
       {{HookResponse::block("no"), inline_mode}, {HookResponse::proceed(a), pool}},
       block("no"),
       {"h0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_shared<HookEngine>(HookEngine::Options{clock, 8});
    // Needed because pooled handlers record from other threads than inline ones. Both locals
    // outlive the row's only firing, which is over before they go.
    std::mutex mu;
    std::vector<std::string> ran;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::string id = "h" + std::to_string(i);
      engine->register_hook(hook(id, HookEventType::PreToolUse, static_cast<int>(i)));
      engine->register_handler(
          id, std::make_shared<FnHandler>([&, id, r = c.steps[i].answer](const HookEvent&) -> Answer {
            std::lock_guard lock(mu);
            ran.push_back(id);
            return r;
          }),
          c.steps[i].mode);
    }
    EXPECT_EQ(fire(pre_tool_use()), c.outcome);
    EXPECT_EQ(ran, c.ran);
  }

  // Failures of an inline handler fail a gating kind closed.
  for (auto [handler, why] :
       {std::pair{std::make_shared<FnHandler>([](const HookEvent&) -> Answer { return std::string("boom"); }),
                  "boom"},
        {std::make_shared<FnHandler>([](const HookEvent&) -> Answer { throw std::runtime_error("bad"); }),
         "handler terminated unexpectedly: bad"}}) {
    engine = std::make_shared<HookEngine>(HookEngine::Options{clock, 8});
    engine->register_hook(hook("guard", HookEventType::PrePlanning));
    engine->register_handler("guard", handler, HandlerMode::NonBlocking);
    // The wording is the same as for pooled handlers, since both paths turn a failure into a block
    // through the same function.
    EXPECT_EQ(fire(pre_planning()), block(fmt::format("Required hook 'guard' failed: {}", why)));
  }
}

// With every pool thread held, non-blocking handlers still run: they take no
// thread of the pool and arm no timer.
TEST_F(HookEngineTest, NonBlockingHandlersNeedNoPoolThread) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  engine = std::make_shared<HookEngine>(HookEngine::Options{clock, 1});
  auto gate = testing::Gate::make();
  Hook holder = hook("holder", HookEventType::PostResponse);
  holder.config.async_execution = true;
  auto held_handler = held(gate);
  add(holder, held_handler);
  // Returns although the handler is held, because "holder" runs in the background.
  EXPECT_EQ(fire(post_response()), cont());
  ASSERT_TRUE(testing::eventually([&] { return held_handler->calls == 1; }));  // the pool is full

  auto guard = answering(HookResponse::block("inline guard"));
  engine->register_hook(hook("guard", HookEventType::PreToolUse));
  engine->register_handler("guard", guard, HandlerMode::NonBlocking);
  // Priority 50 puts it ahead of "holder" at 100, which fixes the order of the two log messages
  // checked below.
  Hook audit = hook("audit", HookEventType::PostResponse, 50);
  audit.config.async_execution = true;
  auto auditor = std::make_shared<FnHandler>([](const HookEvent&) -> Answer { return std::string("boom"); });
  engine->register_hook(audit);
  engine->register_handler("audit", auditor, HandlerMode::NonBlocking);

  EXPECT_EQ(fire(pre_tool_use()), block("inline guard"));
  // Runs both hooks of this type: "audit" inline, where it fails, and "holder", which finds the
  // only pool thread still taken by its own first call.
  EXPECT_EQ(fire(post_response()), cont());
  EXPECT_EQ(guard->calls, 1);
  EXPECT_EQ(auditor->calls, 1);  // ran before the firing ended
  // Inline calls have no time-out and background ones are not waited for, so no sleeper may be
  // left on the clock.
  EXPECT_EQ(clock->sleepers(), 0u);
  std::vector<std::string> messages;
  for (const auto& e : sink->events()) messages.push_back(e.message);
  // The inline background hook ran and failed; the pooled one is skipped.
  EXPECT_EQ(messages, (std::vector<std::string>{"Asynchronous observational hook handler failed",
                                                "Hook handler skipped"}));

  // A handler that may block, behind the inline one, still needs the pool.
  engine->register_hook(hook("guard", HookEventType::PreToolUse, 200));
  // Priority 100 comes before the 200 that "guard" has just been given, so the pool is needed
  // before the inline handler gets its turn.
  engine->register_hook(hook("pooled", HookEventType::PreToolUse, 100));
  engine->register_handler("pooled", answering(HookResponse::proceed()));
  EXPECT_EQ(fire(pre_tool_use()), block("Required hook 'pooled' failed: handler pool exhausted"));
  // Still the single call from before: the refusal of "pooled" ended the firing ahead of "guard".
  EXPECT_EQ(guard->calls, 1);
  gate->release();
}

}  // namespace
}  // namespace nyx::hooks
