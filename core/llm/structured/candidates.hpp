#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/llm/message.hpp"
#include "core/llm/structured/mode.hpp"
#include "core/llm/structured/schema_envelope.hpp"

namespace nyx::llm::structured {

// The texts of one answer that may hold the value, in order: in Tool mode the
// first tool call's arguments as compact JSON, then the message's text, then
// its reasoning. Trimmed, non-empty and distinct.
std::vector<std::string> extract_raw_candidates(const Message& message, StructuredMode mode);

// Adds the trimmed `text` unless it is empty or already listed.
void push_candidate(std::vector<std::string>& list, std::string_view text);

// The distinct JSON values (json_equal) found in one raw candidate: the whole
// text, a fenced block, then every balanced {...} and [...] span. Only
// objects and arrays count, except that under a Value envelope the whole text
// and the fenced block may hold any value.
std::vector<json::Value> extract_json_candidates(std::string_view raw, EnvelopeKind kind);

}  // namespace nyx::llm::structured
