/*
 * Pins down how JSON replies are decoded, in three groups: exit codes at and beyond the 32-bit
 * limits, the optional members of a well-formed reply, and the error texts of malformed ones. The
 * replies are JSON text run through the real parser, so each number reaches the decoder in the
 * kind the parser gives it.
 */
#include "core/agent/queued_tool_reply.hpp"

#include <gtest/gtest.h>

namespace nyx::agent {
namespace {

json::Value parse(std::string_view text) { return json::Value::parse(text); }

TEST(QueuedToolReplyTest, ExitCodeNeverTurnsAFailureIntoSuccess) {
  struct Case {
    std::string_view reply;
    std::int32_t exit_code;
  };
  // The large values sit just outside the signed 32-bit range or far beyond it. 4294967296 is
  // 2^32, whose low 32 bits are all zero, so a plain narrowing would report 0, a success; the
  // decoder must give 1. The string "0" must give 1 too, because text is not read as a number.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"output":"o"})", 0},
           {R"({"output":"o","exit_code":null})", 0},
           {R"({"output":"o","exit_code":-2})", -2},
           {R"({"output":"o","exit_code":1.0})", 1},
           {R"({"output":"o","exit_code":3.0})", 3},
           {R"({"output":"o","exit_code":0.5})", 1},
           {R"({"output":"o","exit_code":4294967296})", 1},
           {R"({"output":"o","exit_code":2147483648})", 1},
           {R"({"output":"o","exit_code":-2147483649})", 1},
           {R"({"output":"o","exit_code":18446744073709551615})", 1},
           {R"({"output":"o","exit_code":1e300})", 1},
           {R"({"output":"o","exit_code":"0"})", 1},
       }) {
    auto outcome = decode_queued_tool_reply("t", parse(c.reply));
    // An assertion, not an expectation: the std::get below would throw if the reply had been
    // refused.
    ASSERT_TRUE(std::holds_alternative<tools::ToolResult>(outcome)) << c.reply;
    EXPECT_EQ(std::get<tools::ToolResult>(outcome).exit_code, c.exit_code) << c.reply;
  }
}

TEST(QueuedToolReplyTest, MembersAreDecoded) {
  auto outcome = decode_queued_tool_reply(
      "t", parse(R"({"output":"o","metadata":{"k":1},"images":[{"data":"aGk=","media_type":"image/png"}],
                    "error_kind":{"type":"not_found","path":"a"}})"));
  auto& r = std::get<tools::ToolResult>(outcome);
  EXPECT_EQ(r.name, "t");
  EXPECT_EQ(r.output, "o");
  EXPECT_EQ(r.metadata, parse(R"({"k":1})"));
  ASSERT_EQ(r.attachments.size(), 1u);
  // "aGk=" is base64 for "hi", so the attachment must hold the decoded bytes and not the text from
  // the reply.
  EXPECT_EQ(r.attachments[0], (llm::Attachment{"hi", "image/png"}));
  EXPECT_EQ(r.error_kind, events::ToolErrorKind(events::ToolErrorKind::NotFound{"a"}));

  // These members are tolerated: a null metadata stays unset, and images given as an object is
  // skipped without looking at its content, although the same entry inside an array would be
  // refused for lacking a media_type.
  auto plain = std::get<tools::ToolResult>(
      decode_queued_tool_reply("t", parse(R"({"output":"o","metadata":null,"images":{"data":"x"}})")));
  EXPECT_FALSE(plain.metadata);
  EXPECT_TRUE(plain.attachments.empty());
}

TEST(QueuedToolReplyTest, MalformedRepliesAreRefusedWithTheirTexts) {
  struct Case {
    std::string_view reply;
    std::string_view error_prefix;
  };
  // Only the start of each message is compared, because the last two texts end with the message of
  // a caught exception. The "aGk" case differs from a good image only in its missing padding
  // character, which is enough to refuse the whole reply even though its output is valid.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"exit_code":0})", "Queue result missing 'output' field for tool 't'"},
           {R"({"output":3})", "Queue result missing 'output' field for tool 't'"},
           {R"([1])", "Queue result missing 'output' field for tool 't'"},
           {R"({"output":"o","images":[{"media_type":"image/png"}]})",
            "Queue result has an image without base64 data for tool 't'"},
           {R"({"output":"o","images":[7]})", "Queue result has an image without base64 data for tool 't'"},
           {R"({"output":"o","images":[{"data":"aGk="}]})",
            "Queue result has an image without media_type for tool 't'"},
           {R"({"output":"o","images":[{"data":"aGk","media_type":"image/png"}]})",
            "Queue result has invalid image data for tool 't': "},
           {R"({"output":"o","error_kind":{"type":"nope"}})",
            "Queue result has invalid 'error_kind' for tool 't': "},
       }) {
    auto outcome = decode_queued_tool_reply("t", parse(c.reply));
    ASSERT_TRUE(std::holds_alternative<ToolExecutionError>(outcome)) << c.reply;
    EXPECT_TRUE(std::get<ToolExecutionError>(outcome).message.starts_with(c.error_prefix))
        << std::get<ToolExecutionError>(outcome).message;
  }
}

}  // namespace
}  // namespace nyx::agent
