// Whole runs of the loop: a scripted model, real tools on the tool-call road,
// a manual clock, and a provider that refuses broken conversations.
#include "core/agent/loop_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "base/error.hpp"
#include "base/log.hpp"
#include "core/agent/completion_runtime.hpp"
#include "core/agent/parallel_tool_runtime.hpp"
#include "core/agent/tool_road_test_support.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/memory/agent_memory.hpp"
#include "core/records/loop_checkpoint.hpp"
#include "core/security/security_provider.hpp"
#include "core/verification/report.hpp"
#include "memory/file_memory_store.hpp"
#include "testing/eventually.hpp"
#include "testing/llm/scripted_llm_client.hpp"

namespace nyx::agent {
namespace {

using namespace std::chrono_literals;
using Script = testing::ScriptedLlmClient;
using Reply = Script::Reply;

// Like the real providers, refuses a request in which a tool call has no
// result after it. Can stop the run (cancel its token) as a given call comes
// in, as a user pressing stop while the model works.
class StrictLlm final : public Script {
 public:
  // The id of the first tool call that no later message answers.
  static std::optional<std::string> unanswered_call(const std::vector<llm::Message>& messages) {
    // Blocks are scanned in conversation order, so the id returned is that of the earliest open
    // call.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      for (const auto& block : messages[i].content) {
        const auto* use = block.get_if<llm::ContentBlock::ToolUse>();
        if (use == nullptr) continue;
        // The search starts at the next message: a result that stands before the call, or in the
        // same message, does not count as its answer.
        const bool answered = std::any_of(messages.begin() + i + 1, messages.end(), [&](const auto& m) {
          return std::any_of(m.content.begin(), m.content.end(), [&](const llm::ContentBlock& b) {
            const auto* r = b.get_if<llm::ContentBlock::ToolResult>();
            return r != nullptr && r->tool_use_id == use->id;
          });
        });
        if (!answered) return use->id;
      }
    }
    return std::nullopt;
  }

  // `n` counts from 1 over the life of this client, streamed and plain requests together. The
  // default of 0 never matches, because the counter is raised before it is compared.
  void cancel_at_call(std::size_t n, async::CancellationToken token) {
    std::lock_guard lock(mu_);
    cancel_at_ = n;
    to_cancel_ = std::move(token);
  }

  boost::asio::awaitable<llm::LlmResponse> complete(const std::vector<llm::Message>& messages,
                                                    std::optional<std::string> system_prompt,
                                                    std::vector<llm::ToolDefinition> tools) override {
    // Runs before the script is asked, so a refused request throws without using up a scripted
    // reply.
    admit(messages);
    co_return co_await Script::complete(messages, std::move(system_prompt), std::move(tools));
  }
  boost::asio::awaitable<llm::StreamReceiver> complete_streaming(const std::vector<llm::Message>& messages,
                                                                 std::optional<std::string> system_prompt,
                                                                 std::vector<llm::ToolDefinition> tools,
                                                                 async::CancellationToken cancel) override {
    admit(messages);
    co_return co_await Script::complete_streaming(messages, std::move(system_prompt), std::move(tools),
                                                  std::move(cancel));
  }

 private:
  // Counts the request and cancels the token first, then checks the conversation. The run's token
  // is thus already cancelled when the scripted reply begins, which is how a test stops a run in
  // the middle of a model call.
  void admit(const std::vector<llm::Message>& messages) {
    {
      std::lock_guard lock(mu_);
      if (++received_ == cancel_at_ && to_cancel_) to_cancel_->cancel();
    }
    // Checked outside the lock, as it reads only the argument. The error names the open call, so a
    // failing test shows which result was left out.
    if (auto id = unanswered_call(messages)) throw Error("400: tool call " + *id + " has no result");
  }

  // Guards the three fields below, which the test thread sets and the run's requests read.
  std::mutex mu_;
  std::size_t received_ = 0;
  std::size_t cancel_at_ = 0;
  std::optional<async::CancellationToken> to_cancel_;
};

// Keeps the checkpoints in the order they were saved, so tests can check how many there were and
// after which turn each was taken.
class RecordingCheckpoints final : public persistence::LoopCheckpointSink {
 public:
  boost::asio::awaitable<void> save_checkpoint(persistence::LoopCheckpoint checkpoint) override {
    // Holding a lock in this coroutine is fine because nothing is awaited while it is held; an
    // await added here would carry the lock across a suspension.
    std::lock_guard lock(mu_);
    saved_.push_back(std::move(checkpoint));
    co_return;
  }
  // Ignores the run id it is given: the store serves one run at a time, and the last saved
  // checkpoint is the answer.
  boost::asio::awaitable<std::optional<persistence::LoopCheckpoint>> load_latest(std::string) override {
    std::lock_guard lock(mu_);
    if (saved_.empty()) co_return std::nullopt;
    co_return saved_.back();
  }
  std::vector<persistence::LoopCheckpoint> saved() const {
    std::lock_guard lock(mu_);
    return saved_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<persistence::LoopCheckpoint> saved_;
};

// A parallel-safe write that writes nothing: it sleeps "ms" on the clock (or,
// given "busy_ms", keeps its thread busy that long in real time, as a long
// computation would), tracks how many run at once and the order they end,
// and answers with a verification report on its "path".
class BatchWriteTool final : public tools::Tool {
 public:
  explicit BatchWriteTool(std::shared_ptr<async::Clock> clock) : clock_(std::move(clock)) {}
  std::string name() const override { return "write_file"; }
  std::string description() const override { return "writes"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value args, tools::ToolContext) const override {
    const std::string path = args.at("path").get<std::string>();
    // The count includes this call, so `now` is the number of calls running at this moment.
    const int now = running_->fetch_add(1) + 1;
    // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop ends once
    // the stored value is at least `now`. With 1 stored and two calls running, `now` is 2 and 2 is
    // stored; a late call with `now` 1 changes nothing.
    for (int seen = most_->load(); now > seen && !most_->compare_exchange_weak(seen, now);) {
    }
    if (args.contains("busy_ms")) {
      // Spins without awaiting, so the worker thread cannot take up another task meanwhile. Two
      // such calls overlap only if they are on different threads.
      const auto began = std::chrono::steady_clock::now();
      const auto until = began + std::chrono::milliseconds(args.value("busy_ms", 0));
      while (std::chrono::steady_clock::now() < until) {
      }
      std::lock_guard lock(*mu_);
      // The first call has no earlier value and uses its own start; later calls can only widen the
      // span, whatever order they end in.
      busy_from_ = std::min(busy_from_.value_or(began), began);
      busy_until_ = std::max(busy_until_.value_or(until), std::chrono::steady_clock::now());
    } else {
      // The local copy lives in the coroutine frame and keeps the clock alive while the call
      // sleeps, whatever becomes of the tool's own handle.
      auto clock = clock_;
      co_await clock->sleep(std::chrono::milliseconds(args.value("ms", 10)));
    }
    // Lowered only after the wait, so that calls whose sleeps overlap are counted together.
    running_->fetch_sub(1);
    {
      std::lock_guard lock(*mu_);
      // Appended as each call ends, which gives the order of completion rather than the order of
      // the calls.
      finished_->push_back(path);
    }
    tools::ToolOutput out = tools::ToolOutput::success_with("wrote " + path);
    // The path becomes the report's subject, so a test can tell from the reports which call each
    // one came from.
    out.metadata =
        json::Value{{"verification_report", verification::VerificationReport::create(path, {}).to_value()}};
    co_return out;
  }
  int most_at_once() const { return most_->load(); }
  // From the first "busy_ms" call's start to the last one's end.
  std::chrono::steady_clock::duration busy_span() const {
    std::lock_guard lock(*mu_);
    // Zero until a "busy_ms" call has ended.
    return busy_from_ && busy_until_ ? *busy_until_ - *busy_from_
                                     : std::chrono::steady_clock::duration::zero();
  }
  std::vector<std::string> finished() const {
    std::lock_guard lock(*mu_);
    return *finished_;
  }

