#pragma once

#include <cstdint>
#include <vector>

#include "core/llm/message.hpp"

namespace nyx::compaction {

// Drops the oldest messages of `recent` until the summary message and what is
// left fit `budget` tokens. Never drops the latest user request with text, an
// assistant turn whose tool calls are unanswered, or anything after either,
// and drops a tool call only together with its results; so the result may
// still be over the budget.
std::vector<llm::Message> retain_recent_within_budget(const llm::Message& summary_message,
                                                      std::vector<llm::Message> recent, std::uint64_t budget);

}  // namespace nyx::compaction
