// A session's runs teach its memory: the extraction after a send, over the
// real chat-completions client against the local server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/agent_api/test_code_config.hpp"
#include "core/store/memory_session_store.hpp"
#include "memory/file_memory_store.hpp"
#include "testing/eventually.hpp"
#include "testing/gate.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"

namespace nyx::agent_api {
namespace {

using nyx::testing::OpenAiFixture;

// Sends go through a live session, while results are read back by a separate store opened on the
// same directory, so the tests see what reached the disk and not what the session holds in memory.
class SessionMemoryExtractionTest : public OpenAiSessionTest {
 protected:
  SessionMemoryExtractionTest() {
    auto config = test_code_config();
    config.memory = memory::MemoryConfig{};  // extraction on, as by default
    agent = rt.block_on(Agent::from_config(config));
  }
  std::shared_ptr<AgentSession> open() {
    SessionOptions o = options(std::make_shared<store::MemorySessionStore>());
    o.file_memory_dir = memory_dir;
    return rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
  }
  // One send whose turn answers "Noted." and whose extraction call gets `reply`.
  void send_and_extract(const std::shared_ptr<AgentSession>& s, std::string prompt, std::string reply) {
    // Taken before each send because a test may send several times; the wait below is for two
    // requests more than this, the turn's and the extraction's.
    const std::size_t before = server.request_count();
    server.answer({OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({"Noted."})),
                   OpenAiFixture::completion(nyx::testing::openai::answer_text_turn(reply))});
    const auto result = rt.block_on(send_with_attachments(s, std::move(prompt), {}, std::nullopt));
    EXPECT_EQ(result.text, "Noted.");
    // The extraction's request may arrive after the send has returned. Its arrival does not mean
    // its result is stored, so callers still have to wait for the store or the log to change.
    ASSERT_TRUE(nyx::testing::eventually([&] { return server.request_count() == before + 2; }));
  }
  std::vector<memory::MemoryItem> extracted() {
    auto store = rt.block_on(memory::FileMemoryStore::open(memory_dir));
    auto items = rt.block_on(store->search_by_tags({"extracted"}, 100));
    return items;
  }
  // The JSON text the model is scripted to reply with: one item whose type and source are fixed,
  // so that tests vary only the content.
  static std::string items(std::string content) {
    return json::to_string(json::Value{
        {"items", {{{"memory_type", "semantic"}, {"content", content}, {"source", "project_fact"}}}}});
  }

  // Used by both open() and extracted(), which must look at the same place.
  std::filesystem::path memory_dir = home.path() / "memory";
};

// Three sends through one session: the first stores a memory, the second merges into it, the third
// is refused. Each step relies on the one item left by the step before.
TEST_F(SessionMemoryExtractionTest, ASendLearnsMergesAndRefusesSecrets) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  auto s = open();

  // The reply sits in a Markdown code fence, which the extraction has to see past, and the prompt
  // carries a password for the redaction check further down.
  send_and_extract(s, "Please remember: we deploy with pnpm deploy. password=hunter222",
                   "```json\n" + items("The project deploys with the pnpm deploy command") + "\n```");
  ASSERT_TRUE(nyx::testing::eventually([&] { return extracted().size() == 1; }));
  // Index 1 counts from the server's first request: 0 is the streamed turn, 1 the extraction, so
  // nothing may call the model before this send.
  const json::Value call = server.request_body(1);
  EXPECT_FALSE(call.value("stream", false));
  EXPECT_FALSE(call.contains("tools"));
  EXPECT_EQ(call["messages"][0]["role"], "system");
  EXPECT_NE(call["messages"][1]["content"].dump().find("Extract at most 5 durable memories"),
            std::string::npos);

  auto first = extracted()[0];
  EXPECT_EQ(first.content, "The project deploys with the pnpm deploy command");
  EXPECT_EQ(first.memory_type, memory::MemoryType::Semantic);
  EXPECT_EQ(first.tags, (std::vector<std::string>{"llm", "extracted"}));
  EXPECT_EQ(first.metadata.at("source"), "project_fact");
  EXPECT_EQ(first.metadata.at("session_id"), s->session_id);
  // Only the password part is replaced; the rest of the prompt is kept word for word.
  EXPECT_EQ(first.metadata.at("prompt"),
            "Please remember: we deploy with pnpm deploy. [redacted sensitive value]");
  EXPECT_FALSE(first.metadata.contains("duplicate_count"));

