// The bash tool over real /bin/bash through the local command runner, and
// over a sandbox double on a manual clock.
#include "core/tools/builtin/bash_tool.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "async/clock.hpp"
#include "async/mpsc.hpp"
#include "async/runtime.hpp"
#include "core/tools/bash_sandbox.hpp"
#include "core/workspace/services.hpp"
#include "testing/gate.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::builtin {
namespace {

namespace asio = boost::asio;

// The "output" part of the metadata as the tool writes it on the runner path.
json::Value summary(std::uint64_t total, std::uint64_t captured, bool truncated, bool timed_out) {
  return {{"total_bytes", total},
          {"captured_bytes", captured},
          {"truncated", truncated},
          {"timed_out", timed_out}};
}

// Gives each test a workspace of its own in a temporary directory. The directory is declared
// before the context, which is built from its path, and so is also destroyed after it.
class BashToolTest : public ::testing::Test {
 protected:
  ToolOutput run(json::Value args, ToolContext context) {
    return rt_.block_on(tool_.execute(std::move(args), std::move(context)));
  }
  ToolOutput run(json::Value args) { return run(std::move(args), context_); }

  testing::TempDir dir_;
  async::Runtime rt_{{.worker_threads = 2}};
  ToolContext context_ = ToolContext::create(dir_.path());
  BashTool tool_;
};

// Small integers such as 0 and 500 rise to the minimum, while a negative number, a float, a string
// and null count as not given and get the default.
TEST(BashTimeout, ClampedToOneSecondWithADefaultForAnythingButANonNegativeInteger) {
  const std::vector<std::pair<json::Value, std::uint64_t>> cases = {
      {json::Value::object(), 120000},
      {{{"timeout", 0}}, 1000},
      {{{"timeout", 500}}, 1000},
      {{{"timeout", 1000}}, 1000},
      {{{"timeout", 1001}}, 1001},
      {{{"timeout", 86400000}}, 86400000},
      {{{"timeout", std::numeric_limits<std::uint64_t>::max()}}, std::numeric_limits<std::uint64_t>::max()},
      {{{"timeout", -5}}, 120000},
      {{{"timeout", 5000.0}}, 120000},
      {{{"timeout", "5000"}}, 120000},
      {{{"timeout", nullptr}}, 120000},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(effective_bash_timeout_ms(args), expected) << args.dump();
}

TEST_F(BashToolTest, ExitCodesOutputAndSummary) {
  struct Case {
    std::string command;
    std::string content;
    int exit_code;
  };
  // The empty command is accepted and ends with 0. The `cat` case finishes because it reads the
  // end of /dev/null at once; with an open stdin it could wait until the time-out.
  const std::vector<Case> cases = {
      {"printf hi", "hi", 0},
      {"", "", 0},
      {"printf err >&2; exit 3", "err", 3},
      {"printf x; kill -9 $$", "x", -1},               // ended by a signal: -1 and no time-out text
      {"readlink /proc/self/fd/0", "/dev/null\n", 0},  // stdin is never the host's
      {"cat; printf done", "done", 0},
      {"pwd -P", context_.workspace.string() + "\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ToolOutput out = run({{"command", c.command}});
    EXPECT_EQ(out.content, c.content);
    EXPECT_EQ(out.success, c.exit_code == 0);
    EXPECT_FALSE(out.error_kind);
    // Nothing is cut in these cases, so both byte counts equal the content's length; "err" counts
    // 3 although it went to stderr.
    EXPECT_EQ(out.metadata,
              (json::Value{{"exit_code", c.exit_code},
                           {"output", summary(c.content.size(), c.content.size(), false, false)}}));
  }
}

TEST_F(BashToolTest, CommandEnvironmentIsSetOverTheHosts) {
  ToolContext context = context_;
  // NYX_PROBE is added and HOME replaced. PATH is not in the map, and `${PATH:+path}` prints
  // "path" only if the shell still got a non-empty one from the host.
  context.command_env = std::make_shared<const CommandEnv>(CommandEnv{{"NYX_PROBE", "v"}, {"HOME", "/h"}});
  EXPECT_EQ(
      run({{"command", "printf '%s %s %s' \"$NYX_PROBE\" \"$HOME\" \"${PATH:+path}\""}}, context).content,
      "v /h path");
}

TEST_F(BashToolTest, MissingCommandIsAFailedOutput) {
  // Arguments that are no object, a missing key, a number and null all end in the same message.
  for (const auto& args : {json::Value("ls"), json::Value::object(), json::Value{{"command", 1}},
                           json::Value{{"command", nullptr}}}) {
    const ToolOutput out = run(args);
    EXPECT_EQ(out, ToolOutput::error("command parameter is required")) << args.dump();
  }
}

TEST_F(BashToolTest, TwoHundredThousandBytesKeepHeadNoticeAndTail) {
  std::string all;
  // Builds the text the command prints: `seq -w` pads to five digits, so a line has 6 bytes. 33333
  // lines make 199998 bytes, so the loop adds one more, reaching 200004, before the cut to 200000.
  for (int i = 1; all.size() < 200000; ++i) all += fmt::format("{:05}\n", i);
  all.resize(200000);
  const ToolOutput out = run({{"command", "seq -w 1 33334 | head -c 200000"}});
  // The exit code of a pipeline is that of its last command, here `head`, whatever happens to
  // `seq`.
  EXPECT_TRUE(out.success);
  EXPECT_EQ(out.content,
            all.substr(0, 65536) +
                "\n\n[command output truncated: retained the first 65536 and last 36864 of 200000 "
                "bytes]\n\n" +
                all.substr(200000 - 36864));
  // 102400 captured bytes are the 65536 of the head and the 36864 of the tail; the notice is not
  // counted.
  EXPECT_EQ(out.metadata, (json::Value{{"exit_code", 0}, {"output", summary(200000, 102400, true, false)}}));
}

// Waits (bounded) for a process that is not our child to end; true when it has.
bool process_ends(int pid) {
  // waitpid works only for a process's own children, whereas a pidfd can be polled for any process
  // and becomes readable when that process ends.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // already gone
  pollfd p{fd, POLLIN, 0};
  // A wait that runs out gives 0 and a failed poll gives -1, and both make the answer false.
  const int ready = ::poll(&p, 1, 30000);
  ::close(fd);
  return ready == 1;
}

TEST_F(BashToolTest, TimeOutKillsTheWholeGroupAndKeepsWhatWasCaptured) {
  // A background grandchild writes its pid to a file, then the shell waits:
  // nothing is printed, so the text is the notice alone.
  const ToolOutput out = run({{"command", "sleep 300 & echo $! > bg.pid; wait"}, {"timeout", 10}});
  // The given 10 ms are raised to 1000, and the text, the error kind and the metadata all show the
  // raised value.
  EXPECT_EQ(out.content, "\n\n[Command timed out after 1000ms]");
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::Timeout{"bash", 1000}));
  EXPECT_EQ(out.metadata,
            (json::Value{{"exit_code", -1}, {"timeout_ms", 1000}, {"output", summary(0, 0, false, true)}}));
  // Checks the background sleep rather than the shell. Had only the shell been killed, the sleep
  // would run for 300 seconds and outlast the 30 second wait.
  const int grandchild = std::stoi(dir_.read("bg.pid"));
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_ends(grandchild));

