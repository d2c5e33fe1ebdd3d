/*
 * Pins down the JSON form of messages and of the blocks inside them, the errors for malformed
 * input, and what the builders and text accessors return. The tables pair an input with the text
 * or error expected, and the builder tests compare the built blocks, the record text or both. Two
 * written forms are covered: the record text keeps a fixed field order with the tag first, while
 * the in-memory value sorts its keys. The tests share no state, so a case can be added to a table
 * without touching the others.
 */
#include "core/llm/message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "testing/json_record.hpp"

namespace nyx::llm {
namespace {

using ::testing::HasSubstr;

// A case gives a name, the JSON to read and the JSON expected when the message is written again.
// The two texts differ where writing normalizes: keys move to the fixed order, unknown keys go,
// and a null reasoning_content vanishes, while a missing is_error comes back as null. The two
// optional fields thus behave differently on purpose of the format, and a change to how either is
// written shows up here.
TEST(MessageJson, RoundTrips) {
  const nyx::testing::RoundTrip cases[] = {
      {"plain user text", R"({"role":"user","content":[{"type":"text","text":"hi"}]})",
       R"({"role":"user","content":[{"type":"text","text":"hi"}]})"},
      {"keys in any order, tag last", R"({"content":[{"text":"hi","type":"text"}],"role":"user"})",
       R"({"role":"user","content":[{"type":"text","text":"hi"}]})"},
      {"empty content", R"({"role":"assistant","content":[]})", R"({"role":"assistant","content":[]})"},
      {"reasoning kept", R"({"role":"assistant","content":[],"reasoning_content":"think"})",
       R"({"role":"assistant","content":[],"reasoning_content":"think"})"},
      {"null reasoning reads as absent", R"({"role":"assistant","content":[],"reasoning_content":null})",
       R"({"role":"assistant","content":[]})"},
      {"empty reasoning is present", R"({"role":"assistant","content":[],"reasoning_content":""})",
       R"({"role":"assistant","content":[],"reasoning_content":""})"},
      {"unknown keys dropped at every level",
       R"({"role":"user","extra":{"a":1},"content":[{"type":"text","text":"x","cache_control":{}}]})",
       R"({"role":"user","content":[{"type":"text","text":"x"}]})"},
      {"tool use keeps its input as a value",
       R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"read","input":{"z":1,"a":[true,null,2.5]}}]})",
       R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"read","input":{"a":[true,null,2.5],"z":1}}]})"},
      {"tool use with a non-object input",
       R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"read","input":"raw"}]})",
       R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"read","input":"raw"}]})"},
      {"is_error missing writes null",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok"}]})",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":null}]})"},
      {"is_error null stays null",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":null}]})",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":null}]})"},
      {"is_error false kept",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":false}]})",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":false}]})"},
      {"is_error true kept",
       R"({"role":"user","content":[{"type":"tool_result","is_error":true,"content":"bad","tool_use_id":"c1"}]})",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"bad","is_error":true}]})"},
      {"tool result parts",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":[{"type":"text","text":"a"},{"source":{"data":"AA==","media_type":"image/png","type":"base64"},"type":"image"}],"is_error":false}]})",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":[{"type":"text","text":"a"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA=="}}],"is_error":false}]})"},
      {"tool result with an empty parts list",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":[],"is_error":false}]})",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":[],"is_error":false}]})"},
      {"image block",
       R"({"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j="}}]})",
       R"({"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j="}}]})"},
      {"thinking blocks kept as received",
       R"({"role":"assistant","content":[{"signature":"EqQB+/=","thinking":"2+2","type":"thinking"},{"type":"redacted_thinking","data":"EmwK"},{"type":"text","text":"4"}],"reasoning_content":"2+2"})",
       R"({"role":"assistant","content":[{"type":"thinking","thinking":"2+2","signature":"EqQB+/="},{"type":"redacted_thinking","data":"EmwK"},{"type":"text","text":"4"}],"reasoning_content":"2+2"})"},
      {"non-ASCII and escapes kept", R"({"role":"user","content":[{"type":"text","text":"é\u2028\"\n/"}]})",
       "{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"\xC3\xA9\xE2\x80\xA8\\\"\\n/\"}]}"},
  };
  nyx::testing::check_round_trips<Message>(cases);
}