 private:
  std::shared_ptr<async::Clock> clock_;
  // The counters and the list are held by pointer, so the const execute() can still change what
  // they point to.
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> most_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> finished_ = std::make_shared<std::vector<std::string>>();
  // Guarded by mu_; mutable as the tool's execute() is const.
  mutable std::optional<std::chrono::steady_clock::time_point> busy_from_, busy_until_;
};

llm::ToolCall call(std::string id, std::string name, json::Value args = json::Value::object()) {
  return llm::ToolCall{std::move(id), std::move(name), std::move(args)};
}
// A model answer with empty text that only asks for the given tools, which makes the loop take a
// tool turn.
Reply calls_reply(std::vector<llm::ToolCall> calls, llm::TokenUsage usage = {}) {
  return Reply::answer(Script::text_response("", std::move(calls), usage));
}

// The text of every tool result in the conversation, by call id.
std::map<std::string, std::string> tool_results(const std::vector<llm::Message>& messages) {
  // Keyed by id, so the order is lost and a second result for the same id would replace the first;
  // result_ids() below keeps both.
  std::map<std::string, std::string> out;
  for (const auto& m : messages) {
    for (const auto& b : m.content) {
      if (const auto* r = b.get_if<llm::ContentBlock::ToolResult>())
        out[r->tool_use_id] = r->content.as_text();
    }
  }
  return out;
}
// Ids in conversation order, repeats included, for tests that check the order in which results
// were applied.
std::vector<std::string> result_ids(const std::vector<llm::Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    for (const auto& b : m.content) {
      if (const auto* r = b.get_if<llm::ContentBlock::ToolResult>()) out.push_back(r->tool_use_id);
    }
  }
  return out;
}

// Copies the payloads of one event type and keeps the order in which they were sent.
template <class K>
std::vector<K> of_kind(const std::vector<events::AgentEvent>& events) {
  std::vector<K> out;
  for (const auto& e : events) {
    if (const auto* k = e.get_if<K>()) out.push_back(*k);
  }
  return out;
}

// A run's event channel whose only sender the run holds: once the run is
// over, everything it sent is there and the channel has closed.
class RunEvents {
 public:
  events::AgentEventSender hand_over() {
    // Wide, because nothing is read until the run is over. Each call replaces the receiver, so
    // read one run's events with after_run() before handing over the next sender.
    auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(4096);
    rx_.emplace(std::move(rx));
    // A structured binding is not moved from implicitly; a plain return would copy the sender.
    return std::move(tx);
  }
  std::vector<events::AgentEvent> after_run() {
    std::vector<events::AgentEvent> out;
    for (;;) {
      auto got = rx_->try_recv();
      // Any status but Received ends the reading. It must be Closed: an open, empty channel would
      // mean that some part of the run still holds a sender. Call this only after hand_over() and
      // once the run has ended.
      if (got.status != async::mpsc::RecvStatus::Received) {
        EXPECT_EQ(got.status, async::mpsc::RecvStatus::Closed) << "the run kept a sender";
        return out;
      }
      out.push_back(std::move(*got.value));
    }
  }

 private:
  std::optional<async::mpsc::Receiver<events::AgentEvent>> rx_;
};

// Stops the run as a given text passes through it (a tool's output or the
// final answer) and fills the host's channel at that moment, as a host that
// reads slowly would have it: whatever the run sends next must wait for room.
class StopWithFullChannel final : public security::SecurityProvider {
 public:
  StopWithFullChannel(std::string at, events::AgentEventSender tx, async::CancellationToken token)
      : at_(std::move(at)), tx_(std::move(tx)), token_(std::move(token)) {}
  void taint_input(std::string_view) override {}
  std::string sanitize_output(std::string_view text) override {
    std::lock_guard lock(mu_);
    // Matches the whole text, and only once: the sender is dropped below, so a later pass of the
    // same text changes nothing.
    if (text == at_ && tx_) {
      // Cancels before filling, so by the time the run gets its text back both conditions hold: it
      // is stopped, and its channel has no room.
      token_.cancel();
      while (tx_->try_send(events::AgentEvent(events::Error{"filler"}))) ++fillers_;
      tx_.reset();  // the run's own senders alone keep the channel open
    }
    return std::string(text);
  }
  void wipe() override {}
  // Lets a test prove that the stop text really came through and the channel was filled, since
  // otherwise the case would pass without testing anything.
  std::size_t fillers() const {
    std::lock_guard lock(mu_);
    return fillers_;
  }

 private:
  mutable std::mutex mu_;
  const std::string at_;
  std::optional<events::AgentEventSender> tx_;
  async::CancellationToken token_;
  std::size_t fillers_ = 0;
};

// Ties the scripted model, the recording checkpoint store and the write tool to one loop on the
// manual clock. Base classes are built before members, so `clock` is ready when the writer takes
// it. Tests adjust `loop.config` before they start a run.
struct AgentLoopTest : ::testing::Test, test::ToolRoadFixture {
  std::shared_ptr<StrictLlm> llm = std::make_shared<StrictLlm>();
  std::shared_ptr<RecordingCheckpoints> checkpoints = std::make_shared<RecordingCheckpoints>();
  std::shared_ptr<BatchWriteTool> writer = std::make_shared<BatchWriteTool>(clock);
  AgentLoop loop;
  async::CancellationToken cancel;
  RunEvents run_events;

