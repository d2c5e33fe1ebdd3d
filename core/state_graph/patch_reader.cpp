/*
 * Reads a graph patch from JSON text, as an object or as a two-element array, and also offers a
 * plain reader for free-form values. read_patch drives one cursor through read_patch_at,
 * read_operations and read_operation; each step's tag gives a `kind` that selects both its shape
 * and the way build_operation assembles it. Failures leave by exception, so a caller gets a whole
 * patch or none.
 */
#include "core/state_graph/patch_reader.hpp"

#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/text_record.hpp"
#include "core/state_graph/field_reader.hpp"

namespace nyx::state_graph {
namespace {

using json::TextCursor;

// The order is also that of the array form, and the `read` lambda in read_patch_at relies on it:
// index 0 is the version, index 1 the operations.
constexpr std::string_view kPatchFields[] = {"expected_graph_version", "operations"};

// A step: the tag read from the text (a name only), the other members kept
// in text order and read as fields once the step has been read whole.
PatchOperation read_operation(TextCursor& c) {
  c.skip_ws();
  std::size_t kind = 0;
  std::vector<detail::FieldValue> fields;
  if (c.peek() == '{') {
    const auto tagged = json::read_tagged_object(c, "op", kOperationNames,
                                                 [](std::string_view) { return detail::kFreeFormParse; });
    kind = tagged.kind;
    // The closer is ']' in both branches, whatever bracket the step itself uses, because a step
    // sits directly in the operations array.
    fields = json::map_settled(
        c, ']', [&] { return detail::read_named(detail::kOperationShapes[kind], tagged.view()); });
  } else if (c.peek() == '[') {
    const auto tagged = json::read_tagged_sequence(
        c, "op", kOperationNames, [](std::size_t, std::size_t) { return detail::kFreeFormParse; });
    kind = tagged.kind;
    fields = json::map_settled(
        c, ']', [&] { return detail::read_positional(detail::kOperationShapes[kind], tagged.view()); });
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
  auto read = [&](std::size_t f) {
    if (f == 0) {
      patch.expected_graph_version = json::read_scalar<std::uint64_t>(c, "u64");
    } else {
      patch.operations = read_operations(c);
    }
  };
  if (c.peek() == '{') {
    json::read_object_fields(c, kPatchFields, read);
  } else if (c.peek() == '[') {
    json::read_sequence_fields(c, "struct GraphPatch", 2, read);
  } else {
    c.invalid_type_here("struct GraphPatch");
  }
  return patch;
}

}  // namespace

GraphPatch read_patch(std::string_view text) {
  TextCursor c(text);
  GraphPatch patch = read_patch_at(c);
  c.skip_ws();
  // Text after the patch is refused, so `[3, []]` reads as version 3 with no steps but `[3, []] 4`
  // fails.
  if (!c.at_end()) c.peek_error("trailing characters");
  return patch;
}

Value read_json_value(std::string_view text) { return json::parse(text, detail::kFreeFormParse); }

}  // namespace nyx::state_graph
