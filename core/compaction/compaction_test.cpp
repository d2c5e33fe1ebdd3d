/*
 * Checks the compaction helpers on small handmade histories: shortening of text, transcript
 * rendering, pruning of tool outputs, choice of the history boundary and retention of recent
 * messages. Many expected values follow from a rate of 4 bytes per token and from the marker
 * lengths, so a changed marker text moves several cut points. No model is called; small builders
 * make assistant turns and tool results that are tied together by call ids.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "base/text/utf8.hpp"
#include "core/compaction/history_boundary.hpp"
#include "core/compaction/recent_retention.hpp"
#include "core/compaction/tool_output_pruning.hpp"
#include "core/compaction/transcript.hpp"
#include "core/compaction/truncation.hpp"
#include "core/llm/token_estimation.hpp"

namespace nyx::compaction {
namespace {

using llm::ContentBlock;
using llm::Message;

// Builds one assistant turn with a call per id; name and input are fixed because the tests pair
// calls and results by id alone.
Message assistant_calls(std::initializer_list<const char*> ids) {
  Message m{"assistant", {}, std::nullopt};
  for (const char* id : ids)
    m.content.emplace_back(ContentBlock::ToolUse{id, "read", json::parse(R"({"p":1})")});
  return m;
}

// Builds one user message whose results are explicitly marked as not failed, so a test can see
// that pruning keeps the flag.
Message results(std::initializer_list<std::pair<const char*, std::string>> outputs) {
  Message m{"user", {}, std::nullopt};
  for (const auto& [id, out] : outputs) {
    m.content.emplace_back(ContentBlock::ToolResult{id, llm::ToolResultContentField::Text{out}, false});
  }
  return m;
}

std::string output_of(const Message& m, std::size_t block = 0) {
  return render_tool_result_content(std::get<ContentBlock::ToolResult>(m.content[block].value).content);
}

// The cut positions below rest on these byte counts: keeping 200 bytes around the 60-byte marker
// leaves 140, or 70 on each side.
TEST(CompactionTextsTest, MarkerSizes) {
  EXPECT_EQ(kPrunedOutputText.size(), 60u);
  EXPECT_EQ(kCompactedOutputMarker.size(), 60u);
  EXPECT_EQ(kCompactedOutputText.size(), 58u);
  EXPECT_EQ(kElidedContextMarker.size(), 49u);
  EXPECT_EQ(kSummaryShortenedMarker.size(), 39u);
}

TEST(TruncationTest, Table) {
  const std::string hundred(100, 'x');
  EXPECT_EQ(truncate_middle(hundred, 100), hundred);
  EXPECT_EQ(truncate_middle(hundred, 49), hundred);  // below 50: whole
  // 52 bytes: head 1, marker, tail 2.
  EXPECT_EQ(truncate_middle("abcdefghij" + hundred + "XYZ", 52),
            std::string("a") + std::string(kElidedContextMarker) + "YZ");
  EXPECT_EQ(truncate_summary_to_token_limit(hundred, 25), hundred);
  EXPECT_EQ(truncate_summary_to_token_limit(hundred, 0), "");
  // Four times this count does not fit in 64 bits and would wrap to 0, so the text coming back
  // whole shows that the limit does not wrap.
  EXPECT_EQ(truncate_summary_to_token_limit(hundred, std::size_t{1} << 62), hundred);
  // 8 bytes cannot hold the 39-byte marker, so the summary is a plain prefix.
  EXPECT_EQ(truncate_summary_to_token_limit("abcdefghijklmnopqrst", 2), "abcdefgh");
  // 48 bytes: room 9, head 3, tail 6.
  EXPECT_EQ(truncate_summary_to_token_limit("ABC" + hundred + "uvwxyz", 12),
            "ABC" + std::string(kSummaryShortenedMarker) + "uvwxyz");
  // A cut inside "é" backs off.
  EXPECT_EQ(truncate_summary_to_token_limit("abcdefg\xC3\xA9xyz", 2), "abcdefg");
}

// Mixes characters of one to four bytes so that cuts can land inside one. The fixed seed repeats
// the same cases on each run.
TEST(TruncationTest, RandomMultiByteTextNeverSplitsACharacter) {
  const char* pieces[] = {"a", " ", "\xC3\xA9", "\xE2\x80\x94", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\n"};
  std::mt19937 rng(20240601);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    const std::size_t limit = rng() % (text.size() + 60);
    const std::string middle = truncate_middle(text, limit);
    ASSERT_TRUE(text::is_valid_utf8(middle)) << text << " " << limit;
    // Limits under 50 return the text whole, so the size bound holds only from 50 up.
    if (text.size() > limit && limit >= 50) {
      ASSERT_LE(middle.size(), limit);
    }
    const std::size_t tokens = rng() % (text.size() / 4 + 20);
    const std::string summary = truncate_summary_to_token_limit(text, tokens);
    ASSERT_TRUE(text::is_valid_utf8(summary)) << text << " " << tokens;
    // A text that fits is at most 4 * tokens bytes long, so both cases come down to that bound.
    ASSERT_LE(summary.size(), std::max(text.size() <= 4 * tokens ? text.size() : 0, 4 * tokens));
  }
}

// The expected text also pins down that key "a" comes before "q" although the input has them the
// other way round, that a missing error flag reads as success, and that reasoning comes last with
// its spaces kept.
TEST(TranscriptTest, RendersEveryBlockKind) {
  Message m{"assistant", {}, "  thinking  "};
  m.content.emplace_back(ContentBlock::Text{"hello"});
  m.content.emplace_back(ContentBlock::Image{llm::ImageSource{"base64", "image/png", "QUJD"}});
  m.content.emplace_back(ContentBlock::ToolUse{"c1", "grep", json::parse(R"({"q":"x","a":1})")});
  m.content.emplace_back(ContentBlock::ToolResult{
      "c1",
      llm::ToolResultContentField::Parts{{llm::ToolResultContent::Text{"found"},
                                          llm::ToolResultContent::Image{{"base64", "image/gif", "AA"}}}},
      true});
  m.content.emplace_back(
      ContentBlock::ToolResult{"c2", llm::ToolResultContentField::Text{"ok"}, std::nullopt});
  EXPECT_EQ(render_message_for_summary(m),
            "assistant:\nhello\n[image: image/png \xC2\xB7 4 encoded bytes]\nTool call grep (c1): "
            "{\"a\":1,\"q\":\"x\"}\nTool error (c1): found\n[image: image/gif \xC2\xB7 2 encoded bytes]\n"
            "Tool result (c2): ok\nReasoning:   thinking  ");
  EXPECT_EQ(render_message_for_summary(Message{"user", {}, " \n"}), "user:");
}

TEST(PruningTest, KeepsTheNewestCutsOneAndReplacesOlder) {
  // The sink must be in place before pruning runs, since the logged event is checked at the end.
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  // target 400 -> protect 100 tokens. Outputs, oldest first, of 40, 200, 300 and 50 tokens: the
  // newest is kept, the 300 straddles the share and keeps 50, the older two are replaced.
  const std::vector<Message> history = {
      assistant_calls({"a", "b"}),
      results({{"a", std::string(160, 'a')}, {"b", std::string(800, 'b')}}),
      assistant_calls({"c", "d"}),
      results({{"c", std::string(1200, 'c')}, {"d", std::string(200, 'd')}}),
  };
  const auto pruned = prune_tool_outputs(history, 400);
  ASSERT_TRUE(pruned);
  ASSERT_EQ(pruned->size(), 4u);
  EXPECT_EQ(output_of((*pruned)[3], 1), std::string(200, 'd'));
  const std::string cut = output_of((*pruned)[3], 0);
  // The newest output uses 50 of the 100 protected tokens, so this one may keep the other 50, or
  // 200 bytes.
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_EQ(cut, std::string(70, 'c') + std::string(kCompactedOutputMarker) + std::string(70, 'c'));
  EXPECT_EQ(output_of((*pruned)[1], 0), kPrunedOutputText);
  EXPECT_EQ(output_of((*pruned)[1], 1), kPrunedOutputText);
  const auto& result = std::get<ContentBlock::ToolResult>((*pruned)[1].content[1].value);
  EXPECT_EQ(result.tool_use_id, "b");
  EXPECT_EQ(result.is_error, false);
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(log::field_text(*sink->events()[0].field("compacted_outputs")), "3");
  EXPECT_EQ(log::field_text(*sink->events()[0].field("tokens_saved")), "490");  // 250 + 200 + 40

  // Everything within the share: untouched.
  EXPECT_FALSE(prune_tool_outputs(history, 4 * 600));
}

TEST(PruningTest, SmallShareAndImagePartsAsText) {
  // protect = 1 token: the newest output keeps 4 bytes, under the marker's size.
  const std::vector<Message> history = {assistant_calls({"a"}), results({{"a", std::string(20, 'a')}})};
  const auto pruned = prune_tool_outputs(history, 0);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(output_of((*pruned)[1]), kCompactedOutputText);

  Message with_image{"user", {}, std::nullopt};
  with_image.content.emplace_back(ContentBlock::ToolResult{
      "a",
      llm::ToolResultContentField::Parts{
          {llm::ToolResultContent::Text{"t"},
           llm::ToolResultContent::Image{{"base64", "image/png", std::string(399, 'Q')}}}},
      false});
  // 400 bytes = 100 tokens > protect 50: kept as 200 bytes, rendered as text first.
  const auto shortened = prune_tool_outputs(std::vector<Message>{assistant_calls({"a"}), with_image}, 200);
  // The rendered text is shorter than 200 bytes and so stays whole, but the parts have become a
  // single text.
  ASSERT_TRUE(shortened);
  const auto& content = std::get<ContentBlock::ToolResult>((*shortened)[1].content[0].value).content;
  ASSERT_TRUE(content.get_if<llm::ToolResultContentField::Text>());
  EXPECT_EQ(output_of((*shortened)[1]), "t\n[image: image/png \xC2\xB7 399 encoded bytes]");
}

TEST(HistoryBoundaryTest, MovesBackToTheCallsOfItsResults) {
  const std::vector<Message> h = {
      Message::user("go"),         assistant_calls({"a"}),
      assistant_calls({"b"}),      results({{"b", "1"}, {"a", "2"}}),
      results({{"zz", "orphan"}}), Message::user("next"),
  };
  // The results at index 3 answer calls at 2 and 1, and the earlier call decides.
  EXPECT_EQ(safe_recent_start(h, 3), 1u);
  EXPECT_EQ(safe_recent_start(h, 4), 5u);  // orphaned result skipped
  EXPECT_EQ(safe_recent_start(h, 5), 5u);
  EXPECT_EQ(safe_recent_start(h, 0), 0u);
  EXPECT_EQ(safe_recent_start(h, 9), 6u);
}

TEST(RetentionTest, DropsOldestButKeepsLatestRequestAndCallPairs) {
  const Message summary = Message::user("summary");
  const std::vector<Message> recent = {
      Message::user(std::string(400, 'o')), assistant_calls({"a"}), results({{"a", std::string(400, 'r')}}),
      Message::user("latest request"),      assistant_calls({"b"}),
  };
  // Everything fits: nothing dropped.
  EXPECT_EQ(retain_recent_within_budget(summary, recent, 1'000'000).size(), 5u);
  // A tight budget drops up to the latest user message, never splitting a call from its result.
  const auto kept = retain_recent_within_budget(summary, recent, 1);
  // The first pass drops the oldest message alone. The next cannot start at the result, since that
  // leads back to its call, so it drops both; then the latest request is first and ends the loop.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].text(), "latest request");

  // The first unanswered call protects itself and what follows.
  const std::vector<Message> open = {Message::user("q"), assistant_calls({"x"}), Message::user("more")};
  const auto kept_open = retain_recent_within_budget(summary, open, 1);
  // The open call at index 1 comes before the last user text, so only the first message may go.
  ASSERT_EQ(kept_open.size(), 2u);
  EXPECT_EQ(kept_open[0].role, "assistant");
}

}  // namespace
}  // namespace nyx::compaction