  AgentLoopTest() {
    executor->register_dynamic_tool(writer);
    loop.llm_client = llm;
    loop.tool_executor = executor;
    loop.tool_context = std::make_shared<const tools::ToolContext>(context());
    loop.checkpoint_sink = checkpoints;
    loop.run_id = "run-1";
    loop.config.clock = clock;
    loop.config.permission_checker = std::make_shared<testing::AllowAllPermissions>();
    loop.config.circuit_breaker_threshold = 1;  // a refused request fails the turn at once
    // Only echo is offered to the model. Scripted replies also call write_file and sleeper, which
    // are looked up in the executor and need no definition here.
    loop.config.tools = {llm::ToolDefinition{"echo", "echoes", {{"type", "object"}}}};
  }

  // A new model and checkpoint store for the next case of a table.
  void fresh_model_and_checkpoints() {
    // A new client also starts its request count at zero, so cancel_at_call() counts within one
    // case.
    llm = std::make_shared<StrictLlm>();
    loop.llm_client = llm;
    checkpoints = std::make_shared<RecordingCheckpoints>();
    loop.checkpoint_sink = checkpoints;
  }

  // Spawns the run and returns at once, for tests that must advance the clock or cancel while it
  // is going on. The token is the fixture's `cancel` as it is now; replacing that member later
  // does not affect a run already started.
  async::JoinHandle<AgentResult> start(std::optional<events::AgentEventSender> tx,
                                       std::string prompt = "do it", std::vector<llm::Message> history = {}) {
    return rt.spawn(loop.execute_loop(std::move(history), std::move(prompt), "s-1", std::move(tx), cancel,
                                      std::nullopt, true));
  }
  // Waits for the end of the run, so it suits scripts that need no help from the test on the way.
  AgentResult run(std::optional<events::AgentEventSender> tx = std::nullopt, std::string prompt = "do it",
                  std::vector<llm::Message> history = {}) {
    return rt.block_on(start(std::move(tx), std::move(prompt), std::move(history)).join());
  }
  // Turns a failed run into its message, so tests can compare it directly. Only Error is caught;
  // another exception type still fails the test.
  std::string run_error(std::optional<events::AgentEventSender> tx = std::nullopt) {
    try {
      run(std::move(tx));
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(AgentLoopTest, ToolTurnThenAnswerGivesTheResultAndOneCheckpoint) {
  // The report goes in as an argument of the echo call and must come out in the run's result,
  // having passed through the tool's metadata.
  const auto report = verification::VerificationReport::create("build", {});
  llm->push(calls_reply(
      {call("c1", "echo", {{"content", "hi"}, {"metadata", {{"verification_report", report.to_value()}}}})},
      {10, 5, 15, std::nullopt, std::nullopt}));
  llm->push_response(Script::text_response("Done.", {}, {7, 3, 10, std::nullopt, std::nullopt}));
  const AgentResult r = run(run_events.hand_over());

  EXPECT_EQ(r.text, "Done.");
  // The sum over both model calls: 10 + 7, 5 + 3 and 15 + 10.
  EXPECT_EQ(r.usage, (llm::TokenUsage{17, 8, 25, std::nullopt, std::nullopt}));
  EXPECT_EQ(r.tool_calls_count, 1u);
  EXPECT_EQ(r.verification_reports, std::vector{report});
  // Prompt, tool call, tool result and answer; ASSERT because the lines below index into the list.
  ASSERT_EQ(r.messages.size(), 4u);
  EXPECT_EQ(r.messages[0], llm::Message::user("do it"));
  EXPECT_EQ(tool_results(r.messages), (std::map<std::string, std::string>{{"c1", "hi"}}));
  EXPECT_EQ(r.messages[3].text(), "Done.");

  const auto events = run_events.after_run();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().tag(), "agent_mode_changed");
  const auto* end = events.back().get_if<events::End>();
  ASSERT_NE(end, nullptr) << events.back().tag();
  EXPECT_EQ(end->text, "Done.");
  EXPECT_EQ(end->usage, r.usage);
  EXPECT_EQ(of_kind<events::ToolEnd>(events).size(), 1u);

  const auto saved = checkpoints->saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].schema_version, 1u);
  EXPECT_EQ(saved[0].run_id, "run-1");
  EXPECT_EQ(saved[0].session_id, "s-1");
  EXPECT_EQ(saved[0].turn, 1u);
  // The checkpoint is taken after the tool turn and before the answer, so it holds the first three
  // messages and the usage of the first model call alone.
  EXPECT_EQ(saved[0].messages, std::vector(r.messages.begin(), r.messages.begin() + 3));
  EXPECT_EQ(saved[0].tool_calls_count, 1u);
  EXPECT_EQ(saved[0].total_usage, (llm::TokenUsage{10, 5, 15, std::nullopt, std::nullopt}));
  EXPECT_EQ(saved[0].verification_reports.size(), 1u);
  EXPECT_EQ(saved[0].convergence.recent_tool_signatures.size(), 1u);
}

// A handler that answers through a function, as a host's callback would.
class HostHook final : public hooks::HookHandler {
 public:
  explicit HostHook(std::function<hooks::HookResponse(const hooks::HookEvent&)> f) : f_(std::move(f)) {}
  hooks::HookResponse handle(const hooks::HookEvent& event) override { return f_(event); }

 private:
  std::function<hooks::HookResponse(const hooks::HookEvent&)> f_;
};

