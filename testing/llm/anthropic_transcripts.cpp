/*
 * Supplies fixed Messages API payloads: whole JSON answers, event streams and error bodies. The
 * functions return views of string literals, which live as long as the program, so callers may
 * keep them without copying. A stream is one literal joined from adjacent parts: an event line, a
 * raw-string data line, and the two line breaks that end both the data line and the event. Raw
 * strings leave backslashes alone, so JSON escapes reach the reader as written. Some streams
 * repeat a text that a small function also returns, and the two must be changed together.
 */
#include "testing/llm/anthropic_transcripts.hpp"

namespace nyx::testing::anthropic {

// The plain case: one text block and a complete usage object. The four token counts 12, 2, 3 and 6
// all differ, so a reader that swaps two of them is caught. The literal ends with a line break
// after the closing brace, which a parser has to accept.
std::string_view message_text() {
  return R"({
  "id": "msg_01XFDUDYJgAACzvnptvVoYEL",
  "type": "message",
  "role": "assistant",
  "model": "claude-sonnet-4-20250514",
  "content": [{"type": "text", "text": "Hello! How can I help?"}],
  "stop_reason": "end_turn",
  "stop_sequence": null,
  "usage": {"input_tokens": 12, "cache_creation_input_tokens": 2, "cache_read_input_tokens": 3,
            "output_tokens": 6, "service_tier": "standard"}
}
)";
}

// A text block comes before the tool call, so block order can be checked. Here `input` is a ready
// JSON object, unlike in the streams, where it arrives as fragments of a string. The cache counts
// are left out of the usage, which covers the case of absent members.
std::string_view message_tool_use() {
  return R"({
  "id": "msg_01Aq9w938a90dw8q",
  "type": "message",
  "role": "assistant",
  "model": "claude-sonnet-4-20250514",
  "content": [
    {"type": "text", "text": "Let me check."},
    {"type": "tool_use", "id": "toolu_01", "name": "get_weather", "input": {"city": "Paris"}}
  ],
  "stop_reason": "tool_use",
  "stop_sequence": null,
  "usage": {"input_tokens": 40, "output_tokens": 22}
}
)";
}

// Puts a signed thinking block, a redacted one and the visible answer in this order. The redacted
// block has just `data`, with neither text nor signature. The cache counts are explicit nulls, a
// third form beside the numbers in message_text and the absent members in message_tool_use.
std::string_view message_thinking() {
  return R"({
  "id": "msg_01Thk7Qz",
  "type": "message",
  "role": "assistant",
  "model": "claude-sonnet-4-20250514",
  "content": [
    {"type": "thinking", "thinking": "Two plus two is four.", "signature": "EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds"},
    {"type": "redacted_thinking", "data": "EmwKAhgBEgy3va3pzix/LafPsn4aDFIT2Xlxh0L5L8rLVyIwxtE3rAFBa8cr3qpP"},
    {"type": "text", "text": "The answer is 4."}
  ],
  "stop_reason": "end_turn",
  "stop_sequence": null,
  "usage": {"input_tokens": 30, "cache_creation_input_tokens": null, "cache_read_input_tokens": null,
            "output_tokens": 50}
}
)";
}

// The text comes in two deltas, "Hel" and "lo", which join to "Hello". A ping sits between the
// block's start and its first delta and must add nothing. Output tokens appear twice, 1 in
// message_start and 5 in message_delta; the later count is cumulative, so the total is 5 and not
// 6.
std::string_view stream_text() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_stream_text","type":"message","role":"assistant",)"
         R"("content":[],"model":"claude-sonnet-4-20250514","stop_reason":null,"stop_sequence":null,)"
         R"("usage":{"input_tokens":12,"cache_creation_input_tokens":1,"cache_read_input_tokens":4,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
         "\n\n"
         "event: ping\n"
         R"(data: {"type": "ping"})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":0})"
         "\n\n"
         "event: message_delta\n"
         R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":5}})"
         "\n\n"
         "event: message_stop\n"
         R"(data: {"type":"message_stop"})"
         "\n\n";
}

