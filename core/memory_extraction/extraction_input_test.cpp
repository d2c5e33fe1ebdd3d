// What the extraction model is given: the transcript, the related memories
// and the prompt around them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text/utf8.hpp"
#include "core/llm/message.hpp"
#include "core/memory_extraction/compact.hpp"
#include "core/memory_extraction/extraction_prompt.hpp"
#include "core/memory_extraction/related_memories.hpp"
#include "core/memory_extraction/turn_transcript.hpp"

namespace nyx::memory_extraction {
namespace {

// Builds a user message for its text block and then replaces the role, so one helper serves all
// roles.
llm::Message message_from(std::string role, std::string text) {
  llm::Message m = llm::Message::user(std::move(text));
  m.role = std::move(role);
  return m;
}

// The walk goes from the newest message back until the limit is used up, yet the output reads
// oldest first. The tool result carries no text block and leaves no line.
TEST(TurnTranscriptTest, KeepsTheNewestMessagesThatFit) {
  const std::vector<llm::Message> history = {
      message_from("user", "first message"),
      message_from("assistant", "ok"),
      llm::Message::tool_result("call-1", "a long tool output that carries no text block", false),
  };
  // With no room at all the result is empty, without even a marker.
  EXPECT_EQ(turn_transcript(history, 0), "");
  EXPECT_EQ(turn_transcript(history, 1000), "user: first message\n\nassistant: ok");
  // "assistant: ok" costs 13 of 20; the older line is cut to the 7 left and ends the walk.
  EXPECT_EQ(turn_transcript(history, 20), "user: f\n... (truncated)\n\nassistant: ok");

  // The total of 8000 is not reached; a separate limit of 1200 characters per message cuts this
  // one. The "user: " prefix is not counted in it.
  const std::vector<llm::Message> long_one = {message_from("user", std::string(1500, 'x'))};
  EXPECT_EQ(turn_transcript(long_one, 8000),
            "user: " + std::string(1200, 'x') + std::string(kTruncationMarker));
}

// Gives the memory a known id, which the expected lines and id sets refer to.
memory::MemoryItem related_item(std::string id, std::string content) {
  auto item = memory::MemoryItem::create(std::move(content));
  item.id = std::move(id);
  return item;
}

// Four memories go in: one ordinary, one whose content is masked, one sensitive and one blank. The
// first two become JSON lines with sorted keys, and the last two leave neither a line nor an id.
TEST(RelatedMemoriesTest, WritesSortedCompactLinesOfShownMemories) {
  // The content has outer spaces, quotes and accented letters: the spaces are trimmed, the quotes
  // escaped and the letters written as they are.
  auto a = related_item("m-1", "  Use pnpm, not npm, in \xc3\xa9t\xc3\xa9 \"repo\"  ");
  a.memory_type = memory::MemoryType::Semantic;
  a = std::move(a).with_importance(0.65f).with_tag("Build Tools").with_tag("#").with_tag("ci");
  // "bad id" contains a space and is dropped from the list, while "old-1" stays.
  a.metadata = {{"source", " Project_Fact "}, {"supersedes", "old-1, bad id"}, {"conflicts_with", "c-2"}};
  auto b = related_item("m-2", "Server cert: -----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----");
  // JSON has no NaN, so this importance is written as null.
  b.importance = std::numeric_limits<float>::quiet_NaN();
  b.metadata = {{"source", "!!"}};
  auto secret = related_item("m-3", "token ghp_abcdefghijklmnop1234");
  auto blank = related_item("m-4", " \n ");

  const RelatedMemoryContext context = format_related_memories_for_extraction({a, b, secret, blank});
  // 0.65 is stored as a float and written with double digits, hence 0.6499999761581421. In the
  // second line the mask replaces the whole content, the words before the certificate included,
  // and the source "!!" becomes "unknown".
  EXPECT_EQ(
      context.text,
      "{\"conflicts_with\":[\"c-2\"],\"content\":\"Use pnpm, not npm, in \xc3\xa9t\xc3\xa9 \\\"repo\\\"\","
      "\"id\":\"m-1\",\"importance\":0.6499999761581421,\"source\":\"project_fact\","
      "\"supersedes\":[\"old-1\"],\"tags\":[\"buildtools\",\"ci\"],\"type\":\"semantic\"}\n"
      "{\"content\":\"[redacted sensitive value]\",\"id\":\"m-2\",\"importance\":null,"
      "\"source\":\"unknown\",\"tags\":[],\"type\":\"episodic\"}\n");
  EXPECT_EQ(context.ids, (std::set<std::string>{"m-1", "m-2"}));

  // When each memory is left out the text is "None", the same as for an empty list, so the prompt
  // section is not blank.
  const RelatedMemoryContext none = format_related_memories_for_extraction({secret, blank});
  EXPECT_EQ(none.text, "None");
  EXPECT_TRUE(none.ids.empty());
  EXPECT_EQ(format_related_memories_for_extraction({}).text, "None");
}

// Eight memories of 400 characters are more than the block can hold. The letters differ per item,
// so the text shows which ones got in.
TEST(RelatedMemoriesTest, TheBlockStopsAtTwoThousandCharacters) {
  std::vector<memory::MemoryItem> items;
  for (int i = 0; i < 8; ++i)
    items.push_back(related_item("m" + std::to_string(i), std::string(400, 'a' + i)));
  const RelatedMemoryContext context = format_related_memories_for_extraction(items);
  // Each line holds 320 characters of content and about 80 more: the fifth crosses the limit.
  EXPECT_EQ(context.ids, (std::set<std::string>{"m0", "m1", "m2", "m3", "m4"}));
  // The marker is added on top of the limit, 2016 characters in all. It is plain ASCII, so its
  // byte size equals its character count.
  EXPECT_EQ(text::char_count(context.text), 2000 + kTruncationMarker.size());
  EXPECT_TRUE(context.text.ends_with(kTruncationMarker));
  // "e" is the fifth item's letter: that line is cut but partly visible, which is why m4 is among
  // the ids.
  EXPECT_NE(context.text.find("eeee"), std::string::npos);
}

// Pins the wording sent to the model. The length and both ends guard the system text, and the user
// message is compared in full.
TEST(ExtractionPromptTest, FramesTheTurnInTheFixedWording) {
  EXPECT_EQ(kExtractionSystemPrompt.size(), 399u);
  EXPECT_TRUE(
      kExtractionSystemPrompt.starts_with("You extract durable, reusable memory for a coding agent.\n"));
  EXPECT_TRUE(kExtractionSystemPrompt.ends_with("\nEach memory must be standalone and concise."));

  // The request is padded and holds a password, and the transcript is 100 characters too long, so
  // trimming, masking and cutting all show in the result.
  const std::string prompt = build_extraction_prompt("  Remember: pnpm. password=hunter222 ", "OK",
                                                     std::string(2100, 't'), "None", 3);
  // Written out instead of built from the constants, so that a change to the instructions fails
  // here.
  const std::string expected =
      "Extract at most 3 durable memories from this completed turn.\n"
      "Use the related existing memories to avoid duplicates. If the turn refines a related memory, write "
      "one "
      "updated standalone memory instead of repeating the old wording.\n"
      "Only put ids from Related existing memories in supersedes when the new memory directly replaces or "
      "consolidates them.\n"
      "Use conflicts_with for directly contradictory related memories that should remain available instead "
      "of "
      "being deleted.\n\n"
      "Return exactly this JSON shape:\n"
      "{\"items\":[{\"memory_type\":\"semantic|procedural|episodic\",\"content\":\"standalone memory\","
      "\"importance\":0.0,\"tags\":[\"tag\"],\"source\":\"project_fact|workflow|failure|preference|"
      "decision\","
      "\"supersedes\":[\"related-memory-id\"],\"conflicts_with\":[\"related-memory-id\"]}]}"
      "\n\nUser request:\nRemember: pnpm. [redacted sensitive value]"
      "\n\nAssistant final response:\nOK"
      "\n\nRelated existing memories:\nNone"
      "\n\nCompressed turn transcript:\n" +
      std::string(2000, 't') + "\n... (truncated)\n";
  EXPECT_EQ(prompt, expected);
}

}  // namespace
}  // namespace nyx::memory_extraction
