#include "core/state_graph/patch_reader.hpp"

#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "core/state_graph/field_reader.hpp"
#include "core/state_graph/text_cursor.hpp"

namespace nyx::state_graph {
namespace {

using detail::TextCursor;

std::uint64_t read_u64(TextCursor& c) {
  const Value v = c.scalar("u64");
  try {
    return json::from_value<std::uint64_t>(v);
  } catch (const json::Error& e) {
    c.fail_here(e);
  }
}

// A step: the tag read from the text (a name only), the other members kept
// in text order and read as fields once the step has been read whole.
PatchOperation read_operation(TextCursor& c) {
  c.skip_ws();
  std::size_t kind = 0;
  std::vector<detail::FieldValue> fields;
  auto tag_here = [&c] {
    const Value tag = c.scalar("variant identifier");
    try {
      return detail::read_tag(tag, kOperationNames, detail::TagForm::name);
    } catch (const json::Error& e) {
      c.fail_here(e);
    }
  };
  if (c.peek() == '{') {
    c.open();
    bool first = true, tagged = false;
    std::size_t key_end = 0;
    std::vector<std::pair<std::string, Value>> members;
    while (auto key = c.next_key(first, key_end)) {
      if (*key == "op") {
        if (tagged) c.fail_at(json::duplicate_field("op").what(), key_end);
        c.colon();
        kind = tag_here();
        tagged = true;
      } else {
        c.colon();
        members.emplace_back(std::move(*key), c.value(detail::kFreeFormParse));
      }
    }
    c.close();
    if (!tagged) c.fail_here(json::missing_field("op"));
    std::vector<detail::Member> view;
    for (const auto& [k, v] : members) view.push_back({k, &v});
    try {
      fields = detail::read_named(detail::kOperationShapes[kind], view);
    } catch (const json::Error& e) {
      c.settle(']');
      c.fail_here(e);
    }
  } else if (c.peek() == '[') {
    c.open();
    bool first = true;
    if (!c.next_element(first)) {
      c.close();
      c.fail_here(json::missing_field("op"));
    }
    kind = tag_here();
    std::vector<Value> rest;
    while (c.next_element(first)) rest.push_back(c.value(detail::kFreeFormParse));
    c.close();
    std::vector<const Value*> view;
    for (const auto& v : rest) view.push_back(&v);
    try {
      fields = detail::read_positional(detail::kOperationShapes[kind], view);
    } catch (const json::Error& e) {
      c.settle(']');
      c.fail_here(e);
    }
  } else {
    c.invalid_type_here("internally tagged enum PatchOperation");
  }
  return detail::build_operation(kind, fields);
}

std::vector<PatchOperation> read_operations(TextCursor& c) {
  c.skip_ws();
  if (c.peek() != '[') c.invalid_type_here("a sequence");
  c.open();
  std::vector<PatchOperation> out;
  bool first = true;
  while (c.next_element(first)) out.push_back(read_operation(c));
  c.close();
  return out;
}

GraphPatch read_patch_at(TextCursor& c) {
  c.skip_ws();
  GraphPatch patch;
  if (c.peek() == '{') {
    c.open();
    bool first = true, have_version = false, have_operations = false;
    std::size_t key_end = 0;
    while (auto key = c.next_key(first, key_end)) {
      if (*key == "expected_graph_version") {
        if (have_version) c.fail_at(json::duplicate_field(*key).what(), key_end);
        c.colon();
        patch.expected_graph_version = read_u64(c);
        have_version = true;
      } else if (*key == "operations") {
        if (have_operations) c.fail_at(json::duplicate_field(*key).what(), key_end);
        c.colon();
        patch.operations = read_operations(c);
        have_operations = true;
      } else {
        c.colon();
        c.value(detail::kFreeFormParse);
      }
    }
    c.close();
    if (!have_version) c.fail_here(json::missing_field("expected_graph_version"));
    if (!have_operations) c.fail_here(json::missing_field("operations"));
    return patch;
  }
  if (c.peek() == '[') {
    constexpr std::string_view kExpecting = "struct GraphPatch with 2 elements";
    c.open();
    bool first = true;
    for (int i = 0; i < 2; ++i) {
      if (!c.next_element(first)) {
        c.close();
        c.fail_here(json::invalid_length(i, kExpecting));
      }
      if (i == 0) {
        patch.expected_graph_version = read_u64(c);
      } else {
        patch.operations = read_operations(c);
      }
    }
    c.end_sequence();
    return patch;
  }
  c.invalid_type_here("struct GraphPatch");
}

}  // namespace

GraphPatch read_patch(std::string_view text) {
  TextCursor c(text);
  GraphPatch patch = read_patch_at(c);
  c.skip_ws();
  if (!c.at_end()) c.peek_error("trailing characters");
  return patch;
}

Value read_json_value(std::string_view text) { return json::parse(text, detail::kFreeFormParse); }

}  // namespace nyx::state_graph
