/*
 * Drives the batch tool through the registry of a real executor and checks its argument checks,
 * the width it picks, the order of its answer, its failure report and its cancellation. The
 * fixture starts a batch as a task on its runtime and waits for it with a bound. Gated calls let a
 * test decide when a call ends, and a shared log keeps the order of starts and ends. A gate must
 * exist before the batch starts, since a call looks for it once, on entry. The last two tests need
 * no fixture: one watches the registry's lifetime, the other summarises metadata directly.
 */
#include "core/tools/builtin/batch/batch_tool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "async/oneshot.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/json/writer.hpp"
#include "core/tools/builtin/batch/batch_report.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::builtin {
namespace {

using namespace std::chrono_literals;

// What the gated calls did, in order ("start 0", "end 0"), for a test
// thread that waits for a line with a bound.
class CallLog {
 public:
  void add(std::string line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once; all are
    // woken because waiters may be after different lines.
    cv_.notify_all();
  }
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mu_);
    // The predicate is checked before the first wait too, so a line logged earlier counts at once.
    // Whole lines are compared, and false means 20 s went by without a match.
    return cv_.wait_for(lock, 20s,
                        [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // Gives a copy taken under the lock, so a test can search it while late calls may still add
  // lines.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A reading tool that may run side by side (width 16); call "key" k waits
// until the test opens its gate, when one was made for k.
class GatedTool final : public Tool {
 public:
  std::string name() const override { return "gated"; }
  std::string description() const override { return "waits for its gate"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  ToolCapabilities capabilities(const json::Value&) const override {
    // batch_width sees a wide reader here, so the request sets the width: a batch of these asked
    // for 2 runs min(16, 2) = 2 at a time.
    return {16, ToolOutputKind::General, true, true, true, true, false};
  }
  boost::asio::awaitable<ToolOutput> execute(json::Value args, ToolContext) const override {
    const int key = args.value("key", 0);
    log->add("start " + std::to_string(key));
    std::optional<async::oneshot::Receiver<bool>> gate;
    {
      // Only the lookup holds the lock. The receiver is moved out and its entry erased, so the
      // wait below blocks neither hold() nor other calls. A gate serves one call: a second call
      // with the same key finds none and runs straight through.
      std::lock_guard lock(mu);
      if (auto it = gates.find(key); it != gates.end()) {
        gate.emplace(std::move(it->second));
        gates.erase(it);
      }
    }
    if (gate) {
      try {
        (void)co_await gate->recv();
      } catch (...) {
        // An abort of the batch comes out of recv() as an exception. It is logged for the test and
        // passed on, so such a call never logs an end.
        log->add("cancelled " + std::to_string(key));
        throw;
      }
    }
    log->add("end " + std::to_string(key));
    co_return ToolOutput::success_with("done " + std::to_string(key));
  }
  // Makes the gate for one key and hands back the end that opens it. Call it before the batch
  // starts, and keep the sender for as long as the call should wait.
  async::oneshot::Sender<bool> hold(int key) {
    auto [tx, rx] = async::oneshot::channel<bool>();
    std::lock_guard lock(mu);
    gates.emplace(key, std::move(rx));
    // A structured binding is not moved by a plain return, so the move is spelled out.
    return std::move(tx);
  }

  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  mutable std::mutex mu;
  // Mutable, with its mutex, because the const execute() takes receivers out of it.
  mutable std::map<int, async::oneshot::Receiver<bool>> gates;
};

// A read whose socket was closed under it: an aborted operation in a call
// nobody cancelled.
class AbortedReadTool final : public Tool {
 public:
  std::string name() const override { return "aborted_read"; }
  std::string description() const override { return "fails with an aborted read"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<ToolOutput> execute(json::Value, ToolContext) const override {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
    // Never reached, but a co_return makes this function a coroutine: the exception then comes out
    // when the call is awaited, not when execute() is called.
    co_return ToolOutput::error("unreachable");
  }
};

json::Value call(std::string tool, json::Value args) {
  return {{"tool", std::move(tool)}, {"args", std::move(args)}};
}
json::Value read_of(const std::string& path) { return call("read", {{"file_path", path}}); }

// The members depend on their order: the executor is created on the directory's path, and
// destruction runs backwards, so the executor goes before the runtime and the directory goes last.
struct BatchFixture : ::testing::Test {
  testing::TempDir dir;
  async::Runtime rt{{.worker_threads = 3}};
  std::shared_ptr<ToolExecutor> executor = ToolExecutor::create(dir.path().string());
  std::shared_ptr<GatedTool> gated = std::make_shared<GatedTool>();

  BatchFixture() {
    executor->register_dynamic_tool(test_support::echo("echo"));
    executor->register_dynamic_tool(gated);
    executor->register_dynamic_tool(std::make_shared<AbortedReadTool>());
    // Eight files, as many as the default concurrency, each with text of its own so that swapped
    // answers show.
    for (int i = 0; i < 8; ++i)
      dir.write("f" + std::to_string(i) + ".txt", "line " + std::to_string(i) + "\n");
  }
  // Returns while the batch is still running, which lets a test watch the log, open gates or abort
  // in between.
  async::JoinHandle<ToolOutput> start(json::Value args) {
    auto tool = executor->registry()->get("batch");
    return rt.spawn(run(tool, std::move(args), executor->registry()->context()));
  }
  // Static and with parameters by value, so the coroutine frame itself owns the tool, the
  // arguments and the context. execute() runs on the tool's this pointer, which would dangle if
  // nothing held the tool until the end.
  static async::Awaitable<ToolOutput> run(std::shared_ptr<Tool> tool, json::Value args, ToolContext ctx) {
    co_return co_await tool->execute(std::move(args), std::move(ctx));
  }
  ToolOutput finish(async::JoinHandle<ToolOutput> h) {
    // The bound turns a batch that hangs into a test failure instead of a stuck test run.
    auto r = rt.block_on(async::with_timeout(30s, h.join()));
    if (!r) {
      ADD_FAILURE() << "the batch did not end within 30 s";
      return ToolOutput::error("hung");
    }
    return std::move(*r);
  }
  ToolOutput batch(json::Value args) { return finish(start(std::move(args))); }
};

TEST_F(BatchFixture, RefusesBadArgumentsBeforeAnyCall) {
  struct Case {
    const char* name;
    json::Value args;
    const char* message;
  };
  json::Value many = json::Value::array();
  // One call more than the 32 that are accepted.
  for (int i = 0; i < 33; ++i) many.push_back(call("gated", {{"key", i}}));
  const json::Value one = json::Value::array({call("gated", json::Value::object())});
  const std::vector<Case> cases = {
      {"not an object", json::Value::array(), "invocations parameter is required"},
      {"no list", json::Value::object(), "invocations parameter is required"},
      {"list not an array", {{"invocations", "x"}}, "invocations parameter is required"},
      {"empty list", {{"invocations", json::Value::array()}}, "invocations array must not be empty"},
      {"33 calls", {{"invocations", many}}, "batch accepts at most 32 invocations"},
      {"zero", {{"invocations", one}, {"max_concurrency", 0}}, "max_concurrency must be a positive integer"},
      {"negative",
       {{"invocations", one}, {"max_concurrency", -1}},
       "max_concurrency must be a positive integer"},
      {"float",
       {{"invocations", one}, {"max_concurrency", 2.5}},
       "max_concurrency must be a positive integer"},
      {"whole float",
       {{"invocations", one}, {"max_concurrency", 2.0}},
       "max_concurrency must be a positive integer"},
      {"null",
       {{"invocations", one}, {"max_concurrency", nullptr}},
       "max_concurrency must be a positive integer"},
      {"string",
       {{"invocations", one}, {"max_concurrency", "2"}},
       "max_concurrency must be a positive integer"},
      {"nested batch last",
       {{"invocations", {call("gated", json::Value::object()), call("batch", json::Value::object())}}},
       "nested batch calls are not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolOutput out = batch(c.args);
    EXPECT_EQ(out.content, c.message);
    EXPECT_FALSE(out.success);
    EXPECT_FALSE(out.error_kind);
    EXPECT_FALSE(out.metadata);
  }
  // No case may have started a call. In the last one the nested batch comes second, after a valid
  // gated call, so an empty log shows that the whole list is checked before the first call starts.
  EXPECT_TRUE(gated->log->lines().empty());
}

TEST_F(BatchFixture, WidthFollowsEveryCallsCapabilities) {
  struct Case {
    const char* name;
    json::Value args;
    std::uint64_t requested, applied;
  };
  json::Value reads = json::Value::array();
  for (int i = 0; i < 8; ++i) reads.push_back(read_of("f" + std::to_string(i) + ".txt"));
  json::Value with_write = {read_of("f0.txt"), read_of("f1.txt"), read_of("f2.txt"),
                            call("write", {{"file_path", "out.txt"}, {"content", "new\n"}})};
  // Without max_concurrency the request counts as 8. A request of 100 is lowered to 16, and the
  // applied width stays 16 with only eight calls, so the number of calls does not limit it. One
  // write or one unknown tool brings the whole batch down to 1.
  const std::vector<Case> cases = {
      {"three reads and a write", {{"invocations", with_write}}, 8, 1},
      {"eight reads", {{"invocations", reads}}, 8, 8},
      {"eight reads, lowered request", {{"invocations", reads}, {"max_concurrency", 100}}, 16, 16},
      {"one read, asked for one", {{"invocations", {read_of("f0.txt")}}, {"max_concurrency", 1}}, 1, 1},
      {"an unknown tool", {{"invocations", {read_of("f0.txt"), call("nope", json::Value::object())}}}, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolOutput out = batch(c.args);
    ASSERT_TRUE(out.metadata);
    const json::Value& m = *out.metadata;
    EXPECT_EQ(m["requested_concurrency"], c.requested);
    EXPECT_EQ(m["applied_concurrency"], c.applied);
    EXPECT_EQ(m["execution_mode"], c.applied > 1 ? "parallel" : "serial");
    const auto& results = m["results"];
    ASSERT_EQ(results.size(), c.args["invocations"].size());
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i]["index"], i);
  }
  // The write took effect although its batch was made serial.
  EXPECT_EQ(dir.read("out.txt"), "new\n");

  // Eight reads answer in input order, each with its own file.
  const ToolOutput out = batch({{"invocations", reads}});
  // Searching on from the end of the last header makes a header that is out of order fail to be
  // found.
  std::size_t at = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string header = "--- [" + std::to_string(i + 1) + ": read] ---\n";
    const std::size_t found = out.content.find(header, at);
    ASSERT_NE(found, std::string::npos) << header;
    EXPECT_NE(out.content.find("line " + std::to_string(i), found), std::string::npos);
    at = found + header.size();
  }
}

// At most W calls are started and not yet collected: a slow first call holds
// back later starts although the second has finished, and the answer keeps
// input order.
TEST_F(BatchFixture, ASlowFirstCallHoldsTheWindow) {
  auto first = gated->hold(0);
  // Keys 1 to 3 have no gate and end as soon as they run; only call 0 waits.
  json::Value calls = json::Value::array();
  for (int i = 0; i < 4; ++i) calls.push_back(call("gated", {{"key", i}}));
  auto h = start({{"invocations", calls}, {"max_concurrency", 2}});
  // Call 1 has ended while call 0 still waits, so one of the two slots is finished but not
  // collected. Opening the gate any earlier could let call 0 end first and prove nothing.
  ASSERT_TRUE(gated->log->wait_for("end 1"));
  first.send(true);
  const ToolOutput out = finish(std::move(h));
  const auto lines = gated->log->lines();
  const auto pos = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) - lines.begin();
  };
  EXPECT_LT(pos("end 1"), pos("end 0"));
  EXPECT_LT(pos("end 0"), pos("start 2"));  // the freed second slot waited for the head
  EXPECT_EQ((*out.metadata)["applied_concurrency"], 2);
  EXPECT_EQ(out.content,
            "--- [1: gated] ---\ndone 0\n--- [2: gated] ---\ndone 1\n--- [3: gated] ---\ndone 2\n"
            "--- [4: gated] ---\ndone 3\n");
}

// An abandoned batch takes its running calls down with it.
TEST_F(BatchFixture, AbortingTheBatchCancelsTheCallsInFlight) {
  // Both senders stay in scope and are never used, so the calls can leave their gates only through
  // the abort.
  auto first = gated->hold(0);
  auto second = gated->hold(1);
  auto h = start({{"invocations", {call("gated", {{"key", 0}}), call("gated", {{"key", 1}})}}});
  // Both calls must be running before the abort: one cancelled before its start would log nothing,
  // and the waits below would time out.
  ASSERT_TRUE(gated->log->wait_for("start 0"));
  ASSERT_TRUE(gated->log->wait_for("start 1"));
  rt.block_on(h.abort());
  EXPECT_TRUE(gated->log->wait_for("cancelled 0"));
  EXPECT_TRUE(gated->log->wait_for("cancelled 1"));
}

TEST_F(BatchFixture, ReportsEachCallAndTheRetryHint) {
  // Four calls: a success with an id, one without a tool name, one that reports failure, and one
  // without args, which runs as if given an empty object and succeeds with no output.
  const ToolOutput mixed = batch({{"invocations",
                                   {{{"tool", "echo"}, {"id", "x"}, {"args", {{"content", "hi"}}}},
                                    {{"args", json::Value::object()}},
                                    call("echo", {{"content", "bad"}, {"success", false}}),
                                    {{"tool", "echo"}}}}});
  EXPECT_EQ(
      mixed.content,
      "--- [1: echo · x] ---\nhi\n"
      "--- [2: ] ---\nERROR: tool name is required\n\n"
      "--- [3: echo] ---\nERROR: bad\n\n"
      "--- [4: echo] ---\n\n"
      "\nBatch completed with 2 successful and 2 failed item(s). Retry only failed indices [1, 2]; do not "
      "repeat successful items.\n");
  // Some calls succeeded, so the batch as a whole counts as a success and the failures are told in
  // the text and the metadata.
  EXPECT_TRUE(mixed.success);
  EXPECT_FALSE(mixed.error_kind);
  const json::Value& m = *mixed.metadata;
  EXPECT_EQ(m["status"], "partial_failure");
  // Indices count from 0 while the headers count from 1: [2: ] and [3: echo] are the indices 1 and
  // 2.
  EXPECT_EQ(m["failed_indices"], json::Value::array({1, 2}));
  EXPECT_EQ(m["success_count"], 2);
  EXPECT_EQ(m["failure_count"], 2);
  EXPECT_EQ(m["total_count"], 4);
  // output_bytes counts the call's own output, "hi", without the header.
  EXPECT_EQ(
      json::to_string(m["results"][0]),
      R"({"error_kind":null,"exit_code":0,"id":"x","index":0,"metadata":null,"output_bytes":2,"success":true,"tool":"echo"})");
  EXPECT_EQ(m["results"][1]["tool"], "");
  EXPECT_EQ(m["results"][1]["exit_code"], 1);

  // Arguments pass through as given: null stays null, which the echo tool
  // cannot read (an empty object it could).
  const ToolOutput passed = batch({{"invocations", {{{"tool", "echo"}, {"args", nullptr}}}}});
  EXPECT_NE(passed.content.find("ERROR: Tool execution error: "), std::string::npos) << passed.content;

  // With no success at all the batch itself fails, with an error kind, and gives no retry hint,
  // since there are no successful items to leave out.
  const ToolOutput failed =
      batch({{"invocations", {call("nope", json::Value::object()), call("echo", {{"success", false}})}}});
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error_kind, ToolErrorKind(ToolErrorKind::PartialFailure{2, 2}));
  EXPECT_EQ((*failed.metadata)["status"], "failed");
  EXPECT_EQ(failed.content.find("Retry only"), std::string::npos);
  EXPECT_NE(failed.content.find("ERROR: Unknown tool: nope\n\n"), std::string::npos);
}

// An operation aborted inside a call the batch did not cancel is that
// call's failure, not a cancellation of the batch.
TEST_F(BatchFixture, AnAbortedReadFailsItsCallAlone) {
  const ToolOutput out = batch(
      {{"invocations", {call("echo", {{"content", "hi"}}), call("aborted_read", json::Value::object())}}});
  EXPECT_TRUE(out.success);
  ASSERT_TRUE(out.metadata);
  EXPECT_EQ((*out.metadata)["failed_indices"], json::Value::array({1}));
  EXPECT_NE(out.content.find("--- [2: aborted_read] ---\nERROR: Tool execution error: "), std::string::npos)
      << out.content;
}

// The registry holds the batch tool; the tool's way back to it must not keep
// the registry alive once its owner lets go.
TEST(BatchRegistration, TheRegistryIsFreedWithItsOwner) {
  testing::TempDir dir;
  std::weak_ptr<ToolRegistry> registry;
  {
    auto executor = ToolExecutor::create(dir.path().string());
    registry = executor->registry();
    // Shows that the registry really holds a batch tool; without one the check after the block
    // would pass for the wrong reason. The temporary handles end with this statement.
    ASSERT_TRUE(std::dynamic_pointer_cast<const BatchTool>(executor->registry()->get("batch")));
  }
  EXPECT_TRUE(registry.expired());
}

TEST(BatchRecordMetadata, LargeMetadataBecomesASummaryWithinTheLimit) {
  json::Value engines = json::Value::array();
  for (int i = 0; i < 10; ++i) engines.push_back(std::string(200, static_cast<char>('a' + i)));
  // A number among the names, to show that entries that are not strings are left out.
  engines[1] = 7;
  json::Value big = {{"status", "ok"},
                     {"artifact", {{"id", "art-1"}}},
                     {"selected_engines", engines},
                     {"engine_fallback", std::string(5000, 'f')},
                     {"other", "dropped"}};
  const json::Value summary = batch_record_metadata(big);
  EXPECT_EQ(summary["truncated"], true);
  EXPECT_EQ(summary["original_bytes"], json::to_string(big).size());
  EXPECT_EQ(summary["status"], "ok");
  EXPECT_EQ(summary["artifact"], big["artifact"]);
  // Filtering comes before cutting: ten entries leave nine strings, then eight. Cutting first
  // would leave only seven.
  ASSERT_EQ(summary["selected_engines"].size(), 8u);  // the number is skipped, ten cut to eight
  // Position 1 holds the third name, as the number before it was dropped, and its 200 characters
  // are cut to 96.
  EXPECT_EQ(summary["selected_engines"][1], std::string(96, 'c'));
  EXPECT_FALSE(summary.contains("engine_fallback"));  // would not fit
  EXPECT_FALSE(summary.contains("other"));
  EXPECT_LE(json::to_string(summary).size(), kMaxBatchRecordMetadataBytes);

  // This comes to 4022 bytes as JSON and is returned unchanged.
  const json::Value fits = {{"status", "ok"}, {"x", std::string(4000, 'x')}};
  EXPECT_EQ(batch_record_metadata(fits), fits);
  // A plain string has no fields to keep, so only the marker and the size remain: 5000 characters
  // and two quotes make 5002.
  EXPECT_EQ(batch_record_metadata(json::Value(std::string(5000, 's'))),
            json::Value({{"truncated", true}, {"original_bytes", 5002}}));
}

}  // namespace
}  // namespace nyx::tools::builtin