  // A similar second run merges into the stored memory.
  send_and_extract(s, "Remember the deploy command again",
                   items("The project deploys with the PNPM deploy command"));
  // The size alone would pass at once, since the first memory is already there; the counter shows
  // that the merge has been written.
  ASSERT_TRUE(nyx::testing::eventually([&] {
    const auto now = extracted();
    return now.size() == 1 && now[0].metadata.contains("duplicate_count");
  }));
  const auto merged = extracted()[0];
  // A merge keeps the identity of the stored item but takes the newer wording, here the
  // capitalised PNPM.
  EXPECT_EQ(merged.id, first.id);
  EXPECT_EQ(merged.content, "The project deploys with the PNPM deploy command");
  // Counts merges, not occurrences: absent after the first store, "1" after one duplicate, and
  // held as text.
  EXPECT_EQ(merged.metadata.at("duplicate_count"), "1");

  // A proposed memory holding a token is not stored.
  send_and_extract(s, "Remember how CI authenticates",
                   items("CI pushes with the token ghp_abcdefghijklmnop1234"));
  const std::string refused = "Skipping extracted memory because it appears to contain sensitive material";
  // A refusal changes nothing in the store that could be waited for, so the warning is the signal
  // that the extraction got as far as its decision; only then does the size check below mean
  // anything.
  ASSERT_TRUE(nyx::testing::eventually([&] {
    const auto events = sink->events();
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.message == refused; });
  }));
  EXPECT_EQ(extracted().size(), 1u);
  // The store and the merge before must not have left a captured event under this target either.
  for (const auto& e : sink->events()) {
    if (e.target == "nyx_code_core::agent::memory_extraction_runtime") EXPECT_EQ(e.message, refused);
  }
}

// The extraction after a send runs on in the background; closing the session
// cancels the run's token, which ends its pending model call and frees the
// permit, so nothing of the session waits on a model that never answers.
TEST_F(SessionMemoryExtractionTest, ClosingTheSessionEndsAPendingExtraction) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  auto s = open();
  auto gate = nyx::testing::Gate::make();
  // Opened however the test ends: the server joins its held answer.
  struct Opener {
    std::shared_ptr<nyx::testing::Gate> gate;
    ~Opener() { gate->release(); }
  } opener{gate};
  auto held = OpenAiFixture::completion(
      nyx::testing::openai::answer_text_turn(items("The project deploys with the pnpm deploy command")));
  // Only the second answer is held: the turn completes and the send returns, while the extraction
  // stays caught in its model call.
  held.hold = gate;
  server.answer({OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({"Noted."})), held});

  const auto result =
      rt.block_on(send_with_attachments(s, "Please remember how we deploy", {}, std::nullopt));
  EXPECT_EQ(result.text, "Noted.");
  // Without this wait the session could be closed before the extraction had sent its request, and
  // no pending call would be tested.
  ASSERT_TRUE(server.server().wait_for_requests(2, std::chrono::seconds(30)));
  EXPECT_FALSE(s->agent_memory->try_begin_llm_extraction().has_value()) << "the extraction holds it";

  rt.block_on(s->close_handle->close());
  const std::string failed = "LLM memory extraction failed";
  ASSERT_TRUE(nyx::testing::eventually([&] {
    const auto events = sink->events();
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.message == failed; });
  }));
  // The permit refused above can be had again once the cancelled extraction has let go of it,
  // which may be a little after the failure is logged.
  EXPECT_TRUE(
      nyx::testing::eventually([&] { return s->agent_memory->try_begin_llm_extraction().has_value(); }));
  // Checks the cause as well, so that a failure for another reason, such as a broken connection,
  // does not pass for a cancellation.
  for (const auto& e : sink->events()) {
    if (e.message != failed) continue;
    ASSERT_NE(e.field("error"), nullptr);
    EXPECT_EQ(log::field_text(*e.field("error")), "Operation cancelled by user");
  }
  // The gate is still closed here, so the held answer, which would have given one memory, was
  // never delivered.
  EXPECT_TRUE(extracted().empty());
}

}  // namespace
}  // namespace nyx::agent_api
