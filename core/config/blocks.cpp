/*
 * Turns parsed configuration blocks into settings records along two paths. Queue and MCP blocks
 * become JSON, have some keys and lane names brought to the spelling the record readers expect,
 * and are then read strictly, with JSON errors rethrown as configuration errors. Memory and
 * auto-delegation blocks are laid over a current record field by field, so a missing or wrongly
 * typed attribute keeps the earlier value, and repeated blocks add up when the caller passes each
 * result on.
 */
#include "core/config/blocks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/numeric/narrow_float.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "core/config/qon_json.hpp"
#include "core/config/qon_value.hpp"
#include "core/config/saturating_cast.hpp"
#include "core/error/code_error.hpp"

namespace nyx::config {
namespace {

// Expects a name already trimmed and lowercased. Null tells normalize_lane_map to drop the entry,
// as happens with `prompt`.
const char* canonical_lane(const std::string& lowered) {
  if (lowered == "control") return "Control";
  if (lowered == "query") return "Query";
  if (lowered == "execute") return "Execute";
  if (lowered == "generate") return "Generate";
  return nullptr;
}

// The value of `snake` in an object, else of `camel`.
const qon::Value* pair_value(const qon::Value& object, std::string_view snake, std::string_view camel) {
  // A present snake-case key hides the camel-case one even when its value has the wrong type, so
  // `decay_days = "x"` beside `decayDays = 5` changes nothing.
  const qon::Value* v = object.find(snake);
  return v ? v : object.find(camel);
}

// Clamping comes before the cast, so a huge double such as 1e300 becomes 1 and does not reach the
// cast out of float range.
float clamp_unit(double x) { return static_cast<float>(std::clamp(x, 0.0, 1.0)); }

// A double narrowed to float: beyond the float range an infinity, as a cast
// of an out-of-range value is undefined.
qon::Value block_attributes(const qon::Block& block) { return qon::Value(block.attributes); }

}  // namespace

void normalize_lane_map(json::Value& value, bool handler_map) {
  if (!value.is_object()) return;
  json::Value entries = json::Value::object();
  // The swap leaves value an empty object to refill, so keys that name no lane vanish and nothing
  // is inserted into the map being walked.
  std::swap(entries, value);
  for (auto& [key, entry] : entries.get_ref<json::Value::object_t&>()) {
    const char* lane = canonical_lane(text::ascii_lowercase(text::trim(key)));
    if (!lane) continue;
    if (handler_map && entry.is_object()) {
      rename_json_key(entry, "timeoutMs", "timeout_ms");
      auto mode = entry.find("mode");
      // A mode that is not a string stays as it is, for the record reader to judge.
      if (mode != entry.end() && mode->is_string()) {
        std::string m = text::ascii_lowercase(text::trim(mode->get_ref<const std::string&>()));
        *mode = m == "hybrid" ? "Hybrid" : m == "external" ? "External" : "Internal";
      }
    }
    // This assignment overwrites, so with `QUERY` and `query` both present the lowercase one,
    // which sorts later, is kept.
    value[lane] = std::move(entry);
  }
}

queue::SessionQueueConfig parse_queue_block(const qon::Block& block) {
  json::Value object = qon_block_to_json(block);
  if (auto it = object.find("laneHandlers"); it != object.end()) normalize_lane_map(*it, true);
  if (auto it = object.find("laneTimeouts"); it != object.end()) normalize_lane_map(*it, false);
  try {
    return queue::SessionQueueConfig::from_json(object);
  } catch (const json::Error& e) {
    throw error::CodeError::config(fmt::format("Invalid queue configuration: {}", e.what()));
  }
}

mcp::McpServerConfig parse_mcp_server_block(const qon::Block& block) {
  json::Value object = qon_block_to_json(block);
  // The block's first label replaces a `name` attribute; without a label that attribute is the
  // name.
  if (!block.labels.empty()) object["name"] = block.labels.front();
  if (auto it = object.find("oauth"); it != object.end() && it->is_object()) {
    static constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
        {"authUrl", "auth_url"},           {"tokenUrl", "token_url"},       {"clientId", "client_id"},
        {"clientSecret", "client_secret"}, {"redirectUri", "redirect_uri"}, {"accessToken", "access_token"},
    };
    // A nested oauth block arrives with camel-case keys, but the record is read with snake-case
    // ones.
    for (auto [from, to] : kRenames) rename_json_key(*it, from, to);
  }
  try {
    return mcp::McpServerConfig::from_json(std::move(object));
  } catch (const json::Error& e) {
    throw error::CodeError::config(fmt::format("Invalid MCP server configuration: {}", e.what()));
  }
}

