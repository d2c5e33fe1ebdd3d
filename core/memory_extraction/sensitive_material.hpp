#pragma once

#include <array>
#include <string>
#include <string_view>

// The secret filters of memory extraction: what is masked before a text goes
// to the model or into a stored memory, and what keeps a memory out of the
// store altogether. The patterns are compiled once per process and then
// shared read-only, so concurrent callers never wait for each other.
namespace nyx::memory_extraction {

inline constexpr std::string_view kRedactedMarker = "[redacted sensitive value]";

// The secret patterns (Perl syntax, matched with Unicode classes), applied in
// this order: OpenAI API keys, GitHub tokens, GitHub fine-grained tokens,
// AWS access key ids (case-sensitive), and a key word assigned a value of 8
// or more characters, the key word included.
inline constexpr std::array<std::string_view, 5> kSensitiveMemoryPatterns = {
    R"((?i)\bsk-[A-Za-z0-9_-]{16,}\b)",
    R"((?i)\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9_]{16,}\b)",
    R"((?i)\bgithub_pat_[A-Za-z0-9_]{20,}\b)",
    R"(\bAKIA[A-Z0-9]{16}\b)",
    R"((?i)\b(?:api[_-]?key|secret|token|password|passwd|pwd|access[_-]?key|private[_-]?key)\s*(?:=|:|is)\s*['"]?[^\s'",;]{8,})",
};

// kRedactedMarker alone when the text holds the opening of a PEM block (any
// label); otherwise the text with every match of the secret patterns (API
// keys, tokens, access key ids, "password: ..." assignments, the key word
// included) replaced by kRedactedMarker.
std::string redact_sensitive_text(std::string_view text);

// Whether the text holds a PEM private-key block or a match of any secret
// pattern. A certificate or public-key block alone does not count.
bool contains_sensitive_memory_material(std::string_view text);

}  // namespace nyx::memory_extraction
