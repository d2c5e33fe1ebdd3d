/*
 * Sends tool calls through an AgentLoop with scripted checkers, confirmations, budgets, hooks and
 * queues around it, and compares output, exit code, error kind and events. The fixture's start
 * copies the loop and spawns the call through the host's or the model's entry; collect joins it
 * and then drains the event channel. Loop settings, rules and the context must therefore be in
 * place before start. The executor, checker and channel outlive a single call, so the table test
 * resets what a row may have changed. A last test feeds random calls to both entries with its own
 * self-advancing clock.
 */
#include "core/agent/scoped_tool_invoker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>

#include "async/timeout.hpp"
#include "base/json/writer.hpp"
#include "core/agent/tool_road_test_support.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/hitl/confirmation_manager.hpp"
#include "core/hooks/hook_event.hpp"

namespace nyx::agent {
namespace {

using namespace std::chrono_literals;
using tools::ToolInvocation;

// Denies or asks for the names it holds, allows the rest.
class RuleChecker final : public permissions::PermissionChecker {
 public:
  // Names in ask stay visible to the model; only denied ones are hidden. The sets are keyed by
  // std::string without a transparent comparator, so the view has to be converted for each lookup.
  bool expose_to_model(std::string_view name) const override { return !deny.contains(std::string(name)); }
  permissions::PermissionDecision check(std::string_view name, const json::Value&) const override {
    // Deny is looked up first, so a name held by both sets is denied.
    if (deny.contains(std::string(name))) return permissions::PermissionDecision::Deny;
    if (ask.contains(std::string(name))) return permissions::PermissionDecision::Ask;
    return permissions::PermissionDecision::Allow;
  }
  // The loop holds this checker through a shared pointer, so a test can change the rules without
  // rebuilding the loop.
  std::set<std::string> deny, ask;
};

// Asks for every tool and answers each request at once with `answer`.
class AnsweringConfirmations final : public permissions::ConfirmationProvider {
 public:
  boost::asio::awaitable<bool> requires_confirmation(std::string) override { co_return true; }
  boost::asio::awaitable<async::oneshot::Receiver<permissions::ConfirmationResponse>> request_confirmation(
      std::string, std::string, json::Value) override {
    // The answer is sent before the receiver is handed out, so the wait finds it ready and no
    // time-out has to pass. A structured binding is not moved implicitly on return, hence the
    // explicit move below.
    auto [tx, rx] = async::oneshot::channel<permissions::ConfirmationResponse>();
    tx.send(answer);
    co_return std::move(rx);
  }
  boost::asio::awaitable<bool> confirm(std::string, bool, std::optional<std::string>) override {
    co_return false;
  }
  boost::asio::awaitable<permissions::ConfirmationPolicy> policy() override {
    co_return permissions::ConfirmationPolicy{};
  }
  boost::asio::awaitable<void> set_policy(permissions::ConfirmationPolicy) override { co_return; }
  boost::asio::awaitable<std::size_t> check_timeouts() override { co_return 0; }
  boost::asio::awaitable<std::size_t> cancel_all() override {
    cancelled_all->fetch_add(1);
    co_return 0;
  }
  // There is nothing to take back: each request was answered as it was placed.
  boost::asio::awaitable<bool> withdraw(std::string) override { co_return false; }
  permissions::ConfirmationResponse answer;
  std::shared_ptr<std::atomic<int>> cancelled_all = std::make_shared<std::atomic<int>>(0);
};

// Gives the same scripted decision before each tool call. Model calls get a default decision, as
// these tests make none.
class ToolBudget final : public budget::BudgetGuard {
 public:
  explicit ToolBudget(budget::BudgetDecision d) : decision(std::move(d)) {}
  boost::asio::awaitable<budget::BudgetDecision> check_before_llm(std::string, std::uint64_t) override {
    co_return budget::BudgetDecision{};
  }
  boost::asio::awaitable<void> record_after_llm(std::string, llm::LlmResponse) override { co_return; }
  boost::asio::awaitable<budget::BudgetDecision> check_before_tool(std::string, std::string) override {
    co_return decision;
  }
  budget::BudgetDecision decision;
};

// Answers with the same result whatever the event is.
class AnsweringHooks final : public hooks::HookExecutor {
 public:
  explicit AnsweringHooks(hooks::HookResult r) : answer(std::move(r)) {}
  std::string debug_name() const override { return "AnsweringHooks"; }
  boost::asio::awaitable<hooks::HookResult> fire(std::shared_ptr<const hooks::HookEvent>) override {
    co_return answer;
  }
  hooks::HookResult answer;
};

// Calls the tool named in "tool" with "args" through its context's invoker,
// as a nested call; with "untrusted" it first hands the call to work a model
// directs. Answers the nested call's output.
class NestingTool final : public tools::Tool {
 public:
  std::string name() const override { return "caller"; }
  std::string description() const override { return "calls a tool"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value args,
                                                    tools::ToolContext context) const override {
    // Must come before the nested call, since the context passed on below is what carries the
    // trust. without_host_trust consumes the old context and returns the changed one.
    if (args.value("untrusted", false)) context = std::move(context).without_host_trust();
    auto invoker = context.tool_invoker;
    // The context goes along as it stands, so the nested call gets this call's token, invocation
    // stack and trust.
    auto call =
        invoker->invoke(ToolInvocation::nested(args["tool"].get<std::string>(), args["args"]), context);
    tools::ToolResult r = co_await std::move(call);
    // Reports success even when the nested call was refused, so a test sees the refusal in the
    // output and not in the outer exit code.
    co_return tools::ToolOutput::success_with(r.output);
  }
};

// Waits for its token only: ends on cancellation or a time-out, never alone.
class HangingTool final : public tools::Tool {
 public:
  std::string name() const override { return "hang"; }
  std::string description() const override { return "hangs"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value, tools::ToolContext context) const override {
    co_await context.cancellation.cancelled();
    co_return tools::ToolOutput::success_with("stopped");
  }
};

// What one call through either entry gave, in the form both share.
struct EntryOutcome {
  std::string output;
  std::int32_t exit_code = 0;
  std::optional<events::ToolErrorKind> error_kind;
  // host and model return this empty; collect fills it from the channel. An outcome taken from
  // joined alone has no events.
  std::vector<events::AgentEvent> events;
  bool has(std::string_view tag) const {
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.tag() == tag; });
  }
};