// The loop's firing points run through a real engine: a guard on secrets/**
// refuses every spelling of a path under it, an audit hook sees every call
// first, and a background hook hears how each call ended.
TEST_F(AgentLoopTest, HooksOnTheSessionsEngineGovernTheRunsToolCalls) {
  auto engine = std::make_shared<hooks::HookEngine>();
  // Handlers may run on other threads than the test's, the background one in particular, so both
  // lists are guarded.
  std::mutex mu;
  std::vector<std::string> audited, finished;
  auto path_of = [](const json::Value& args) { return args.value("path", std::string()); };

  auto audit = hooks::Hook::make("audit", hooks::HookEventType::PreToolUse);
  // Puts the audit ahead of the guard, so the two calls that are then refused are listed as well.
  audit.config.priority = -1;
  engine->register_hook(audit);
  engine->register_handler("audit", std::make_shared<HostHook>([&](const hooks::HookEvent& e) {
                             const auto& call = std::get<hooks::PreToolUseEvent>(e.payload);
                             std::lock_guard lock(mu);
                             audited.push_back(call.tool + " " + path_of(call.args));
                             return hooks::HookResponse::proceed();
                           }));
  // The path pattern alone decides when the guard fires, which is why its handler blocks without
  // looking at the event.
  engine->register_hook(hooks::Hook::make("guard", hooks::HookEventType::PreToolUse)
                            .with_matcher(hooks::HookMatcher{.path_pattern = "secrets/**"}));
  engine->register_handler("guard", std::make_shared<HostHook>([](const hooks::HookEvent&) {
                             return hooks::HookResponse::block("secrets are off limits");
                           }));
  auto ended = hooks::Hook::make("ended", hooks::HookEventType::PostToolUse);
  // The run does not wait for this hook, so its entries may arrive after the run has returned; the
  // last check therefore polls.
  ended.config.async_execution = true;
  engine->register_hook(ended);
  engine->register_handler(
      "ended", std::make_shared<HostHook>([&](const hooks::HookEvent& e) {
        const auto& call = std::get<hooks::PostToolUseEvent>(e.payload);
        std::lock_guard lock(mu);
        finished.push_back(path_of(call.args) + (call.result.success ? " ok" : " failed"));
        return hooks::HookResponse::proceed();
      }));
  loop.config.hook_engine = engine;

  // The same file as ./secrets/k, spelled from the root. Both spellings must be refused, while
  // src/a goes through and returns its content.
  const std::string absolute = (dir.path() / "secrets" / "k").string();
  llm->push(calls_reply({call("c1", "echo", {{"content", "one"}, {"path", "./secrets/k"}})}));
  llm->push(calls_reply({call("c2", "echo", {{"content", "two"}, {"path", absolute}})}));
  llm->push(calls_reply({call("c3", "echo", {{"content", "three"}, {"path", "src/a"}})}));
  llm->push_response(Script::text_response("Done.", {}, {}));
  const AgentResult r = run(run_events.hand_over());

  EXPECT_EQ(r.text, "Done.");
  const std::string refused = "Tool 'echo' blocked by hook: secrets are off limits";
  EXPECT_EQ(tool_results(r.messages),
            (std::map<std::string, std::string>{{"c1", refused}, {"c2", refused}, {"c3", "three"}}));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(audited, (std::vector<std::string>{"echo ./secrets/k", "echo " + absolute, "echo src/a"}));
  }
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mu);
    return std::find(finished.begin(), finished.end(), "src/a ok") != finished.end();
  }));
}

TEST_F(AgentLoopTest, OnlyASessionsAnswerIsHandedToMemoryExtraction) {
  auto store = rt.block_on(memory::FileMemoryStore::open(dir.path() / "memory"));
  loop.config.memory = memory::AgentMemory::with_config(store, memory::MemoryConfig{});
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  // The hand-off is observed through the log: each matching event adds one, as the comparison
  // yields 0 or 1.
  const auto handed_over = [&] {
    std::size_t n = 0;
    for (const auto& e : sink->events()) n += e.target == "nyx_code_core::agent::memory_extraction_runtime";
    return n;
  };
  // An answer the extraction gate lets through; no channel, so the hand-off runs inline.
  for (const auto& session : {std::optional<std::string>{}, std::optional<std::string>{"s-1"}}) {
    llm->push_response(Script::text_response("Fixed the bug.", {}, {1, 1, 2, std::nullopt, std::nullopt}));
    const AgentResult r = rt.block_on(
        rt.spawn(loop.execute_loop({}, "do it", session, std::nullopt, cancel, std::nullopt, true)).join());
    EXPECT_EQ(r.text, "Fixed the bug.");
    EXPECT_EQ(handed_over(), session ? 1u : 0u) << session.value_or("(no session)");
  }
}

TEST_F(AgentLoopTest, CheckpointsNeedASinkAndARunIdAndFollowOnlyToolTurns) {
  struct Case {
    const char* name;
    bool sink;
    bool run_id;
    std::size_t saved;
  };
  // A missing sink or a missing run id each suppresses saving on its own, and the run must still
  // answer normally.
  for (const Case& c : {Case{"sink and run id", true, true, 1}, Case{"no run id", true, false, 0},
                        Case{"no sink", false, true, 0}}) {
    SCOPED_TRACE(c.name);
    checkpoints = std::make_shared<RecordingCheckpoints>();
    loop.checkpoint_sink = c.sink ? checkpoints : nullptr;
    loop.run_id = c.run_id ? std::optional<std::string>("run-1") : std::nullopt;
    // Three model turns, of which only the first uses a tool. A single checkpoint, for turn 1,
    // shows that neither the continuation nor the answer saves one.
    llm->push(calls_reply({call("c1", "echo", {{"content", "a"}})}));
    llm->push_text("I'll now check the output");  // looks unfinished: a continuation turn
    llm->push_text("All good.");
    const AgentResult r = run(run_events.hand_over());
    EXPECT_EQ(r.text, "All good.");
    // The last message is the answer, so the one before it is what the loop added to make the
    // model go on.
    EXPECT_EQ(r.messages[r.messages.size() - 2].text(), kContinuationMessage);
    const auto saved = checkpoints->saved();
    EXPECT_EQ(saved.size(), c.saved);
    if (!saved.empty()) EXPECT_EQ(saved[0].turn, 1u);
    // Read for its own check that the run released its sender.
    run_events.after_run();
  }
}

TEST_F(AgentLoopTest, NoToolRoundsMakesTheFirstTurnTheFinalizationTurn) {
  loop.config.max_tool_rounds = 0;
  // The model asks for a tool although none was offered, which the finalization turn must refuse
  // instead of running it.
  llm->push(calls_reply({call("c1", "echo")}));
  const std::string text =
      "Max tool rounds (0) exceeded; the reserved finalization turn attempted another tool call";
  EXPECT_EQ(run_error(run_events.hand_over()), text);

  const auto calls = llm->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].tools.empty());
  // The budget message follows the prompt as a second user message; together with the empty tool
  // list it tells the model to finish.
  EXPECT_EQ(calls[0].messages,
            (std::vector{llm::Message::user("do it"), llm::Message::user(std::string(kToolBudgetMessage))}));
  const auto events = run_events.after_run();
  // The message thrown to the caller also goes out as the only error event, and the refused call
  // leaves neither a tool end nor a checkpoint.
  EXPECT_EQ(of_kind<events::Error>(events), std::vector{events::Error{text}});
  EXPECT_TRUE(of_kind<events::ToolEnd>(events).empty());
  EXPECT_TRUE(checkpoints->saved().empty());
}

