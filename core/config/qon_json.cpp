/*
 * Converts parsed QON values and blocks into JSON. qon_value_to_json returns nothing for what JSON
 * cannot carry, and its callers then leave out that item or key. qon_block_to_json writes the
 * attributes first and then merges the nested blocks into the same object, so a block can meet a
 * value an attribute left under its name.
 */
#include "core/config/qon_json.hpp"

#include <cmath>
#include <cstdint>

#include "base/text/case_mapping.hpp"
#include "base/text/utf8.hpp"
#include "core/config/qon_value.hpp"
#include "core/config/saturating_cast.hpp"

namespace nyx::config {

std::string snake_to_camel(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  // Stays set across a run of separators, so "max_-_tabs" gives "maxTabs"; a separator at the end
  // has nothing left to act on.
  bool upper_next = false;
  for (std::size_t pos = 0; pos < key.size();) {
    // next_char moves pos past the character it reads, which is why the loop has no step of its
    // own.
    char32_t c = text::next_char(key, pos);
    if (c == U'_' || c == U'-') {
      upper_next = true;
    } else if (upper_next) {
      for (char32_t u : text::char_to_uppercase(c)) text::append_utf8(out, u);
      upper_next = false;
    } else {
      text::append_utf8(out, c);
    }
  }
  return out;
}

void rename_json_key(json::Value& object, std::string_view from, std::string_view to) {
  if (!object.is_object()) return;
  auto& members = object.get_ref<json::Value::object_t&>();
  auto it = members.find(from);
  if (it == members.end()) return;
  // Taken out before the erase, which destroys the member and ends the use of the iterator.
  json::Value moved = std::move(it->second);
  members.erase(it);
  members.insert_or_assign(std::string(to), std::move(moved));
}

std::optional<json::Value> qon_value_to_json(const qon::Value& value) {
  switch (value.kind()) {
    case qon::Value::Kind::Null: return json::Value(nullptr);
    case qon::Value::Kind::Bool: return json::Value(*value.as_bool());
    case qon::Value::Kind::String: return json::Value(*value.as_string());
    case qon::Value::Kind::Number: {
      double x = *value.as_number();
      if (!std::isfinite(x)) return std::nullopt;
      if (std::trunc(x) != x) return json::Value(x);
      // Negative zero passes this test and becomes 0. A value beyond the range is clamped: 1e30
      // gives 18446744073709551615.
      if (x >= 0) return json::Value(saturating_cast<std::uint64_t>(x));
      return json::Value(saturating_cast<std::int64_t>(x));
    }
    case qon::Value::Kind::List: {
      json::Value out = json::Value::array();
      for (const auto& item : *value.as_list()) {
        // A dropped item closes the gap, so later items move forward: [1, env(...) of an unset
        // variable, "x"] gives [1,"x"].
        if (auto v = qon_value_to_json(item)) out.push_back(std::move(*v));
      }
      return out;
    }
    case qon::Value::Kind::Object: {
      json::Value out = json::Value::object();
      for (const auto& [key, item] : *value.as_object()) {
        if (auto v = qon_value_to_json(item)) out[key] = std::move(*v);
      }
      return out;
    }
    case qon::Value::Kind::Call: {
      if (value.as_call()->name != "env") return std::nullopt;
      auto s = qon_string(value);
      if (!s) return std::nullopt;
      return json::Value(std::move(*s));
    }
  }
  return std::nullopt;
}

json::Value qon_block_to_json(const qon::Block& block) {
  json::Value out = json::Value::object();
  for (const auto& [key, value] : block.attributes) {
    if (auto v = qon_value_to_json(value)) out[snake_to_camel(key)] = std::move(*v);
  }
  for (const auto& nested : block.blocks) {
    std::string k = snake_to_camel(nested.name);
    json::Value v = qon_block_to_json(nested);
    auto& members = out.get_ref<json::Value::object_t&>();
    auto it = members.find(k);
    if (!nested.labels.empty()) {
      if (it == members.end()) it = members.emplace(k, json::Value::object()).first;
      // A repeated label replaces the earlier block. When the name already holds something other
      // than an object, the labelled block is dropped.
      if (it->second.is_object()) it->second[nested.labels.front()] = std::move(v);
    } else if (it == members.end()) {
      members.emplace(std::move(k), std::move(v));
    } else if (it->second.is_array()) {
      it->second.push_back(std::move(v));
    } else {
      // The second unlabelled block turns the single value into a pair, and later ones are
      // appended above. The value already there may also come from an attribute or from labelled
      // blocks.
      json::Value pair = json::Value::array();
      pair.push_back(std::move(it->second));
      pair.push_back(std::move(v));
      it->second = std::move(pair);
    }
  }
  return out;
}

}  // namespace nyx::config