// Host goes through invoke_host_tool with a HostDirect origin, Model through invoke_model_tool.
// The policy's denials and questions bind only the second, while hooks, validation and budgets
// bind both.
enum class Entry { Host, Model };

struct InvokerTest : ::testing::Test, test::ToolRoadFixture {
  std::shared_ptr<RuleChecker> checker = std::make_shared<RuleChecker>();
  test::EventChannel channel;
  // A template: start copies it, so changes made after a call has started do not reach that call.
  AgentLoop loop;
  tools::ToolContext base = context();
  async::CancellationToken token;

  // Tools are registered once, on the executor that reset_loop keeps. Tools added by a test stay
  // there too, so registering a name again, as the two schema rows do with "big", has to replace
  // the earlier tool.
  InvokerTest() {
    executor->register_dynamic_tool(std::make_shared<NestingTool>());
    executor->register_dynamic_tool(std::make_shared<HangingTool>());
    reset_loop();
  }

  // A fresh AgentLoop drops the hooks, budget, queue, time-out and confirmation manager a previous
  // row may have set. The checker is the same object as before, so its rules survive and are
  // cleared separately.
  void reset_loop() {
    loop = AgentLoop{};
    loop.tool_executor = executor;
    loop.config.clock = clock;
    loop.config.permission_checker = checker;
  }

  async::JoinHandle<EntryOutcome> start(Entry entry, std::string tool, json::Value args) {
    AgentLoop l = loop;
    // The context is a snapshot of base at this moment; the host entry also receives base
    // directly.
    l.tool_context = std::make_shared<const tools::ToolContext>(base);
    ToolInvocation call;
    call.tool_name = std::move(tool);
    call.arguments = std::move(args);
    if (entry == Entry::Host) {
      call.id = "host-" + call.tool_name + "-1";
      call.origin.value = tools::ToolInvocationOrigin::HostDirect{};
      return rt.spawn(host(std::move(l), std::move(call), channel.sender(), token, base));
    }
    // The origin is left at its default here, unlike the host's call above.
    call.id = "call-1";
    return rt.spawn(model(std::move(l), std::move(call), channel.sender(), token));
  }
  EntryOutcome run(Entry entry, std::string tool, json::Value args) {
    auto h = start(entry, std::move(tool), std::move(args));
    return collect(std::move(h));
  }
  EntryOutcome collect(async::JoinHandle<EntryOutcome> h) {
    // Joining comes first: a call still running could send events after the drain, and they would
    // turn up in the next outcome.
    EntryOutcome o = joined(h);
    o.events = channel.drain();
    return o;
  }
  // A call that never ends fails its test instead of hanging it.
  EntryOutcome joined(async::JoinHandle<EntryOutcome>& h) {
    // This limit takes no clock from the fixture, so it does not depend on a test moving that
    // clock forward.
    auto r = rt.block_on(async::with_timeout(std::chrono::seconds(30), h.join()));
    if (!r) {
      ADD_FAILURE() << "the call did not end within 30 s";
      return {};
    }
    return std::move(*r);
  }

  // A static coroutine with parameters taken by value: its frame owns the loop, the call and the
  // context until the call ends, whatever the caller does with its own copies.
  static async::Awaitable<EntryOutcome> host(AgentLoop l, ToolInvocation call, events::AgentEventSender tx,
                                             async::CancellationToken cancel, tools::ToolContext ctx) {
    auto r = co_await l.invoke_host_tool(std::move(call), "s1", tx, cancel, ctx);
    co_return EntryOutcome{r.output, r.exit_code, r.error_kind, {}};
  }
  static async::Awaitable<EntryOutcome> model(AgentLoop l, ToolInvocation call, events::AgentEventSender tx,
                                              async::CancellationToken cancel) {
    auto r = co_await l.invoke_model_tool(std::move(call), "s1", tx, cancel);
    // Checked on each call that takes this path: the error flag and the exit code must not
    // disagree.
    EXPECT_EQ(r.is_error, r.exit_code != 0);
    co_return EntryOutcome{r.output, r.exit_code, r.error_kind, {}};
  }
};