TEST_F(AgentLoopTest, ResumedRunCountsTheTurnsOfItsSeed) {
  loop.config.max_tool_rounds = 2;
  // Built as a user message and then given the assistant role, so the history ends with the
  // model's own words.
  llm::Message working = llm::Message::user("Working on it.");
  working.role = "assistant";
  const std::vector<llm::Message> history{llm::Message::user("do it"), working};
  // Passes an empty message text, so the conversation stays as it was prepared, and a seed that
  // says how many turns and tool calls have already been used.
  const auto resume = [&](std::uint64_t seeded_turns) {
    ExecutionSeed seed;
    seed.turn = seeded_turns;
    seed.tool_calls_count = 4;
    return rt.block_on(rt.spawn(loop.execute_loop_inner(history, "", "do it", "s-1", std::nullopt, cancel,
                                                        std::nullopt, true, seed))
                           .join());
  };
  // At the limit: the next turn is the finalization turn, without tools and
  // after the budget message; no user message is added for an empty text.
  llm->push_text("Here is the summary.");
  // With a limit of 2 and 2 turns used, one turn is left. The request has 3 messages: two from the
  // history and the budget message. The 4 seeded tool calls appear unchanged in the result.
  const AgentResult r = resume(2);
  EXPECT_EQ(r.text, "Here is the summary.");
  EXPECT_EQ(r.tool_calls_count, 4u);
  const auto calls = llm->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].tools.empty());
  EXPECT_EQ(calls[0].messages.size(), 3u);
  EXPECT_EQ(calls[0].messages.back(), llm::Message::user(std::string(kToolBudgetMessage)));

  // Beyond it: the first model turn refuses with the round limit.
  try {
    // A seed of 3 is past the reserved turn too. The call count at the end is still 1, so the
    // refusal comes before the model is asked.
    resume(3);
    ADD_FAILURE() << "a run past its round limit answered";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Max tool rounds (2) exceeded"), std::string::npos) << e.what();
  }
  EXPECT_EQ(llm->calls().size(), 1u);
}

TEST_F(AgentLoopTest, FiftyToolTurnsThenTheFinalizationTurnAnswers) {
  // As many tool turns as the default max_tool_rounds allows. Each call has different content, so
  // the duplicate guard does not step in.
  for (int i = 1; i <= 50; ++i) {
    llm->push(calls_reply({call("c" + std::to_string(i), "echo", {{"content", std::to_string(i)}})}));
  }
  // Would get a continuation on any other turn.
  llm->push_text("I'll summarise: all fifty done.");
  const AgentResult r = run();

  EXPECT_EQ(r.text, "I'll summarise: all fifty done.");
  EXPECT_EQ(r.tool_calls_count, 50u);
  const auto calls = llm->calls();
  ASSERT_EQ(calls.size(), 51u);
  // Index 49 is the fiftieth request, the last one with tools; index 50 is the finalization turn,
  // which offers none and ends with the budget message.
  EXPECT_FALSE(calls[49].tools.empty());
  EXPECT_TRUE(calls[50].tools.empty());
  EXPECT_EQ(calls[50].messages.back(), llm::Message::user(std::string(kToolBudgetMessage)));
  ASSERT_GE(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[r.messages.size() - 2], llm::Message::user(std::string(kToolBudgetMessage)));
  const auto saved = checkpoints->saved();
  ASSERT_EQ(saved.size(), 50u);
  // One checkpoint per tool turn, numbered 1 to 50; the finalization turn adds none.
  for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(saved[i].turn, i + 1);
}

TEST_F(AgentLoopTest, RepliesWithoutToolCallsAreRepairedContinuedOrStopped) {
  // No text and no tool call, only reasoning. The loop answers this with its own repair message
  // rather than the usual continuation.
  llm::LlmResponse reasoning_only = Script::text_response("");
  reasoning_only.message.reasoning_content = "thinking about it";
  reasoning_only.stop_reason = "end_turn";
  struct Case {
    const char* name;
    llm::LlmResponse first, second;
    std::string_view appended;
    std::string_view text;
  };
  // Each case takes exactly two model calls. In the stall case both replies are empty, and the run
  // ends after the second with a fixed text, although the default would allow three continuations.
  for (const Case& c :
       {Case{"repair", reasoning_only, Script::text_response("All tests pass."), kReasoningOnlyRepairMessage,
             "All tests pass."},
        Case{"continuation", Script::text_response("I'll now run the tests"),
             Script::text_response("All tests pass."), kContinuationMessage, "All tests pass."},
        Case{"stall", Script::text_response(""), Script::text_response(""), kContinuationMessage,
             kStalledContinuationFailureText}}) {
    SCOPED_TRACE(c.name);
    llm = std::make_shared<StrictLlm>();
    loop.llm_client = llm;
    llm->push_response(c.first).push_response(c.second);
    const AgentResult r = run(run_events.hand_over());
    EXPECT_EQ(r.text, c.text);
    const auto calls = llm->calls();
    ASSERT_EQ(calls.size(), 2u);
    // The last message of the second request shows which of the two messages the loop chose.
    EXPECT_EQ(calls[1].messages.back(), llm::Message::user(std::string(c.appended)));
    EXPECT_EQ(of_kind<events::End>(run_events.after_run()).size(), 1u);
    EXPECT_TRUE(checkpoints->saved().empty());
  }
}

