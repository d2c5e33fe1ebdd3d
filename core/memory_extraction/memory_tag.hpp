#pragma once

#include <optional>
#include <string>

namespace nyx::memory_extraction {

// A label as stored memories carry it: trimmed, ASCII-lower-cased, only
// ASCII letters, digits, "-", "." and "_" kept, at most 40 of them; nothing
// when none is left.
std::optional<std::string> sanitize_tag(std::string tag);

}  // namespace nyx::memory_extraction