// None of the properties is required, so leaving some out is no error. For n = 2 the schema has p0
// and p1, both integers.
json::Value integer_properties(int n) {
  json::Value props = json::Value::object();
  for (int i = 0; i < n; ++i) props["p" + std::to_string(i)] = {{"type", "integer"}};
  return {{"type", "object"}, {"properties", props}};
}

// Each value is a string where integer_properties wants an integer, so n properties give n errors.
json::Value wrong_values(int n) {
  json::Value args = json::Value::object();
  for (int i = 0; i < n; ++i) args["p" + std::to_string(i)] = "x";
  return args;
}

// What the validation text says for the first `n` of wrong_values.
std::vector<std::string> wrong_value_errors(int n) {
  // The first entry reads /p0: "x" is not of type "integer". The tests stay below ten properties,
  // so the names sort the same way as text and as numbers and the expected order holds for both.
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("/p" + std::to_string(i) + ": \"x\" is not of type \"integer\"");
  return out;
}

// The entries of a validation text, which joins them with "; ".
std::vector<std::string> validation_entries(std::string_view text) {
  // For "a; b" the first pass finds the separator at 1, takes "a" and moves to 3; the second finds
  // none and takes the rest. The count is then huge, which substr cuts to the end of the text. An
  // empty text gives one empty entry.
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find("; ", at);
    out.emplace_back(text.substr(at, next - at));
    if (next == std::string_view::npos) return out;
    at = next + 2;
  }
}

// An object schema whose compact form is exactly `bytes` long.
json::Value schema_of_size(std::size_t bytes) {
  // Measures the schema with an empty description, then fills the gap with letters that need no
  // escaping and so add one byte each. If the empty form takes 34 bytes, a size of 262144 needs
  // 262110 letters. The size asked for must not be below the empty form's, or the unsigned
  // subtraction wraps.
  json::Value schema = {{"type", "object"}, {"description", ""}};
  const std::size_t base = json::to_string(schema).size();
  schema["description"] = std::string(bytes - base, 'd');
  return schema;
}

// Builds the complete refusal, including the bracketed advice after the message. Rows that know
// only the start of a message compare a prefix.
std::string invalid(std::string_view tool, std::string_view message) {
  return "Invalid arguments for tool '" + std::string(tool) + "': " + std::string(message) +
         " [permanent - change the arguments before retrying]";
}

// Takes the text from the first opening mark to the last closing one: "'typed': a; b [permanent"
// gives "a; b" for the marks used below. If either mark is missing the result is empty, so the
// comparison that follows fails instead of reading out of range.
std::string between(const std::string& s, std::string_view open, std::string_view close) {
  auto a = s.find(open);
  auto b = s.rfind(close);
  if (a == std::string::npos || b == std::string::npos) return {};
  return s.substr(a + open.size(), b - a - open.size());
}

// setup runs after the loop has been reset and before the call starts, once per entry. drive, if
// present, runs between start and join, and check receives the joined outcome.
struct Row {
  std::string name;
  std::function<void(InvokerTest&)> setup;
  std::string tool;
  json::Value args;
  // Checks the outcome of the entry; the host's trust makes some rows differ.
  std::function<void(const EntryOutcome&, Entry)> check;
  std::function<void(InvokerTest&)> drive;  // moves the clock while the call waits
};

// For calls stopped before execution, so a start event counts as a failure as well. Time-outs,
// queue errors and unknown tools do announce a start and are checked by hand.
void refused(const EntryOutcome& o, const std::string& text) {
  EXPECT_EQ(o.output, text);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_FALSE(o.has("tool_execution_start"));
}

// Asks before "echo" runs; the user answers at once with `approved`.
std::function<void(InvokerTest&)> user_answers(bool approved) {
  // Makes a new provider on each run of the setup, so the two entries do not share one. The
  // missing reason in the answer shows up as "No reason provided" in the rejection text.
  return [approved](InvokerTest& t) {
    t.checker->ask = {"echo"};
    auto provider = std::make_shared<AnsweringConfirmations>();
    provider->answer = {approved, std::nullopt};
    t.loop.config.confirmation_manager = provider;
  };
}

// Sends every call to a lane queue that answers it with `reply`.
std::function<void(InvokerTest&)> queue_replying(queue::CommandReply reply) {
  // The setup runs for both entries, so the captured reply is copied into each new queue and not
  // moved out of the closure.
  return [reply = std::move(reply)](InvokerTest& t) {
    auto q = std::make_shared<test::ScriptedLaneQueue>();
    q->mode = test::ScriptedLaneQueue::Mode::Reply;
    q->reply = reply;
    t.loop.command_queue = q;
  };
}

