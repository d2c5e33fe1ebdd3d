#pragma once

#include <string>
#include <string_view>

// The secret filters of memory extraction: what is masked before a text goes
// to the model or into a stored memory, and what keeps a memory out of the
// store altogether. The patterns are compiled once per process and then
// shared read-only, so concurrent callers never wait for each other.
namespace nyx::memory_extraction {

inline constexpr std::string_view kRedactedMarker = "[redacted sensitive value]";

// kRedactedMarker alone when the text holds the opening of a PEM block (any
// label); otherwise the text with every match of the secret patterns (API
// keys, tokens, access key ids, "password: ..." assignments, the key word
// included) replaced by kRedactedMarker.
std::string redact_sensitive_text(std::string_view text);

// Whether the text holds a PEM private-key block or a match of any secret
// pattern. A certificate or public-key block alone does not count.
bool contains_sensitive_memory_material(std::string_view text);

}  // namespace nyx::memory_extraction
