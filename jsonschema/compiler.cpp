/*
 * Turns a JSON Schema document into a graph of nodes that point into documents owned by the
 * result. A scan first records the resource and location of each subschema and registers
 * identifiers and anchors; nodes are then made on demand, one per JSON value, and compiled from a
 * work list. Resolving a reference can load and scan another document in the middle of compiling,
 * so resources and nodes grow while the list drains. Dynamic anchors are compiled after that, and
 * the search for endless self-application comes last, when the graph is complete. A broken rule
 * ends the compile with a SchemaError.
 */
#include "jsonschema/compiler.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "jsonschema/json_pointer.hpp"
#include "jsonschema/meta_schemas.hpp"
#include "jsonschema/number.hpp"
#include "jsonschema/uri.hpp"
#include "jsonschema/value_text.hpp"

namespace nyx::jsonschema::detail {

namespace {

// The base URI of a schema without "$id". Never fetched: it only gives
// relative references something to resolve against.
constexpr std::string_view kDefaultBase = "nyx:/schema.json";

// One bit for each group of keywords that a meta-schema can switch on. The groups add up to 1 + 2
// + 4 + 8 + 16 + 32 = 63. The core keywords have no bit, because compile_node handles them
// whatever the mask says.
enum Vocabulary : std::uint8_t {
  kApplicator = 1,
  kUnevaluated = 2,
  kValidation = 4,
  kMetaData = 8,
  kFormat = 16,
  kContent = 32,
  kAllVocabularies = 63,
};

struct KnownVocabulary {
  std::string_view uri;
  std::uint8_t bit;
};

// The core entry has bit 0: it switches nothing on, but it has to be listed so that a meta-schema
// requiring it is not refused for an unsupported vocabulary.
constexpr KnownVocabulary kKnownVocabularies[] = {
    {"https://json-schema.org/draft/2020-12/vocab/core", 0},
    {"https://json-schema.org/draft/2020-12/vocab/applicator", kApplicator},
    {"https://json-schema.org/draft/2020-12/vocab/unevaluated", kUnevaluated},
    {"https://json-schema.org/draft/2020-12/vocab/validation", kValidation},
    {"https://json-schema.org/draft/2020-12/vocab/meta-data", kMetaData},
    {"https://json-schema.org/draft/2020-12/vocab/format-annotation", kFormat},
    {"https://json-schema.org/draft/2020-12/vocab/content", kContent},
};

// Keywords whose value is a schema, an array of schemas, or an object of them.
constexpr std::string_view kSchemaKeywords[] = {
    "items", "contains",         "additionalProperties",  "propertyNames", "if", "then", "else",
    "not",   "unevaluatedItems", "unevaluatedProperties", "contentSchema",
};
constexpr std::string_view kSchemaArrayKeywords[] = {"prefixItems", "allOf", "anyOf", "oneOf"};
constexpr std::string_view kSchemaMapKeywords[] = {
    "$defs", "definitions", "properties", "patternProperties", "dependentSchemas", "dependencies"};

// Every keyword the compiler reads from a schema object. Each node's members
// are sorted into slots in one pass; keyword lookups are then array reads.
constexpr std::string_view kKeywordNames[] = {
    "$ref",
    "$dynamicRef",
    "$defs",
    "definitions",
    "dependencies",
    "$comment",
    "$vocabulary",
    "prefixItems",
    "allOf",
    "anyOf",
    "oneOf",
    "items",
    "contains",
    "additionalProperties",
    "propertyNames",
    "not",
    "if",
    "then",
    "else",
    "properties",
    "patternProperties",
    "dependentSchemas",
    "unevaluatedItems",
    "unevaluatedProperties",
    "title",
    "description",
    "deprecated",
    "readOnly",
    "writeOnly",
    "examples",
    "format",
    "contentEncoding",
    "contentMediaType",
    "contentSchema",
    "type",
    "enum",
    "const",
    "multipleOf",
    "maximum",
    "exclusiveMaximum",
    "minimum",
    "exclusiveMinimum",
    "maxLength",
    "minLength",
    "pattern",
    "maxItems",
    "minItems",
    "maxContains",
    "minContains",
    "uniqueItems",
    "maxProperties",
    "minProperties",
    "required",
    "dependentRequired",
};
constexpr std::size_t kKeywordCount = std::size(kKeywordNames);

// Runs at compile time only. Reaching the throw is not a constant expression, so a misspelt
// keyword literal breaks the build instead of silently finding nothing at run time.
consteval std::size_t keyword_index(std::string_view name) {
  for (std::size_t i = 0; i < kKeywordCount; ++i)
    if (kKeywordNames[i] == name) return i;
  throw "not a keyword of the table";
}

// A keyword literal already turned into its slot number, which makes find a plain array read. The
// name is kept for the locations in error messages.
struct Keyword {
  consteval Keyword(const char* text)
      : index(keyword_index(text)), name(text) {}  // implicit: literals convert
  std::size_t index;
  std::string_view name;
};

using Slots = std::array<const Json*, kKeywordCount>;

// Goes once through the members of the schema and stores the address of each known keyword's
// value; unknown members are ignored. The schema must be an object, which compile_node checks
// first.
void fill_slots(const Json& schema, Slots& slots) {
  static const std::unordered_map<std::string_view, std::size_t> index = [] {
    std::unordered_map<std::string_view, std::size_t> out;
    for (std::size_t i = 0; i < kKeywordCount; ++i) out.emplace(kKeywordNames[i], i);
    return out;
  }();
  // The same array serves one node after another. Without the reset, a keyword of the previous
  // node would seem to be present in this one.
  slots.fill(nullptr);
  for (const auto& [name, value] : schema.get_ref<const Json::object_t&>()) {
    auto it = index.find(name);
    if (it != index.end()) slots[it->second] = &value;
  }
}

// The root document has an empty location, so a failure there shows the bare message instead of
// one that starts with a colon.
[[noreturn]] void fail(const std::string& location, const std::string& message) {
  throw SchemaError(location.empty() ? message : location + ": " + message);
}

std::string child_location(const std::string& location, std::string_view token) {
  std::string out = location;
  append_pointer_token(out, token);
  return out;
}

// The casts to unsigned char matter, because the character functions are undefined for negative
// values. "_a.b-1" passes; an empty name, "1a" and "-a" do not.
bool is_anchor_name(const std::string& s) {
  if (s.empty()) return false;
  auto first = static_cast<unsigned char>(s[0]);
  if (!std::isalpha(first) && first != '_') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '.' || c == '_';
  });
}