TEST_F(InvokerTest, EveryRefusalComesBackAsAFailedResultThroughBothEntries) {
  const std::string reject_all_but_host = "Permission denied: Tool 'echo' is blocked by permission policy.";
  std::vector<Row> rows = {
      {"recursive batch",
       [](InvokerTest& t) {
         t.executor->register_dynamic_tool(tools::test_support::echo("batch"));
         // Pretends that a batch is already running above this call, which makes the recursion
         // guard refuse it.
         t.base.invocation_stack = {"batch"};
       },
       "batch", json::Value::object(),
       [](const EntryOutcome& o, Entry) {
         refused(o, "recursive batch calls are not allowed");
         // The guard refuses before the gate is asked, and a call that is not nested reports no
         // tool_end, so the channel stays empty.
         EXPECT_TRUE(o.events.empty());
         EXPECT_FALSE(o.error_kind);
       }},
      {"schema of exactly the limit",
       [](InvokerTest& t) {
         // The limit is inclusive: 262144 bytes are accepted here, and the next row shows 262145
         // refused.
         t.executor->register_dynamic_tool(tools::test_support::echo("big", schema_of_size(262144)));
       },
       "big",
       {{"content", "ran"}},
       [](const EntryOutcome& o, Entry) {
         EXPECT_EQ(o.output, "ran");
         EXPECT_TRUE(o.has("tool_execution_start"));
       }},
      {"schema one byte over",
       [](InvokerTest& t) {
         t.executor->register_dynamic_tool(tools::test_support::echo("big", schema_of_size(262145)));
       },
       "big",
       {{"content", "ran"}},
       [](const EntryOutcome& o, Entry) {
         refused(o, invalid("big", "tool parameter schema exceeds the 262144 byte safety limit"));
         ASSERT_TRUE(o.error_kind);
         EXPECT_EQ(o.error_kind->type_name(), "invalid_argument");
       }},
      {"schema that does not compile",
       [](InvokerTest& t) {
         t.executor->register_dynamic_tool(tools::test_support::echo("broken", {{"type", "no-such-type"}}));
       },
       "broken", json::Value::object(),
       [](const EntryOutcome& o, Entry) {
         // Before its closing advice the expected text has 75 characters, 37 of introduction and
         // 38 of message. Cutting at 70 keeps it up to "parameter sch", so neither the advice nor
         // the compiler's own detail has to match.
         EXPECT_EQ(
             o.output.rfind(invalid("broken", "tool has an invalid parameter schema: ").substr(0, 70), 0), 0u)
             << o.output;
         EXPECT_FALSE(o.has("tool_execution_start"));
       }},
      {"root error",
       [](InvokerTest& t) {
         t.executor->register_dynamic_tool(
             tools::test_support::echo("strict", {{"type", "object"}, {"required", {"a"}}}));
       },
       "strict", json::Value::object(),
       [](const EntryOutcome& o, Entry) {
         // A missing property belongs to the object that lacks it, so the error is placed at the
         // root, written as $.
         EXPECT_EQ(o.output.rfind("Invalid arguments for tool 'strict': $: ", 0), 0u) << o.output;
         EXPECT_EQ(o.exit_code, 1);
       }},
      {"eight errors",
       [](InvokerTest& t) {
         t.executor->register_dynamic_tool(tools::test_support::echo("typed", integer_properties(9)));
       },
       "typed", wrong_values(8),
       [](const EntryOutcome& o, Entry) {
         // Eight wrong values out of nine properties are listed in full, without a note that some
         // were left out.
         EXPECT_EQ(validation_entries(between(o.output, "'typed': ", " [permanent")), wrong_value_errors(8));
       }},
      {"nine errors",
       [](InvokerTest& t) {
         t.executor->register_dynamic_tool(tools::test_support::echo("typed", integer_properties(9)));
       },
       "typed", wrong_values(9),
       [](const EntryOutcome& o, Entry) {
         // The ninth error is not listed; one closing entry stands for what was omitted.
         auto want = wrong_value_errors(8);
         want.push_back("additional validation errors omitted");
         EXPECT_EQ(validation_entries(between(o.output, "'typed': ", " [permanent")), want);
       }},
      {"hook block",
       [](InvokerTest& t) {
         t.loop.config.hook_engine =
             std::make_shared<AnsweringHooks>(hooks::HookResult{hooks::HookResult::Block{"nope"}});
       },
       "echo",
       {{"content", "hi"}},
       [](const EntryOutcome& o, Entry) {
         // The check does not look at the entry: a hook's block binds the host as well.
         refused(o, "Tool 'echo' blocked by hook: nope");
         ASSERT_TRUE(o.has("permission_denied"));
         // The denial is the first event, and its reason is the same text the caller gets as
         // output.
         auto json = o.events.front().to_value();
         EXPECT_EQ(json["reason"], "Tool 'echo' blocked by hook: nope");
       }},
      {"permission deny",
       [](InvokerTest& t) { t.checker->deny = {"echo"}; },
       "echo",
       {{"content", "hi"}},
       [=](const EntryOutcome& o, Entry e) {
         if (e == Entry::Host) {
           EXPECT_EQ(o.output, "hi");  // the host is trusted
           return;
         }
         refused(o, reject_all_but_host);
         EXPECT_TRUE(o.has("permission_denied"));
       }},
      {"no confirmation manager",
       [](InvokerTest& t) { t.loop.config.permission_checker = nullptr; },
       "echo",
       {{"content", "hi"}},
       [](const EntryOutcome& o, Entry e) {
         if (e == Entry::Host) {
           EXPECT_EQ(o.output, "hi");
           return;
         }
         // This text goes on after the words of the invoker's own fallback, so it comes from the
         // gate, which refuses the call itself instead of asking for a confirmation nobody can
         // give.
         refused(
             o,
             "Tool 'echo' requires confirmation but no HITL confirmation manager is configured. Configure a "
             "confirmation policy to enable tool execution.");
       }},
      {"rejected by the user",
       user_answers(false),
       "echo",
       {{"content", "hi"}},
       [](const EntryOutcome& o, Entry e) {
         if (e == Entry::Host) {
           EXPECT_EQ(o.output, "hi");
           // A trusted call is not put to the user at all, so even a provider that would say no is
           // not asked.
           EXPECT_FALSE(o.has("confirmation_required"));
           return;
         }
         refused(
             o,
             "Tool 'echo' execution was REJECTED by the user. Reason: No reason provided. DO NOT retry this "
             "tool call unless the user explicitly asks you to.");
         // Both events are expected although the answer was ready at once: the question and the
         // reply are each reported.
         EXPECT_TRUE(o.has("confirmation_required"));
         EXPECT_TRUE(o.has("confirmation_received"));
       }},
      {"approved by the user",
       user_answers(true),
       "echo",
       {{"content", "hi"}},
       [](const EntryOutcome& o, Entry) { EXPECT_EQ(o.output, "hi"); }},
      {"cancelled before the gate",
       [](InvokerTest& t) {
         // The token is cancelled before start copies it into the call, so the road sees it
         // cancelled from its first step.
         t.token.cancel();
         t.loop.config.confirmation_manager = std::make_shared<AnsweringConfirmations>();
       },
       "echo",
       {{"content", "hi"}},
       [](const EntryOutcome& o, Entry) {
         refused(o, "Tool 'echo' cancelled by caller");
         // A cancellation is a plain refusal and carries no error kind, unlike invalid arguments
         // or a time-out.
         EXPECT_FALSE(o.error_kind);
       }},
      {"budget deny",
       [](InvokerTest& t) {
         t.loop.config.budget_guard = std::make_shared<ToolBudget>(
             budget::BudgetDecision{budget::BudgetDecision::Deny{"tokens", "over"}});
       },
       "echo",
       {{"content", "hi"}},
       [](const EntryOutcome& o, Entry) {
         refused(o, "Budget exhausted on 'tokens': over");
         // Exactly one event: the hard hit is reported and no start follows. The deny decision
         // holds a resource and a message but no amounts, so consumed and limit are both 0.
         ASSERT_EQ(o.events.size(), 1u);
         EXPECT_EQ(o.events[0].to_value(), (json::Value{{"type", "budget_threshold_hit"},
                                                        {"resource", "tokens"},
                                                        {"kind", "hard"},
                                                        {"consumed", 0.0},
                                                        {"limit", 0.0},
                                                        {"message", "over"}}));
       }},
      {"time-out of a tool ignoring cancellation",
       [](InvokerTest& t) { t.loop.config.tool_timeout_ms = 100; },
       "sleeper",
       {{"ms", 2000}},
       [](const EntryOutcome& o, Entry) {
         // Only the beginning is compared, so the words after the duration may change freely. The
         // duration itself is the configured 100 ms.
         EXPECT_EQ(o.output.rfind("Tool 'sleeper' timed out after 100ms", 0), 0u) << o.output;
         ASSERT_TRUE(o.error_kind);
         EXPECT_EQ(o.error_kind, events::ToolErrorKind(events::ToolErrorKind::Timeout{"sleeper", 100}));
       },
       [](InvokerTest& t) {
         auto started = t.clock->now();
         // The first two sleepers are the tool's own 2000 ms and the 100 ms limit. Moving the
         // clock before both are waiting would start a sleep too late and shift its end.
         ASSERT_TRUE(t.clock->wait_for_sleepers(2));
         t.clock->advance(100ms);
         // The tool sleeps on after the limit has passed, and a second timer now waits beside it.
         // Another 500 ms end the call at 600 ms, long before the tool's 2000.
         ASSERT_TRUE(t.clock->wait_for_sleepers(2));
         t.clock->advance(500ms);
         EXPECT_EQ(t.elapsed_since(started), 600ms);
       }},
      {"queued reply decoded", queue_replying(json::Value{{"output", "queued"}, {"exit_code", 1.0}}), "echo",
       json::Value::object(),
       [](const EntryOutcome& o, Entry) {
         EXPECT_EQ(o.output, "queued");
         EXPECT_EQ(o.exit_code, 1);  // an integral float is that integer, never success
       }},
      {"queued reply refused", queue_replying(json::Value{{"exit_code", 0}}), "echo", json::Value::object(),
       [](const EntryOutcome& o, Entry) {
         // A reply without output becomes a failed result even though its exit code says 0.
         EXPECT_EQ(
             o.output,
             "Tool execution error: Queue result missing 'output' field for tool 'echo' [permanent - do not "
             "retry without changing the arguments]");
         EXPECT_EQ(o.exit_code, 1);
       }},
      {"queued command failed", queue_replying(queue::CommandFailure{"lane closed"}), "echo",
       json::Value::object(),
       [](const EntryOutcome& o, Entry) {
         // A failure of the queue itself is reported as an execution error that names the tool and
         // keeps the queue's message.
         EXPECT_EQ(o.output.rfind("Tool execution error: Queued tool 'echo' failed: lane closed", 0), 0u)
             << o.output;
       }},
      {"unknown tool", [](InvokerTest&) {}, "nope", json::Value::object(),
       [](const EntryOutcome& o, Entry) {
         EXPECT_NE(o.output.find("Unknown tool: nope"), std::string::npos) << o.output;
         EXPECT_EQ(o.exit_code, 1);
         EXPECT_TRUE(o.has("tool_execution_start"));  // the gate saw it like any call
       }},
  };

  for (const Row& row : rows) {
    for (Entry entry : {Entry::Host, Entry::Model}) {
      SCOPED_TRACE(row.name + (entry == Entry::Host ? " (host)" : " (model)"));
      // The setups take the fixture as a parameter because the rows' lambdas capture no this.
      InvokerTest& t = *this;
      t.reset_loop();
      t.checker->deny.clear();
      t.checker->ask.clear();
      t.base = context();
      // The row that cancels its token would otherwise make each later call end as cancelled.
      t.token = async::CancellationToken();
      (void)channel.drain();
      // The previous call's abandoned sleeper must be gone before the drive
      // counts this call's sleeps.
      ASSERT_TRUE(clock->wait_for_no_sleepers());
      // Comes after the resets, which would undo it, and before start, which copies the loop and
      // the base context.
      row.setup(t);
      auto h = start(entry, row.tool, row.args);
      // The clock moves while the call is waiting, so this has to stand between start and collect;
      // collecting first would wait for a clock nobody moves.
      if (row.drive) row.drive(t);
      row.check(collect(std::move(h)), entry);
    }
  }
}