TEST_F(AgentLoopTest, GuardsAnswerEveryCallAndEndTheRun) {
  // Arguments holding this key stand for a call whose arguments could not be parsed.
  const json::Value malformed = {{"__parse_error", "expected value at line 1"}};
  const json::Value duplicate_metadata = {
      {"duplicate_count", 3}, {"guard", "duplicate_tool_call"}, {"threshold", 3}};
  // One call per turn under a new id each time, so the duplicates are recognised by tool and
  // arguments, not by id.
  std::vector<std::vector<llm::ToolCall>> same_five, malformed_three;
  for (int i = 1; i <= 5; ++i)
    same_five.push_back({call("a" + std::to_string(i), "echo", {{"content", "same"}})});
  for (int i = 1; i <= 3; ++i) malformed_three.push_back({call("m" + std::to_string(i), "echo", malformed)});
  struct Case {
    const char* name;
    std::vector<std::vector<llm::ToolCall>> turns;
    std::uint32_t max_parse_retries;
    std::string error;
    std::vector<std::int32_t> exit_codes;  // of the tool_end events, in order
    std::optional<json::Value> refused_metadata;
    std::size_t checkpoints;
  };
  // With a threshold of 3, calls 1 to 3 run, call 4 is refused and call 5, refused again, ends the
  // run: exit codes 0, 0, 0, 1, 1. Two malformed turns are tolerated and the third gives up. With
  // no retries, x2 ends the turn at once and x3 gets no tool_end. The turn that fails saves no
  // checkpoint, hence 4, 2 and 0.
  for (const Case& c : {
           Case{"the same call five times",
                same_five,
                2,
                "Agent made the same blocked duplicate tool call twice without changing approach; stopping "
                "after 5 "
                "tool call attempts",
                {0, 0, 0, 1, 1},
                duplicate_metadata,
                4},
           Case{"three malformed calls in a row",
                malformed_three,
                2,
                "LLM produced malformed tool arguments 3 time(s) in a row (max_parse_retries=2); giving up",
                {1, 1, 1},
                std::nullopt,
                2},
           Case{"the second of three calls fails the turn",
                {{call("x1", "echo", {{"content", "one"}}), call("x2", "echo", malformed),
                  call("x3", "echo", {{"content", "three"}})}},
                0,
                "LLM produced malformed tool arguments 1 time(s) in a row (max_parse_retries=0); giving up",
                {0, 1},
                std::nullopt,
                0},
       }) {
    SCOPED_TRACE(c.name);
    fresh_model_and_checkpoints();
    loop.config.max_parse_retries = c.max_parse_retries;
    for (const auto& turn : c.turns) llm->push(calls_reply(turn));

    EXPECT_EQ(run_error(run_events.hand_over()), c.error);
    const auto events = run_events.after_run();
    std::vector<std::int32_t> exit_codes;
    for (const auto& e : of_kind<events::ToolEnd>(events)) {
      exit_codes.push_back(e.exit_code);
      // Duplicate refusals carry the guard's metadata, malformed calls none; calls that ran are
      // not compared.
      if (e.exit_code != 0) EXPECT_EQ(e.metadata, c.refused_metadata);
    }
    EXPECT_EQ(exit_codes, c.exit_codes);
    EXPECT_EQ(of_kind<events::Error>(events), std::vector{events::Error{c.error}});
    EXPECT_EQ(checkpoints->saved().size(), c.checkpoints);
    // Every scripted turn was used, so the run did not stop earlier than the case says.
    EXPECT_EQ(llm->remaining(), 0u);
  }
}

TEST_F(AgentLoopTest, CancelledRunAnswersEveryCallAndTheConversationGoesOn) {
  // Tests the strict model itself first: if it missed an open call, the follow-up runs below would
  // prove nothing.
  EXPECT_EQ(StrictLlm::unanswered_call({Script::text_response("", {call("open", "echo")}).message}), "open");
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::optional<std::size_t> cancel_at_call;  // else while the sleeper runs
    std::uint32_t max_parse_retries;
    bool streamed;
    std::map<std::string, std::string> results;
    std::size_t checkpoints;
  };
  // Ten seconds on the manual clock, which nobody advances here, so only the cancellation can end
  // this tool.
  const json::Value sleep = {{"watch_token", true}, {"ms", 10000}};
  // The first case is cancelled as the second request comes in, after e1 has its result. In the
  // second, the call after the sleeper is answered as cancelled too. In the third, m1 trips the
  // parse guard with no retries left, yet e1 still gets a result; that turn counts as failed and
  // saves no checkpoint.
  for (const Case& c : {
           Case{"during a model call",
                {calls_reply({call("e1", "echo", {{"content", "ok"}})}), Reply::hang()},
                2,
                2,
                false,
                {{"e1", "ok"}},
                1},
           Case{"during a tool; the next call sees the token",
                {calls_reply({call("s1", "sleeper", sleep), call("e1", "echo", {{"content", "late"}})})},
                std::nullopt,
                2,
                true,
                {{"s1", "Tool 'sleeper' cancelled by caller"}, {"e1", "Tool 'echo' cancelled by caller"}},
                1},
           Case{"during a tool; a guard then stops the turn",
                {calls_reply({call("s1", "sleeper", sleep), call("m1", "echo", {{"__parse_error", "bad"}}),
                              call("e1", "echo", {{"content", "never"}})})},
                std::nullopt,
                0,
                true,
                {{"s1", "Tool 'sleeper' cancelled by caller"},
                 {"m1", "Error: bad"},
                 {"e1", "Tool 'echo' cancelled by caller"}},
                0},
       }) {
    SCOPED_TRACE(c.name);
    fresh_model_and_checkpoints();
    loop.config.max_parse_retries = c.max_parse_retries;
    // The previous case cancelled its token, so each case needs a new one, made before the model
    // and the run take it.
    cancel = async::CancellationToken();
    for (const auto& reply : c.replies) llm->push(reply);
    if (c.cancel_at_call) llm->cancel_at_call(*c.cancel_at_call, cancel);

    std::optional<events::AgentEventSender> tx;
    if (c.streamed) tx = run_events.hand_over();
    auto handle = start(std::move(tx), "work");
    if (!c.cancel_at_call) {
      // Waits until the tool is asleep, so the cancellation lands inside the call and not before
      // it.
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      cancel.cancel();
    }
    const AgentResult r = rt.block_on(handle.join());
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(tool_results(r.messages), c.results);
    // The interrupted conversation is closed with an assistant message, so a following user
    // message fits after it.
    EXPECT_EQ(r.messages.back().role, "assistant");
    EXPECT_EQ(r.messages.back().text(), "(Response interrupted by the user.)");
    EXPECT_EQ(checkpoints->saved().size(), c.checkpoints);
    if (c.streamed) EXPECT_TRUE(of_kind<events::End>(run_events.after_run()).empty());

    cancel = async::CancellationToken();
    llm->push_text("Picked up again.");
    // Continues from the interrupted messages. The strict model throws if any earlier call lacks a
    // result, and with a single attempt per turn that error would end this run.
    const AgentResult next = run(std::nullopt, "go on", r.messages);
    EXPECT_EQ(next.text, "Picked up again.");
  }
}

