#pragma once

#include <string_view>

namespace nyx::memory_extraction {

// Every log event of memory extraction carries this target.
inline constexpr std::string_view kExtractionLogTarget = "nyx_code_core::agent::memory_extraction_runtime";

}  // namespace nyx::memory_extraction