TEST_F(InvokerTest, CancellingOneWaitingCallLeavesTheOtherWaitingForItsAnswer) {
  checker->ask = {"echo"};
  auto manager =
      std::make_shared<hitl::ConfirmationManager>(permissions::ConfirmationPolicy::enabled_policy(),
                                                  async::broadcast::channel<events::AgentEvent>(16), clock);
  loop.config.confirmation_manager = manager;
  // Used in place of start because each call needs its own id, which names its request in the
  // manager, and its own token.
  const auto waiting_call = [&](std::string id, async::CancellationToken cancel) {
    AgentLoop l = loop;
    l.tool_context = std::make_shared<const tools::ToolContext>(base);
    ToolInvocation call;
    call.id = std::move(id);
    call.tool_name = "echo";
    call.arguments = {{"content", "ran"}};
    return rt.spawn(model(std::move(l), std::move(call), channel.sender(), std::move(cancel)));
  };
  // The parent's call and a background task's call share the session's manager.
  async::CancellationToken background;
  auto parent = waiting_call("parent-1", token);
  auto child = waiting_call("child-1", background);
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // both requests placed, both time-outs armed

  // Only the child's token is cancelled; the parent's stays untouched, so its wait must go on.
  background.cancel();
  EXPECT_EQ(joined(child).output, "Tool 'echo' cancelled by caller");
  const auto pending = rt.block_on(manager->pending_confirmations());
  // One request left shows that the cancelled call took back its own and no other. Cancelling all
  // of the manager's requests would have emptied the list.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].tool_id, "parent-1");
  // True means the manager still had the parent's request and accepted the answer, after which the
  // parent's tool runs.
  EXPECT_TRUE(rt.block_on(manager->confirm("parent-1", true, std::nullopt)));
  EXPECT_EQ(joined(parent).output, "ran");
}

