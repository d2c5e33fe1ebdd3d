#pragma once

#include <optional>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::config {

// The mapping that read_yaml_mapping gives for `text`, read without the YAML
// parser when the text keeps to the flat form front matter is mostly written
// in: one "key: value" per line at the start of the line, values plain or
// quoted without escapes, lists written [a, b] on one line or as "- item"
// lines under a key with no value, blank lines. Nothing for any other text
// (comments, nesting, multi-line or escaped scalars, anchors, tags, a key
// given twice, tabs, CR, unusual characters), which the caller then reads
// with read_yaml_mapping: this never fails and never reads such text its
// own way.
std::optional<json::Value> read_flat_yaml_mapping(std::string_view text);

}  // namespace nyx::config
