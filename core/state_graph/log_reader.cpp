/*
 * Turns the text of an event log into records, moving one cursor forward through the text. Control
 * runs from read_event_log down through read_record and read_field to read_event, which finds the
 * event's tag, reads its other members into field values by a table of shapes, and hands them to
 * build_event. The event's `kind` number ties these steps together: it comes from the tag, picks
 * the row in kEventShapes and picks the case in build_event, so the tables and the switch must
 * keep one order. A failure at any depth leaves by exception, and the records read so far go with
 * it.
 */
#include "core/state_graph/log_reader.hpp"

#include <array>

#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/text_record.hpp"
#include "core/state_graph/field_reader.hpp"

namespace nyx::state_graph {
namespace {

using detail::FieldKind;
using detail::FieldSpec;
using detail::FieldValue;
using detail::Shape;
using json::TextCursor;

// A patch keeps repeated fields to refuse them when read; its steps' data is
// free-form.
constexpr std::string_view kPlainInPatch[] = {"data"};
constexpr json::ParseOptions kPatchParse{.duplicates = json::Duplicates::refuse_when_read,
                                         .plain_members = kPlainInPatch};

// In each of these lists the order of the fields matters twice: it is the order of the values when
// an event is written as an array, and it is the index build_event passes to the take_ functions.
// Moving `version` in kUpdated from place 1, for example, would break take_u64(f, 1).
constexpr FieldSpec kGoal[] = {{"goal", FieldKind::text}};
constexpr FieldSpec kObjectCreated[] = {
    {"id", FieldKind::text}, {"object_type", FieldKind::text}, {"data", FieldKind::value}};
// Shared by object updates and relation updates (kinds 2 and 5), so a field added here changes
// both; kRemoved is shared in the same way by kinds 3 and 6.
constexpr FieldSpec kUpdated[] = {
    {"id", FieldKind::text}, {"version", FieldKind::u64}, {"data", FieldKind::value}};
constexpr FieldSpec kRemoved[] = {{"id", FieldKind::text}, {"version", FieldKind::u64}};
constexpr FieldSpec kRelationCreated[] = {{"id", FieldKind::text},
                                          {"relation_type", FieldKind::text},
                                          {"source", FieldKind::text},
                                          {"target", FieldKind::text},
                                          {"data", FieldKind::value}};
constexpr FieldSpec kPatchProposed[] = {{"patch_id", FieldKind::text}, {"patch", FieldKind::patch}};
constexpr FieldSpec kPatchApplied[] = {{"patch_id", FieldKind::text}};
constexpr FieldSpec kPatchRejected[] = {{"patch_id", FieldKind::text}, {"reason", FieldKind::text}};
constexpr FieldSpec kName[] = {{"name", FieldKind::text}};
constexpr FieldSpec kBehaviorFailed[] = {{"name", FieldKind::text}, {"error", FieldKind::text}};
constexpr FieldSpec kBranchForked[] = {{"parent_branch_id", FieldKind::text},
                                       {"fork_sequence", FieldKind::u64}};
constexpr FieldSpec kExternal[] = {{"source", FieldKind::text},  {"stream_id", FieldKind::text},
                                   {"sequence", FieldKind::u64}, {"event_id", FieldKind::text},
                                   {"name", FieldKind::text},    {"payload", FieldKind::value}};
constexpr FieldSpec kCustom[] = {{"name", FieldKind::text}, {"payload", FieldKind::value}};

// Indexed by the kind found from kEventTags, so the rows must follow the order of the tags and of
// the cases in build_event. The text in each row names the struct variant, and the list gives its
// fields.
constexpr Shape kEventShapes[] = {
    {"struct variant GraphEvent::GoalCreated", kGoal},
    {"struct variant GraphEvent::ObjectCreated", kObjectCreated},
    {"struct variant GraphEvent::ObjectUpdated", kUpdated},
    {"struct variant GraphEvent::ObjectRemoved", kRemoved},
    {"struct variant GraphEvent::RelationCreated", kRelationCreated},
    {"struct variant GraphEvent::RelationUpdated", kUpdated},
    {"struct variant GraphEvent::RelationRemoved", kRemoved},
    {"struct variant GraphEvent::PatchProposed", kPatchProposed},
    {"struct variant GraphEvent::PatchApplied", kPatchApplied},
    {"struct variant GraphEvent::PatchRejected", kPatchRejected},
    {"struct variant GraphEvent::BehaviorStarted", kName},
    {"struct variant GraphEvent::BehaviorCompleted", kName},
    {"struct variant GraphEvent::BehaviorFailed", kBehaviorFailed},
    {"struct variant GraphEvent::BranchForked", kBranchForked},
    {"struct variant GraphEvent::ExternalEventObserved", kExternal},
    {"struct variant GraphEvent::Custom", kCustom},
};
// Catches a missing or surplus row when GraphEvent gains or loses an alternative. It compares
// counts only, so two rows in the wrong order would still compile.
static_assert(std::size(kEventShapes) == std::variant_size_v<GraphEvent>);

// Chosen by the key alone, since the callback isn't told the event's tag: a member called "patch"
// is parsed with kPatchParse whatever the event turns out to be.
json::ParseOptions member_parse(std::string_view key) {
  return key == "patch" ? kPatchParse : detail::kFreeFormParse;
}

// Here the kind is known, so the choice follows the shape: for kind 7 (PatchProposed) index 1 is
// the patch and gets kPatchParse, while index 0 gets the free-form options. The bound test comes
// first because an array may hold more elements than the shape has fields, and those must not
// index past the list.
json::ParseOptions element_parse(std::size_t kind, std::size_t index) {
  const auto& fields = kEventShapes[kind].fields;
  return index < fields.size() && fields[index].kind == FieldKind::patch ? kPatchParse
                                                                         : detail::kFreeFormParse;
}

// The numbers passed to the take_ functions are places in the shape's field list, and each call
// must suit the FieldKind there: kExternal has `sequence` third, hence take_u64(f, 2) in case 14.
GraphEvent build_event(std::size_t kind, std::vector<FieldValue>& f) {
  using namespace detail;
  switch (kind) {
    case 0: return ev::GoalCreated{take_text(f, 0)};
    case 1: return ev::ObjectCreated{take_text(f, 0), take_text(f, 1), take_value(f, 2)};
    case 2: return ev::ObjectUpdated{take_text(f, 0), take_u64(f, 1), take_value(f, 2)};
    case 3: return ev::ObjectRemoved{take_text(f, 0), take_u64(f, 1)};
    case 4:
      return ev::RelationCreated{take_text(f, 0), take_text(f, 1), take_text(f, 2), take_text(f, 3),
                                 take_value(f, 4)};
    case 5: return ev::RelationUpdated{take_text(f, 0), take_u64(f, 1), take_value(f, 2)};
    case 6: return ev::RelationRemoved{take_text(f, 0), take_u64(f, 1)};
    case 7: return ev::PatchProposed{take_text(f, 0), take_patch(f, 1)};
    case 8: return ev::PatchApplied{take_text(f, 0)};
    case 9: return ev::PatchRejected{take_text(f, 0), take_text(f, 1)};
    case 10: return ev::BehaviorStarted{take_text(f, 0)};
    case 11: return ev::BehaviorCompleted{take_text(f, 0)};
    case 12: return ev::BehaviorFailed{take_text(f, 0), take_text(f, 1)};
    case 13: return ev::BranchForked{take_text(f, 0), take_u64(f, 1)};
    case 14:
      return ev::ExternalEventObserved{take_text(f, 0), take_text(f, 1), take_u64(f, 2),
                                       take_text(f, 3), take_text(f, 4), take_value(f, 5)};
    // Stands for kind 15. A new kind needs a case of its own above, or it would be built as Custom
    // from whatever its first two fields hold.
    default: return ev::Custom{take_text(f, 0), take_value(f, 1)};
  }
}

// The event of a record. The tag is read from the text; the other members
// are kept and read as fields once the event has been read whole, so their
// failures are reported after it (and after the record's closing bracket
// when that follows: `closer`).
GraphEvent read_event(TextCursor& c, char closer) {
  c.skip_ws();
  std::size_t kind = 0;
  std::vector<FieldValue> fields;
  if (c.peek() == '{') {
    const auto tagged = json::read_tagged_object(c, "type", kEventTags, member_parse);
    kind = tagged.kind;
    // `kind` has to be set before this call, because the lambda captures it by reference and looks
    // up the shape with it.
    fields =
        json::map_settled(c, closer, [&] { return detail::read_named(kEventShapes[kind], tagged.view()); });
  } else if (c.peek() == '[') {
    const auto tagged = json::read_tagged_sequence(c, "type", kEventTags, element_parse);
    kind = tagged.kind;
    fields = json::map_settled(c, closer,
                               [&] { return detail::read_positional(kEventShapes[kind], tagged.view()); });
  } else {
    // Has to leave by exception: past this branch build_event would take fields from an empty
    // vector.
    c.invalid_type_here("internally tagged enum GraphEvent");
  }
  return build_event(kind, fields);
}

// The values are indexes into kRecordFields and kOptionalFields as well as places in the array
// form of a record, so "sequence", the third name, must stay kSequence = 2. New fields go before
// kFieldCount, which sizes both tables.
enum Field : std::uint8_t {
  kSchemaVersion,
  kId,
  kSequence,
  kTimestamp,
  kBranchId,
  kCausationId,
  kCorrelationId,
  kVersionBefore,
  kVersionAfter,
  kStateHash,
  kPreviousHash,
  kRecordHash,
  kEvent,
  kFieldCount,
};

constexpr std::string_view kRecordFields[kFieldCount] = {"schema_version",
                                                         "id",
                                                         "sequence",
                                                         "timestamp_ms",
                                                         "branch_id",
                                                         "causation_id",
                                                         "correlation_id",
                                                         "state_version_before",
                                                         "state_version_after",
                                                         "state_hash_after",
                                                         "previous_record_hash",
                                                         "record_hash",
                                                         "event"};

// Marks the fields an object may leave out. Only the object form is given this table; in the array
// form a field without a value holds its place with null.
constexpr auto kOptionalFields = [] {
  std::array<bool, kFieldCount> optional{};
  optional[kCausationId] = optional[kCorrelationId] = optional[kPreviousHash] = true;
  return optional;
}();

using json::read_scalar;

// One character decides the case, since null is the only JSON value that starts with `n`. Anything
// else goes to read_scalar, so a number here is reported as a wrong type where a string was
// expected.
std::optional<std::string> read_optional_text(TextCursor& c) {
  c.skip_ws();
  if (c.peek() == 'n') {
    const Value v = c.value();
    if (v.is_null()) return std::nullopt;
  }
  return read_scalar<std::string>(c, "a string");
}

// `f` is a Field value, and what is read goes straight into the matching member of `r`. `closer`
// matters only to the event, which falls to the default case; it is the bracket that ends the
// surrounding record.
void read_field(TextCursor& c, GraphEventRecord& r, int f, char closer) {
  switch (f) {
    case kSchemaVersion: r.schema_version = read_scalar<std::uint32_t>(c, "u32"); return;
    case kId: r.id = read_scalar<std::string>(c, "a string"); return;
    case kSequence: r.sequence = read_scalar<std::uint64_t>(c, "u64"); return;
    case kTimestamp: r.timestamp_ms = read_scalar<std::uint64_t>(c, "u64"); return;
    case kBranchId: r.branch_id = read_scalar<std::string>(c, "a string"); return;
    case kCausationId: r.causation_id = read_optional_text(c); return;
    case kCorrelationId: r.correlation_id = read_optional_text(c); return;
    case kVersionBefore: r.state_version_before = read_scalar<std::uint64_t>(c, "u64"); return;
    case kVersionAfter: r.state_version_after = read_scalar<std::uint64_t>(c, "u64"); return;
    case kStateHash: r.state_hash_after = read_scalar<std::string>(c, "a string"); return;
    case kPreviousHash: r.previous_record_hash = read_optional_text(c); return;
    case kRecordHash: r.record_hash = read_scalar<std::string>(c, "a string"); return;
    default: r.event = read_event(c, closer); return;
  }
}

// Both forms share read_field and differ in the bracket they pass on: '}' for an object, ']' for
// an array. read_event needs it to place its failures correctly when the event is the last thing
// in the record.
GraphEventRecord read_record(TextCursor& c) {
  c.skip_ws();
  GraphEventRecord r;
  if (c.peek() == '{') {
    json::read_object_fields(
        c, kRecordFields, [&](std::size_t f) { read_field(c, r, static_cast<int>(f), '}'); },
        kOptionalFields);
  } else if (c.peek() == '[') {
    json::read_sequence_fields(c, "struct GraphEventRecord", kFieldCount,
                               [&](std::size_t f) { read_field(c, r, static_cast<int>(f), ']'); });
  } else {
    c.invalid_type_here("struct GraphEventRecord");
  }
  return r;
}

}  // namespace

std::vector<GraphEventRecord> read_event_log(std::string_view text) {
  TextCursor c(text);
  c.skip_ws();
  // Empty or blank text is caught before the bracket test, so that it is reported as an early end
  // and not as a value of the wrong type.
  if (c.at_end()) c.peek_error("EOF while parsing a value");
  if (c.peek() != '[') c.invalid_type_here("a sequence");
  c.open();
  std::vector<GraphEventRecord> records;
  bool first = true;
  while (c.next_element(first)) records.push_back(read_record(c));
  c.close();
  c.skip_ws();
  // Only whitespace may follow the array: `[]` gives an empty vector, while `[] []` fails, so two
  // logs can't simply be joined end to end.
  if (!c.at_end()) c.peek_error("trailing characters");
  return records;
}

}  // namespace nyx::state_graph