TEST_F(InvokerTest, ValidationTextIsCutToWholeCharactersWithin4096Bytes) {
  // Property names of two-byte characters; one ASCII letter more or less moves
  // byte 4,096 into the middle of a character in one of the two schemas.
  bool cut_inside_a_character = false;
  for (std::string pad : {"", "a"}) {
    // The tool is called x in the first round and ax in the second, so each padding has a tool and
    // schema of its own.
    std::string name = pad + "x";
    json::Value props = json::Value::object(), args = json::Value::object();
    // Four errors of more than 1,400 bytes each pass 4,096 bytes while staying below the eight
    // entries at which errors are omitted, so only the length limit is at work.
    for (int i = 0; i < 4; ++i) {
      std::string key = pad;
      // These two bytes are one character in UTF-8. Without padding an entry has 1432 bytes, and
      // the third entry's characters begin at byte 2869; 1227 bytes remain up to 4096, an odd
      // number, so the cut falls inside a character and the text ends at 4095. With the extra
      // letter they begin at 2872, 1224 bytes remain, and all 4096 are used.
      for (int j = 0; j < 700; ++j) key += "\xC3\xA9";
      key += std::to_string(i);
      props[key] = {{"type", "integer"}};
      args[key] = "x";
    }
    executor->register_dynamic_tool(
        tools::test_support::echo(name, {{"type", "object"}, {"properties", props}}));
    for (Entry entry : {Entry::Host, Entry::Model}) {
      EntryOutcome o = run(entry, name, args);
      std::string text = between(o.output, "'" + name + "': ", " [permanent");
      // The upper bound is the limit; the lower one allows for the loss of a single byte, which is
      // the most that a two-byte character can cost.
      ASSERT_LE(text.size(), 4096u);
      ASSERT_GE(text.size(), 4095u);
      // The text ends on a whole character: no lead byte without its continuation.
      EXPECT_NE(static_cast<unsigned char>(text.back()), 0xC3);
      // Collects over both paddings and both entries, so the final check proves that the difficult
      // case really occurred.
      cut_inside_a_character |= text.size() == 4095;
    }
  }
  EXPECT_TRUE(cut_inside_a_character);
}

