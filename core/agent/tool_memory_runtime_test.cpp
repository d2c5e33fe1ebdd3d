/*
 * Checks what a finished tool call leaves in agent memory and what it announces, using a real file
 * store in a temporary directory. Where a memory is needed, memory_with comes first: it makes a
 * new store and points the fixture at it. The call then runs to its end inside remember, which
 * returns the events that reached the channel, and the stored items are read back from the same
 * store to compare the two. The text cutting and the skip rule need no runtime and are tested
 * directly.
 */
#include "core/agent/tool_memory_runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "async/mpsc.hpp"
#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/memory/agent_memory.hpp"
#include "memory/file_memory_store.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

// Comes on top of the character limit, so a cut text is longer than the limit by this marker.
const std::string kMarker = "\n... (truncated for memory)";

class ToolMemoryTest : public ::testing::Test {
 protected:
  // Replaces dir and store, so stored() then sees only the newest store. Call it before stored(),
  // because store is null until then.
  std::shared_ptr<memory::AgentMemory> memory_with(bool llm_extraction) {
    memory::MemoryConfig config;
    config.llm_extraction = llm_extraction;
    dir = tmp.path() / ("mem" + std::to_string(++stores));  // a fresh store each time
    store = rt.block_on(memory::FileMemoryStore::open(dir));
    return memory::AgentMemory::with_config(store, config);
  }
  // Ten is more than a test here puts in one store, so a surplus item would show up in the size.
  std::vector<memory::MemoryItem> stored() { return rt.block_on(store->get_recent(10)); }
  // Runs the call with a channel and gives the events it sent.
  std::vector<events::AgentEvent> remember(std::shared_ptr<memory::AgentMemory> memory, std::string tool,
                                           std::string output, std::int32_t exit_code, std::string prompt) {
    // Nothing receives while block_on runs, so the eight slots must hold every event of the call.
    auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(8);
    rt.block_on(remember_tool_result(std::move(memory), std::move(tool), std::move(output), exit_code,
                                     std::move(prompt), std::move(tx)));
    std::vector<events::AgentEvent> sent;
    // The call has ended by now, so whatever it sent is already queued and an empty try_recv means
    // there is no more.
    for (auto r = rx.try_recv(); r.value; r = rx.try_recv()) sent.push_back(std::move(*r.value));
    return sent;
  }

  // Declared first and so destroyed last, after the temporary directory and the fixture's pointer
  // to the store.
  async::Runtime rt{{.worker_threads = 2}};
  nyx::testing::TempDir tmp{"nyx-tool-memory"};
  int stores = 0;
  std::filesystem::path dir;
  std::shared_ptr<memory::FileMemoryStore> store;
};

// Each row gets its own store, so a count of 0 or 1 comes from that row alone. The failing "read"
// shows that the lookup rule covers successes only, and the failing "bash" that an empty output
// does not hide a failure.
TEST_F(ToolMemoryTest, WhatIsRememberedDependsOnOutcomeToolAndExtraction) {
  struct Case {
    bool llm_extraction;
    std::string tool;
    std::int32_t exit_code;
    std::string output;
    bool stored;
  };
  const std::vector<Case> cases = {
      {false, "write_file", 0, "wrote 3 bytes", true},
      {false, "ReAd", 0, "file text", false},  // a lookup, in any case
      {false, "bash", 0, " \n\t", false},      // nothing came out
      {false, "read", 1, "no such file", true},
      {true, "write_file", 0, "wrote 3 bytes", false},  // the model extracts successes later
      {true, "bash", 2, "", true},                      // failures always count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " exit " + std::to_string(c.exit_code));
    auto memory = memory_with(c.llm_extraction);
    auto sent = remember(memory, c.tool, c.output, c.exit_code, "fix the build");
    EXPECT_EQ(stored().size(), c.stored ? 1u : 0u);
    // Events follow the store: an item that is not stored must not be announced either.
    EXPECT_EQ(sent.size(), c.stored ? 1u : 0u);
  }
}

