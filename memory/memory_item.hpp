#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/time/clock.hpp"
#include "base/time/timestamp.hpp"
#include "memory/memory_type.hpp"

namespace nyx::memory {

// One remembered fact, event or procedure. Plain value; fields are set
// directly after construction where no builder exists.
struct MemoryItem {
  std::string id;
  std::string content;
  time::Timestamp timestamp;
  float importance = 0.5f;
  std::vector<std::string> tags;
  MemoryType memory_type = MemoryType::Episodic;
  std::map<std::string, std::string> metadata;
  std::uint32_t access_count = 0;
  std::optional<time::Timestamp> last_accessed;
  // Lower-cased `content` for matching; never written to or read from JSON.
  std::string content_lower;

  // A new episodic item with a random UUID, created at `now`.
  static MemoryItem create(std::string content, time::Timestamp now = time::now());

  MemoryItem with_importance(float value) &&;  // limited to [0, 1]
  MemoryItem with_tag(std::string tag) &&;
  MemoryItem with_metadata(std::string key, std::string value) &&;

  // 0.7 x importance + 0.3 x recency, the recency decaying over 30 days
  // from `timestamp` to `now`.
  float relevance_score(time::Timestamp now = time::now()) const;

  // Recomputes `content_lower` from `content`.
  void refresh_content_lower();

  // The file form: keys in declared order, importance in its shortest f32
  // text, dates RFC 3339 ending in "Z".
  void to_json(json::Writer& w) const;
  // The host form: keys sorted, importance widened to f64.
  json::Value to_host_json() const;
  // Object (8 keys required, "last_accessed" optional) or array of 9 values.
  // `content_lower` is left empty.
  static MemoryItem from_json(const json::Value& value);

  friend bool operator==(const MemoryItem&, const MemoryItem&) = default;
};

// One row of the store's index: what matching and ranking need.
struct IndexEntry {
  std::string id;
  std::string content_lower;
  std::vector<std::string> tags;
  float importance = 0.5f;
  time::Timestamp timestamp;
  MemoryType memory_type = MemoryType::Episodic;

  // `content_lower` is computed afresh from the item's content.
  static IndexEntry from_item(const MemoryItem& item);

  void to_json(json::Writer& w) const;
  static IndexEntry from_json(const json::Value& value);

  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// The relevance formula shared by items and index rows. The age is whole
// seconds, truncated toward zero, negative for a future timestamp.
float relevance_at(float importance, time::Timestamp timestamp, time::Timestamp now);

// Whole seconds from `from` to `to`, truncated toward zero and saturated.
std::int64_t whole_seconds_between(time::Timestamp from, time::Timestamp to);

}  // namespace nyx::memory