TEST_F(InvokerTest, HostTrustReachesNestedCallsButNeverWorkAModelDirects) {
  // Only echo is denied. caller itself passes the policy, so the outcome depends on what the
  // nested call inherits.
  checker->deny = {"echo"};
  const json::Value nested = {{"tool", "echo"}, {"args", {{"content", "inner"}}}};
  const std::string denied = "Permission denied: Tool 'echo' is blocked by permission policy.";

  EntryOutcome host = run(Entry::Host, "caller", nested);
  EXPECT_EQ(host.output, "inner");
  // The nested call reports its own end; the host call does not.
  std::vector<std::string> ends;
  for (const auto& e : host.events) {
    if (e.tag() == "tool_end") ends.push_back(e.to_value()["id"].get<std::string>());
  }
  // Exactly one end is expected, and its id prefix shows that it is the nested echo's.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].starts_with("nested-echo-"));

  // The same host call, except that the tool gives up the host's trust before calling on, so the
  // policy applies to echo again.
  json::Value untrusted = nested;
  untrusted["untrusted"] = true;
  EXPECT_EQ(run(Entry::Host, "caller", untrusted).output, denied);

  EXPECT_EQ(run(Entry::Model, "caller", nested).output, denied);
  // A loop context that carries the flag does not lend it to the model's calls.
  base.host_direct = true;
  EXPECT_EQ(run(Entry::Model, "caller", nested).output, denied);

  // Callers that build their own context (a parallel batch) get the same.
  auto invoker = loop.scoped_tool_invoker(std::nullopt, std::nullopt);
  tools::ToolContext ctx = context().with_tool_invoker(invoker);
  // The flag is set by hand and the invoker is called directly, without either of the loop's
  // entries, so run_road itself has to clear it.
  ctx.host_direct = true;
  // The origin keeps its default, which run_road must treat as a call chosen by the model.
  ToolInvocation call;
  call.id = "call-2";
  call.tool_name = "caller";
  call.arguments = nested;
  EXPECT_EQ(rt.block_on(invoker->invoke(call, ctx)).output, denied);
}

TEST_F(InvokerTest, SoftBudgetHitRunsTheCallAndRefusedNestedCallsStillEnd) {
  // The soft decision has no message, so the event expected below lacks that key, in contrast to
  // the hard one in the table.
  loop.config.budget_guard = std::make_shared<ToolBudget>(
      budget::BudgetDecision{budget::BudgetDecision::Soft{"tokens", std::nullopt, 80, 100}});
  executor->register_dynamic_tool(
      tools::test_support::echo("strict", {{"type", "object"}, {"required", {"a"}}}));
  // The outer call is valid and runs; the nested one lacks the required property "a" and is
  // refused by validation.
  EntryOutcome o = run(Entry::Host, "caller", {{"tool", "strict"}, {"args", json::Value::object()}});
  ASSERT_GE(o.events.size(), 3u);
  // The hit is reported ahead of the start, since the budget is consulted before the tool runs,
  // and a soft one does not stop the call.
  EXPECT_EQ(o.events[0].to_value(), (json::Value{{"type", "budget_threshold_hit"},
                                                 {"resource", "tokens"},
                                                 {"kind", "soft"},
                                                 {"consumed", 80.0},
                                                 {"limit", 100.0}}));
  EXPECT_EQ(o.events[1].tag(), "tool_execution_start");
  // The nested call's end comes last because the outer host call reports none of its own.
  const auto end = o.events.back().to_value();
  EXPECT_EQ(end["type"], "tool_end");
  EXPECT_EQ(end["exit_code"], 1);
  EXPECT_EQ(end["output"].get<std::string>().rfind("Invalid arguments for tool 'strict': $: ", 0), 0u);
  EXPECT_EQ(end["output"], o.output);  // the refusal reached the calling tool as its result
}