TEST_F(ToolMemoryTest, FailureAndSuccessItemsAsStoredAndAnnounced) {
  auto memory = memory_with(false);
  auto sent = remember(memory, "read", "", 1, "  find the bug  ");
  ASSERT_EQ(stored().size(), 1u);
  const memory::MemoryItem failure = stored()[0];
  // The prompt has lost its outer spaces, and an empty output still leaves its "Error: " line in
  // place.
  EXPECT_EQ(failure.content, "Failure: find the bug\nError: \nAttempted tools: read");
  EXPECT_FLOAT_EQ(failure.importance, 0.9f);
  EXPECT_EQ(failure.memory_type, memory::MemoryType::Episodic);
  EXPECT_EQ(failure.tags, (std::vector<std::string>{"failure", "avoid", "read"}));
  EXPECT_EQ(failure.metadata,
            (std::map<std::string, std::string>{{"error", ""}, {"prompt", "find the bug"}}));
  ASSERT_EQ(sent.size(), 1u);
  const auto* event = sent[0].get_if<events::MemoryStored>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(*event, (events::MemoryStored{failure.id, "episodic", 0.9f, failure.tags}));

  // The second memory brings a second store, so stored()[0] below is the success and not the
  // failure from above.
  memory = memory_with(false);
  // Longer than the result limit: of 3000 characters the first 2400 are kept, 600 are dropped and
  // the marker is added.
  const std::string long_output(3000, 'x');
  sent = remember(memory, "write_file", long_output, 0, "write it");
  ASSERT_EQ(stored().size(), 1u);
  const memory::MemoryItem success = stored()[0];
  EXPECT_EQ(success.content,
            "Success: write it\nTools: write_file\nResult: " + std::string(2400, 'x') + kMarker);
  EXPECT_FLOAT_EQ(success.importance, 0.8f);
  EXPECT_EQ(success.memory_type, memory::MemoryType::Procedural);
  EXPECT_EQ(success.tags, (std::vector<std::string>{"success", "pattern", "write_file"}));
  EXPECT_EQ(success.metadata,
            (std::map<std::string, std::string>{{"prompt", "write it"}, {"tools", "write_file"}}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get_if<events::MemoryStored>()->memory_type, "procedural");
}

// The store may fold the item into a near-duplicate it already holds: the
// announcement names what the store kept, not the item as it was built.
TEST_F(ToolMemoryTest, AMergedMemoryIsAnnouncedAsTheStoreKeptIt) {
  auto memory = memory_with(false);
  // Has the very text the call below will build, so the store treats the two as duplicates. Type,
  // importance and tag differ on purpose, to show which values survive the merge.
  auto earlier = memory::MemoryItem::create("Failure: fix the build\nError: boom\nAttempted tools: bash")
                     .with_importance(0.95f)
                     .with_tag("legacy");
  earlier.memory_type = memory::MemoryType::Semantic;
  const memory::MemoryItem kept = rt.block_on(store->store_and_return(earlier));

  auto sent = remember(memory, "bash", "boom", 1, "fix the build");
  ASSERT_EQ(stored().size(), 1u);
  const memory::MemoryItem merged = stored()[0];
  EXPECT_EQ(merged.id, kept.id);
  EXPECT_EQ(merged.tags, (std::vector<std::string>{"legacy", "failure", "avoid", "bash"}));
  ASSERT_EQ(sent.size(), 1u);
  const auto* event = sent[0].get_if<events::MemoryStored>();
  ASSERT_NE(event, nullptr);
  // An event made from the call's own item would say episodic and 0.9 and lack the "legacy" tag.
  EXPECT_EQ(*event, (events::MemoryStored{kept.id, "semantic", 0.95f, merged.tags}));
}

TEST_F(ToolMemoryTest, StoreFailureIsLoggedAndAnnouncesNothing) {
  // The store is opened while its directory is still intact, so the failure comes from the write
  // and not from the opening.
  auto memory = memory_with(false);
  // The items directory turns into a file: the store cannot write the item.
  std::filesystem::remove_all(dir / "items");
  // The path is given relative to the temporary root, here "mem1/items".
  tmp.write(std::filesystem::relative(dir / "items", tmp.path()), "not a directory");
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  auto sent = remember(memory, "bash", "exit 1", 1, "p");
  EXPECT_TRUE(sent.empty());
  bool warned = false;
  for (const auto& e : sink->events()) {
    // Only the start of the message is compared; the text after it is left open.
    warned |= e.target == "nyx_code_core::agent::tool_memory_runtime" &&
              e.message.starts_with("Failed to store memory after tool execution: ");
  }
  EXPECT_TRUE(warned);
}

// Exit code 1 would be stored if there were a memory, so only the null pointer explains the
// silence.
TEST_F(ToolMemoryTest, NoMemoryDoesNothing) {
  EXPECT_TRUE(remember(nullptr, "bash", "boom", 1, "p").empty());
}

// Trimming comes before the limit: "  abc \n" fits into 3. The limit counts characters, not bytes:
// three é take six bytes in UTF-8 and still fit.
TEST(CompactForMemory, TrimsThenCutsAtCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"  abc \n", 3, "abc"},
      {"\u00a0h\u00e9llo\u2003", 3, "h\u00e9l" + kMarker},  // Unicode spaces trimmed, é is one character
      {"\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},
      {"abcd", 0, kMarker},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_for_memory(c.text, c.max), c.want) << c.text;
}

// The whole name must match, so "read_file" is not taken for "read". White space includes Unicode
// spaces such as U+2003.
TEST(ShouldSkipSuccessMemory, LookupsAndEmptyOutputs) {
  for (const char* tool : {"ls", "read", "GREP", "Glob", "web_fetch", "web_search", "code_symbols",
                           "code_navigation", "CODE_DIAGNOSTICS"}) {
    EXPECT_TRUE(should_skip_success_memory(tool, "out")) << tool;
  }
  EXPECT_FALSE(should_skip_success_memory("bash", "out"));
  EXPECT_FALSE(should_skip_success_memory("read_file", "out"));
  EXPECT_TRUE(should_skip_success_memory("bash", "\u2003\n"));
}

}  // namespace
}  // namespace nyx::agent