TEST_F(AgentLoopTest, BatchAppliesResultsInCallOrderWhateverOrderTheyFinish) {
  // Sleeps of 20, 30 and 10 ms end in the order w3, w1, w2, which differs from the call order.
  llm->push(calls_reply({call("w1", "write_file", {{"path", "a.txt"}, {"ms", 20}}),
                         call("w2", "write_file", {{"path", "b.txt"}, {"ms", 30}}),
                         call("w3", "write_file", {{"path", "c.txt"}, {"ms", 10}})}));
  llm->push_text("Written.");
  auto handle = start(run_events.hand_over());
  ASSERT_TRUE(clock->wait_for_sleepers(3));  // all three run at once
  for (std::size_t done = 1; done <= 3; ++done) {
    clock->advance(10ms);
    // Waits for each call to be recorded before the clock moves again, so the completion order
    // cannot vary from run to run.
    ASSERT_TRUE(testing::eventually([&] { return writer->finished().size() == done; }));
  }
  const AgentResult r = rt.block_on(handle.join());

  EXPECT_EQ(writer->finished(), (std::vector<std::string>{"c.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(r.text, "Written.");
  EXPECT_EQ(r.tool_calls_count, 3u);
  // Results, reports and tool_end events all follow the call order, although completion did not.
  EXPECT_EQ(result_ids(r.messages), (std::vector<std::string>{"w1", "w2", "w3"}));
  std::vector<std::string> subjects;
  for (const auto& report : r.verification_reports) subjects.push_back(report.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  std::vector<std::string> ended;
  for (const auto& e : of_kind<events::ToolEnd>(run_events.after_run()))
    ended.push_back(e.id + ":" + e.output);
  EXPECT_EQ(ended, (std::vector<std::string>{"w1:wrote a.txt", "w2:wrote b.txt", "w3:wrote c.txt"}));
  // The whole batch is one tool turn.
  EXPECT_EQ(checkpoints->saved().size(), 1u);
}

TEST_F(AgentLoopTest, BatchNeverRunsMoreCallsAtOnceThanItsWidth) {
  struct Case {
    std::size_t max_parallel_tasks;
    std::vector<std::size_t> rounds;  // calls sleeping together, round by round
  };
  // Ten calls at width 8 sleep as a round of 8 and a round of 2. A width of 0 still makes
  // progress, acting as 1: ten rounds of one.
  for (const Case& c : {Case{8, {8, 2}}, Case{0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}}) {
    SCOPED_TRACE(c.max_parallel_tasks);
    // A new tool under the same name, so its maximum starts from zero for this case.
    writer = std::make_shared<BatchWriteTool>(clock);
    executor->register_dynamic_tool(writer);
    loop.config.max_parallel_tasks = c.max_parallel_tasks;
    std::vector<llm::ToolCall> calls;
    for (int i = 0; i < 10; ++i) {
      calls.push_back(
          call("w" + std::to_string(i), "write_file", {{"path", "f" + std::to_string(i) + ".txt"}}));
    }
    llm->push(calls_reply(calls));
    llm->push_text("Written.");
    auto handle = start(std::nullopt);
    for (std::size_t n : c.rounds) {
      // All calls of the round must be asleep before time moves. Each sleeps the default 10 ms, so
      // one step ends the round and frees room for the next.
      ASSERT_TRUE(clock->wait_for_sleepers(n));
      clock->advance(10ms);
    }
    const AgentResult r = rt.block_on(handle.join());
    // The first round is the fullest, so the highest count must equal its size and not exceed it.
    EXPECT_EQ(writer->most_at_once(), static_cast<int>(c.rounds.front()));
    EXPECT_EQ(r.tool_calls_count, 10u);
    EXPECT_EQ(tool_results(r.messages).size(), 10u);
  }
}

// A host that reads slowly still sees an end for every tool it saw start,
// and the run's end, when the run is cancelled while its channel is full.
TEST_F(AgentLoopTest, ACancelledRunStillDeliversItsToolEndsAndItsEnd) {
  struct Case {
    const char* name;
    std::vector<llm::ToolCall> calls;  // none: the model answers at once
    const char* stop_at;
    std::vector<std::string> ended;
    bool end;
  };
  const std::vector<Case> cases = {
      {"batch",
       {call("w1", "write_file", {{"path", "a.txt"}, {"ms", 10}}),
        call("w2", "write_file", {{"path", "b.txt"}, {"ms", 20}})},
       "wrote a.txt",
       {"w1", "w2"},
       false},
      {"one call", {call("e1", "echo", {{"content", "echoed"}})}, "echoed", {"e1"}, false},
      {"final answer", {}, "All done.", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_model_and_checkpoints();
    cancel = async::CancellationToken();
    // Small, so that it fills quickly, and read by the test itself rather than through RunEvents.
    auto channel = async::mpsc::channel<events::AgentEvent>(64);
    auto& rx = channel.second;
    // The stopper gets a copy of the sender, while the run takes the original below. Once the
    // stopper drops its copy, the channel closes as soon as the run lets go.
    auto stopper = std::make_shared<StopWithFullChannel>(c.stop_at, channel.first, cancel);
    loop.config.security_provider = stopper;
    if (c.calls.empty()) {
      llm->push_text("All done.");
    } else {
      llm->push(calls_reply(c.calls));
    }
    auto handle = start(std::move(channel.first));
    if (c.calls.size() == 2) {
      ASSERT_TRUE(clock->wait_for_sleepers(2));
      clock->advance(20ms);  // both end; w1's output stops the run
    }
    // Nothing is read until the run waits for room or is over.
    ASSERT_TRUE(testing::eventually([&] { return rx.waiting_senders() > 0 || handle.is_finished(); }));
    // Proves that the stop text passed through and the channel really was full.
    ASSERT_GT(stopper->fillers(), 0u);
    std::vector<events::AgentEvent> seen;
    while (auto e = rt.block_on(rx.recv())) seen.push_back(std::move(*e));
    // Joined after the channel is drained, because the run may be waiting for room and could not
    // end before that.
    const AgentResult r = rt.block_on(handle.join());
    EXPECT_EQ(r.text, c.end ? "All done." : "");

    std::vector<std::string> started, ended;
    for (const auto& e : of_kind<events::ToolExecutionStart>(seen)) started.push_back(e.id);
    for (const auto& e : of_kind<events::ToolEnd>(seen)) ended.push_back(e.id);
    // Calls of a batch start side by side, so their start events come in no fixed order. The ends
    // are left unsorted, as they must come in call order.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, c.ended);
    EXPECT_EQ(ended, c.ended);
    // When the stop arrives with the final answer, the run still counts as answered: it keeps its
    // text and sends its end event. The tool cases end as interrupted, without one.
    EXPECT_EQ(of_kind<events::End>(seen).size(), c.end ? 1u : 0u);
  }
}

TEST_F(AgentLoopTest, ACallStoppedByTheCallerIsNotRememberedAsAFailure) {
  auto store = rt.block_on(memory::FileMemoryStore::open(dir.path() / "memory"));
  memory::MemoryConfig config;
  // Without model-based extraction, memory asks for no scripted reply, and what is stored comes
  // from the tool calls alone.
  config.llm_extraction = false;
  loop.config.memory = memory::AgentMemory::with_config(store, config);
  const auto remembered = [&] { return rt.block_on(store->get_recent(10)).size(); };

  // A failed call of a run that goes on is remembered...
  llm->push(calls_reply({call("u1", "no_such_tool")}));
  llm->push_text("Gave up.");
  EXPECT_EQ(run().text, "Gave up.");
  // Sets the baseline; the count must still be 1 after the cancelled run.
  ASSERT_EQ(remembered(), 1u);

  // ...calls that ended because the caller stopped the run are not.
  fresh_model_and_checkpoints();
  llm->push(calls_reply({call("s1", "sleeper", {{"watch_token", true}, {"ms", 10000}}),
                         call("e1", "echo", {{"content", "late"}})}));
  auto handle = start(std::nullopt);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  cancel.cancel();
  const AgentResult r = rt.block_on(handle.join());
  EXPECT_EQ(tool_results(r.messages),
            (std::map<std::string, std::string>{{"s1", "Tool 'sleeper' cancelled by caller"},
                                                {"e1", "Tool 'echo' cancelled by caller"}}));
  EXPECT_EQ(remembered(), 1u);
}

TEST_F(AgentLoopTest, BatchCallsThatKeepTheirWorkerBusyRunSideBySide) {
  // A runtime of its own with a known number of threads: the calls block their worker, so they can
  // overlap only if a second one is free.
  async::Runtime four({.worker_threads = 4});
  llm->push(calls_reply({call("w1", "write_file", {{"path", "a.txt"}, {"busy_ms", 300}}),
                         call("w2", "write_file", {{"path", "b.txt"}, {"busy_ms", 300}})}));
  llm->push_text("Written.");
  const AgentResult r =
      four.block_on(loop.execute_loop({}, "do it", "s-1", std::nullopt, cancel, std::nullopt, true));
  EXPECT_EQ(r.tool_calls_count, 2u);
  EXPECT_EQ(writer->finished().size(), 2u);
  // The second started while the first was still busy: one after the other
  // would take 600 ms. No tighter bound: a loaded machine may start it late.
  EXPECT_EQ(writer->most_at_once(), 2);
  EXPECT_LT(writer->busy_span(), 600ms);
}

// A branch of a write batch that succeeded with `output`.
ParallelWriteOutcome written(std::size_t index, std::string output) {
  tools::ToolResult r;
  r.name = "write_file";
  r.output = std::move(output);
  return ParallelWriteOutcome{index, std::move(r)};
}

TEST_F(AgentLoopTest, ABranchThatThrewBecomesItsCallsErrorResult) {
  // Feeds the outcomes straight to the step that applies a batch, so no model or tool is involved;
  // only the middle branch failed.
  std::vector<ParallelWriteOutcome> outcomes;
  outcomes.push_back(written(0, "wrote a.txt"));
  outcomes.push_back(
      ParallelWriteOutcome{1, ordered_parallel::OrderedParallelError::panicked("disk on fire")});
  outcomes.push_back(written(2, "wrote c.txt"));
  auto state = test::state_with({});
  rt.block_on(apply_parallel_write_results(
      {call("w1", "write_file"), call("w2", "write_file"), call("w3", "write_file")}, std::move(outcomes),
      state, run_events.hand_over()));

  // The branch's own message is wrapped and marked as permanent, and becomes the ordinary result
  // text of call w2. Its neighbours keep their outputs.
  const std::string failed =
      "Tool execution error: parallel tool execution failed: parallel branch panicked: disk on fire "
      "[permanent - do "
      "not retry without changing the arguments]";
  EXPECT_EQ(
      tool_results(state->messages),
      (std::map<std::string, std::string>{{"w1", "wrote a.txt"}, {"w2", failed}, {"w3", "wrote c.txt"}}));
  std::vector<std::int32_t> exit_codes;
  for (const auto& e : of_kind<events::ToolEnd>(run_events.after_run())) exit_codes.push_back(e.exit_code);
  EXPECT_EQ(exit_codes, (std::vector<std::int32_t>{0, 1, 0}));
  // The failed call counts as well.
  EXPECT_EQ(state->tool_calls_count, 3u);
}

// Outcomes belong to the calls their indexes name, in whatever order they
// come; one the runner could not place belongs to no call, and a call left
// without an outcome still gets its (failed) result.
TEST_F(AgentLoopTest, BatchOutcomesArePairedByTheirIndex) {
  std::vector<ParallelWriteOutcome> outcomes;
  // Index 2 comes first and index 0 last, with an outcome between them that has no place. Nothing
  // names index 1, so w2 must receive a failure instead of being skipped.
  outcomes.push_back(written(2, "wrote c.txt"));
  outcomes.push_back(ParallelWriteOutcome{ordered_parallel::kUnknownOrderedIndex,
                                          ordered_parallel::OrderedParallelError::join_failed("lost")});
  outcomes.push_back(written(0, "wrote a.txt"));
  auto state = test::state_with({});
  rt.block_on(apply_parallel_write_results(
      {call("w1", "write_file"), call("w2", "write_file"), call("w3", "write_file")}, std::move(outcomes),
      state, run_events.hand_over()));

  EXPECT_EQ(result_ids(state->messages), (std::vector<std::string>{"w1", "w2", "w3"}));
  const auto results = tool_results(state->messages);
  EXPECT_EQ(results.at("w1"), "wrote a.txt");
  EXPECT_EQ(results.at("w3"), "wrote c.txt");
  // Only the common prefix is checked, as the reason after it is not what this test is about.
  EXPECT_NE(results.at("w2").find("parallel tool execution failed: "), std::string::npos) << results.at("w2");
  std::vector<std::string> ended;
  for (const auto& e : of_kind<events::ToolEnd>(run_events.after_run()))
    ended.push_back(e.id + ":" + std::to_string(e.exit_code));
  EXPECT_EQ(ended, (std::vector<std::string>{"w1:0", "w2:1", "w3:0"}));
  // One per call, not per outcome: w2 counts although nothing came back for it, and the unplaced
  // outcome adds nothing.
  EXPECT_EQ(state->tool_calls_count, 3u);
}

}  // namespace
}  // namespace nyx::agent
