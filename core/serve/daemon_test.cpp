// The daemon over a real agent directory on disk, sessions of a real Agent
// on the chat-completions client against the local server, and the manual
// clock for the schedules.
#include "core/serve/daemon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "async/clock.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/serve/schedule_test_support.hpp"
#include "core/store/memory_session_store.hpp"
#include "testing/eventually.hpp"
#include "testing/gate.hpp"
#include "testing/llm/forwarding_session_store.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/source_root.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::serve {
namespace {

using namespace std::chrono_literals;
using nyx::testing::eventually;
using nyx::testing::OpenAiFixture;

std::string text_turn(std::string_view text) {
  return nyx::testing::openai::stream_text_turn({std::string(text)});
}

// Remembers which ids the daemon asked about.
class AskedStore final : public nyx::testing::ForwardingSessionStore {
 public:
  // The inner block releases the mutex before the call is forwarded, so the lock isn't held while
  // the wrapped store works. The id is copied into the list before it is moved on.
  Task<bool> exists(std::string id) override {
    {
      std::lock_guard lock(mu);
      asked.push_back(id);
    }
    return ForwardingSessionStore::exists(std::move(id));
  }
  std::mutex mu;
  std::vector<std::string> asked;
};

// Live processes whose command line holds `marker` (zombies have none).
int processes_with(const std::string& marker) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries of /proc that aren't processes have no cmdline file, and a process may end between
    // the listing and the open. In both cases the stream yields an empty string, which doesn't
    // match the marker. The arguments in cmdline are separated by null bytes, so a marker has to
    // lie within one argument to be found.
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(marker) != std::string::npos) ++n;
  }
  return n;
}

// Holds what a daemon run needs: a directory on disk, a store that records questions, a captured
// log and a clock that moves only when a test advances it. A typical test writes its schedule
// files, starts the daemon, waits until the jobs sleep on the clock, advances it and then waits
// for the log to show the turn.
class DaemonTest : public agent_api::OpenAiSessionTest {
 protected:
  DaemonTest() { dir.write("instructions.md", "  You digest the news.  \n"); }

  // `front` has to end with a newline, because the closing "---" is appended directly to it and
  // must stand on a line of its own.
  void schedule(const std::string& file, const std::string& front, const std::string& prompt) {
    dir.write("schedules/" + file, "---\n" + front + "---\n" + prompt + "\n");
  }
  // One model request per turn: no pre-analysis.
  agent_api::SessionOptions daemon_options() {
    auto o = options(store);
    o.planning_mode = prompts::PlanningMode::Disabled;
    return o;
  }
  static std::shared_ptr<const config::AgentDir> load(const std::filesystem::path& from) {
    return std::make_shared<const config::AgentDir>(config::AgentDir::load(from));
  }
  std::shared_ptr<const config::AgentDir> loaded() { return load(dir.path()); }
  // Spawned on the runtime rather than awaited, so the test's own thread stays free to advance the
  // clock and cancel. The directory is read at this call, so the files must be written before it.
  async::JoinHandle<void> serve() {
    return rt.spawn(
        serve_agent_dir(agent, loaded(), workspace.path().string(), cancel, daemon_options(), clocks));
  }
  // Meant for directories whose build fails. One that builds would leave block_on waiting for a
  // clock that nobody advances. "<served>" stands for an end without error, and exceptions other
  // than CodeError go on to the test framework.
  std::string serve_failure(const std::filesystem::path& from) {
    try {
      rt.block_on(
          serve_agent_dir(agent, load(from), workspace.path().string(), cancel, daemon_options(), clocks));
    } catch (const error::CodeError& e) {
      return e.what();
    }
    return "<served>";
  }
  int logged(std::string_view message, std::string_view schedule) const {
    int n = 0;
    for (const auto& e : log->events()) {
      // The order of the conditions matters: the "schedule" field is dereferenced only once target
      // and message match, since other events need not carry it.
      if (e.target == "nyx_code_core::serve::daemon" && e.message == message &&
          log::field_text(*e.field("schedule")) == schedule) {
        ++n;
      }
    }
    return n;
  }
  // Counts the user messages of one request that contain `text`. A request carries the
  // conversation so far, so the count tells how often a prompt was sent in that session. The
  // search runs over serialized JSON, so `text` must not contain characters that JSON escapes,
  // such as quotes.
  int user_prompts(std::size_t request, std::string_view text) const {
    int n = 0;
    const json::Value body = server.request_body(request);
    for (const auto& m : body["messages"]) {
      if (m["role"] == "user" && m.dump().find(text) != std::string::npos) ++n;
    }
    return n;
  }