// Keeps its own stack, so a very deep document cannot exhaust the call stack here. The document
// itself is level 1 and only arrays and objects count: in {"a": [1]} the object is level 1, the
// array level 2, and the number is skipped.
void check_depth(const Json& document) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&document, 1}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth > kMaxSchemaDepth)
      fail("", fmt::format("the schema nests deeper than {} levels", kMaxSchemaDepth));
    for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
  }
}

// A member of a schema object. Schemas are small objects looked up for many
// keywords: a linear pass that compares lengths first beats the tree search.
const Json* member(const Json& object, std::string_view key) {
  const auto& members = object.get_ref<const Json::object_t&>();
  if (members.size() > 16) {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
  for (const auto& [name, value] : members)
    if (name.size() == key.size() && name == key) return &value;
  return nullptr;
}

// Gives 0 for an unknown name. Callers have to treat that as an error, since 0 in Node::types
// stands for a schema without "type".
std::uint8_t type_bit(const std::string& name) {
  if (name == "null") return kNull;
  if (name == "boolean") return kBoolean;
  if (name == "object") return kObject;
  if (name == "array") return kArray;
  if (name == "number") return kNumber;
  if (name == "string") return kString;
  if (name == "integer") return kInteger;
  return 0;
}

// Holds the state of a single compile and serves one call of run, which moves the result out. Its
// maps are keyed by the address of a JSON value, so a value in the stored documents must not be
// moved or changed while the compiler works.
class Compiler {
 public:
  explicit Compiler(const CompileOptions& options)
      : options_(options), out_(std::make_shared<CompiledSchema>()) {}

  std::shared_ptr<CompiledSchema> run(const Json& schema) {
    check_depth(schema);
    // The copy comes first because resources and nodes point into it. They must not point into the
    // caller's value, which may be gone before the compiled schema is.
    out_->documents.push_back(schema);
    int root = add_document(out_->documents.back(), std::string(kDefaultBase), "");
    out_->root = node_for(out_->resources[root].root);
    drain();
    // Needed only when some "$dynamicRef" really landed on a matching "$dynamicAnchor". It comes
    // before the cycle check because it can add nodes, which have to be checked too.
    if (has_dynamic_refs_) compile_dynamic_anchors();
    check_cycles();
    return std::move(out_);
  }

 private:
  // Where a JSON value sits. The resource is an index and not a pointer, because the vector of
  // resources grows during scanning and loading, and that moves its elements.
  struct Place {
    int resource = 0;
    std::string location;
  };

  // Registers a document under `uri` and scans its resources and anchors.
  int add_document(const Json& document, const std::string& uri, const std::string& location) {
    // The URI is registered before the scan starts. A meta-schema that names itself in "$schema"
    // is therefore found by vocabularies_of and not loaded again without end.
    int index = new_resource(uri, &document, location, kAllVocabularies);
    scan(document, index, location);
    return index;
  }

  // Returns the index of the resource for this URI. The index is taken from the vector's size
  // before the push, so nothing may be added in between. The same URI with the same root gives
  // back the existing index; with another root it is an error.
  int new_resource(const std::string& uri, const Json* root, const std::string& location,
                   std::uint8_t vocab) {
    auto [it, inserted] = resource_by_uri_.emplace(uri, static_cast<int>(out_->resources.size()));
    if (!inserted) {
      if (out_->resources[it->second].root == root) return it->second;
      fail(location, fmt::format("the identifier {} is used by two schemas", quote(uri, 200)));
    }
    Resource r;
    r.uri = uri;
    r.root = root;
    r.location = location;
    r.vocabularies = vocab;
    out_->resources.push_back(std::move(r));
    return it->second;
  }

  // Walks the subschemas below `start` (without recursion), recording for each
  // its resource and location, and registering "$id", "$anchor" and
  // "$dynamicAnchor". Only keywords that hold schemas are entered, so an "$id"
  // inside "const" or "enum" is plain data.
  void scan(const Json& start, int resource, const std::string& location) {
    std::vector<std::pair<const Json*, Place>> pending;
    pending.push_back({&start, {resource, location}});
    while (!pending.empty()) {
      auto [schema, place] = std::move(pending.back());
      pending.pop_back();
      // The first visit decides a value's place. Scans can overlap when a reference leads to a
      // spot around or inside a part already seen, and this check keeps the later one from
      // registering anything twice.
      if (places_.count(schema)) continue;
      if (schema->is_object()) {
        // The order matters: "$id" may open a new resource, and both the anchors of this schema
        // and its subschemas belong to that one and not to the enclosing one.
        place.resource = enter_resource(*schema, place);
        register_anchors(*schema, place);
        push_subschemas(*schema, place, pending);
      }
      // Booleans and values that are no schema at all are recorded too, so node_for finds their
      // place and compile_node can report a wrong one with its location.
      places_.emplace(schema, std::move(place));
    }
  }

  // Returns the resource the schema belongs to: the enclosing one, or a new one if a subschema has
  // an "$id". The "$id" is resolved against the URI of the enclosing resource, and an empty
  // fragment at its end is accepted and dropped.
  int enter_resource(const Json& schema, const Place& place) {
    int resource = place.resource;
    const Json* id = member(schema, "$id");
    if (id) {
      if (!id->is_string()) fail(child_location(place.location, "$id"), "must be a string");
      UriParts parts = split_fragment(resolve_uri(out_->resources[resource].uri, id->get<std::string>()));
      if (!parts.fragment.empty())
        fail(child_location(place.location, "$id"), "must not contain a non-empty fragment");
      if (out_->resources[resource].root == &schema) {
        // A document's own "$id" renames its resource; the retrieval URI stays an alias.
        auto [it, inserted] = resource_by_uri_.emplace(parts.absolute, resource);
        // An "$id" equal to the URI the document was registered under is no conflict, as the
        // existing entry already leads to this resource.
        if (!inserted && it->second != resource)
          fail(place.location,
               fmt::format("the identifier {} is used by two schemas", quote(parts.absolute, 200)));
        out_->resources[resource].uri = parts.absolute;
      } else {
        resource =
            new_resource(parts.absolute, &schema, place.location, out_->resources[resource].vocabularies);
      }
    }
    // "$schema" counts only at the root of a resource, which includes a subschema that has just
    // become one through its "$id". Elsewhere it is ignored, and a new resource without it keeps
    // the vocabularies inherited from its parent.
    if (out_->resources[resource].root == &schema) {
      const Json* dialect = member(schema, "$schema");
      if (dialect) {
        if (!dialect->is_string()) fail(child_location(place.location, "$schema"), "must be a string");
        // The call may load a document and so grow the vector. The right side of an assignment is
        // evaluated first, so the element is looked up only after any such growth.
        out_->resources[resource].vocabularies =
            vocabularies_of(dialect->get<std::string>(), child_location(place.location, "$schema"));
      }
    }
    return resource;
  }

  // The vocabularies a "$schema" turns on. A dialect that cannot be looked at
  // is read as draft 2020-12.
  std::uint8_t vocabularies_of(const std::string& dialect, const std::string& location) {
    std::string absolute = split_fragment(dialect).absolute;
    if (absolute == kDraft202012) return kAllVocabularies;
    const Json* meta = nullptr;
    auto known = resource_by_uri_.find(absolute);
    if (known != resource_by_uri_.end()) {
      meta = out_->resources[known->second].root;
    } else if (bundled_meta_schema(absolute) || options_.loader) {
      try {
        meta = out_->resources[load(absolute, location, dialect)].root;
      } catch (const SchemaError&) {
        meta = nullptr;
      }
    }
    if (!meta || !meta->is_object()) return kAllVocabularies;
    auto vocabulary = meta->find("$vocabulary");
    if (vocabulary == meta->end() || !vocabulary->is_object()) return kAllVocabularies;
    std::uint8_t bits = 0;
    for (auto it = vocabulary->begin(); it != vocabulary->end(); ++it) {
      auto found = std::find_if(std::begin(kKnownVocabularies), std::end(kKnownVocabularies),
                                [&](const KnownVocabulary& v) { return v.uri == it.key(); });
      // A listed vocabulary is switched on whether its value is true or false. The value matters
      // only for an unknown one: true refuses the schema, false is passed over. A map holding just
      // the validation vocabulary and an unknown one set to false gives 4.
      if (found != std::end(kKnownVocabularies)) {
        bits |= found->bit;
      } else if (it.value() == true) {
        fail(location,
             fmt::format("the meta-schema requires the unsupported vocabulary {}", quote(it.key(), 200)));
      }
    }
    return bits;
  }

  // Both keywords share the anchors map, so a plain reference finds either kind and two schemas of
  // one resource cannot use the same name, even with different keywords. One schema may carry the
  // same name under both. Dynamic anchors are also kept apart for the dynamic scope.
  void register_anchors(const Json& schema, const Place& place) {
    Resource& r = out_->resources[place.resource];
    for (std::string_view keyword : {"$anchor", "$dynamicAnchor"}) {
      const Json* it = member(schema, keyword);
      if (!it) continue;
      std::string location = child_location(place.location, keyword);
      if (!it->is_string() || !is_anchor_name(it->get_ref<const std::string&>()))
        fail(location,
             "must be a name of letters, digits, \"-\", \".\" and \"_\" that starts with a letter or \"_\"");
      const std::string& name = it->get_ref<const std::string&>();
      auto [existing, inserted] = r.anchors.emplace(name, &schema);
      if (!inserted && existing->second != &schema)
        fail(location, fmt::format("the anchor {} is defined twice", quote(name)));
      if (keyword == "$dynamicAnchor") r.dynamic_anchors.emplace(name, &schema);
    }
  }

  // Queues the values that are schemas by position. An array or map keyword whose value has the
  // wrong shape is passed over without an error, which is left to the compile step.
  static void push_subschemas(const Json& schema, const Place& place,
                              std::vector<std::pair<const Json*, Place>>& pending) {
    enum Shape { kSchema, kSchemaArray, kSchemaMap };
    static const std::unordered_map<std::string_view, Shape> shapes = [] {
      std::unordered_map<std::string_view, Shape> out;
      for (std::string_view k : kSchemaKeywords) out.emplace(k, kSchema);
      for (std::string_view k : kSchemaArrayKeywords) out.emplace(k, kSchemaArray);
      for (std::string_view k : kSchemaMapKeywords) out.emplace(k, kSchemaMap);
      return out;
    }();
    for (const auto& [keyword, value] : schema.get_ref<const Json::object_t&>()) {
      auto shape = shapes.find(keyword);
      if (shape == shapes.end()) continue;
      std::string location = child_location(place.location, keyword);
      if (shape->second == kSchema) {
        pending.push_back({&value, {place.resource, std::move(location)}});
      } else if (shape->second == kSchemaArray && value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
          pending.push_back({&value[i], {place.resource, child_location(location, std::to_string(i))}});
      } else if (shape->second == kSchemaMap && value.is_object()) {
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
          // In "dependencies" an array is a list of property names and not a schema, so it gets no
          // place.
          if (keyword == "dependencies" && entry->is_array()) continue;
          pending.push_back({&entry.value(), {place.resource, child_location(location, entry.key())}});
        }
      }
    }
  }

  // Loads an external document: a bundled meta-schema, or whatever the loader serves.
  int load(const std::string& absolute, const std::string& location, const std::string& written) {
    if (const Json* bundled = bundled_meta_schema(absolute)) {
      out_->documents.push_back(*bundled);
    } else if (!options_.loader) {
      fail(location,
           fmt::format("unresolvable reference {}: external schemas are not fetched", quote(written, 200)));
    } else {
      std::optional<Json> document = options_.loader(absolute);
      if (!document)
        fail(location, fmt::format("unresolvable reference {}: no schema document at {}", quote(written, 200),
                                   quote(absolute, 200)));
      // Checked before the document is stored or scanned, the same as the schema handed to run.
      check_depth(*document);
      out_->documents.push_back(std::move(*document));
    }
    // Locations in a loaded document start with its URI and "#", which tells them apart in error
    // messages from those of the main schema, whose locations start empty.
    return add_document(out_->documents.back(), absolute, absolute + "#");
  }

  // The schema a reference points at, scanned and ready for node_for.
  const Json* resolve_reference(const Node& from, const std::string& written, const std::string& location) {
    UriParts parts = split_fragment(resolve_uri(out_->resources[from.resource].uri, written));
    auto known = resource_by_uri_.find(parts.absolute);
    int resource = known != resource_by_uri_.end() ? known->second : load(parts.absolute, location, written);
    std::string fragment = percent_decode(parts.fragment);
    // Bound only after load, which can grow the vector and move its elements. The scan at the end
    // can do so too, so this reference must not be used after it.
    const Resource& r = out_->resources[resource];
    if (fragment.empty()) return r.root;
    if (fragment[0] != '/') {
      auto anchor = r.anchors.find(fragment);
      if (anchor == r.anchors.end())
        fail(location,
             fmt::format("unresolvable reference {}: no anchor {}", quote(written, 200), quote(fragment)));
      return anchor->second;
    }
    auto tokens = split_pointer(fragment);
    if (!tokens)
      fail(location, fmt::format("unresolvable reference {}: malformed JSON Pointer", quote(written, 200)));
    const Json* target = r.root;
    Place place{resource, r.location};
    for (const std::string& token : *tokens) {
      const Json* next = nullptr;
      if (target->is_object()) {
        auto it = target->find(token);
        if (it != target->end()) next = &*it;
      } else if (target->is_array()) {
        // An array index has at most nine digits, which keeps std::stoul within range, and no
        // leading zero: "0" and "12" are indexes, "01" and "-" lead to nothing.
        bool digits = !token.empty() && token.size() < 10 &&
                      std::all_of(token.begin(), token.end(), ::isdigit) &&
                      (token.size() == 1 || token[0] != '0');
        if (digits && std::stoul(token) < target->size()) next = &(*target)[std::stoul(token)];
      }
      if (!next)
        fail(location,
             fmt::format("unresolvable reference {}: nothing at {}", quote(written, 200), quote(fragment)));
      target = next;
      // A step onto a scanned schema takes over its recorded place, so a walk that passes a
      // subschema with its own "$id" changes to that resource. Steps in between, such as onto
      // "$defs" itself, keep the resource and only lengthen the location.
      auto seen = places_.find(target);
      if (seen != places_.end()) {
        place = seen->second;
      } else {
        place.location = child_location(place.location, token);
      }
    }
    // A location outside the known keywords is scanned when first referenced.
    if (!places_.count(target)) scan(*target, place.resource, place.location);
    return target;
  }

  // Gives one node per JSON value and only queues it, leaving the compiling to drain. A recursive
  // schema such as {"$ref": "#"} thus gets its own node back instead of recursing. Nodes live in a
  // deque, so the pointers handed out stay valid as more are added.
  Node* node_for(const Json* schema) {
    auto found = node_of_.find(schema);
    if (found != node_of_.end()) return found->second;
    // Throws for a value that no scan has seen. A new keyword whose values are passed to node_for
    // must therefore also be in the keyword lists that push_subschemas reads.
    const Place& place = places_.at(schema);
    Node& node = out_->nodes.emplace_back();
    node.schema = schema;
    node.resource = place.resource;
    node.location = place.location;
    node_of_.emplace(schema, &node);
    pending_.push_back(&node);
    return &node;
  }

  void drain() {
    while (!pending_.empty()) {
      Node* node = pending_.back();
      // Taken off before compiling, because compile_node pushes newly found nodes onto this same
      // list.
      pending_.pop_back();
      compile_node(*node);
    }
  }

  // Gives each resource's dynamic_nodes a compiled node for every name in its dynamic_anchors. It
  // counts with an index, since drain may add resources and invalidate iterators.
  void compile_dynamic_anchors() {
    // Any resource may end up in the dynamic scope; compiling its dynamic
    // anchors can load further documents, so go round until nothing is new.
    std::size_t done = 0;
    while (done < out_->resources.size()) {
      for (; done < out_->resources.size(); ++done) {
        std::vector<std::pair<std::string, const Json*>> anchors(
            out_->resources[done].dynamic_anchors.begin(), out_->resources[done].dynamic_anchors.end());
        for (const auto& [name, schema] : anchors)
          out_->resources[done].dynamic_nodes.emplace(name, node_for(schema));
        drain();
      }
    }
  }

  // A "$ref" cycle through keywords that apply to the same value without
  // condition never terminates, whatever the instance: refuse it here.
  void check_cycles() {
    // A node not yet in the map reads as 0, meaning unvisited. The walk is depth first on its own
    // stack, where each entry holds a node and the number of the child to look at next.
    std::unordered_map<const Node*, int> state;  // 1 on the stack, 2 done
    for (const Node& start : out_->nodes) {
      if (state[&start] == 2) continue;
      std::vector<std::pair<const Node*, std::size_t>> stack{{&start, 0}};
      state[&start] = 1;
      while (!stack.empty()) {
        // A reference, so that the increment below stays in the stack entry. It must not be used
        // after the emplace_back at the end of the loop, which may move the entries.
        auto& [node, next] = stack.back();
        const Node* child = in_place_child(*node, next++);
        if (child == reinterpret_cast<const Node*>(1)) continue;
        if (!child) {
          state[node] = 2;
          stack.pop_back();
          continue;
        }
        int& s = state[child];
        // A child still on the stack leads back to itself. {"$ref": "#"} fails here, since its
        // only child is itself in state 1. A "$ref": "#" below "properties" passes, as that
        // keyword moves on to another value and is not followed.
        if (s == 1)
          fail(child->location, "infinite \"$ref\" recursion: the schema applies itself to the same value");
        if (s == 0) {
          s = 1;
          stack.emplace_back(child, 0);
        }
      }
    }
  }

  // The i-th unconditional in-place subschema of a node; null past the end,
  // the sentinel 1 for an empty slot.
  static const Node* in_place_child(const Node& n, std::size_t i) {
    const Node* fixed[] = {n.ref, n.not_schema, n.if_schema};
    if (i < 3) return fixed[i] ? fixed[i] : reinterpret_cast<const Node*>(1);
    i -= 3;
    for (const auto* list : {&n.all_of, &n.any_of, &n.one_of}) {
      if (i < list->size()) return (*list)[i];
      i -= list->size();
    }
    return nullptr;
  }

  // --- keyword compilation ---

  void compile_node(Node& n) {
    const Json& s = *n.schema;
    if (s.is_boolean()) {
      n.is_boolean = true;
      n.boolean_value = s.get<bool>();
      return;
    }
    if (!s.is_object()) fail(n.location, "a schema must be an object or a boolean");
    std::uint8_t vocab = out_->resources[n.resource].vocabularies;
    // slots_ is shared by all nodes and describes this one until the method returns. That holds
    // because the helpers only queue subschemas; compiling one right away would overwrite the
    // slots.
    fill_slots(s, slots_);
    compile_core(n, s);
    // A group whose bit is off is neither checked nor stored, and the node keeps its defaults.
    // Under a mask of 4, for example, "allOf" has no effect while "maximum" works.
    if (vocab & kApplicator) compile_applicators(n, s);
    if (vocab & kUnevaluated) {
      n.unevaluated_items = sub(s, "unevaluatedItems");
      n.unevaluated_properties = sub(s, "unevaluatedProperties");
    }
    if (vocab & kValidation) compile_validation(n, s);
    if (vocab & kMetaData) {
      // These keywords are checked for their form only; nothing of them is kept in the node.
      for (Keyword k : {Keyword("title"), Keyword("description")}) expect_string(n, s, k);
      for (Keyword k : {Keyword("deprecated"), Keyword("readOnly"), Keyword("writeOnly")}) {
        const Json* it = find(s, k);
        if (it && !it->is_boolean()) fail(child_location(n.location, k.name), "must be a boolean");
      }
      const Json* examples = find(s, "examples");
      if (examples && !examples->is_array()) fail(child_location(n.location, "examples"), "must be an array");
    }
    if (vocab & kFormat) expect_string(n, s, "format");
    if (vocab & kContent) {
      expect_string(n, s, "contentEncoding");
      expect_string(n, s, "contentMediaType");
      sub(s, "contentSchema");  // checked, never applied
    }
    n.compiled = true;
  }

  void expect_string(const Node& n, const Json& s, Keyword keyword) {
    const Json* it = find(s, keyword);
    if (it && !it->is_string()) fail(child_location(n.location, keyword.name), "must be a string");
  }

  // The keyword's value in the node being compiled (`s`, whose slots are filled).
  const Json* find(const Json& /*s*/, Keyword keyword) const { return slots_[keyword.index]; }

  // Null stands for an absent keyword. A boolean schema is still a value, so "items": true gives a
  // node and not null.
  Node* sub(const Json& s, Keyword keyword) {
    const Json* value = find(s, keyword);
    return value ? node_for(value) : nullptr;
  }

  // An empty array is refused, so an empty result can only mean that the keyword is absent.
  std::vector<Node*> sub_array(const Node& n, const Json& s, Keyword keyword) {
    std::vector<Node*> out;
    const Json* value = find(s, keyword);
    if (!value) return out;
    if (!value->is_array() || value->empty())
      fail(child_location(n.location, keyword.name), "must be a non-empty array of schemas");
    for (const auto& item : *value) out.push_back(node_for(&item));
    return out;
  }

  const Json* object_keyword(const Node& n, const Json& s, Keyword keyword) {
    const Json* value = find(s, keyword);
    if (value && !value->is_object()) fail(child_location(n.location, keyword.name), "must be an object");
    return value;
  }

  void compile_core(Node& n, const Json& s) {
    if (const Json* ref = find(s, "$ref")) {
      std::string location = child_location(n.location, "$ref");
      if (!ref->is_string()) fail(location, "must be a string");
      n.ref = node_for(resolve_reference(n, ref->get<std::string>(), location));
    }
    if (const Json* ref = find(s, "$dynamicRef")) {
      std::string location = child_location(n.location, "$dynamicRef");
      if (!ref->is_string()) fail(location, "must be a string");
      const std::string& written = ref->get_ref<const std::string&>();
      const Json* target = resolve_reference(n, written, location);
      DynamicRef dynamic{node_for(target), {}};
      std::string fragment = split_fragment(written).fragment;
      // The scope decides only if the fragment is a plain name and the target itself carries it as
      // "$dynamicAnchor". For "#node" and a target with "$dynamicAnchor": "node" the anchor is
      // set; if the target has only "$anchor": "node" it stays empty and the static target stands.
      if (!fragment.empty() && fragment[0] != '/' && target->is_object()) {
        auto anchor = target->find("$dynamicAnchor");
        if (anchor != target->end() && *anchor == fragment) {
          dynamic.anchor = fragment;
          has_dynamic_refs_ = true;
        }
      }
      n.dynamic_ref = std::move(dynamic);
    }
    // Definitions get nodes although no keyword applies them here, so a malformed one fails the
    // compile even if nothing refers to it.
    for (Keyword keyword : {Keyword("$defs"), Keyword("definitions")}) {
      if (const Json* defs = object_keyword(n, s, keyword))
        for (const auto& def : *defs) node_for(&def);
    }
    // The older "dependencies" stays in common use; it means "dependentRequired"
    // for an array and "dependentSchemas" for a schema.
    if (const Json* deps = object_keyword(n, s, "dependencies")) {
      std::uint8_t vocab = out_->resources[n.resource].vocabularies;
      for (auto it = deps->begin(); it != deps->end(); ++it) {
        if (it->is_array()) {
          // The names are checked in any case, but stored only under the validation vocabulary;
          // the schema form below depends on the applicator one in the same way. The stored keys
          // point into the document and live as long as the result.
          auto names = string_set(child_location(child_location(n.location, "dependencies"), it.key()), *it);
          if (vocab & kValidation) n.dependent_required.emplace_back(&it.key(), std::move(names));
        } else {
          Node* schema = node_for(&it.value());
          if (vocab & kApplicator) n.dependent_schemas.emplace_back(&it.key(), schema);
        }
      }
    }
    expect_string(n, s, "$comment");
    if (const Json* vocabulary = object_keyword(n, s, "$vocabulary")) {
      for (const auto& v : *vocabulary)
        if (!v.is_boolean()) fail(child_location(n.location, "$vocabulary"), "must map URIs to booleans");
    }
  }

  // Each subschema is made a node whether or not it can take effect: "then" without "if" is still
  // compiled, and its mistakes are reported.
  void compile_applicators(Node& n, const Json& s) {
    n.prefix_items = sub_array(n, s, "prefixItems");
    n.all_of = sub_array(n, s, "allOf");
    n.any_of = sub_array(n, s, "anyOf");
    n.one_of = sub_array(n, s, "oneOf");
    n.items = sub(s, "items");
    n.contains = sub(s, "contains");
    n.additional_properties = sub(s, "additionalProperties");
    n.property_names = sub(s, "propertyNames");
    n.not_schema = sub(s, "not");
    n.if_schema = sub(s, "if");
    n.then_schema = sub(s, "then");
    n.else_schema = sub(s, "else");
    if (const Json* properties = object_keyword(n, s, "properties")) {
      for (auto it = properties->begin(); it != properties->end(); ++it)
        n.properties.emplace(it.key(), node_for(&it.value()));
    }
    // Each pattern is compiled once, here, so one that is not supported stops the compile and does
    // not come up during evaluation.
    if (const Json* patterns = object_keyword(n, s, "patternProperties")) {
      for (auto it = patterns->begin(); it != patterns->end(); ++it)
        n.pattern_properties.push_back(
            {regex(child_location(n.location, "patternProperties"), it.key()), node_for(&it.value())});
    }
    if (const Json* dependent = object_keyword(n, s, "dependentSchemas")) {
      for (auto it = dependent->begin(); it != dependent->end(); ++it)
        n.dependent_schemas.emplace_back(&it.key(), node_for(&it.value()));
    }
  }

  // Turns the std::invalid_argument of a rejected pattern into a SchemaError with its location. No
  // return is needed after the handler, since fail never returns.
  static std::unique_ptr<EcmaRegex> regex(const std::string& location, const std::string& pattern) {
    try {
      return std::make_unique<EcmaRegex>(pattern);
    } catch (const std::invalid_argument& e) {
      fail(location, fmt::format("unsupported regular expression {}: {}", quote(pattern, 200), e.what()));
    }
  }

  std::vector<const std::string*> string_set(const std::string& location, const Json& value) {
    if (!value.is_array()) fail(location, "must be an array of unique strings");
    std::vector<const std::string*> out;
    for (const auto& item : value) {
      if (!item.is_string()) fail(location, "must be an array of unique strings");
      out.push_back(&item.get_ref<const std::string&>());
    }
    // Sorts a second list of pointers, so equal strings end up side by side while the result keeps
    // the order of the schema. ["b", "a", "b"] sorts to a, b, b and is refused; an empty array
    // passes.
    std::vector<const std::string*> sorted = out;
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return *a < *b; });
    if (std::adjacent_find(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return *a == *b; }) !=
        sorted.end())
      fail(location, "must be an array of unique strings");
    return out;
  }

  // An absent keyword gives no value, which keeps it apart from a limit of 0, as in "maxItems": 0.
  std::optional<std::uint64_t> count(const Node& n, const Json& s, Keyword keyword) {
    const Json* value = find(s, keyword);
    if (!value) return std::nullopt;
    std::uint64_t out = 0;
    if (!value->is_number() || !to_count(*value, out))
      fail(child_location(n.location, keyword.name), "must be a non-negative integer");
    return out;
  }

  // Returns the JSON value itself and not a converted number, so a large integer bound loses no
  // precision here.
  const Json* number(const Node& n, const Json& s, Keyword keyword) {
    const Json* value = find(s, keyword);
    if (value && !value->is_number()) fail(child_location(n.location, keyword.name), "must be a number");
    return value;
  }

  void compile_validation(Node& n, const Json& s) {
    if (const Json* type = find(s, "type")) {
      std::string location = child_location(n.location, "type");
      constexpr const char* kMessage =
          "must be one of \"array\", \"boolean\", \"integer\", \"null\", \"number\", \"object\", \"string\", "
          "or a "
          "non-empty array of them without repeats";
      // Each name adds its bit: ["string", "null"] gives 32 + 1 = 33. A repeat shows as a bit
      // already set. "number" and "integer" have separate bits and may stand together. An empty
      // array is refused, as its 0 would read as no "type" at all.
      if (type->is_string()) {
        n.types = type_bit(type->get<std::string>());
        if (!n.types) fail(location, kMessage);
      } else if (type->is_array() && !type->empty()) {
        for (const auto& t : *type) {
          std::uint8_t bit = t.is_string() ? type_bit(t.get<std::string>()) : 0;
          if (!bit || (n.types & bit)) fail(location, kMessage);
          n.types |= bit;
        }
      } else {
        fail(location, kMessage);
      }
    }
    // Only the array form is required; an empty list and repeated values are accepted.
    if (const Json* values = find(s, "enum")) {
      if (!values->is_array()) fail(child_location(n.location, "enum"), "must be an array");
      n.enum_values = values;
    }
    // "const": null gives a pointer to a JSON null, which is not the null pointer of an absent
    // keyword.
    n.const_value = find(s, "const");
    n.multiple_of = number(n, s, "multipleOf");
    if (n.multiple_of && compare_numbers(*n.multiple_of, Json(0)) <= 0)
      fail(child_location(n.location, "multipleOf"), "must be a number greater than 0");
    n.maximum = number(n, s, "maximum");
    n.exclusive_maximum = number(n, s, "exclusiveMaximum");
    n.minimum = number(n, s, "minimum");
    n.exclusive_minimum = number(n, s, "exclusiveMinimum");
    n.max_length = count(n, s, "maxLength");
    n.min_length = count(n, s, "minLength");
    if (const Json* pattern = find(s, "pattern")) {
      std::string location = child_location(n.location, "pattern");
      if (!pattern->is_string()) fail(location, "must be a string");
      n.pattern = regex(location, pattern->get<std::string>());
    }
    n.max_items = count(n, s, "maxItems");
    n.min_items = count(n, s, "minItems");
    n.max_contains = count(n, s, "maxContains");
    n.min_contains = count(n, s, "minContains");
    if (const Json* unique = find(s, "uniqueItems")) {
      if (!unique->is_boolean()) fail(child_location(n.location, "uniqueItems"), "must be a boolean");
      n.unique_items = unique->get<bool>();
    }
    n.max_properties = count(n, s, "maxProperties");
    n.min_properties = count(n, s, "minProperties");
    if (const Json* required = find(s, "required"))
      n.required = string_set(child_location(n.location, "required"), *required);
    // Adds to the entries that the array form of "dependencies" may have left in compile_core, so
    // the same property can occur twice in the list.
    if (const Json* dependent = object_keyword(n, s, "dependentRequired")) {
      std::string location = child_location(n.location, "dependentRequired");
      for (auto it = dependent->begin(); it != dependent->end(); ++it)
        n.dependent_required.emplace_back(&it.key(),
                                          string_set(child_location(location, it.key()), it.value()));
    }
  }

  // Held by reference, so the options must outlive the compiler. compile_schema sees to that by
  // making and running it in one expression.
  const CompileOptions& options_;
  std::shared_ptr<CompiledSchema> out_;
  // Several URIs can lead to one resource, as a document with its own "$id" is listed under that
  // and under the URI it was registered with.
  std::unordered_map<std::string, int> resource_by_uri_;
  std::unordered_map<const Json*, Place> places_;
  std::unordered_map<const Json*, Node*> node_of_;
  std::vector<Node*> pending_;
  // Set by compile_core while the list drains, so it is final for run's question only after the
  // first drain.
  bool has_dynamic_refs_ = false;
  Slots slots_{};
};

}  // namespace

// The result owns copies of all documents it points into, so the caller's schema may go
// afterwards. On an error nothing partly built is returned.
std::shared_ptr<CompiledSchema> compile_schema(const Json& schema, const CompileOptions& options) {
  return Compiler(options).run(schema);
}

}  // namespace nyx::jsonschema::detail
