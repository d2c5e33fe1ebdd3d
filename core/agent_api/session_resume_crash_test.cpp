// A process running an auto-saving session over a file store is killed right
// after it acknowledged a completed send: the session resumed from the same
// directory must hold every acknowledged exchange, whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_resumption.hpp"
#include "core/agent_api/test_code_config.hpp"
#include "core/llm/openai/client.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/reporting_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using nyx::testing::OpenAiFixture;

// These two variables carry the directories from the parent to the child. Without the store
// variable, as in an ordinary test run, the child's test skips itself.
constexpr const char* kResumeCrashStoreVariable = "NYX_RESUME_CRASH_STORE_DIR";
constexpr const char* kResumeCrashWorkspaceVariable = "NYX_RESUME_CRASH_WORKSPACE";
// Fixed on both sides, so the parent can resume the session without being told its id.
constexpr const char* kResumeCrashSessionId = "crash-session";

// Used by the child to write and by the parent to resume, so both address the same store directory
// with the same settings. The child depends on auto_save: it makes no explicit save call.
SessionOptions resume_crash_options(const std::string& store_dir, std::shared_ptr<llm::LlmClient> client) {
  SessionOptions o;
  o.llm_client = std::move(client);
  o.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();
  o.auto_save = true;
  return std::move(o).with_file_session_store(store_dir);
}

// The child's side, run only when the parent starts this binary with the
// variables set: its own model server, one session, sends until killed.
TEST(SessionResumeCrashChild, SendsUntilKilled) {
  const char* dir = std::getenv(kResumeCrashStoreVariable);
  if (!dir) GTEST_SKIP() << "run by SessionResumeCrashTest only";
  OpenAiFixture server;
  async::Runtime rt{{.worker_threads = 2}};
  auto client = std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  client->with_base_url(server.base_url() + "/v1/");
  client->set_clock(std::make_shared<async::ManualClock>(true));
  auto agent = rt.block_on(Agent::from_config(test_code_config()));
  auto o = resume_crash_options(dir, client);
  o.session_id = kResumeCrashSessionId;
  auto s = rt.block_on(create_session_async(agent, std::getenv(kResumeCrashWorkspaceVariable), std::move(o)));
  // There is no way out of this loop but the kill. The counter goes into the prompt and the
  // answer, so the parent can tell from a message's position what its text must be.
  for (long n = 0;; ++n) {
    const std::string i = std::to_string(n);
    // The answer is queued before the send that consumes it.
    server.answer({OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({"answer " + i}))});
    rt.block_on(send_with_attachments(s, "prompt " + i, {}, std::nullopt));
    // Printed only after the send has returned, which is what makes the line an acknowledgement.
    std::printf("sent %ld\n", n);
    // Standard output to a pipe is normally buffered in blocks. Without the flush the parent would
    // wait for lines that are still in the child's memory.
    std::fflush(stdout);
  }
}

TEST(SessionResumeCrashTest, AcknowledgedExchangesSurviveAKill) {
  testing::TempDir tmp("nyx-resume-crash");
  testing::TempDir workspace;
  testing::TempDir home;
  constexpr int kRounds = 3;
  int kills_after_an_acknowledgement = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // A fresh store per round: the child reuses the same session id, and exchanges left by an
    // earlier round would spoil the count.
    const std::string dir = (tmp / ("store-" + std::to_string(round))).string();
    // Set before the child starts, so that it inherits the values, and put back when the round
    // ends.
    testing::ScopedEnv env{{"HOME", home.path().c_str()},
                           {"USERPROFILE", nullptr},
                           {kResumeCrashStoreVariable, dir.c_str()},
                           {kResumeCrashWorkspaceVariable, workspace.path().c_str()}};
    // Starts this same test binary again through Linux's /proc/self/exe, with the filter narrowed
    // to the child's test.
    nyx::testing::ReportingChild child({std::filesystem::read_symlink("/proc/self/exe").string(),
                                        "--gtest_filter=SessionResumeCrashChild.SendsUntilKilled"});
    // Later rounds kill after more exchanges.
    auto acknowledged = [&] {
      std::size_t n = 0;
      // The child also prints the test framework's own lines, so only those with the prefix count.
      for (const auto& line : child.lines()) n += line.starts_with("sent ");
      return n;
    };
    // Round 0 waits for 1 acknowledgement, round 2 for 3.
    while (acknowledged() < static_cast<std::size_t>(round) + 1) {
      ASSERT_TRUE(child.wait_for_line()) << "the child ended before acknowledging";
    }
    if (child.kill_and_reap()) ++kills_after_an_acknowledgement;
    // Counted again after the child is gone, since it may have acknowledged more sends between the
    // loop's last look and the kill.
    const std::size_t acked = acknowledged();

    OpenAiFixture server;
    async::Runtime rt{{.worker_threads = 2}};
    auto client = std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
    client->with_base_url(server.base_url() + "/v1/");
    auto agent = rt.block_on(Agent::from_config(test_code_config()));
    auto s =
        rt.block_on(resume_session_async(agent, kResumeCrashSessionId, resume_crash_options(dir, client)));
    const auto history = s->history->copy();
    // A lower bound only: the kill can fall after an exchange was saved and before its line was
    // printed. With 3 acknowledged, 6 messages or more must be there.
    ASSERT_GE(history.size(), 2 * acked);
    EXPECT_EQ(history.size() % 2, 0u) << "an exchange was cut";
    // Whatever was restored is checked, exchanges beyond the acknowledged ones included: pair i
    // must be prompt i followed by answer i.
    for (std::size_t i = 0; i < history.size() / 2; ++i) {
      EXPECT_EQ(history[2 * i].role, "user");
      EXPECT_EQ(history[2 * i].text(), "prompt " + std::to_string(i));
      EXPECT_EQ(history[2 * i + 1].role, "assistant");
      EXPECT_EQ(history[2 * i + 1].text(), "answer " + std::to_string(i));
    }
    rt.block_on(s->close_handle->close());
  }
  EXPECT_EQ(kills_after_an_acknowledgement, kRounds);
}

}  // namespace
}  // namespace nyx::agent_api
