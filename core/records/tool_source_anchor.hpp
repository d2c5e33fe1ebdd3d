#pragma once

#include <compare>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::orchestration {

// One source a child run's tools consulted. Two anchors are equal when both
// the tool and the URL or path are.
struct ToolSourceAnchor {
  std::string tool;         // the tool that read the source
  std::string url_or_path;  // what it read

  // {"tool": ..., "url_or_path": ...}
  void to_json(json::Writer& w) const;
  // Both keys required.
  static ToolSourceAnchor from_json(const json::Value& v);

  friend auto operator<=>(const ToolSourceAnchor&, const ToolSourceAnchor&) = default;
};

}  // namespace nyx::orchestration
