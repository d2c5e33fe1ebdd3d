#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "config-language/tree.hpp"

// Conversion of QON blocks into JSON objects for the records that read
// themselves from JSON (queue, MCP servers, search, document parser).
namespace nyx::config {

// Drops every '_' and '-' and upper-cases the character after a run of them
// (full Unicode mapping: "ß" becomes "SS"): "lane_handlers" -> "laneHandlers".
std::string snake_to_camel(std::string_view key);

// Moves the member `from` of an object to `to`, replacing what `to` held;
// nothing happens when `from` is absent or `object` is not an object.
void rename_json_key(json::Value& object, std::string_view from, std::string_view to);

// Null, booleans and strings as they are; whole numbers as unsigned (not
// below 0) or signed 64-bit integers, clamped to their range; other finite
// numbers as doubles; lists and objects item by item, leaving out the items
// that give nothing; env(...) as the variable's text. Infinite numbers,
// env calls of unset variables and other calls give nothing.
std::optional<json::Value> qon_value_to_json(const qon::Value& value);

// An object of the block's attributes under their camel-case names, then its
// nested blocks: a labelled block goes into an object under its camel-case
// name keyed by its first label; unlabelled blocks of one name collect into
// an array once there are two. When two attribute names give one camel-case
// name, the later attribute wins.
json::Value qon_block_to_json(const qon::Block& block);

}  // namespace nyx::config
