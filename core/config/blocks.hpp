#pragma once

#include <optional>

#include "base/json/value.hpp"
#include "config-language/tree.hpp"
#include "core/config/auto_delegation_config.hpp"
#include "core/config/mcp_server_config.hpp"
#include "core/config/memory_config.hpp"
#include "core/config/session_queue_config.hpp"

// The configuration blocks that carry whole records. Queue and MCP blocks are
// converted to JSON and read by their records' readers; memory and
// auto-delegation blocks are read attribute by attribute and never fail.
namespace nyx::config {

// Throws CodeError::Config "Invalid queue configuration: {}".
queue::SessionQueueConfig parse_queue_block(const qon::Block& block);

// Rewrites a lane-keyed object in place: keys trimmed and matched without
// ASCII case to the lane names ("Control", "Query", "Execute", "Generate"),
// others dropped; the later key in byte order wins when two name one lane. In
// a handler map, "timeoutMs" moves to "timeout_ms" and a string "mode" is
// read leniently: "hybrid", "external", anything else "Internal".
void normalize_lane_map(json::Value& value, bool handler_map);

// Throws CodeError::Config "Invalid MCP server configuration: {}".
mcp::McpServerConfig parse_mcp_server_block(const qon::Block& block);

// Starts from `current`, or from the memory defaults when there is none.
memory::MemoryConfig parse_memory_block(const qon::Block& block,
                                        const std::optional<memory::MemoryConfig>& current);
memory::RelevanceConfig parse_relevance_value(const qon::Value& value, memory::RelevanceConfig current);
memory::PrunePolicy parse_prune_policy_value(const qon::Value& value,
                                             const std::optional<memory::PrunePolicy>& current);

AutoDelegationConfig parse_auto_delegation_block(const qon::Block& block, AutoDelegationConfig current);

}  // namespace nyx::config