memory::RelevanceConfig parse_relevance_value(const qon::Value& value, memory::RelevanceConfig current) {
  if (!value.as_object()) return current;
  if (const qon::Value* v = pair_value(value, "decay_days", "decayDays"); v && v->as_number()) {
    // fmax raises 0 or a negative number of days to 0.1, and would also pick 0.1 over a NaN, so
    // decay_days stays above zero.
    current.decay_days = std::fmax(numeric::narrow_to_float(*v->as_number()), 0.1f);
  }
  if (const qon::Value* v = pair_value(value, "importance_weight", "importanceWeight"); v && v->as_number()) {
    current.importance_weight = std::fmax(numeric::narrow_to_float(*v->as_number()), 0.0f);
  }
  if (const qon::Value* v = pair_value(value, "recency_weight", "recencyWeight"); v && v->as_number()) {
    current.recency_weight = std::fmax(numeric::narrow_to_float(*v->as_number()), 0.0f);
  }
  return current;
}

memory::PrunePolicy parse_prune_policy_value(const qon::Value& value,
                                             const std::optional<memory::PrunePolicy>& current) {
  // The defaults are filled in before the type test, so even `prune = "yes"` returns a policy and
  // thereby turns pruning on.
  memory::PrunePolicy p = current.value_or(memory::PrunePolicy{});
  if (!value.as_object()) return p;
  if (const qon::Value* v = pair_value(value, "max_age_days", "maxAgeDays"); v && v->as_number()) {
    // Negative numbers are ignored, not clamped to 0; large ones saturate, so 1e12 days becomes
    // 4294967295.
    if (*v->as_number() >= 0) p.max_age_days = saturating_cast<std::uint32_t>(*v->as_number());
  }
  if (const qon::Value* v = pair_value(value, "min_importance_to_keep", "minImportanceToKeep");
      v && v->as_number()) {
    p.min_importance_to_keep = clamp_unit(*v->as_number());
  }
  if (const qon::Value* v = pair_value(value, "max_items", "maxItems"); v && v->as_number()) {
    if (*v->as_number() >= 0) p.max_items = saturating_cast<std::size_t>(*v->as_number());
  }
  return p;
}

memory::MemoryConfig parse_memory_block(const qon::Block& block,
                                        const std::optional<memory::MemoryConfig>& current) {
  memory::MemoryConfig m = current.value_or(memory::MemoryConfig{});
  if (auto n = qon_usize_attr(block, {"max_short_term", "maxShortTerm"})) m.max_short_term = *n;
  if (auto n = qon_usize_attr(block, {"max_working", "maxWorking"})) m.max_working = *n;
  if (auto n = qon_usize_attr(block, {"prune_interval_secs", "pruneIntervalSecs"})) {
    // A zero period cannot drive the periodic prune.
    if (*n == 0) {
      throw error::CodeError::config("Invalid memory configuration: prune_interval_secs must be at least 1");
    }
    m.prune_interval_secs = *n;
  }
  if (auto b = qon_bool_attr(block, {"llm_extraction", "llmExtraction"})) m.llm_extraction = *b;
  if (auto n = qon_usize_attr(block, {"llm_extraction_max_items", "llmExtractionMaxItems"})) {
    m.llm_extraction_max_items = *n;
  }
  if (auto n = qon_usize_attr(block, {"llm_extraction_max_input_chars", "llmExtractionMaxInputChars"})) {
    m.llm_extraction_max_input_chars = *n;
  }
  if (const qon::Value* v = block.attribute("relevance"))
    m.relevance = parse_relevance_value(*v, m.relevance);
  if (const qon::Value* v = first_attribute(block, {"prune", "prune_policy", "prunePolicy"})) {
    m.prune_policy = parse_prune_policy_value(*v, m.prune_policy);
  }
  // Nested blocks are applied after the attributes, each on top of the result so far, so a block
  // overrides only the fields it sets.
  for (const auto& nested : block.blocks) {
    if (nested.name == "relevance") {
      m.relevance = parse_relevance_value(block_attributes(nested), m.relevance);
    } else if (nested.name == "prune" || nested.name == "prunePolicy" || nested.name == "prune_policy") {
      m.prune_policy = parse_prune_policy_value(block_attributes(nested), m.prune_policy);
    }
  }
  return m;
}

AutoDelegationConfig parse_auto_delegation_block(const qon::Block& block, AutoDelegationConfig current) {
  if (auto b = qon_bool_attr(block, {"enabled"})) current.enabled = *b;
  // The first spelling present decides: with `auto_parallel = "no", parallel = false` the string
  // is unusable and the old value stays.
  if (auto b = qon_bool_attr(block, {"auto_parallel", "autoParallel", "parallel"}))
    current.auto_parallel = *b;
  if (auto b = qon_bool_attr(block, {"allow_manual_delegation", "allowManualDelegation", "manual_delegation",
                                     "manualDelegation"})) {
    current.allow_manual_delegation = *b;
  }
  if (const qon::Value* v = first_attribute(block, {"min_confidence", "minConfidence"});
      v && v->as_number()) {
    current.min_confidence = clamp_unit(*v->as_number());
  }
  if (auto n = qon_usize_attr(block, {"max_tasks", "maxTasks"})) {
    // Zero is raised to 1, while a negative number is not taken and the current value stays.
    current.max_tasks = std::max<std::size_t>(*n, 1);
  }
  return current;
}

}  // namespace nyx::config