  nyx::testing::TempDir dir;
  std::shared_ptr<AskedStore> store = std::make_shared<AskedStore>();
  std::shared_ptr<async::ManualClock> timer = std::make_shared<async::ManualClock>();
  // Starts half a minute before a full minute, so advancing by 30 seconds reaches 10:08:00, the
  // first fire time of an every-minute schedule. Built from `timer`, which therefore has to be
  // declared earlier.
  ScheduleClocks clocks = manual_schedule_clocks(timer, "2026-03-04T10:07:30Z");
  async::CancellationToken cancel;
  std::shared_ptr<log::CaptureSink> log = std::make_shared<log::CaptureSink>(log::Level::Info);
  // Declared after `log`, which it is built from. Members are destroyed in reverse order, so the
  // capture ends before this fixture lets go of the sink.
  log::ScopedSink scoped{log};
};

// Covers two ways of naming a schedule: digest.md takes its name from the file, help.md from its
// front matter. The disabled third one has an expression that can't be parsed, which must not stop
// the daemon.
TEST_F(DaemonTest, FiresEachScheduleOnceAMinuteIntoItsOwnSession) {
  schedule("digest.md", "cron: '*/1 * * * *'\n", "Summarise the news.");
  schedule("help.md", "name: cmd\ncron: '0 * * * * *'\n", "/nosuch");
  schedule("off.md", "cron: 'not a cron'\nenabled: false\n", "never");
  server.answer({OpenAiFixture::stream(text_turn("first")), OpenAiFixture::stream(text_turn("second"))});

  auto daemon = serve();
  // Both jobs must be asleep before the clock moves. Otherwise a job could start from the later
  // time and miss 10:08:00.
  ASSERT_TRUE(timer->wait_for_sleepers(2));
  EXPECT_EQ(agent->list_sessions(), (std::vector<std::string>{"schedule:cmd", "schedule:digest"}));
  timer->advance(30s);
  ASSERT_TRUE(eventually([&] { return logged("scheduled turn completed", "digest") == 1; }));
  // Waits until both jobs have gone back to sleep, so that the next 60 seconds bring each of them
  // to exactly 10:09:00.
  ASSERT_TRUE(timer->wait_for_sleepers(2));
  timer->advance(60s);
  ASSERT_TRUE(eventually([&] { return logged("scheduled turn completed", "digest") == 2; }));
  // The command's turns are awaited as well before requests are counted, so a model call made by
  // one of them couldn't arrive after the check.
  ASSERT_TRUE(eventually([&] { return logged("scheduled turn completed", "cmd") == 2; }));

  // The unknown command was answered by the command registry: no model call.
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(user_prompts(1, "Summarise the news."), 2);  // the same conversation goes on
  EXPECT_EQ(user_prompts(1, "/nosuch"), 0);
  // The first message of a request is the system prompt, where the directory's instructions
  // belong.
  EXPECT_NE(server.request_body(0)["messages"][0].dump().find("You digest the news."), std::string::npos);

  cancel.cancel();
  rt.block_on(daemon.join());
  EXPECT_TRUE(agent->list_sessions().empty());
  EXPECT_EQ(logged("scheduled turn failed", "digest"), 0);
}