// Covers to_value, which builds a tree instead of streaming fields. The message nests an image
// source in a part, in a block, in a message, so that sorting is checked at four depths.
TEST(MessageJson, InMemoryValueSortsKeysAtEveryLevel) {
  Message m{"assistant", {ContentBlock::Text{"a"}}, "r"};
  // The flag is left unset to show that the value form, too, writes it as null and does not drop
  // the key.
  m.content.emplace_back(ContentBlock::ToolResult{
      "c1",
      ToolResultContentField::Parts{{ToolResultContent::Image{ImageSource{"base64", "image/png", "AA=="}}}},
      std::nullopt});
  // Keys are sorted down to the innermost object: data, media_type, type in the source, then
  // source, type in the part, then content, is_error, tool_use_id, type in the block. The tag
  // therefore comes last here, where the record text puts it first.
  EXPECT_EQ(
      json::to_string(m.to_value()),
      R"({"content":[{"text":"a","type":"text"},{"content":[{"source":{"data":"AA==","media_type":"image/png",)"
      R"("type":"base64"},"type":"image"}],"is_error":null,"tool_use_id":"c1","type":"tool_result"}],)"
      R"("reasoning_content":"r","role":"assistant"})");
}

// Checks the wording of read errors as well as their presence, from whole messages down to a
// single image source. Reading a nested type directly shows its own error, without the types
// around it.
TEST(MessageJson, ReadErrors) {
  // The error text is produced while the table is built, so the loop below only compares strings.
  struct Case {
    const char* name;
    std::string error;
    const char* expected;
  };
  // Tool result content may be a string or a list of parts, and when neither fits the error names
  // the field type and not the cause. A part of type video inside a block therefore gives the
  // untagged enum message, while an unknown type read directly as ToolResultContent is named
  // together with the two accepted ones. Keep both kinds of case when changing how parts are read.
  const Case cases[] = {
      {"message without content", nyx::testing::read_error<Message>(R"({"role":"user"})"),
       "missing field `content`"},
      {"message without role", nyx::testing::read_error<Message>(R"({"content":[]})"),
       "missing field `role`"},
      {"thinking without its signature",
       nyx::testing::read_error<Message>(
           R"({"role":"assistant","content":[{"type":"thinking","thinking":"t"}]})"),
       "missing field `signature`"},
      {"message not an object", nyx::testing::read_error<Message>(R"("hi")"),
       R"(invalid type: string "hi", expected struct Message)"},
      {"role twice", nyx::testing::read_error<Message>(R"({"role":"user","role":"assistant","content":[]})"),
       "duplicate field `role`"},
      {"type twice in a block",
       nyx::testing::read_error<Message>(
           R"({"role":"user","content":[{"type":"text","type":"text","text":"a"}]})"),
       "duplicate field `type`"},
      {"unknown block type",
       nyx::testing::read_error<Message>(R"({"role":"user","content":[{"type":"video","url":"x"}]})"),
       "unknown variant `video`, expected one of `text`, `image`, `tool_use`, `tool_result`, `thinking`, "
       "`redacted_thinking`"},
      {"block without type", nyx::testing::read_error<Message>(R"({"role":"user","content":[{"text":"a"}]})"),
       "missing field `type`"},
      {"block not an object", nyx::testing::read_error<ContentBlock>("[1]"),
       "invalid type: sequence, expected internally tagged enum ContentBlock"},
      {"text block without text", nyx::testing::read_error<ContentBlock>(R"({"type":"text"})"),
       "missing field `text`"},
      {"tool use without input",
       nyx::testing::read_error<ContentBlock>(R"({"type":"tool_use","id":"a","name":"b"})"),
       "missing field `input`"},
      {"tool result without id",
       nyx::testing::read_error<ContentBlock>(R"({"type":"tool_result","content":"x"})"),
       "missing field `tool_use_id`"},
      {"tool result without content",
       nyx::testing::read_error<ContentBlock>(R"({"type":"tool_result","tool_use_id":"x"})"),
       "missing field `content`"},
      {"is_error not a boolean",
       nyx::testing::read_error<ContentBlock>(
           R"({"type":"tool_result","tool_use_id":"x","content":"","is_error":"no"})"),
       R"(invalid type: string "no", expected a boolean)"},
      {"tool result content is a number",
       nyx::testing::read_error<ContentBlock>(R"({"type":"tool_result","tool_use_id":"x","content":5})"),
       "data did not match any variant of untagged enum ToolResultContentField"},
      {"tool result content is an object",
       nyx::testing::read_error<ContentBlock>(
           R"({"type":"tool_result","tool_use_id":"x","content":{"type":"text","text":"a"}})"),
       "data did not match any variant of untagged enum ToolResultContentField"},
      {"tool result part of unknown type",
       nyx::testing::read_error<ContentBlock>(
           R"({"type":"tool_result","tool_use_id":"x","content":[{"type":"video"}]})"),
       "data did not match any variant of untagged enum ToolResultContentField"},
      {"tool result part not an object", nyx::testing::read_error<ToolResultContent>("3"),
       "invalid type: integer `3`, expected internally tagged enum ToolResultContent"},
      {"unknown part type", nyx::testing::read_error<ToolResultContent>(R"({"type":"tool_use"})"),
       "unknown variant `tool_use`, expected `text` or `image`"},
      {"image without media type", nyx::testing::read_error<ImageSource>(R"({"type":"base64","data":""})"),
       "missing field `media_type`"},
      {"image source not an object", nyx::testing::read_error<ImageSource>("null"),
       "invalid type: null, expected struct ImageSource"},
      {"tag not a string", nyx::testing::read_error<ContentBlock>(R"({"type":1,"text":"a"})"),
       "invalid type: integer `1`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since the assertion line is the same for the whole
    // table.
    SCOPED_TRACE(c.name);
    // A substring match, because a message may go on with a position, as the next test shows.
    EXPECT_THAT(c.error, HasSubstr(c.expected));
  }
}

TEST(MessageJson, DuplicateKeyErrorGivesThePosition) {
  EXPECT_EQ(nyx::testing::read_error<Message>("{\"role\":\"user\",\n\"role\":\"x\",\"content\":[]}"),
            "duplicate field `role` at line 2 column 6");
}

TEST(MessageConstructors, User) {
  // Empty text is the edge case: it must still give one Text block and not an empty content list.
  auto m = Message::user("");
  EXPECT_EQ(m.role, "user");
  // Must stop the test on a mismatch, since the next line indexes the first block.
  ASSERT_EQ(m.content.size(), 1u);
  EXPECT_EQ(m.content[0], ContentBlock(ContentBlock::Text{""}));
  EXPECT_EQ(m.reasoning_content, std::nullopt);
  EXPECT_EQ(nyx::testing::record_text(m), R"({"role":"user","content":[{"type":"text","text":""}]})");
}

TEST(MessageConstructors, UserWithAttachments) {
  // Without attachments the result has the same shape as a plain user message.
  auto none = Message::user_with_attachments("look", {});
  ASSERT_EQ(none.content.size(), 1u);
  EXPECT_EQ(none.content[0], ContentBlock(ContentBlock::Text{"look"}));

  // The bytes are chosen to be binary. 89 50 4E 47 encodes to iVBORw==, four bytes needing two
  // padding signs, and 00 FF encodes to AP8= with one. The explicit length 2 is needed because a
  // string built from the bare literal would end at its leading zero byte.
  auto two = Message::user_with_attachments(
      "look", {Attachment{"\x89PNG", "image/png"}, Attachment{std::string("\0\xff", 2), "image/jpeg"}});
  // The images come first in the order given and the text comes last, although the text is the
  // first argument.
  EXPECT_EQ(nyx::testing::record_text(two),
            R"({"role":"user","content":[)"
            R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw=="}},)"
            R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"AP8="}},)"
            R"({"type":"text","text":"look"}]})");
}