// Text is block 0 and the tool call block 1, so deltas have to be matched by index. The tool's
// input is sent as an empty fragment, then {"city": , then "Par and then is"}, with a ping in
// between; joined, they give {"city": "Paris"}. No fragment is valid JSON alone, so parsing has to
// wait for the end of the block. The empty object in content_block_start just holds the place and
// is not the input.
std::string_view stream_tool_use() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_stream_tool","type":"message","role":"assistant",)"
         R"("content":[],"model":"claude-sonnet-4-20250514","stop_reason":null,"stop_sequence":null,)"
         R"("usage":{"input_tokens":20,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"I'll look."}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":0})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_w","name":"get_weather","input":{}}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"city\": "}})"
         "\n\n"
         "event: ping\n"
         R"(data: {"type": "ping"})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"Par"}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"is\"}"}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":1})"
         "\n\n"
         "event: message_delta\n"
         R"(data: {"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":9}})"
         "\n\n"
         "event: message_stop\n"
         R"(data: {"type":"message_stop"})"
         "\n\n";
}

// The token limit strikes inside the tool input, which ends as {"path": "src/ma. The block still
// gets its content_block_stop, so that event does not prove the collected JSON complete; the stop
// reason max_tokens gives the cause. Here message_start leaves out the stop fields instead of
// setting them to null.
std::string_view stream_truncated_tool_input() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_trunc","type":"message","role":"assistant",)"
         R"("content":[],"model":"claude-sonnet-4-20250514","usage":{"input_tokens":8,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_r","name":"read_file","input":{}}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"src/ma"}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":0})"
         "\n\n"
         "event: message_delta\n"
         R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens","stop_sequence":null},"usage":{"output_tokens":16}})"
         "\n\n"
         "event: message_stop\n"
         R"(data: {"type":"message_stop"})"
         "\n\n";
}

// The signature has a delta type of its own and follows the thinking text within block 0, before
// the answer "4" in block 1. The block's start event has no signature member, unlike the one in
// stream_thinking_tool_use, so a reader has to cope with both forms.
std::string_view stream_thinking() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_think","type":"message","role":"assistant",)"
         R"("content":[],"model":"claude-sonnet-4-20250514","usage":{"input_tokens":30,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Two plus two."}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCgIYAhIM1gbcDa9GJwZA"}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":0})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"4"}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":1})"
         "\n\n"
         "event: message_delta\n"
         R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":44}})"
         "\n\n"
         "event: message_stop\n"
         R"(data: {"type":"message_stop"})"
         "\n\n";
}

// Like stream_truncated_tool_input, this hits the token limit inside a tool input, but block 0
// gets no content_block_stop: message_delta follows the last fragment directly. The fragments join
// to {"path": "a.txt", "content": "Hel, which is not complete JSON. A reader that finishes blocks
// just on their stop event would still have this one open at message_stop.
std::string_view stream_tool_use_cut() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_cut","type":"message","role":"assistant",)"
         R"("content":[],"model":"claude-sonnet-4-20250514","stop_reason":null,"stop_sequence":null,)"
         R"("usage":{"input_tokens":15,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_cut","name":"write_file","input":{}}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"a.txt\", "}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"\"content\": \"Hel"}})"
         "\n\n"
         "event: message_delta\n"
         R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens","stop_sequence":null},"usage":{"output_tokens":64}})"
         "\n\n"
         "event: message_stop\n"
         R"(data: {"type":"message_stop"})"
         "\n\n";
}

std::string_view stream_thinking_text() { return "I should check the weather."; }

// The same characters stand in the signature delta of stream_thinking_tool_use. A test comparing
// the two needs them to match byte for byte, so change both or neither.
std::string_view stream_thinking_signature() {
  return "EqoBCkgIARABGAIiQL2UoU0b1OHYi+yCHpBWCr7sjSqfW3E7vJ5Nq0dZ8kGxWmT+J0a6hVQ==";
}

