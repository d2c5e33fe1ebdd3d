#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::llm::structured {

// Reads one complete JSON text (only JSON white space around the value); a
// member given twice keeps its last value, as a plain value does. Nothing when
// the text is not JSON.
std::optional<json::Value> try_parse_json(std::string_view text);

// The inner text of a fenced block ("```json\n...```", "```\n...```", ...):
// from the end of the opener up to the last "```"; trimmed for the bare
// openers "```json" and "```". Nothing when no opener has a closing fence.
std::optional<std::string_view> strip_code_fence(std::string_view text);

// The bracket scans below skip brackets inside JSON strings: a double quote
// toggles the in-string flag, and inside a string a backslash hides the next
// byte.

// The first balanced span from the first `open` outside a string, inclusive;
// nothing when there is no `open` or that span never closes.
std::optional<std::string_view> find_balanced(std::string_view text, char open, char close);

// Every successive balanced span, up to the end or the first span that never
// closes.
std::vector<std::string> find_all_balanced(std::string_view text, char open, char close);

// Where JSON starts in streamed model text: a leading "```json" or "```" is
// skipped, then the byte offset of the first "{" or "[" outside a string,
// counted from the start of `text`.
std::optional<std::size_t> find_json_start(std::string_view text);

}  // namespace nyx::llm::structured