TEST_F(DaemonTest, TheCallersPromptSlotsWinOverTheDirectorysInstructions) {
  schedule("digest.md", "cron: '*/1 * * * *'\n", "Summarise the news.");
  server.answer({OpenAiFixture::stream(text_turn("done"))});
  auto o = daemon_options();
  o.prompt_slots = prompts::SystemPromptSlots{.role = "You keep the caller's books."};
  // build_session overwrites this id with the schedule's own, as the session list below confirms.
  o.session_id = "ignored";
  auto daemon = rt.spawn(serve_agent_dir(agent, loaded(), workspace.path().string(), cancel, o, clocks));
  ASSERT_TRUE(timer->wait_for_sleepers(1));
  EXPECT_EQ(agent->list_sessions(), std::vector<std::string>{"schedule:digest"});
  timer->advance(30s);
  ASSERT_TRUE(eventually([&] { return logged("scheduled turn completed", "digest") == 1; }));
  const std::string system = server.request_body(0)["messages"][0].dump();
  EXPECT_NE(system.find("You keep the caller's books."), std::string::npos);
  // The caller's slots replace the directory's as a whole; the two aren't merged.
  EXPECT_EQ(system.find("You digest the news."), std::string::npos);
  cancel.cancel();
  rt.block_on(daemon.join());
}

TEST_F(DaemonTest, AnInvalidCronIsReportedOnStandardErrorAfterEverySessionWasBuilt) {
  schedule("a.md", "cron: '@hourly'\n", "one");
  // Minute 61 is out of range. The file itself still loads, so the error comes up only when the
  // daemon parses the schedules.
  schedule("b.md", "cron: '61 * * * *'\n", "two");
  ::testing::internal::CaptureStderr();
  // Returns normally although serving fails, because run_serve_daemon writes the failure out
  // instead of throwing it. It takes no clocks, but the manual one isn't missed here: parsing
  // fails before the scheduler starts.
  rt.block_on(run_serve_daemon(agent, loaded(), workspace.path().string(), cancel, daemon_options()));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "nyx-code: serve_agent_dir daemon exited with error: Context error: schedule 'b' has an invalid cron "
      "'61 * * * *': Invalid cron expression.\n");
  // build_session asks the store once per session. Finding "schedule:b" here shows that its
  // session was built before its bad expression was noticed.
  EXPECT_EQ(store->asked, (std::vector<std::string>{"schedule:a", "schedule:b"}));
  // The sessions built before the failure were closed again, including that of the valid schedule.
  EXPECT_TRUE(agent->list_sessions().empty());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DaemonTest, BuildFailuresEndTheDaemonAndCloseWhatWasBuilt) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    // Searched for anywhere in the error text, so a prefix such as "Context error: " doesn't
    // matter.
    std::string message_start;
  };
  // The process id keeps test runs on the same machine from counting each other's servers.
  const std::string marker = "serve-build-test-" + std::to_string(::getpid());
  // The marker is passed as an extra argument so that processes_with can find this server by its
  // command line.
  const std::string live_server = "---\nkind: mcp\nname: a_live\ntransport: stdio\ncommand: node\nargs: [" +
                                  (nyx::testing::source_root() / "testing/mcp/fixture_server.mjs").string() +
                                  ", stdio, " + marker + "]\n---\n";
  // No such program exists, so connecting fails when the tools are installed.
  const std::string gone_server =
      "---\nkind: mcp\nname: gone\ntransport: stdio\ncommand: /nonexistent/mcp-server\n---\n";
  // The cases fail at different points: after one server has connected, at the second session of
  // the same name, and at the very first server. In the middle case the error comes from creating
  // the session, so the first one is already complete and has to be closed.
  const Case cases[] = {
      // The server connected before the failing one must not outlive the build.
      {{{"schedules/a.md", "---\ncron: '@daily'\n---\none\n"},
        {"tools/a_live.md", live_server},
        {"tools/b_gone.md", gone_server}},
       "Failed to connect MCP server: "},
      {{{"schedules/a.md", "---\nname: same\ncron: '@daily'\n---\none\n"},
        {"schedules/b.md", "---\nname: same\ncron: '@daily'\n---\ntwo\n"}},
       "session 'schedule:same' is already live or being built"},
      {{{"schedules/a.md", "---\ncron: '@daily'\n---\none\n"}, {"tools/gone.md", gone_server}},
       "Failed to connect MCP server: "},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps the tools and schedules of one out of the next. The
    // agent is shared, though, so a session left open by one case could block the same id in a
    // later one.
    nyx::testing::TempDir fresh;
    fresh.write("instructions.md", "x");
    for (const auto& [path, text] : c.files) fresh.write(path, text);
    const std::string failure = serve_failure(fresh.path());
    EXPECT_NE(failure.find(c.message_start), std::string::npos) << failure;
    EXPECT_TRUE(agent->list_sessions().empty()) << c.message_start;
    // Polls, because a server process may take a moment to disappear after its session has closed.
    EXPECT_TRUE(eventually([&] { return processes_with(marker) == 0; })) << c.message_start;
  }
}

