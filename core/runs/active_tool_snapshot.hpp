#pragma once

#include <cstdint>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::runs {

// A tool call that has started executing and not yet ended.
struct ActiveToolSnapshot {
  std::string id;  // the tool call id
  std::string name;
  std::uint64_t started_at_ms = 0;

  // {"id", "name", "started_at_ms"}.
  void to_json(json::Writer& w) const;
  static ActiveToolSnapshot from_json(const json::Value& v);

  friend bool operator==(const ActiveToolSnapshot&, const ActiveToolSnapshot&) = default;
};

}  // namespace nyx::runs
