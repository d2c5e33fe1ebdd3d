// Reading the model's reply into candidate memories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "core/memory_extraction/extraction_reply.hpp"

namespace nyx::memory_extraction {
namespace {

// Gives the message of whatever the parser throws, so a table row can compare it as plain text. A
// reply that reads without an exception gives "no error", which makes an unexpected success show
// up as an ordinary mismatch. Since std::exception is caught, the rows check the wording and not
// the exception's type.
std::string reply_error(std::string_view reply) {
  try {
    parse_extracted_memories(reply);
    return "no error";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Keeps order and repeats, so a row checks which elements were found and in what sequence; the
// other fields are left to the alias test below.
std::vector<std::string> read_contents(const std::vector<ExtractedMemory>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.content);
  return out;
}

TEST(ExtractionReplyTest, FindsTheItemsWhereverTheModelPutThem) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> contents;
  };
  // In the last row the fence opens but never closes, so it has no inside to take and the span
  // from the first "{" to the last "}" is read instead.
  const Case cases[] = {
      {"object", R"( {"items":[{"content":"a"},{"content":"b"}]} )", {"a", "b"}},
      {"bare array", R"([{"content":"a"}])", {"a"}},
      {"empty array", "[]", {}},
      {"fenced with json", "Here:\n```json\n{\"items\":[{\"content\":\"a\"}]}\n```\nDone.", {"a"}},
      {"fenced without a word", "Here:\n```\n[{\"content\":\"a\"}]```", {"a"}},
      {"prose around braces", "Sure! {\"items\": []} Hope that helps.", {}},
      {"prose around braces with items", "Result: {\"items\":[{\"content\":\"c\"}]} end", {"c"}},
      {"unclosed fence falls back to braces", "```json {\"items\":[{\"content\":\"d\"}]}", {"d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_contents(parse_extracted_memories(c.reply)), c.contents);
  }
}

TEST(ExtractionReplyTest, RefusesRepliesWithoutAnItemList) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;
  };
  // Columns count from the start of the JSON text cut out of the reply, not of the reply. "Sure:
  // {"items":[]} or {x}" is cut to {"items":[]} or {x}: the object fills columns 1 to 12, so the
  // "o" of "or" fails at column 14. The upper-case "JSON" is not dropped from its fence, so its
  // "J" fails at column 1. "} then {" holds both braces, but the last "}" comes before the first
  // "{", so there is no span.
  const Case cases[] = {
      {"empty", "   ", "missing JSON object or array"},
      {"prose only", "No memories here.", "missing JSON object or array"},
      {"braces reversed", "} then {", "missing JSON object or array"},
      {"other member", R"({"memories":[]})", "expected JSON object with items or an array"},
      {"scalar in a fence", "```json\n42\n```", "expected JSON object with items or an array"},
      {"items not an array", R"({"items":{"content":"a"}})", "items must be an array"},
      {"items given twice", R"({"items":[],"items":[]})", "duplicate field `items`"},
      {"upper-case fence word", "```JSON\n{\"items\":[]}\n```", "expected value at line 1 column 1"},
      {"trailing text", R"({"items":[]} trailing)", "trailing characters at line 1 column 14"},
      {"prose with a later brace", "Sure: {\"items\":[]} or {x}", "trailing characters at line 1 column 14"},
      {"nested too deep", std::string(5000, '[') + std::string(5000, ']'),
       "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_error(c.reply), c.error);
  }
}

TEST(ExtractionReplyTest, ReadsFieldsUnderTheirAliasesAndSkipsMalformedElements) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  const std::string reply = R"({"items":[
    {"type":"semantic","replaces":["m-1"],"conflictsWith":["m-2"],"importance":null,"source":null,"x":1,"x":2},
    {"memory_type":"semantic","type":"episodic","content":"aliases given twice"},
    {"supersedes":["a"],"replaces":["b"]},
    {"content":"tags null","tags":null},
    {"content":"importance as a string","importance":"0.9"},
    {"content":"a secret in the wrong place","tags":"ghp_abcdefghijklmnop1234"},
    "not an object",
    {"content":"kept","importance":7,"tags":["t"],"conflicts":["c"],"source":"workflow"}
  ]})";
  const auto items = parse_extracted_memories(reply);
  // Six of the eight elements are malformed, and each costs only itself. The first survivor shows
  // that a null importance reads as absent and that an unknown key may even repeat; the second
  // shows that reading does not limit importance to a range, as 7 comes through unchanged.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (ExtractedMemory{"semantic", "", std::nullopt, {}, std::nullopt, {"m-1"}, {"m-2"}}));
  EXPECT_EQ(items[1], (ExtractedMemory{"", "kept", 7.0f, {"t"}, "workflow", {}, {"c"}}));

  std::vector<std::string> errors;
  for (const auto& e : sink->events()) {
    ASSERT_EQ(e.message, "Skipping malformed extracted memory item");
    EXPECT_EQ(e.target, "nyx_code_core::agent::memory_extraction_runtime");
    errors.push_back(log::field_text(*e.field("error")));
  }
  // One error for each rejected element, in reply order. A field given under two names is reported
  // under its main name. The reader's message quotes the offending value, so the token-like "tags"
  // string has to arrive here masked.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "duplicate field `memory_type`",
                        "duplicate field `supersedes`",
                        "invalid type: null, expected a sequence",
                        "invalid type: string \"0.9\", expected f32",
                        "invalid type: string \"[redacted sensitive value]\", expected a sequence",
                        "invalid type: string \"not an object\", expected struct ExtractedMemory",
                    }));
}

TEST(ExtractionReplyTest, ALoggedReadErrorIsCutShort) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  const std::string reply =
      "[{\"content\":\"" + std::string(500, 'q') + "\",\"tags\":\"" + std::string(500, 'w') + "\"}]";
  EXPECT_TRUE(parse_extracted_memories(reply).empty());
  ASSERT_EQ(sink->events().size(), 1u);
  const std::string error = log::field_text(*sink->events()[0].field("error"));
  // The rejected value alone has 500 characters, so a size of 200 proves the cut. The text before
  // the first "w" takes 22 characters, and all of it is ASCII, so bytes and characters agree.
  EXPECT_EQ(error.size(), 200u);
  EXPECT_TRUE(error.starts_with("invalid type: string \"www"));
}

}  // namespace
}  // namespace nyx::memory_extraction
