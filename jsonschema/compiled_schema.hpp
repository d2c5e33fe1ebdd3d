#pragma once

// The compiled form of a schema, shared by the compiler and the evaluator.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsonschema/ecma_regex.hpp"

namespace nyx::jsonschema::detail {

using Json = nlohmann::json;

enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

struct Node;

struct PatternSchema {
  std::unique_ptr<EcmaRegex> regex;
  Node* schema = nullptr;
};

struct DynamicRef {
  Node* target = nullptr;  // the static resolution
  std::string anchor;      // set when the target carries this $dynamicAnchor: then the scope decides
};

// One schema (object or boolean). Keywords hold pointers into the documents
// and to other nodes of the same CompiledSchema.
struct Node {
  const Json* schema = nullptr;
  std::string location;  // where the schema sits, for compile errors
  int resource = 0;
  bool compiled = false;

  bool is_boolean = false;
  bool boolean_value = true;

  Node* ref = nullptr;
  std::optional<DynamicRef> dynamic_ref;

  std::uint8_t types = 0;  // 0: no "type"
  const Json* const_value = nullptr;
  const Json* enum_values = nullptr;

  const Json* multiple_of = nullptr;
  const Json* maximum = nullptr;
  const Json* exclusive_maximum = nullptr;
  const Json* minimum = nullptr;
  const Json* exclusive_minimum = nullptr;

  std::optional<std::uint64_t> max_length;
  std::optional<std::uint64_t> min_length;
  std::unique_ptr<EcmaRegex> pattern;

  std::vector<Node*> prefix_items;
  Node* items = nullptr;
  Node* contains = nullptr;
  std::optional<std::uint64_t> min_contains;
  std::optional<std::uint64_t> max_contains;
  std::optional<std::uint64_t> max_items;
  std::optional<std::uint64_t> min_items;
  bool unique_items = false;

  std::vector<const std::string*> required;
  std::unordered_map<std::string, Node*> properties;
  std::vector<PatternSchema> pattern_properties;
  Node* additional_properties = nullptr;
  Node* property_names = nullptr;
  std::vector<std::pair<const std::string*, std::vector<const std::string*>>> dependent_required;
  std::vector<std::pair<const std::string*, Node*>> dependent_schemas;
  std::optional<std::uint64_t> max_properties;
  std::optional<std::uint64_t> min_properties;

  std::vector<Node*> all_of;
  std::vector<Node*> any_of;
  std::vector<Node*> one_of;
  Node* not_schema = nullptr;
  Node* if_schema = nullptr;
  Node* then_schema = nullptr;
  Node* else_schema = nullptr;

  Node* unevaluated_items = nullptr;
  Node* unevaluated_properties = nullptr;
};

// A schema resource (a document root or a subschema with "$id"); the dynamic
// scope is a stack of these.
struct Resource {
  std::string uri;
  const Json* root = nullptr;
  std::string location;
  std::unordered_map<std::string, const Json*> anchors;
  std::unordered_map<std::string, const Json*> dynamic_anchors;
  std::unordered_map<std::string, Node*> dynamic_nodes;  // filled after compiling
  std::uint8_t vocabularies = 0;
};

struct CompiledSchema {
  std::deque<Json> documents;  // the schema and every document it reached; addresses are stable
  std::deque<Node> nodes;
  std::vector<Resource> resources;
  Node* root = nullptr;
};

}  // namespace nyx::jsonschema::detail