json::Value random_value(std::mt19937& rng, int depth) {
  // Beyond depth 2 only the four scalar kinds remain, so containers nest at most three deep and
  // the recursion ends.
  switch (rng() % (depth > 2 ? 4 : 6)) {
    case 0: return nullptr;
    // The generator yields 32 bits, so subtracting 2^31 spreads the numbers evenly from -2^31 to
    // 2^31 - 1.
    case 1: return static_cast<std::int64_t>(rng()) - (1ll << 31);
    case 2: return std::string(rng() % 8, static_cast<char>('a' + rng() % 26));
    case 3: return (rng() % 2) == 0;
    case 4: {
      json::Value a = json::Value::array();
      for (unsigned i = rng() % 4; i > 0; --i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      json::Value o = json::Value::object();
      const char* keys[] = {"content", "ms", "watch_token", "metadata", "success", "x", "deltas"};
      // Up to three members are drawn, and a key drawn twice overwrites the earlier value, so the
      // object may end up smaller.
      for (unsigned i = rng() % 4; i > 0; --i) o[keys[rng() % 7]] = random_value(rng, depth + 1);
      return o;
    }
  }
}

TEST(InvokerFuzzTest, EveryInvocationEndsWithAResult) {
  test::ToolRoadFixture f;
  // This clock moves by itself, so sleeps and time-outs end without a test driving them. nap and
  // the loops must share it, or one of them would wait on time that never passes.
  auto clock = std::make_shared<async::ManualClock>(/*auto_advance=*/true);
  f.executor->register_dynamic_tool(std::make_shared<HangingTool>());
  f.executor->register_dynamic_tool(std::make_shared<NestingTool>());
  f.executor->register_dynamic_tool(std::make_shared<test::SleeperTool>("nap", clock));
  f.executor->register_dynamic_tool(tools::test_support::echo(
      "typed", {{"type", "object"}, {"properties", {{"content", {{"type", "string"}}}}}}));
  // A fixed seed repeats the same sequence of draws on each run, so the iteration number in the
  // trace is enough to find a failing case again.
  std::mt19937 rng(20240611);
  // The list includes an empty name, which is not registered here, and one holding the byte 0xFF,
  // which cannot occur in UTF-8.
  const std::vector<std::string> names = {"echo",   "typed", "hang", "nap",  "caller",
                                          "stream", "batch", "",     "n\xFF"};
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    AgentLoop loop;
    loop.tool_executor = f.executor;
    loop.config.clock = clock;
    // This limit is what ends hang when its token is not cancelled.
    loop.config.tool_timeout_ms = 100;
    // Half of the loops run without a checker and without a confirmation manager, so the model's
    // calls on them are refused when they reach the gate.
    if (rng() % 2) loop.config.permission_checker = std::make_shared<RuleChecker>();
    std::string name = names[rng() % names.size()];
    json::Value args = random_value(rng, 0);
    // Three of the four cases replace the random arguments with ones aimed at a behaviour: a
    // failing tool, a very large output or a nested call. The nested call may name caller again.
    switch (rng() % 4) {
      case 0: args = {{"throw", "tool failed"}}; break;
      case 1: args = {{"repeat", 300000}}; break;  // past the output cap
      case 2: args = {{"tool", names[rng() % names.size()]}, {"args", random_value(rng, 1)}}; break;
      default: break;
    }
    async::CancellationToken token;
    // About one call in eight starts out cancelled, which covers the early way out next to the
    // regular one.
    if (rng() % 8 == 0) token.cancel();
    ToolInvocation call;
    call.id = "c" + std::to_string(i);
    call.tool_name = name;
    call.arguments = args;
    std::optional<tools::ToolResult> result;
    if (rng() % 2) {
      call.origin.value = tools::ToolInvocationOrigin::HostDirect{};
      result = f.rt.block_on(loop.invoke_host_tool(call, "s", std::nullopt, token, f.context()));
    } else {
      auto n = f.rt.block_on(loop.invoke_model_tool(call, std::nullopt, std::nullopt, token));
      // The model entry gives another result type, so its fields are put into a ToolResult, in
      // member order, to let both entries share the checks below.
      result = tools::ToolResult{name, n.output, n.images, n.error_kind, n.metadata, n.exit_code};
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, name);
    // A failure without text would leave the caller no reason to act on.
    if (result->exit_code != 0) EXPECT_FALSE(result->output.empty());
  }
}

}  // namespace
}  // namespace nyx::agent