TEST_F(DaemonTest, StopLetsTheTurnInFlightFinishAndLeavesNoProcessOfItsSessions) {
  const std::string marker = "serve-daemon-test-" + std::to_string(::getpid());
  dir.write("tools/fx.md", "---\nkind: mcp\nname: fx\ntransport: stdio\ncommand: node\nargs: [" +
                               (nyx::testing::source_root() / "testing/mcp/fixture_server.mjs").string() +
                               ", stdio, " + marker + "]\n---\n");
  dir.write("tools/headlines.md", "---\nkind: script\npath: scripts/headlines.js\n---\nLists headlines.\n");
  schedule("digest.md", "cron: '*/1 * * * *'\n", "Summarise the news.");
  // The gate holds back the model's answer, which keeps the turn in flight for as long as the test
  // needs.
  auto gate = nyx::testing::Gate::make();
  auto held = OpenAiFixture::stream(text_turn("done"));
  held.hold = gate;
  server.answer({held});

  auto daemon = serve();
  ASSERT_TRUE(timer->wait_for_sleepers(1));
  EXPECT_EQ(processes_with(marker), 1);  // the directory's MCP server runs
  timer->advance(30s);
  // Once the request has reached the server, the turn is surely under way, so the cancellation
  // below falls in the middle of it.
  ASSERT_TRUE(eventually([&] { return server.request_count() == 1; }));
  const std::string tools = server.request_body(0)["tools"].dump();
  EXPECT_NE(tools.find("\"headlines\""), std::string::npos);

  cancel.cancel();
  // Holds whatever the timing: the daemon waits for the turn, and the turn can't end before the
  // gate is released.
  EXPECT_FALSE(daemon.is_finished());
  gate->release();
  rt.block_on(daemon.join());
  // The turn counts as completed, not failed, so the cancellation didn't reach into it.
  EXPECT_EQ(logged("scheduled turn completed", "digest"), 1);
  EXPECT_TRUE(eventually([&] { return processes_with(marker) == 0; }));
  EXPECT_TRUE(agent->list_sessions().empty());
}

TEST_F(DaemonTest, AStoredScheduleSessionIsResumedWithItsHistory) {
  {
    // Plays an earlier run by hand, under the very id the daemon will form for digest.md. It is
    // saved so that the store holds the id, then closed, because an id that is still live can't be
    // opened a second time.
    auto earlier = rt.block_on(agent_api::create_session_async(agent, workspace.path().string(), [&] {
      auto o = daemon_options();
      o.session_id = "schedule:digest";
      return o;
    }()));
    server.answer({OpenAiFixture::stream(text_turn("yesterday"))});
    rt.block_on(agent_api::send_with_attachments(earlier, "What happened yesterday?", {}, std::nullopt));
    rt.block_on(agent_api::save(earlier));
    rt.block_on(earlier->close_handle->close());
  }
  schedule("digest.md", "cron: '*/1 * * * *'\n", "Summarise the news.");
  server.answer({OpenAiFixture::stream(text_turn("today"))});
  auto daemon = serve();
  ASSERT_TRUE(timer->wait_for_sleepers(1));
  timer->advance(30s);
  ASSERT_TRUE(eventually([&] { return logged("scheduled turn completed", "digest") == 1; }));
  // Request 0 belonged to the earlier session, so request 1 is the daemon's first. It carries the
  // old question as history next to the new prompt, which a newly created session wouldn't.
  EXPECT_EQ(user_prompts(1, "What happened yesterday?"), 1);
  EXPECT_EQ(user_prompts(1, "Summarise the news."), 1);
  cancel.cancel();
  rt.block_on(daemon.join());
}

}  // namespace
}  // namespace nyx::serve