  // Text printed before the deadline stays in front of the notice.
  const ToolOutput printed = run({{"command", "printf before; sleep 300"}, {"timeout", 1000}});
  EXPECT_EQ(printed.content, "before\n\n[Command timed out after 1000ms]");
}

TEST_F(BashToolTest, DeltasAreStreamedPieceByPieceAndTheSummaryStaysWithoutAStream) {
  // Nothing reads the channel until the command has ended, so its room must cover all the pieces.
  auto [tx, rx] = async::mpsc::channel<ToolStreamEvent>(1024);
  ToolContext context = context_;
  context.stream_tx = tx;
  const ToolOutput out = run({{"command", "head -c 50000 /dev/zero | tr '\\0' y; printf tail"}}, context);
  ASSERT_TRUE(out.success);
  context.stream_tx.reset();
  tx = async::mpsc::channel<ToolStreamEvent>(1).first;  // drop the test's own sender
  std::string streamed;
  std::size_t pieces = 0;
  while (auto e = rx.try_recv().value) {
    // A piece holds at most 8192 bytes.
    EXPECT_LE(e->delta.size(), 8192u);
    streamed += e->delta;
    ++pieces;
  }
  // The output has 50004 bytes, and six pieces of 8192 carry only 49152, so at least seven are
  // needed.
  EXPECT_GE(pieces, 7u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 50000 characters.
  EXPECT_TRUE(streamed == out.content);
  EXPECT_TRUE(streamed == std::string(50000, 'y') + "tail");
}

// A sandbox that answers from a table, or holds its answer until released.
class FakeSandbox final : public BashSandbox {
 public:
  explicit FakeSandbox(SandboxOutput answer) : answer_(std::move(answer)) {}
  asio::awaitable<SandboxOutput> exec(std::string command, std::string working_directory) override {
    // Recorded before the call hangs or fails, so a test can count those calls too.
    calls.emplace_back(std::move(command), std::move(working_directory));
    // Sleeps on the manual clock, so no real time passes, and far longer than the test ever
    // advances it.
    if (hang) co_await clock->sleep(std::chrono::hours(1000));
    if (fail) throw Error("container gone");
    co_return answer_;
  }
  std::vector<std::pair<std::string, std::string>> calls;
  bool fail = false;
  bool hang = false;
  // Must be set before a call with `hang` on, since exec dereferences it.
  std::shared_ptr<async::ManualClock> clock;

 private:
  SandboxOutput answer_;
};

TEST_F(BashToolTest, SandboxPathJoinsItsStreamsAndReportsTheExitCodeOnly) {
  auto sandbox = std::make_shared<FakeSandbox>(SandboxOutput{"a", "b", 0});
  ToolContext context = context_;
  context.sandbox = sandbox;
  const ToolOutput out = run({{"command", "make test"}, {"timeout", 5000}}, context);
  // Comparing the whole output also shows that the sandbox path adds no "output" summary to the
  // metadata.
  EXPECT_EQ(out, ToolOutput::success_with("ab").with_metadata({{"exit_code", 0}}));
  EXPECT_EQ(sandbox->calls, (std::vector<std::pair<std::string, std::string>>{{"make test", "/workspace"}}));

  // Text on stderr alone still becomes the content, and the non-zero code makes the output a
  // failed one.
  context.sandbox = std::make_shared<FakeSandbox>(SandboxOutput{"", "no", 2});
  const ToolOutput failed = run({{"command", "x"}}, context);
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.content, "no");
  EXPECT_EQ(failed.metadata, (json::Value{{"exit_code", 2}}));

  sandbox->fail = true;
  context.sandbox = sandbox;
  // A sandbox that throws is no failed output: the error leaves the tool, with a prefix before the
  // sandbox's own message.
  try {
    run({{"command", "x"}}, context);
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Sandbox bash execution failed: container gone");
  }
}

