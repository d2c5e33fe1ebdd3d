#pragma once

#include <string_view>

#include "core/agent/memory_extraction_snapshot.hpp"

namespace nyx::agent {

// The cheap test, with no model call and no I/O, of whether a finished turn
// may hold knowledge worth keeping: a failed call or one beyond the read-only
// lookups, a long exchange, or words about preferences, decisions, fixes,
// workflows and the like. Empty request or answer: no.
bool should_attempt_llm_memory_extraction(const MemoryExtractionSnapshot& snapshot, std::string_view request,
                                          std::string_view answer);

}  // namespace nyx::agent