// Combines three block types in one answer: thinking at index 0, text at 1 and a tool call at 2. A
// ping splits the thinking deltas, and the text has to join across it. The signature starts as an
// empty string and gets its value from a later delta. The tool input comes whole in one fragment,
// in contrast to stream_tool_use. Both cache counts are zero, which a reader may need to tell from
// absent ones.
std::string_view stream_thinking_tool_use() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_think_tool","type":"message","role":"assistant",)"
         R"("content":[],"model":"claude-sonnet-4-20250514","stop_reason":null,"stop_sequence":null,)"
         R"("usage":{"input_tokens":50,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"I should check "}})"
         "\n\n"
         "event: ping\n"
         R"(data: {"type": "ping"})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"the weather."}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqoBCkgIARABGAIiQL2UoU0b1OHYi+yCHpBWCr7sjSqfW3E7vJ5Nq0dZ8kGxWmT+J0a6hVQ=="}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":0})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Checking."}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":1})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_t","name":"get_weather","input":{}}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"city\": \"Oslo\"}"}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":2})"
         "\n\n"
         "event: message_delta\n"
         R"(data: {"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":80}})"
         "\n\n"
         "event: message_stop\n"
         R"(data: {"type":"message_stop"})"
         "\n\n";
}

// The two adjacent literals are joined by the compiler with nothing between them. The result
// matches the `data` member in stream_redacted_thinking and has to be kept equal to it.
std::string_view stream_redacted_data() {
  return "EmwKAhgBEgy3va3pzix/"
         "LafPsn4aDFIT2Xlxh0L5L8rLVyIwxtE3rAFBa8cr3qpPkNRj2YfWXGmKDxH4mPnZ5sQ7vB8URj2pLmh";
}

// The redacted block carries all its data in content_block_start and is then closed with no delta.
// A reader that fills blocks from deltas alone would end up with an empty one. The text block
// after it shows that reading goes on as normal at index 1.
std::string_view stream_redacted_thinking() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_redacted","type":"message","role":"assistant",)"
         R"("content":[],"model":"claude-sonnet-4-20250514","usage":{"input_tokens":22,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"redacted_thinking","data":"EmwKAhgBEgy3va3pzix/LafPsn4aDFIT2Xlxh0L5L8rLVyIwxtE3rAFBa8cr3qpPkNRj2YfWXGmKDxH4mPnZ5sQ7vB8URj2pLmh"}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":0})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Done."}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":1})"
         "\n\n"
         "event: message_delta\n"
         R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":12}})"
         "\n\n"
         "event: message_stop\n"
         R"(data: {"type":"message_stop"})"
         "\n\n";
}

// The failure comes after the stream has begun and "Partial" has been delivered, so the HTTP
// status can no longer report it and the reader must act on the error event. That event is the
// last: the open block gets no stop, and neither message_delta nor message_stop follows.
std::string_view stream_error() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_err","type":"message","role":"assistant",)"
         R"("content":[],"model":"claude-sonnet-4-20250514","usage":{"input_tokens":5,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Partial"}})"
         "\n\n"
         "event: error\n"
         R"(data: {"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})"
         "\n\n";
}

// Characters of two, three and four bytes in UTF-8; with the two spaces that makes 2 + 1 + 3 + 1 +
// 4 = 11 bytes. It has to equal the single text delta of stream_multibyte.
std::string_view stream_multibyte_text() { return "ł ☃ 🦀"; }

// The characters are written directly and not as JSON escapes, so a cut by byte offset can fall
// inside one of them. Passed to AnthropicFixture::stream with such an offset, this makes a reader
// hold back the incomplete character until the next piece arrives.
std::string_view stream_multibyte() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_mb","type":"message","role":"assistant",)"
         R"("content":[],"model":"claude-sonnet-4-20250514","usage":{"input_tokens":3,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ł ☃ 🦀"}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":0})"
         "\n\n"
         "event: message_delta\n"
         R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":4}})"
         "\n\n"
         "event: message_stop\n"
         R"(data: {"type":"message_stop"})"
         "\n\n";
}

// The error bodies share one shape: an outer type "error" and an inner object with the specific
// type and a message. The inner type is what tells them apart.
std::string_view error_invalid_request() {
  return R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: Field required"}})";
}

// The body names no waiting time. A test that needs one passes it as `retry_after` to
// AnthropicFixture::error, which sends it as a header.
std::string_view error_rate_limit() {
  return R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of request tokens has exceeded your per-minute rate limit"}})";
}

// AnthropicFixture's constructor uses this body for its 529 answer, so a change here reaches every
// test built on that fixture. It has the same error type and message as the event that ends
// stream_error.
std::string_view error_overloaded() {
  return R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
}

}  // namespace nyx::testing::anthropic
