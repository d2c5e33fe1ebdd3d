#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::config {

// One scalar of the flat form below, as written: a plain scalar's text, or
// the text inside the quotes of a quoted one.
struct FlatYamlScalar {
  std::string_view text;
  bool quoted = false;

  // The value the parser gives it: a quoted scalar is a string, a plain one
  // resolves as resolve_plain_yaml_scalar says.
  json::Value value() const;
  // Whether value() is surely the string `text`, told without building it:
  // quoted, or plain, starting with a letter and no null or boolean word.
  // False says nothing.
  bool is_plain_string() const;
};

// What read_flat_yaml finds, key by key in the text's order; each key of the
// mapping comes once. The reader may have been given keys before
// read_flat_yaml says the text is not flat after all.
class FlatYamlReader {
 public:
  virtual ~FlatYamlReader() = default;
  // "key: value".
  virtual void scalar(std::string_view key, const FlatYamlScalar& value) = 0;
  // "key: [a, b]", or "key:" followed by "- item" lines.
  virtual void list(std::string_view key, std::span<const FlatYamlScalar> items) = 0;
  // "key:" with neither a value nor items: a null.
  virtual void null(std::string_view key) = 0;
};

// Whether `text` keeps to the flat form front matter is mostly written in:
// one "key: value" per line at the start of the line, values plain or quoted
// without escapes, lists written [a, b] on one line or as "- item" lines under
// a key with no value, blank lines, at most 64 keys. Its keys and values go to
// `reader`. False for any other text (comments, nesting, multi-line or
// escaped scalars, anchors, tags, a key given twice, tabs, CR, unusual
// characters), which the caller then reads with read_yaml_mapping: this never
// reads such text its own way.
bool read_flat_yaml(std::string_view text, FlatYamlReader& reader);

// The mapping that read_yaml_mapping gives for a flat `text`, read without
// the YAML parser; nothing when it is not flat (see read_flat_yaml).
std::optional<json::Value> read_flat_yaml_mapping(std::string_view text);

}  // namespace nyx::config