// Zero bytes encode to an empty string, and the block is still built with its media type, not left
// out or refused.
TEST(MessageConstructors, EmptyAttachmentGivesEmptyData) {
  auto block = Attachment{"", "image/gif"}.to_content_block();
  EXPECT_EQ(block, ContentBlock(ContentBlock::Image{ImageSource{"base64", "image/gif", ""}}));
}

TEST(MessageConstructors, ToolResultForms) {
  // The plain form is a string; the image form is always a parts array, also
  // without images.
  EXPECT_EQ(
      nyx::testing::record_text(Message::tool_result("c1", "done", false)),
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"done","is_error":false}]})");
  // The empty image list is the telling case: content is an array with one text part, where
  // tool_result would give the bare string. The flag is true here and false above, so both values
  // are seen in the written form.
  EXPECT_EQ(
      nyx::testing::record_text(Message::tool_result_with_images("c1", "done", {}, true)),
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":[{"type":"text","text":"done"}],"is_error":true}]})");
  // Three bytes make one full base64 group, so abc becomes YWJj without padding. The text part
  // precedes the image, the reverse of a user message with attachments.
  auto with_image = Message::tool_result_with_images("c2", "shot", {Attachment{"abc", "image/png"}}, false);
  EXPECT_EQ(
      nyx::testing::record_text(with_image),
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c2","content":[{"type":"text","text":"shot"},)"
      R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"YWJj"}}],"is_error":false}]})");
}