// A sandboxed command that never answers is bounded by the same effective
// time-out as the runner path, and reported in the same form.
TEST_F(BashToolTest, HungSandboxTimesOutLikeTheRunner) {
  auto clock = std::make_shared<async::ManualClock>();
  auto sandbox = std::make_shared<FakeSandbox>(SandboxOutput{});
  sandbox->hang = true;
  sandbox->clock = clock;
  ToolContext context = context_;
  context.sandbox = sandbox;
  const BashTool tool(clock);
  // block_on holds its thread until the tool ends, so the tool runs on another one while this
  // thread moves the clock.
  auto running = std::async(std::launch::async, [&] {
    return rt_.block_on(tool.execute({{"command", "sleep 1d"}, {"timeout", 2500}}, context));
  });
  // Both sleeps must have begun before the clock moves; a time-out that started after an advance
  // would be due later than 2500.
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the sandbox and the time-out
  // At 2499 ms both still sleep; the one millisecond after it reaches the deadline exactly.
  clock->advance(std::chrono::milliseconds(2499));
  EXPECT_EQ(clock->sleepers(), 2u);
  clock->advance(std::chrono::milliseconds(1));
  const ToolOutput out = running.get();
  EXPECT_EQ(out.content, "\n\n[Command timed out after 2500ms]");
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::Timeout{"bash", 2500}));
  // "output" is null because a sandbox gives no capture summary.
  EXPECT_EQ(out.metadata, (json::Value{{"exit_code", -1}, {"timeout_ms", 2500}, {"output", nullptr}}));
  EXPECT_EQ(sandbox->calls.size(), 1u);
  EXPECT_TRUE(clock->wait_for_no_sleepers());  // the abandoned sandbox call is gone
}

}  // namespace
}  // namespace nyx::tools::builtin
