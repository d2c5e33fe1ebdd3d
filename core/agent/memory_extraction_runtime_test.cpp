/*
 * Checks the extraction gate as a plain function and then whole extraction runs against a scripted
 * model and a file store in a temporary directory. The gate test is a table of snapshots and texts
 * with the expected decision. The run tests share a fixture: a test stores some memories, queues
 * the model's reply, hands over a finished turn through the agent loop, and then looks at the
 * stored memories, the captured log and the permit. The loop reaches the file store through a
 * wrapper that can be told to fail, while the checks read the file store directly.
 */
#include "core/agent/memory_extraction_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/memory/agent_memory.hpp"
#include "core/memory_extraction/extraction_prompt.hpp"
#include "memory/file_memory_store.hpp"
#include "testing/eventually.hpp"
#include "testing/llm/scripted_llm_client.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

// Each row aims at one branch of the gate. The short texts around it avoid keywords and the length
// limit, so that only the branch named in the row can decide the result.
TEST(MemoryExtractionGate, DecidesFromCallsLengthAndKeywords) {
  struct Case {
    const char* name;
    std::uint64_t calls;
    std::vector<std::string> signatures;
    std::string request;
    std::string answer;
    bool expected;
  };
  const std::string long_request(599, 'x');  // plus "\n" and the answer's one character: 601
  const Case cases[] = {
      {"blank request", 0, {}, "  ", "done", false},
      {"blank answer", 1, {}, "hello", "\n", false},
      {"plain chat", 0, {}, "hello", "hi there", false},
      {"calls but no signatures", 2, {}, "hello", "hi", true},
      {"only successful lookups", 2, {"read:ab => ok", "GREP:cd => ok"}, "hello", "hi", false},
      {"a failed lookup", 1, {"read:ab => error"}, "hello", "hi", true},
      {"a write", 1, {"write:ab => ok"}, "hello", "hi", true},
      {"no arrow", 1, {"read:ab ok"}, "hello", "hi", true},
      {"no colon", 1, {"read => ok"}, "hello", "hi", true},
      {"signatures ignored without calls", 0, {"write:ab => ok"}, "hello", "hi", false},
      {"599 + newline + 1 = 601 characters", 0, {}, long_request, "y", true},
      {"598 + newline + 1 = 600 characters", 0, {}, long_request.substr(1), "y", true},
      {"597 + newline + 1 = 599 characters", 0, {}, long_request.substr(2), "y", false},
      {"keyword inside a word, any case", 0, {}, "Which PREFERENCES?", "none", true},
      {"Chinese keyword", 0, {}, "请记住这个", "好", true},
      {"multi-byte text counts characters",
       0,
       {},
       std::string(300, 'a'),
       std::string("\xe4\xbd\xa0") + "y",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message list stays empty because the gate reads only the signatures, the call count and
    // the two texts.
    MemoryExtractionSnapshot snapshot{{}, c.signatures, c.calls};
    EXPECT_EQ(should_attempt_llm_memory_extraction(snapshot, c.request, c.answer), c.expected);
  }
}

}  // namespace
}  // namespace nyx::agent

namespace nyx::agent {
namespace {

using nyx::testing::ScriptedLlmClient;

// Spelled out instead of taken from the extraction's own constant, so a changed log target makes
// the tests that expect warnings fail. Tests that expect no warnings would still pass then, as
// logged() would find nothing.
constexpr std::string_view kTarget = "nyx_code_core::agent::memory_extraction_runtime";

// The file store, with searches or stores that fail on demand.
class FlakyStore final : public memory::MemoryStore {
 public:
  explicit FlakyStore(std::shared_ptr<memory::MemoryStore> inner) : inner_(std::move(inner)) {}
  // Atomic because the test thread sets the flags while the store is called from the runtime.
  std::atomic<bool> fail_search{false};
  std::atomic<bool> fail_store{false};

