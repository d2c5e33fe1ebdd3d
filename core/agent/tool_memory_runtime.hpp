#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/events/agent_event_sender.hpp"

namespace nyx::memory {
class AgentMemory;
}

namespace nyx::agent {

// Stores what one executed tool call taught: a failure memory (what to avoid)
// for a non-zero exit code, a success memory (a working pattern) for exit
// code 0 unless the memory extracts memories with the model after the run or
// the call was a plain lookup. Announces the stored item as memory_stored
// when there is a channel. Without a memory it does nothing; a store failure
// is logged and never reaches the call.
async::Awaitable<void> remember_tool_result(std::shared_ptr<memory::AgentMemory> memory,
                                            std::string tool_name, std::string output, std::int32_t exit_code,
                                            std::string prompt,
                                            std::optional<events::AgentEventSender> event_tx);

// The text trimmed of white space; beyond `max_chars` characters, its first
// `max_chars` followed by "\n... (truncated for memory)".
std::string compact_for_memory(std::string_view text, std::size_t max_chars);

// A read-only lookup tool (ls, read, grep, glob, web fetch and search, code
// symbols, navigation and diagnostics), named in any ASCII letter case.
bool is_lookup_tool(std::string_view tool_name);

// A success not worth remembering: an output that is only white space, or a
// read-only lookup tool (ls, read, grep, glob, web fetch and search, code
// symbols, navigation and diagnostics), in any ASCII letter case.
bool should_skip_success_memory(std::string_view tool_name, std::string_view output);

}  // namespace nyx::agent
