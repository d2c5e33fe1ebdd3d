#pragma once

// Messages-API exchanges as the Anthropic server sends them, written from the
// published wire format: whole answers, server-sent-event streams ("event:" and
// "data:" lines, message_start ... message_stop, pings) and error bodies.

#include <string_view>

namespace nyx::testing::anthropic {

// A whole answer: the text "Hello! How can I help?", stop reason "end_turn",
// usage 12 in / 6 out with 3 cache-read and 2 cache-creation tokens.
std::string_view message_text();
// A whole answer with a text block "Let me check." and a tool_use block
// toolu_01 get_weather {"city":"Paris"}; stop reason "tool_use", usage 40/22.
std::string_view message_tool_use();
// A whole answer of a request with extended thinking: a "thinking" block, a
// "redacted_thinking" block, then the text "The answer is 4."; usage 30/50.
std::string_view message_thinking();

// A stream: message_start (12 input tokens, 4 cache-read, 1 cache-creation,
// id msg_stream_text, type "message"), a ping, one text block with the deltas
// "Hel" and "lo", message_delta "end_turn" with 5 output tokens, message_stop.
std::string_view stream_text();
// A stream: a text block "I'll look." then a tool_use block toolu_w get_weather
// whose input arrives as input_json_delta pieces "", "{\"city\": ", "\"Par",
// "is\"}"; stop reason "tool_use", usage 20/9.
std::string_view stream_tool_use();
// A stream whose tool block's input deltas stop inside the object
// ("{\"path\": \"src/ma"), then the block and the message end normally.
std::string_view stream_truncated_tool_input();
// A stream that opens with a thinking block (thinking_delta and
// signature_delta), then the text "4"; usage 30/44.
std::string_view stream_thinking();
// A stream whose tool block is cut by max_tokens: toolu_cut write_file with
// the input pieces "{\"path\": \"a.txt\", " and "\"content\": \"Hel", then
// message_delta "max_tokens" (usage 15/64) and message_stop, with no
// content_block_stop for the tool block.
std::string_view stream_tool_use_cut();
// A stream with extended thinking and a tool: a thinking block (deltas "I
// should check " and "the weather.", signature "EqoBCkgIARAB...") then a text
// block "Checking." and a tool_use block toolu_t get_weather {"city":"Oslo"};
// stop reason "tool_use", usage 50/80.
std::string_view stream_thinking_tool_use();
// The thinking text and signature of stream_thinking_tool_use.
std::string_view stream_thinking_text();
std::string_view stream_thinking_signature();
// A stream that opens with a redacted_thinking block, then the text "Done.".
std::string_view stream_redacted_thinking();
std::string_view stream_redacted_data();
// A stream that starts a text block ("Partial"), then an "error" event
// (overloaded_error) and nothing more.
std::string_view stream_error();
// The multi-byte text "ł ☃ 🦀" as one text delta, in a complete stream.
std::string_view stream_multibyte();
std::string_view stream_multibyte_text();

// Error bodies as the provider words them.
std::string_view error_invalid_request();  // 400, invalid_request_error
std::string_view error_rate_limit();       // 429, rate_limit_error
std::string_view error_overloaded();       // 529, overloaded_error

}  // namespace nyx::testing::anthropic