  async::Awaitable<void> store(memory::MemoryItem item) override { return inner_->store(std::move(item)); }
  async::Awaitable<memory::MemoryItem> store_and_return(memory::MemoryItem item) override {
    // This is a plain function, not a coroutine, so the exception leaves at the call itself,
    // before there is anything to await. The caller's try block has to cover the call as well as
    // the await.
    if (fail_store) throw Error("disk full");
    return inner_->store_and_return(std::move(item));
  }
  async::Awaitable<std::optional<memory::MemoryItem>> retrieve(std::string id) override {
    return inner_->retrieve(std::move(id));
  }
  async::Awaitable<std::vector<memory::MemoryItem>> search(std::string query, std::size_t limit) override {
    // Fails both searches of an extraction, the one for related memories and the one for
    // duplicates.
    if (fail_search) throw Error("index unreadable");
    return inner_->search(std::move(query), limit);
  }
  async::Awaitable<std::vector<memory::MemoryItem>> search_by_tags(std::vector<std::string> tags,
                                                                   std::size_t limit) override {
    return inner_->search_by_tags(std::move(tags), limit);
  }
  async::Awaitable<std::vector<memory::MemoryItem>> get_recent(std::size_t limit) override {
    return inner_->get_recent(limit);
  }
  async::Awaitable<std::vector<memory::MemoryItem>> get_important(float threshold,
                                                                  std::size_t limit) override {
    return inner_->get_important(threshold, limit);
  }
  async::Awaitable<void> delete_item(std::string id) override { return inner_->delete_item(std::move(id)); }
  async::Awaitable<void> clear() override { return inner_->clear(); }
  async::Awaitable<std::size_t> count() override { return inner_->count(); }
  async::Awaitable<std::size_t> prune(memory::PrunePolicy policy) override { return inner_->prune(policy); }

 private:
  // The same object as the fixture's file_store, which is how the tests read the contents whatever
  // the flags say.
  std::shared_ptr<memory::MemoryStore> inner_;
};

// Wraps the items in the object form that the extraction expects from the model: {"items": [...]}.
std::string extraction_items_reply(const std::vector<json::Value>& items) {
  return json::to_string(json::Value{{"items", items}});
}

class MemoryExtractionRunTest : public ::testing::Test {
 protected:
  void SetUp() override { use_memory({}); }

  // Sets the fixture's memory and the loop's memory together. They must be the same object, since
  // permit_free asks the first while the extraction takes its permit from the second. The store is
  // kept, so memories survive a change of settings.
  void use_memory(memory::MemoryConfig config) {
    memory = memory::AgentMemory::with_config(store, std::move(config));
    loop.config.memory = memory;
  }
  // Writes straight to the store, without the agent memory in between, and returns the item with
  // the id that the tests refer to. It goes through the failing wrapper, so fail_store must be
  // off.
  memory::MemoryItem keep(std::string content) {
    return rt.block_on(store->store_and_return(memory::MemoryItem::create(std::move(content))));
  }
  // The limit of 100 is far above what a test stores, so this returns the whole content.
  std::vector<memory::MemoryItem> stored() { return rt.block_on(file_store->get_recent(100)); }
  // Keeps the order of logging, so a test can compare a sequence of messages and not just their
  // presence.
  std::vector<std::string> logged(log::Level level) {
    std::vector<std::string> out;
    for (const auto& e : sink->events()) {
      if (e.target == kTarget && e.level == level) out.push_back(e.message);
    }
    return out;
  }
  // The finished turn handed over as the loop hands it: inline without a channel.
  async::JoinHandle<void> schedule(std::string request,
                                   std::optional<events::AgentEventSender> tx = std::nullopt) {
    // The state must be built before the next statement moves the request away. The fixed answer
    // is short and holds no keyword, so here it is the request's wording that opens the gate:
    // "remember this" passes and "hello" does not.
    auto state = test::state_with({llm::Message::user(request)});
    return rt.spawn(loop.schedule_turn_memory_extraction(state, std::move(request), "Noted, will do.", "s-1",
                                                         std::move(tx), cancel));
  }
  // Text of the latest event under the target that has an error field, or an empty string if there
  // is none.
  std::string last_error() {
    std::string out;
    for (const auto& e : sink->events()) {
      if (e.target == kTarget && e.field("error")) out = log::field_text(*e.field("error"));
    }
    return out;
  }
  // The permit it gets is a temporary and is released at the end of the statement, so asking does
  // not block a later extraction.
  bool permit_free() { return memory->try_begin_llm_extraction().has_value(); }

