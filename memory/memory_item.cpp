/*
 * Builds memory items, derives the smaller index rows from them, converts both to and from JSON
 * and computes how relevant an item is at a given time. content_lower is derived from content:
 * create fills it, while to_json does not write it and from_json does not set it, so
 * refresh_content_lower must run after a load or a change of content before it is used. from_item
 * lowers the content itself and does not depend on that field.
 */
#include "memory/memory_item.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/ids/uuid.hpp"
#include "base/json/record_reader.hpp"
#include "base/text/case_mapping.hpp"
#include "base/time/rfc3339.hpp"

namespace nyx::memory {

namespace {

// Same names and order as to_json writes. A new field has to be added here, in to_json and in
// from_json together.
constexpr std::array<std::string_view, 9> kItemFields = {"id",         "content",      "timestamp",
                                                         "importance", "tags",         "memory_type",
                                                         "metadata",   "access_count", "last_accessed"};
constexpr std::array<std::string_view, 6> kEntryFields = {"id",         "content_lower", "tags",
                                                          "importance", "timestamp",     "memory_type"};

// The type is checked first so that a number or null is reported as a wrong type and a malformed
// string as a wrong value. Any parse failure is turned into the JSON error, which carries the
// offending value.
time::Timestamp read_date(const json::Value& v) {
  if (!v.is_string()) throw json::invalid_type(v, "an RFC 3339 date-time");
  try {
    return time::parse_rfc3339(v.get_ref<const std::string&>());
  } catch (const std::exception&) {
    throw json::invalid_value(v, "an RFC 3339 date-time");
  }
}

time::Timestamp required_date(const json::RecordReader& r, std::string_view name) {
  return read_date(r.required<json::Value>(name));
}

std::string date_text(time::Timestamp t) { return time::format_rfc3339(t); }

}  // namespace

MemoryItem MemoryItem::create(std::string content, time::Timestamp now) {
  MemoryItem item;
  item.id = ids::uuid_v4();
  item.content = std::move(content);
  item.timestamp = now;
  item.refresh_content_lower();
  return item;
}

// Consumes an expiring item, so calls chain directly on create(...); a named item needs std::move.
// Values outside the range are pulled in: 1.7 becomes 1.
MemoryItem MemoryItem::with_importance(float value) && {
  importance = std::clamp(value, 0.0f, 1.0f);
  return std::move(*this);
}

MemoryItem MemoryItem::with_tag(std::string tag) && {
  tags.push_back(std::move(tag));
  return std::move(*this);
}

// A key that already exists gets the new value, unlike with_tag, which appends even a tag already
// there.
MemoryItem MemoryItem::with_metadata(std::string key, std::string value) && {
  metadata.insert_or_assign(std::move(key), std::move(value));
  return std::move(*this);
}

float MemoryItem::relevance_score(time::Timestamp now) const {
  return relevance_at(importance, timestamp, now);
}

void MemoryItem::refresh_content_lower() { content_lower = text::to_lowercase(content); }

void MemoryItem::to_json(json::Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("content", content)
      .field("timestamp", date_text(timestamp))
      .field("importance", importance)
      .field("tags", tags)
      .field("memory_type", memory_type_name(memory_type));
  w.key("metadata").begin_object();
  for (const auto& [k, v] : metadata) w.field(k, v);
  w.end_object();
  w.field("access_count", access_count);
  w.key("last_accessed");
  // The key is written even when there was no access, with null as its value.
  if (last_accessed) {
    w.value(date_text(*last_accessed));
  } else {
    w.null();
  }
  w.end_object();
}

json::Value MemoryItem::to_host_json() const {
  json::Value v = json::Value::object();
  v["access_count"] = access_count;
  v["content"] = content;
  v["id"] = id;
  // Widening keeps the float's exact value, so 0.6f appears as about 0.6000000238 rather than 0.6.
  v["importance"] = static_cast<double>(importance);
  v["last_accessed"] = last_accessed ? json::Value(date_text(*last_accessed)) : json::Value(nullptr);
  v["memory_type"] = std::string(memory_type_name(memory_type));
  json::Value meta = json::Value::object();
  for (const auto& [k, val] : metadata) meta[k] = val;
  v["metadata"] = std::move(meta);
  v["tags"] = tags;
  v["timestamp"] = date_text(timestamp);
  return v;
}

MemoryItem MemoryItem::from_json(const json::Value& value) {
  json::RecordReader r(value, "struct MemoryItem", kItemFields, json::Form::object_or_sequence);
  MemoryItem item;
  item.id = r.required<std::string>("id");
  item.content = r.required<std::string>("content");
  item.timestamp = required_date(r, "timestamp");
  item.importance = r.required<float>("importance");
  item.tags = r.required<std::vector<std::string>>("tags");
  item.memory_type = memory_type_from_json(r.required<json::Value>("memory_type"));
  item.metadata = r.required<std::map<std::string, std::string>>("metadata");
  item.access_count = r.required<std::uint32_t>("access_count");
  // The only field read as optional; it stays unset when the record gives no value.
  if (auto last = r.optional<json::Value>("last_accessed")) item.last_accessed = read_date(*last);
  return item;
}

IndexEntry IndexEntry::from_item(const MemoryItem& item) {
  return IndexEntry{item.id,        text::to_lowercase(item.content),
                    item.tags,      item.importance,
                    item.timestamp, item.memory_type};
}

void IndexEntry::to_json(json::Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("content_lower", content_lower)
      .field("tags", tags)
      .field("importance", importance)
      .field("timestamp", date_text(timestamp))
      .field("memory_type", memory_type_name(memory_type))
      .end_object();
}

IndexEntry IndexEntry::from_json(const json::Value& value) {
  json::RecordReader r(value, "struct IndexEntry", kEntryFields, json::Form::object_or_sequence);
  IndexEntry e;
  e.id = r.required<std::string>("id");
  e.content_lower = r.required<std::string>("content_lower");
  e.tags = r.required<std::vector<std::string>>("tags");
  e.importance = r.required<float>("importance");
  e.timestamp = required_date(r, "timestamp");
  e.memory_type = memory_type_from_json(r.required<json::Value>("memory_type"));
  return e;
}

// The difference in whole seconds, cut towards zero and negative when `to` is earlier. Both nanos
// must lie within one second.
std::int64_t whole_seconds_between(time::Timestamp from, time::Timestamp to) {
  std::int64_t secs;
  if (__builtin_sub_overflow(to.seconds, from.seconds, &secs)) {
    // A difference beyond 64 bits is held at the limit on its own side, so the sign stays right.
    return to.seconds > from.seconds ? std::numeric_limits<std::int64_t>::max()
                                     : std::numeric_limits<std::int64_t>::min();
  }
  const std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos);
  // From 10.9 s to 12.1 s the seconds differ by 2 but the nanos by -0.8 s; only 1.2 s have passed,
  // so the result is 1. The next line mirrors this for negative spans.
  if (secs > 0 && nanos < 0) return secs - 1;
  if (secs < 0 && nanos > 0) return secs + 1;
  return secs;
}

float relevance_at(float importance, time::Timestamp timestamp, time::Timestamp now) {
  const float age = static_cast<float>(whole_seconds_between(timestamp, now));
  // Recency falls by a factor of e every 30 days. With importance 0.5 a new item scores 0.35 + 0.3
  // = 0.65, and after 30 days 0.35 + 0.3 * 0.368, about 0.46. A timestamp later than now gives a
  // recency above 1.
  const float recency = std::exp((age / -86400.0f) / 30.0f);
  return importance * 0.7f + recency * 0.3f;
}

}  // namespace nyx::memory
