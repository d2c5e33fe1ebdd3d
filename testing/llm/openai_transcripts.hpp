#pragma once

// Chat-completions exchanges as an OpenAI-compatible server sends them,
// written from the published wire format: whole answers, server-sent-event
// streams ("data: {chunk}" events, a usage chunk with "choices": [] when
// "stream_options.include_usage" is set, then "data: [DONE]") and error bodies.

#include <string>
#include <string_view>

namespace nyx::testing::openai {

// A whole answer: "Hello! How can I help?", finish reason "stop", usage 19/10/29
// with 4 cached prompt tokens, log-probabilities of two tokens.
std::string_view completion_text();
// A whole answer with no text (content null) and two tool calls:
// call_weather_1 get_weather {"city":"Paris"}, call_time_2 get_time {"zone":"CET"};
// finish reason "tool_calls".
std::string_view completion_tool_calls();

// A whole answer in which the model declined: content null, the refusal
// "I'm sorry, I can't help with that.", finish reason "stop".
std::string_view completion_refusal();

// A streamed answer: the text deltas "Hel", "lo", " wor", "ld", "ł ☃ 🦀" (multi-byte
// characters), finish "stop", then the usage chunk 12/6/18 and [DONE].
std::string_view stream_text();
// The text of stream_text.
std::string_view stream_text_answer();
// Reasoning deltas "The user ", "greets me." then the text "Hi!", finish "stop".
std::string_view stream_reasoning();
// Two tool calls streamed by index: index 0 call_a read {"path":"src/main.rs"} in
// three argument pieces, index 1 call_b grep {"pattern":"fn main"} in two; finish
// "tool_calls", usage 40/22/62, [DONE].
std::string_view stream_tool_calls();

// A streamed refusal: a first delta with content null and an empty refusal,
// then the refusal pieces "I'm sorry, " and "I can't help with that.", finish
// "stop", the usage chunk 9/7/16 and [DONE].
std::string_view stream_refusal();
// A stream that breaks off with an error object in place of a chunk: the text
// delta "Par", then {"error": {... "type": "server_error" ...}}, then [DONE].
std::string_view stream_error_object();

// Error bodies as the provider words them.
std::string_view error_invalid_request();  // 400, invalid_request_error
std::string_view error_rate_limit();       // 429, rate_limit_exceeded
std::string_view error_server();           // 500/503, server_error

}  // namespace nyx::testing::openai
