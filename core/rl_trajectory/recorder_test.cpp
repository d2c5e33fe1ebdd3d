/*
 * Checks the recorder through the file it leaves behind: helpers read the lines back, and one
 * shared script of record calls gives them known contents. The tests cover the disabled state, the
 * shape of each line, appending to an existing file, failures to open or write, many threads at
 * once, and the hand-over to the blocking pool. Most of them read the file right after recording
 * without a flush, because a call from a plain thread has written its line when it returns. Log
 * warnings are caught with a scoped sink.
 */
#include "core/rl_trajectory/recorder.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "async/runtime.hpp"
#include "base/encoding/sha256.hpp"
#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::rl_trajectory {
namespace {

using json::Value;
namespace stdfs = std::filesystem;

// Finds no variable at all, so the recorded context does not depend on the environment the tests
// run in.
EnvLookup no_env() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

RlTrajectoryConfig config_at(const stdfs::path& path, std::uint64_t max = kDefaultMaxTextBytes) {
  return RlTrajectoryConfig{path, max, RlTrajectoryMode::On, true};
}

std::vector<std::string> file_lines(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // The loop below drops a tail that has no line feed, so without this check a torn last line
  // would go unnoticed.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "every line ends with a line feed";
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The text "a\nb\n" gives "a" and "b"; the empty rest after the last line feed is not counted as
  // a line.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// Every line is one compact JSON object whose members are sorted at every
// depth: writing the parsed value back (keys sorted) gives the same text.
std::vector<Value> parsed_lines(const stdfs::path& path) {
  std::vector<Value> out;
  for (const auto& line : file_lines(path)) {
    Value v = json::parse(line);
    EXPECT_EQ(json::to_string(v), line);
    out.push_back(std::move(v));
  }
  return out;
}

// The expected form of a text kept whole. The length and the hash are both taken from the full
// text, so this fits only texts below the configured limit.
Value captured_value(std::string_view text) {
  return Value{{"byte_len", text.size()},
               {"sha256", encoding::sha256_hex(text)},
               {"text", std::string(text)},
               {"truncated", false}};
}

// Calls each record operation once in a fixed order. The tests pick lines by position, so index 0
// is the start of the run and index 6 its end; a call added or moved here shifts those indexes.
void record_all_seven(const RlTrajectoryRecorder& r) {
  llm::LlmResponse response;
  // The reasoning differs from the reply text "Hi", so a mix-up of the two members would show.
  response.message = llm::Message{"assistant", {}, "because"};
  response.message.content.push_back(llm::ContentBlock::Text{"Hi"});
  response.message.content.push_back(llm::ContentBlock::ToolUse{"c1", "read", Value{{"path", "a"}}});
  response.usage = llm::TokenUsage{10, 5, 15, std::nullopt, std::nullopt};
  const std::vector<llm::Message> history = {llm::Message::user("earlier")};
  const std::vector<llm::ToolDefinition> tools = {{"read", "reads", Value{{"type", "object"}}}};
  r.record_execution_start(RlExecutionStart{"s1", "/work/x", "fix it", history, "Auto", std::nullopt, 8});
  r.record_llm_request("s1", 1, history, "be brief", tools, 42);
  r.record_llm_response("s1", 1, response, 120);
  // The path is given before the limit, so the written line can show that keys come out sorted.
  r.record_tool_call("s1", 1, llm::ToolCall{"c1", "read", Value{{"path", "a"}, {"limit", 3}}});
  // The keys are out of order at two depths, which puts sorting inside nested objects to the test
  // as well.
  r.record_tool_result("s1", 1, "c1", "read", "contents", -1, 7,
                       Value{{"z", 1}, {"a", Value{{"y", 2}, {"b", 3}}}}, std::nullopt);
  r.record_context_compacted("s1", 40, history, 0.85f);
  r.record_execution_end("s1", false, std::nullopt, std::nullopt, std::nullopt, "model unavailable");
}

// Covers both ways to be disabled, no configuration and mode Off. The path lies in a missing
// directory "sub", so even an attempt to prepare the file would leave something in the temporary
// directory.
TEST(RlTrajectoryRecorder, DisabledRecorderTouchesNothing) {
  testing::TempDir dir;
  RlTrajectoryConfig off = config_at(dir / "sub" / "t.jsonl");
  off.mode = RlTrajectoryMode::Off;
  for (const auto& config : {std::optional<RlTrajectoryConfig>(), std::optional(off)}) {
    const auto r = RlTrajectoryRecorder::from_config(config, no_env());
    EXPECT_FALSE(r.enabled());
    record_all_seven(r);
  }
  EXPECT_TRUE(stdfs::is_empty(dir.path()));
}

TEST(RlTrajectoryRecorder, WritesOneSortedLinePerOperation) {
  testing::TempDir dir;
  const auto path = dir / "a" / "b" / "t.jsonl";
  const auto r = RlTrajectoryRecorder::from_config(config_at(path),
                                                   [](const std::string& name) -> std::optional<std::string> {
                                                     // Only this variable is set, so the context must
                                                     // hold the run identifier and nothing else.
                                                     if (name == "NYX_CODE_RL_RUN_ID") return "run-9";
                                                     return std::nullopt;
                                                   });
  ASSERT_TRUE(r.enabled());
  record_all_seven(r);

  // The log holds prompts and outputs: private file, private new directories.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto lines = parsed_lines(path);
  ASSERT_EQ(lines.size(), 7u);
  const char* types[] = {"execution_start", "llm_request",       "llm_response", "tool_call",
                         "tool_result",     "context_compacted", "execution_end"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& line = lines[i];
    EXPECT_EQ(line["event_type"], types[i]);
    EXPECT_EQ(line["sequence"], i + 1);
    EXPECT_EQ(line["schema"], "nyx.rl_trajectory.v1");
    EXPECT_EQ(line["mode"], "on");
    EXPECT_EQ(line["session_id"], "s1");
    EXPECT_EQ(line["context"], (Value{{"run_id", "run-9"}}));
    EXPECT_TRUE(line["timestamp_ms"].is_number_integer());
    // Seven members are checked above and the payload is the eighth, so an extra member in the
    // envelope fails here.
    EXPECT_EQ(line.size(), 8u);
  }
  Value& start = lines[0]["payload"];
  EXPECT_EQ(start["prompt"], captured_value("fix it"));
  EXPECT_EQ(start["system_prompt"], nullptr);
  EXPECT_EQ(start["workspace"], "/work/x");
  // Counts the messages passed in: the history holds the single message "earlier".
  EXPECT_EQ(start["history_message_count"], 1);
  EXPECT_EQ(start["max_tool_rounds"], 8);
  EXPECT_EQ(start["planning_mode"], "Auto");

  Value& request = lines[1]["payload"];
  EXPECT_EQ(request["available_tools"], Value::array({"read"}));
  EXPECT_EQ(request["system_prompt"], captured_value("be brief"));
  EXPECT_EQ(request["messages_count"], 1);
  EXPECT_EQ(request["estimated_prompt_tokens"], 42);

  Value& response = lines[2]["payload"];
  EXPECT_EQ(response["response_text"], captured_value("Hi"));
  EXPECT_EQ(response["reasoning_content"], captured_value("because"));
  EXPECT_EQ(response["meta"], nullptr);
  EXPECT_EQ(response["stop_reason"], nullptr);
  EXPECT_EQ(response["token_logprobs"], Value::array());
  EXPECT_EQ(response["tool_calls"],
            Value::array({Value{{"args", {{"path", "a"}}}, {"tool", "read"}, {"tool_call_id", "c1"}}}));

  Value& result = lines[4]["payload"];
  // Follows from the exit code -1, even though no error kind was given.
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["exit_code"], -1);
  EXPECT_EQ(result["error_kind"], nullptr);
  EXPECT_EQ(result["output"], captured_value("contents"));
  // Looks at the raw text, since comparing parsed values would not show the order of the keys.
  EXPECT_EQ(file_lines(path)[3].find(R"("args":{"limit":3,"path":"a"})") != std::string::npos, true);

  // The raw text pins the digits: 0.85f has no exact binary form, and the widened double is
  // written out in full.
  EXPECT_NE(file_lines(path)[5].find(R"("percent_before":0.8500000238418579)"), std::string::npos);

  Value& end = lines[6]["payload"];
  // Compares the whole object, so optional values that were not given must be present as null
  // rather than left out.
  EXPECT_EQ(end, (Value{{"error_message", captured_value("model unavailable")},
                        {"response_text", nullptr},
                        {"success", false},
                        {"tool_calls_count", nullptr},
                        {"usage", nullptr}}));
}

// The sequence counts what this recorder has written, not the lines in the file: after one older
// line the new one still has number 1.
TEST(RlTrajectoryRecorder, AppendsToAnExistingFileWithItsOwnSequence) {
  testing::TempDir dir;
  const auto path = dir.write("t.jsonl", "{\"earlier\":true}\n");
  const auto r = RlTrajectoryRecorder::from_config(config_at(path), no_env());
  // An exit code of 0 together with an error kind shows that the kind is recorded but does not
  // affect "success".
  r.record_tool_result("", 0, "c1", "bash", "ok", 0, 1, std::nullopt, "parse_error");
  const auto lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  Value line = json::parse(lines[1]);
  EXPECT_EQ(line["sequence"], 1);
  EXPECT_EQ(line["session_id"], "");
  EXPECT_EQ(line["payload"]["success"], true);
  EXPECT_EQ(line["payload"]["error_kind"], "parse_error");
}

// Returns the message of the failure. The fixed text for the case without one makes a missing
// exception show up as a readable mismatch.
std::string build_error(const stdfs::path& path) {
  try {
    RlTrajectoryRecorder::from_config(config_at(path), no_env());
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(RlTrajectoryRecorder, BuildFailures) {
  testing::TempDir dir;
  stdfs::create_directory(dir / "logs");
  // The path itself is a directory. Its parent exists, so creating directories succeeds and the
  // failure comes from open().
  EXPECT_EQ(build_error(dir / "logs"), "failed to open RL trajectory JSONL " + (dir / "logs").string() +
                                           ": Is a directory (os error 21)");
  const auto file = dir.write("plain", "");
  // Here the parent is a regular file, so the directory step fails before any open() is tried.
  EXPECT_EQ(build_error(file / "t.jsonl"),
            "failed to create RL trajectory directory " + file.string() + ": File exists (os error 17)");
}

// Two records must give two warnings, which shows that a failed line neither stops the recorder
// nor gets tried again.
TEST(RlTrajectoryRecorder, WriteFailuresAreWarningsAndLoseOnlyTheirLine) {
  if (!stdfs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  // Every write to this device fails with "no space left".
  const auto r = RlTrajectoryRecorder::from_config(config_at("/dev/full"), no_env());
  r.record_tool_call("s1", 1, llm::ToolCall{"c1", "read", Value::object()});
  r.record_tool_call("s1", 2, llm::ToolCall{"c2", "read", Value::object()});
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.target, "nyx_code_core::rl_trajectory");
    EXPECT_EQ(e.message, "Failed to write RL trajectory record");
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(e.field("error"), nullptr);
    EXPECT_EQ(log::field_text(*e.field("error")), "No space left on device (os error 28)");
  }
}

// A write cut short (here by the file size limit) leaves none of its line:
// the next record starts a clean line instead of ending a torn one.
TEST(RlTrajectoryRecorder, AWriteCutShortLeavesNoPartOfItsLine) {
  testing::TempDir dir;
  const auto path = dir / "t.jsonl";
  const auto r = RlTrajectoryRecorder::from_config(config_at(path), no_env());
  r.record_tool_call("s1", 1, llm::ToolCall{"c1", "read", Value::object()});
  // The size with one whole line, used both to place the limit and to check that the file was cut
  // back.
  const auto first_size = stdfs::file_size(path);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, write() returns the error instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The next line gets 10 bytes in through a short write, and the write after that fails. So there
  // is a partial line to remove, not just a clean refusal.
  small.rlim_cur = first_size + 10;  // room for the start of the next line only
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto sink = std::make_shared<log::CaptureSink>();
  {
    log::ScopedSink scoped(sink);
    r.record_tool_call("s1", 2, llm::ToolCall{"c2", "read", Value::object()});
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the handler belong to the whole process, so both are put back before an
  // assertion can leave the test early.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(log::field_text(*sink->events()[0].field("error")), "File too large (os error 27)");
  // Back to the size before the failed record: the 10 bytes that got in are gone.
  EXPECT_EQ(stdfs::file_size(path), first_size);

  r.record_tool_call("s1", 3, llm::ToolCall{"c3", "read", Value::object()});
  const auto lines = parsed_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["sequence"], 1);
  // Number 2 went to the lost line and is not given out again, so the gap tells a reader that
  // something is missing.
  EXPECT_EQ(lines[1]["sequence"], 3);
}

TEST(RlTrajectoryRecorder, ConcurrentRecordsGiveWholeLinesAndEveryNumber) {
  testing::TempDir dir;
  const auto path = dir / "t.jsonl";
  const auto r = RlTrajectoryRecorder::from_config(config_at(path), no_env());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  // Long outputs make each line span many pages of the file.
  const std::string output(8192, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it; the recorder and the
    // output outlive the threads, which are joined below.
    threads.emplace_back([&r, &output, t] {
      for (int i = 0; i < kPerThread; ++i) {
        r.record_tool_result("s" + std::to_string(t), static_cast<std::uint64_t>(i), "c", "bash", output, 0,
                             0, std::nullopt, std::nullopt);
      }
    });
  }
  for (auto& th : threads) th.join();

  auto lines = parsed_lines(path);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::set<std::uint64_t> sequences;
  // A session seen for the first time starts at 0, which matches the first turn each thread
  // records.
  std::map<std::string, std::uint64_t> next_turn;
  for (auto& line : lines) {
    sequences.insert(line["sequence"].get<std::uint64_t>());
    EXPECT_EQ(line["payload"]["output"]["text"].get_ref<const std::string&>().size(), output.size());
    // Each thread's own lines reach the file in the order it wrote them.
    const auto session = line["session_id"].get<std::string>();
    // Lines of different threads may mix freely, but within a session the turns must run 0, 1, 2
    // and so on up to 99.
    EXPECT_EQ(line["payload"]["turn"].get<std::uint64_t>(), next_turn[session]++);
  }
  EXPECT_EQ(sequences.size(), lines.size());
  EXPECT_EQ(*sequences.begin(), 1u);
  // With 800 distinct numbers, a lowest of 1 and a highest of 800 leave no room for a gap.
  EXPECT_EQ(*sequences.rbegin(), lines.size());
}

TEST(RlTrajectoryRecorder, WorkersLeaveTheWritingToTheBlockingPool) {
  testing::TempDir dir;
  const auto path = dir / "t.jsonl";
  const auto r = RlTrajectoryRecorder::from_config(config_at(path), no_env());
  // With a single blocking thread, one held job is enough to stop the whole pool.
  async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  // The pool's only thread is held: a write left to it cannot have happened.
  std::promise<void> entered, gate;
  auto opened = gate.get_future().share();
  auto held = rt.spawn(async::spawn_blocking_on(rt.blocking_executor(), [&entered, opened] {
    entered.set_value();
    opened.wait();
  }));
  // Waits until the job really occupies the thread; otherwise the drain posted later could run
  // first and the file would not be empty.
  entered.get_future().wait();
  // The recorder is passed as a parameter, so the coroutine frame keeps its own copy for as long
  // as it runs.
  rt.block_on([](RlTrajectoryRecorder r) -> async::Awaitable<void> {
    for (std::uint64_t turn = 1; turn <= 3; ++turn)
      r.record_tool_call("s1", turn, llm::ToolCall{"c", "read", Value::object()});
    co_return;
  }(r));
  // The file was created when the recorder opened it, but the three lines are still only in the
  // queue.
  EXPECT_TRUE(file_lines(path).empty());
  r.record_tool_call(
      "s1", 4, llm::ToolCall{"c", "read", Value::object()});  // off the runtime: written at once, in order
  std::vector<std::uint64_t> turns;
  for (auto& line : parsed_lines(path)) turns.push_back(line["payload"]["turn"].get<std::uint64_t>());
  // The call from this thread emptied the queue itself, so the three waiting lines come first and
  // its own last.
  EXPECT_EQ(turns, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Only now can the pool move on to the posted drain.
  gate.set_value();
  rt.block_on(held.join());
  r.flush();
  EXPECT_EQ(file_lines(path).size(), 4u);  // the pool's drain found nothing left to write
}

}  // namespace
}  // namespace nyx::rl_trajectory