  // The order of the members matters. The runtime and the directory come first because opening the
  // store needs both, and members are destroyed in reverse, so the store goes before its directory
  // and its runtime.
  async::Runtime rt;
  testing::TempDir dir;
  std::shared_ptr<memory::FileMemoryStore> file_store =
      rt.block_on(memory::FileMemoryStore::open(dir.path() / "memory"));
  std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>(file_store);
  std::shared_ptr<memory::AgentMemory> memory;
  std::shared_ptr<ScriptedLlmClient> llm = std::make_shared<ScriptedLlmClient>();
  // Needs llm, so it must be declared after it. Its memory is filled in later by SetUp.
  AgentLoop loop = [this] {
    AgentLoop l = test::loop_over(llm, std::make_shared<test::RecordingClock>());
    l.run_id = "run-1";
    return l;
  }();
  async::CancellationToken cancel;
  // Captures from Debug up because the message about a busy permit is logged at that level.
  std::shared_ptr<log::CaptureSink> sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink scoped{sink};
};

// Four proposals take four paths: the first repeats a stored memory and is merged, the second
// replaces one, the third equals the second apart from letter case and is dropped, and the fourth
// is refused as too short. Two memories go in and two remain.
TEST_F(MemoryExtractionRunTest, StoresMergesAndSupersedesWhatTheModelProposes) {
  const auto old = keep("Deployments use the legacy shell script deploy.sh");
  const auto dup = keep("Run the linter with pnpm lint before every commit");
  llm->push_text(extraction_items_reply({
      {{"type", "procedural"}, {"content", "run the linter with PNPM lint  before every commit"}},
      {{"content", "Deployments use pnpm deploy from the repository root"},
       {"supersedes", {old.id}},
       {"source", "decision"},
       {"tags", {"Deploy"}}},
      {{"content", "DEPLOYMENTS use pnpm deploy from the repository root"}},
      {{"content", "too short"}},
  }));
  // The request repeats words from both stored memories so that the related search finds them. An
  // item can supersede only a memory that the prompt has shown.
  rt.block_on(
      schedule("Remember: deploy.sh is replaced by pnpm deploy; run the linter with pnpm lint").join());

  ASSERT_EQ(llm->call_count(), 1u);
  const auto call = llm->calls()[0];
  EXPECT_EQ(call.kind, ScriptedLlmClient::CallKind::Complete);
  EXPECT_EQ(call.system_prompt, std::string(memory_extraction::kExtractionSystemPrompt));
  EXPECT_TRUE(call.tools.empty());
  ASSERT_EQ(call.messages.size(), 1u);
  const std::string prompt = call.messages[0].text();
  EXPECT_TRUE(prompt.starts_with("Extract at most 5 durable memories"));
  // The id has to appear in the prompt, or the deletion checked below could not happen.
  EXPECT_NE(prompt.find("\"id\":\"" + old.id + "\""), std::string::npos);
  EXPECT_NE(prompt.find("Compressed turn transcript:\nuser: Remember: deploy.sh"), std::string::npos);

  std::map<std::string, memory::MemoryItem> by_id;
  for (auto& item : stored()) by_id.emplace(item.id, item);
  ASSERT_EQ(by_id.size(), 2u) << "the superseded memory is gone, the duplicate merged";
  // The merged memory keeps the id of the stored one and takes the wording of the new one.
  const auto& merged = by_id.at(dup.id);
  EXPECT_EQ(merged.content, "run the linter with PNPM lint  before every commit");
  EXPECT_EQ(merged.memory_type, memory::MemoryType::Procedural);
  EXPECT_EQ(merged.metadata.at("duplicate_count"), "1");
  EXPECT_TRUE(merged.metadata.at("last_duplicate_at").ends_with("+00:00"));
  // With the merged memory taken out, the single entry left is the new one, whose id the test
  // cannot know beforehand.
  by_id.erase(dup.id);
  const auto& fresh = by_id.begin()->second;
  EXPECT_EQ(fresh.content, "Deployments use pnpm deploy from the repository root");
  // The model's tag "Deploy" is stored in lowercase, after the tags that the extraction sets
  // itself.
  EXPECT_EQ(fresh.tags, (std::vector<std::string>{"llm", "extracted", "consolidated", "deploy"}));
  EXPECT_EQ(fresh.metadata.at("supersedes"), old.id);
  EXPECT_EQ(fresh.metadata.at("source"), "decision");
  EXPECT_EQ(fresh.metadata.at("session_id"), "s-1");
  EXPECT_TRUE(logged(log::Level::Warn).empty());
  EXPECT_TRUE(permit_free());
}

// The first item is refused in each case, which shows that the cut comes before the refusal.
// Setting 0 gives cap 1, and only the refused item is left, so 0 are stored; 5 cuts seven to five
// and stores 4; 25 gives cap 10, cuts twelve to ten and stores 9.
TEST_F(MemoryExtractionRunTest, TheItemCapCountsRefusedItems) {
  struct Case {
    std::size_t configured;
    std::size_t proposed;
    std::string cap;
    std::size_t stored;
  };
  for (const Case& c : {Case{0, 3, "1", 0}, Case{5, 7, "5", 4}, Case{25, 12, "10", 9}}) {
    SCOPED_TRACE(c.configured);
    rt.block_on(file_store->clear());
    memory::MemoryConfig config;
    config.llm_extraction_max_items = c.configured;
    use_memory(config);
    std::vector<json::Value> items{{{"content", "short"}}};  // refused, yet counted
    // Starts at 1 because the refused item already takes the first place in the reply.
    for (std::size_t i = 1; i < c.proposed; ++i) {
      // Contents that share no word: none duplicates another.
      const auto word = [&](std::size_t n, char first) {
        // For i = 1 the words are bbb, cccc, ddddd and eeeeee, for i = 2 ccc, dddd, eeeee and
        // ffffff. The lengths differ by position, so equal letters still give different words. The
        // largest i is 11, which ends at the letter o.
        return std::string(n, static_cast<char>(first + i));
      };
      items.push_back({{"content", "Item " + word(3, 'a') + " " + word(4, 'b') + " " + word(5, 'c') + " " +
                                       word(6, 'd')}});
    }
    llm->push_text(extraction_items_reply(items));
    rt.block_on(schedule("remember these").join());
    EXPECT_TRUE(llm->calls().back().messages[0].text().starts_with("Extract at most " + c.cap + " durable"));
    EXPECT_EQ(stored().size(), c.stored);
  }
}

// Each row breaks one step and lists the exact warnings in order, the number of memories left and
// whether the old one is among them. Joining the scheduled turn must succeed each time, as an
// escaping exception would fail the test.
TEST_F(MemoryExtractionRunTest, FailuresAreWarningsThatNeverReachTheRun) {
  using Reply = ScriptedLlmClient::Reply;
  const auto text = [](std::string t) {
    return Reply::answer(ScriptedLlmClient::text_response(std::move(t)));
  };
  // An item that supersedes the stored memory, which the related search shows.
  const auto superseding = [&](const std::string& old_id) {
    return text(extraction_items_reply(
        {{{"content", "The build needs Node 18 or newer"}, {"supersedes", {old_id}}}}));
  };
  struct Case {
    const char* name;
    // A function and not a finished reply, because the superseding rows need the id of a memory
    // that is created anew for each case.
    std::function<Reply(const std::string&)> reply;
    bool fail_search;
    bool fail_store;
    std::vector<std::string> warnings;
    std::size_t stored;
    bool old_stays = true;
  };
  // When both searches fail the new item is still stored beside the old one, which makes 2. When
  // the store fails the deletion is never reached, so the old memory is the 1 left. In the last
  // row the 1 left is the new memory.
  const Case cases[] = {
      {"model error",
       [](const std::string&) { return Reply::fail("upstream 500"); },
       false,
       false,
       {"LLM memory extraction failed"},
       1},
      {"not JSON",
       [&](const std::string&) { return text("I found nothing."); },
       false,
       false,
       {"LLM memory extraction returned invalid JSON"},
       1},
      {"deep JSON",
       [&](const std::string&) { return text(std::string(100000, '[')); },
       false,
       false,
       {"LLM memory extraction returned invalid JSON"},
       1},
      {"searches fail: nothing shown, so nothing superseded",
       superseding,
       true,
       false,
       {"Failed to load related memories for LLM extraction",
        "Failed to check extracted memory for duplicates"},
       2},
      {"store fails: the superseded memory stays",
       superseding,
       false,
       true,
       {"Failed to store extracted memory"},
       1},
      {"all goes well: the superseded memory goes", superseding, false, false, {}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt.block_on(file_store->clear());
    // Has to run before the flags are set, since keep writes through the same wrapper.
    const auto old = keep("The build setup uses Node 16");
    sink->clear();
    store->fail_search = c.fail_search;
    store->fail_store = c.fail_store;
    llm->push(c.reply(old.id));
    rt.block_on(schedule("remember the build setup").join());
    // Reset at once so that the next case can store its own memory.
    store->fail_search = false;
    store->fail_store = false;
    EXPECT_EQ(logged(log::Level::Warn), c.warnings);
    for (const auto& e : sink->events()) {
      if (e.target == kTarget && e.level == log::Level::Warn)
        EXPECT_NE(e.field("error"), nullptr) << e.message;
    }
    const auto left = stored();
    EXPECT_EQ(left.size(), c.stored);
    // The count alone cannot tell a kept old memory from its replacement, as both leave one item.
    const bool old_left =
        std::any_of(left.begin(), left.end(), [&](const memory::MemoryItem& m) { return m.id == old.id; });
    EXPECT_EQ(old_left, c.old_stays);
    EXPECT_TRUE(permit_free());
  }
}

// Covers the three ways to skip an extraction before any model call: a taken permit, a closed gate
// and a disabled setting. Only the first leaves a log entry.
TEST_F(MemoryExtractionRunTest, OneExtractionAtATimePerMemory) {
  // Holding the permit here plays the part of an extraction that is still running.
  auto held = memory->try_begin_llm_extraction();
  ASSERT_TRUE(held);
  rt.block_on(schedule("remember this").join());
  EXPECT_EQ(llm->call_count(), 0u);
  EXPECT_EQ(logged(log::Level::Debug),
            (std::vector<std::string>{
                "Skipping LLM memory extraction because another extraction is already running"}));

  // The gate and the setting come before the permit: nothing is logged for them.
  held.reset();
  sink->clear();
  rt.block_on(schedule("hello").join());
  memory::MemoryConfig off;
  off.llm_extraction = false;
  // Puts in a new agent memory with extraction switched off, so this time even a request with a
  // keyword does nothing.
  use_memory(off);
  rt.block_on(schedule("remember this").join());
  EXPECT_EQ(llm->call_count(), 0u);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(MemoryExtractionRunTest, WithAChannelTheRunDoesNotWaitAndACancelledCallFreesThePermit) {
  // This reply never arrives, so the call stays pending until it is cancelled.
  llm->push(ScriptedLlmClient::Reply::hang());
  test::EventChannel channel;
  rt.block_on(schedule("remember this", channel.sender()).join());  // returns with the call still pending
  // The extraction is detached, so the test has to poll until it reaches the model.
  ASSERT_TRUE(testing::eventually([&] { return llm->call_count() == 1; }));
  // The permit is still taken although the scheduling call has returned, which shows that the
  // detached run holds it.
  EXPECT_FALSE(memory->try_begin_llm_extraction().has_value());
  // The token was handed on with the turn, so cancelling it ends the pending model call. The task
  // itself is not stopped, which is why this shows up as a warning.
  cancel.cancel();
  ASSERT_TRUE(testing::eventually([&] { return !logged(log::Level::Warn).empty(); }));
  EXPECT_EQ(logged(log::Level::Warn), (std::vector<std::string>{"LLM memory extraction failed"}));
  EXPECT_EQ(last_error(), "Operation cancelled by user");
  EXPECT_TRUE(permit_free());
  EXPECT_TRUE(channel.drain().empty()) << "extraction sends no events";
}

// The counterpart to cancelling the token: here the task itself is aborted while it waits for the
// model, so the permit must come free without a warning.
TEST_F(MemoryExtractionRunTest, AnInlineExtractionDroppedMidwayFreesThePermit) {
  llm->push(ScriptedLlmClient::Reply::hang());
  auto handle = schedule("remember this");
  ASSERT_TRUE(testing::eventually([&] { return llm->call_count() == 1; }));
  // Without a channel the turn waits for the extraction, so the handle is still open while the
  // model call hangs.
  EXPECT_FALSE(handle.is_finished());
  rt.block_on(handle.abort());
  // Polled, so the test does not depend on the permit being released at the very moment abort
  // returns.
  EXPECT_TRUE(testing::eventually([&] { return permit_free(); }));
  EXPECT_TRUE(logged(log::Level::Warn).empty()) << "a dropped run is no failure";
}

}  // namespace
}  // namespace nyx::agent
