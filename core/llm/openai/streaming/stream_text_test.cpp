/*
 * Feeds sequences of pieces to the two merge functions and checks what every step emits and the
 * text that results. Each sequence starts from a fresh StreamText, and its steps must run in
 * order, since what a piece adds depends on the text and mode left by the earlier ones.
 */
#include "core/llm/openai/streaming/stream_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyx::llm::openai {
namespace {

struct MergeStep {
  std::string piece;
  // What the merge must return; nullopt means the piece adds nothing.
  std::optional<std::string> emitted;
};

struct MergeCase {
  const char* name;
  std::vector<MergeStep> steps;
  std::string text;
};

TEST(MergeStreamTextTest, IncrementalPiecesAreNeverDropped) {
  const std::vector<MergeCase> cases = {
      {"plain increments", {{"Hel", "Hel"}, {"lo", "lo"}}, "Hello"},
      {"empty pieces add nothing", {{"", std::nullopt}, {"a", "a"}, {"", std::nullopt}}, "a"},
      {"a digit repeated", {{"100", "100"}, {"0", "0"}}, "1000"},
      {"a doubled line break", {{"line\n", "line\n"}, {"\n", "\n"}}, "line\n\n"},
      {"the same piece twice", {{"ha", "ha"}, {"ha", "ha"}}, "haha"},
      {"a piece equal to the end", {{"Hell", "Hell"}, {"l", "l"}, {"o", "o"}}, "Helllo"},
  };
  for (const auto& c : cases) {
    StreamText acc;
    for (const auto& step : c.steps) EXPECT_EQ(merge_stream_text(acc, step.piece), step.emitted) << c.name;
    EXPECT_EQ(acc.text, c.text) << c.name;
    // No later piece here is longer than the text and starts with it, so the mode must stay
    // incremental.
    EXPECT_FALSE(acc.cumulative) << c.name;
  }
}

TEST(MergeStreamTextTest, ResentWholeTextEmitsOnlyWhatIsNew) {
  StreamText acc;
  EXPECT_EQ(merge_stream_text(acc, "He"), "He");
  EXPECT_EQ(merge_stream_text(acc, "Hello"), "llo");
  EXPECT_TRUE(acc.cumulative);
  EXPECT_EQ(merge_stream_text(acc, "Hello"), std::nullopt);
  EXPECT_EQ(merge_stream_text(acc, "Hello, world"), ", world");
  // Dropped as a repeat of the end only because the stream is cumulative by now; in incremental
  // mode it would be appended.
  EXPECT_EQ(merge_stream_text(acc, "world"), std::nullopt);
  // Neither extends the text nor matches its end, so it is appended even in cumulative mode.
  EXPECT_EQ(merge_stream_text(acc, "!"), "!");
  EXPECT_EQ(acc.text, "Hello, world!");
}

// The "suffix" case drops "bc" with no resend seen before it: merge_complete_text does not look at
// the cumulative flag.
TEST(MergeStreamTextTest, CompleteTextRepeatingTheStreamAddsNothing) {
  const std::vector<MergeCase> cases = {
      {"into empty", {{"abc", "abc"}}, "abc"},
      {"repeat", {{"abc", "abc"}, {"abc", std::nullopt}}, "abc"},
      {"suffix", {{"abc", "abc"}, {"bc", std::nullopt}}, "abc"},
      {"extension", {{"abc", "abc"}, {"abcd", "d"}}, "abcd"},
      {"other", {{"abc", "abc"}, {"x", "x"}}, "abcx"},
  };
  for (const auto& c : cases) {
    StreamText acc;
    for (const auto& step : c.steps) EXPECT_EQ(merge_complete_text(acc, step.piece), step.emitted) << c.name;
    EXPECT_EQ(acc.text, c.text) << c.name;
  }
}

}  // namespace
}  // namespace nyx::llm::openai