// Message text leaves out tool calls and reasoning alike, which is why the first message sets a
// reasoning string and still expects nothing.
TEST(MessageText, JoinsTextBlocksOnly) {
  Message only_tools{"assistant",
                     {ContentBlock::ToolUse{"1", "read", json::Value::object()},
                      ContentBlock::ToolUse{"2", "ls", json::Value::object()}},
                     "reasoning"};
  EXPECT_EQ(only_tools.text(), "");
  // The tool call between the two texts leaves no trace: the result is ab, with no separator where
  // the block stood.
  Message mixed{"assistant",
                {ContentBlock::Text{"a"}, ContentBlock::ToolUse{"1", "read", json::Value::object()},
                 ContentBlock::Text{"b"}},
                std::nullopt};
  EXPECT_EQ(mixed.text(), "ab");
}

// Unlike the text of a message, the text of a tool result puts a line feed between its text parts.
// Image parts are skipped and add no line feed of their own.
TEST(ToolResultContentFieldAsText, JoinsTextPartsWithLineFeeds) {
  auto image = ToolResultContent(ToolResultContent::Image{ImageSource{"base64", "image/png", "AA=="}});
  struct Case {
    ToolResultContentField field;
    const char* expected;
  };
  // The first and fourth cases give the same text from different forms, a string and two parts. In
  // the last case the images drop out and leave the texts a and an empty one; joining them gives
  // a, a line feed and nothing more, so an empty text part still counts. A list of images alone
  // gives an empty string, just as an empty list does.
  const Case cases[] = {
      {ToolResultContentField::Text{"a\nb"}, "a\nb"},
      {ToolResultContentField::Parts{}, ""},
      {ToolResultContentField::Parts{{image, image}}, ""},
      {ToolResultContentField::Parts{{ToolResultContent::Text{"a"}, ToolResultContent::Text{"b"}}}, "a\nb"},
      {ToolResultContentField::Parts{
           {image, ToolResultContent::Text{"a"}, image, ToolResultContent::Text{""}}},
       "a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field.as_text(), c.expected);
}

}  // namespace
}  // namespace nyx::llm
