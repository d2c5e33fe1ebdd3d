/*
 * Exercises the prompt classifier and the filling of a host's classification from the prompt. A
 * table sends prompts through intent detection and compares the fields of the resulting event. The
 * other cases call the helpers on empty and non-Latin text, merge host records read from JSON with
 * values taken from the prompt, and fix the key order of the written event. The cases share no
 * state, so they can run in any order.
 */
#include "core/agent/context_perception.hpp"

#include <gtest/gtest.h>

#include "base/json/record_reader.hpp"
#include "testing/json_record.hpp"

namespace nyx::agent {
namespace {

TEST(LocalIntentTest, Table) {
  struct Case {
    const char* prompt;
    const char* intent;  // nullptr: no event
    const char* target_type;
    const char* target_name;
    const char* domain;
  };
  // The name column follows byte length and exact case. "Where" survives as a name because only
  // the lower-case word is skipped, while "why is the login function slow" passes over words of up
  // to three bytes and lands on "login".
  const Case cases[] = {
      {"Where is the config file?", "locate", "file", "Where", "general"},
      {"explain `parse_args` in main.rs", "understand", "unknown", "parse_args", "rust"},
      {"rust vs go", "compare", "unknown", "rust", "rust"},
      {"why is the login function slow", "reason", "function", "login", "security"},
      {"find it", nullptr, "", "", ""},
      {"refactor everything", nullptr, "", "", ""},
      {"fix the login function", nullptr, "", "", ""},
      {"", nullptr, "", "", ""},
      // One double quote does not stop the search for backticks.
      {"explain the 6\" pipe in `Pipe::new`", "understand", "unknown", "Pipe::new", "general"},
      // "go" anywhere, once the earlier domains did not match.
      {"what happened to the good algorithm", "reason", "unknown", "happened", "go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    const auto event = detect_local_context_perception_intent(c.prompt, "s1", "/w");
    // A row without an intent stops here, since there is no event to dereference.
    if (!c.intent) {
      EXPECT_FALSE(event);
      continue;
    }
    // ASSERT leaves the whole test on failure, which keeps the lines below from reading an empty
    // optional.
    ASSERT_TRUE(event);
    EXPECT_EQ(event->intent, c.intent);
    EXPECT_EQ(event->target_type, c.target_type);
    EXPECT_EQ(event->target_name, c.target_name);
    EXPECT_EQ(event->domain, c.domain);
    EXPECT_EQ(event->query, c.prompt);
    EXPECT_EQ(event->session_id, "s1");
    EXPECT_EQ(event->working_directory, "/w");
    EXPECT_EQ(event->urgency, "normal");
  }
}

TEST(LocalIntentTest, EmptyPromptAndLanguageHints) {
  EXPECT_EQ(detect_domain_from_prompt(""), "general");
  EXPECT_EQ(extract_target_name_from_prompt(""), "");
  EXPECT_FALSE(detect_language_hint(""));
  EXPECT_FALSE(detect_language_hint("plain text"));
  // The Cyrillic letter comes first in the text, yet the answer is "ko": the order of the scripts
  // decides, not the position of the characters.
  EXPECT_EQ(detect_language_hint("\xD0\x9F\xEC\x95\x88"), "ko");      // Cyrillic and Hangul
  EXPECT_EQ(detect_language_hint("\xE3\x81\x82\xE4\xB8\xAD"), "zh");  // kana and kanji
  EXPECT_EQ(detect_language_hint("\xE3\x81\x82"), "ja");
  EXPECT_EQ(detect_language_hint("\xD8\xB3"), "ar");
  // Bytes, not characters: a two-character CJK word is six bytes long.
  EXPECT_EQ(extract_target_name_from_prompt("a b \xE4\xB8\xAD\xE6\x96\x87"), "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST(LocalIntentTest, HostClassificationFilledFromThePrompt) {
  // No target_hints at all: the type becomes "unknown", and "open" is the first word longer than
  // three bytes.
  const auto bare = json::from_text<IntentDetectionResult>(R"({"detected_intent":"locate","confidence":1})");
  const auto event = build_pre_context_perception_from_intent(bare, "open the parser.py module", "s", "/w");
  EXPECT_EQ(event.intent, "locate");
  EXPECT_EQ(event.target_type, "unknown");
  EXPECT_EQ(event.target_name, "open");
  EXPECT_EQ(event.domain, "python");

  // A hint that is null counts as missing, so the domain comes from the prompt while the given
  // type "file" is kept. The unknown key "more" does not make the read fail.
  const auto hinted = json::from_text<IntentDetectionResult>(
      R"({"detected_intent":"x","confidence":0.5,"target_hints":{"target_type":"file","domain":null},"more":1})");
  const auto e2 = build_pre_context_perception_from_intent(hinted, "rust vs go", "", "/w");
  EXPECT_EQ(e2.target_type, "file");
  EXPECT_EQ(e2.target_name, "rust");
  EXPECT_EQ(e2.domain, "rust");

  // The record can also be read from an array by position, and a confidence above 1 is neither
  // refused nor clamped.
  EXPECT_EQ(json::from_text<IntentDetectionResult>(R"(["i",2,null])").confidence, 2.0f);
  // In turn: a required key left out, a confidence of the wrong type, and a key given twice.
  for (const char* bad : {R"({"confidence":1})", R"({"detected_intent":"a","confidence":"high"})",
                          R"({"detected_intent":"a","detected_intent":"b","confidence":1})"}) {
    EXPECT_NE(testing::read_error<IntentDetectionResult>(bad), "(no error)") << bad;
  }
}

TEST(LocalIntentTest, PayloadKeysInOrderWithNullQuery) {
  // An absent query is written as null and an empty name as "", so neither key disappears from the
  // payload.
  hooks::PreContextPerceptionEvent e{"s", "locate", "file", "", "general", std::nullopt, "/w", "normal"};
  EXPECT_EQ(testing::record_text(e),
            R"({"session_id":"s","intent":"locate","target_type":"file","target_name":"","domain":"general",)"
            R"("query":null,"working_directory":"/w","urgency":"normal"})");
}

}  // namespace
}  // namespace nyx::agent
