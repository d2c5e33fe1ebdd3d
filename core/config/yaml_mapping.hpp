#pragma once

#include <span>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::config {

// Reads `text` as exactly one YAML document whose top value is a mapping and
// gives it as a JSON value, so that a record reads YAML front matter with the
// same reader (and messages) as JSON. No document at all (empty text, only
// comments) gives an empty mapping.
//
// A key given twice is refused in nested mappings always, and at the top
// level when it is one of `record_fields`, the fields of the record about to
// be read. Other repeated top-level keys are left to the record, which
// ignores them: the later value stands.
//
// Plain scalars resolve by the YAML 1.2 core schema: null (~, null, Null,
// NULL, empty), booleans (true/True/TRUE, false/False/FALSE), integers
// (decimal with an optional sign, 0o octal, 0x hex; beyond 64 bits a double),
// floats (with .inf and .nan forms); anything else, "yes", "on" and "n"
// included, is a string. Quoted and block scalars, and scalars tagged !!str,
// are strings.
//
// Throws nyx::Error, with " at line {} column {}" (counted in `text` from 1)
// where the place is known, for: YAML syntax errors, more than one document,
// a top value that is not a mapping, a refused repeated key, a key that is
// not a scalar text, an alias to an unknown anchor, and aliases that would
// expand to more than 100000 values in total.
json::Value read_yaml_mapping(std::string_view text, std::span<const std::string_view> record_fields);

// A plain (unquoted, untagged) scalar resolved by the core schema above.
json::Value resolve_plain_yaml_scalar(const std::string& text);

}  // namespace nyx::config
