/*
 * Tests what the event log reader and the patch reader accept, and the reason and position they
 * give when they fail. Failures are kept in tables: a case holds a text, a reason and an anchor,
 * and expect_failures derives the column from the anchor. record, log and with_field wrap a
 * fragment in an otherwise complete record, so that the fragment alone is at fault. The accepting
 * tests compare named and positional spellings with the values they should give.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json/error.hpp"
#include "core/state_graph/log_reader.hpp"
#include "core/state_graph/patch_reader.hpp"

namespace nyx::state_graph {
namespace {

// A case fails with `reason` on line 1, at the column just past the last
// occurrence of `anchor` (the reader stops on its last byte).
struct Case {
  std::string text;
  std::string reason;
  // Needs enough context around the faulty spot that its last occurrence in the text is the right
  // one.
  std::string anchor;
};

// The expected column is the anchor's offset plus its length. In "[1]" the anchor "1" lies at
// offset 1, so the error is expected at column 2, which is the anchor's last byte when columns
// count from 1.
template <class Read>
void expect_failures(const std::vector<Case>& cases, Read read) {
  for (const auto& c : cases) {
    const std::size_t at = c.text.rfind(c.anchor);
    // An anchor that is not in the text is a mistake in the table. The assertion leaves the
    // function, so the cases after it do not run.
    ASSERT_NE(at, std::string::npos) << c.text;
    const std::string expected = fmt::format("{} at line 1 column {}", c.reason, at + c.anchor.size());
    try {
      read(c.text);
      ADD_FAILURE() << "read: " << c.text;
    } catch (const json::Error& e) {
      EXPECT_EQ(e.what(), expected) << c.text;
    }
  }
}

// The event is the last member, so its closing brace is directly followed by the record's. head
// may bring a member of its own, and must then end in a comma.
std::string record(const std::string& event, const std::string& head = "{") {
  return head +
         R"("schema_version":2,"id":"e","sequence":0,"timestamp_ms":0,"branch_id":"b","state_version_before":0,)"
         R"("state_version_after":0,"state_hash_after":"h","record_hash":"r","event":)" +
         event + "}";
}
std::string log(const std::string& event, const std::string& head = "{") {
  return "[" + record(event, head) + "]";
}
// Puts member ahead of a full set of valid fields. A bad value such as "sequence":-1 fails at
// once, before the valid copy is reached; a good one such as "id":"x" makes the later copy the
// duplicate.
std::string with_field(const std::string& member) {
  return log(R"({"type":"goal_created","goal":"g"})", "{" + member + ",");
}

// The tags in the order the error message lists them, spelled out here so that a renamed or
// reordered kind fails the test.
const char* const kTags =
    "one of `goal_created`, `object_created`, `object_updated`, `object_removed`, `relation_created`, "
    "`relation_updated`, `relation_removed`, `patch_proposed`, `patch_applied`, `patch_rejected`, "
    "`behavior_started`, `behavior_completed`, `behavior_failed`, `branch_forked`, "
    "`external_event_observed`, "
    "`custom`";

TEST(GraphLogReader, FailuresSayWhatAndWhere) {
  // A positional record has 13 elements. The first text stops after 12, without the event; the
  // second ends in a comma, so a case can add an event and close the record and the log.
  const std::string positional12 = R"([[2,"e",0,0,"b",null,null,0,0,"h",null,"r"]])";
  const std::string positional = R"([[2,"e",0,0,"b",null,null,0,0,"h",null,"r",)";
  // The brackets are balanced, so the depth is the only thing wrong with this text.
  std::string deep =
      log(R"({"type":"custom","name":"n","payload":)" + std::string(130, '[') + std::string(130, ']') + "}");
  // The log is level 1, the record 2, the event 3: the payload's 125th
  // bracket is the 128th level.
  const std::string deep_anchor = R"("payload":)" + std::string(125, '[');
  // The anchors show when a fault is noticed. Syntax and tag faults point at the spot itself. A
  // missing, repeated or mistyped field of an event is found only when the collected members are
  // converted, after the event has been read, so it is reported one byte past the event, at the
  // record's closing brace: hence the anchor "}}". A map in place of a number is reported just
  // before its opening brace.
  const std::vector<Case> cases = {
      {"[] x", "trailing characters", "x"},
      {"[1]", "invalid type: integer `1`, expected struct GraphEventRecord", "1"},
      {"[{}]", "missing field `schema_version`", "{}"},
      {"[{\"a\":1,}]", "trailing comma", ",}"},
      {"[{\"a\":1", "EOF while parsing an object", "1"},
      {"[" + record(R"({"type":"custom","name":"n","payload":null})"), "EOF while parsing a list", "}"},
      {with_field(R"("sequence":-1)"), "invalid value: integer `-1`, expected u64", "-1"},
      {with_field(R"("sequence":1.5)"), "invalid type: floating point `1.5`, expected u64", "1.5"},
      {with_field(R"("sequence":"1")"), R"(invalid type: string "1", expected u64)", R"("1")"},
      {with_field(R"("sequence":{"a":1})"), "invalid type: map, expected u64", R"([{"sequence":)"},
      {with_field(R"("schema_version":4294967296)"), "invalid value: integer `4294967296`, expected u32",
       "4294967296"},
      {with_field(R"("causation_id":5)"), "invalid type: integer `5`, expected a string", "5"},
      {with_field(R"("id":"x")"), "duplicate field `id`", R"(2,"id")"},
      {log(R"({"type":"goal_created"})"), "missing field `goal`", "}}"},
      {log(R"({"type":"goal_created","goal":"a","goal":"b"})"), "duplicate field `goal`", "}}"},
      {log(R"({"type":"goal_created","goal":7})"), "invalid type: integer `7`, expected a string", "}}"},
      {log(R"({"type":"Goal_Created","goal":"g"})"),
       std::string("unknown variant `Goal_Created`, expected ") + kTags, R"("Goal_Created")"},
      {log(R"({"type":"goalCreated","goal":"g"})"),
       std::string("unknown variant `goalCreated`, expected ") + kTags, R"("goalCreated")"},
      {log(R"({"type":1})"), "invalid type: integer `1`, expected variant identifier", R"("type":1)"},
      {log(R"({"goal":"g"})"), "missing field `type`", R"("g"})"},
      {log(R"({"type":"custom","type":"custom"})"), "duplicate field `type`", R"("custom","type")"},
      {log(R"([])"), "missing field `type`", "[]"},
      {log("7"), "invalid type: integer `7`, expected internally tagged enum GraphEvent", "7"},
      {log(R"({"type":"custom","name":"n","payload":[1,]})"), "trailing comma", "[1,]"},
      {positional12, "invalid length 12, expected struct GraphEventRecord with 13 elements", R"("r"])"},
      {positional + R"(["branch_forked","main"]]])",
       "invalid length 1, expected struct variant GraphEvent::BranchForked with 2 elements", R"("main"]])"},
      {positional + R"(["behavior_started","a","b"]]])", "invalid length 2, expected 1 element in sequence",
       R"("b"]])"},
      {positional + R"(["goal_created","g"],1]])", "trailing characters", ",1"},
      {deep, "recursion limit exceeded", deep_anchor},
  };
  expect_failures(cases, [](const std::string& t) { read_event_log(t); });

  // These two do not fit the table: expect_failures fixes the line at 1, and an anchor cannot
  // express column 0.
  for (const char* text : {"{}", "[\n1]"}) {
    try {
      read_event_log(text);
      ADD_FAILURE() << text;
    } catch (const json::Error& e) {
      EXPECT_STREQ(e.what(), text[0] == '{'
                                 ? "invalid type: map, expected a sequence at line 1 column 0"
                                 : "invalid type: integer `1`, expected struct GraphEventRecord at line 2 "
                                   "column 1");
    }
  }
}

TEST(GraphLogReader, AcceptsEveryFormTheWritersDoNotProduce) {
  EXPECT_TRUE(read_event_log("[]").empty());
  EXPECT_TRUE(read_event_log(" [ ]\n").empty());

  // Members in any order, "type" last, unknown members skipped, a null
  // optional field absent, keys of free-form values sorted, repeats keep
  // the last; and the same record in positional form.
  const std::string named =
      R"([{"event":{"payload":{"b":1,"B":2,"b":3},"name":"n","extra":[{}],"type":"custom"},"note":{"x":[1]},)"
      R"("record_hash":"r","state_hash_after":"h","state_version_after":0,"state_version_before":0,)"
      R"("causation_id":null,"branch_id":"b","timestamp_ms":0,"sequence":18446744073709551615,"id":"e",)"
      R"("schema_version":3}])";
  // All 13 fields in order, with null for the absent optional ones. The event is an array too, led
  // by its tag and followed by its fields.
  const std::string positional =
      R"([[3,"e",18446744073709551615,0,"b",null,null,0,0,"h",null,"r",["custom","n",{"B":2,"b":3}]]])";
  const auto a = read_event_log(named);
  const auto b = read_event_log(positional);
  // Stops the test on a wrong size, because a[0] is used below.
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0].schema_version, 3u) << "replay judges the schema, not the reader";
  EXPECT_FALSE(a[0].causation_id);
  // Writing brings back the usual form: the unknown members note and extra are gone, the null
  // causation_id is left out, and of the two values for b the later one, 3, remains.
  EXPECT_EQ(
      write_event_log(a),
      R"([{"schema_version":3,"id":"e","sequence":18446744073709551615,"timestamp_ms":0,"branch_id":"b",)"
      R"("state_version_before":0,"state_version_after":0,"state_hash_after":"h","record_hash":"r",)"
      R"("event":{"type":"custom","name":"n","payload":{"B":2,"b":3}}}])");

  // A patch kept in a stored event may name its steps by number.
  const auto stored = read_event_log(
      log(R"({"type":"patch_proposed","patch_id":"p","patch":{"expected_graph_version":0,"operations":[)"
          R"({"op":2,"id":"o","expected_version":1},["remove_relation","r",2]]}})"));
  // Kind numbers count from 0 in the order of the kinds: add_object is 0, update_object 1, so 2 is
  // remove_object. The second step is positional and gives its tag by name, so both forms can
  // stand side by side in one patch.
  const auto& patch = std::get<ev::PatchProposed>(stored[0].event).patch;
  ASSERT_EQ(patch.operations.size(), 2u);
  EXPECT_EQ(std::get<op::RemoveObject>(patch.operations[0]), (op::RemoveObject{"o", 1}));
  EXPECT_EQ(std::get<op::RemoveRelation>(patch.operations[1]), (op::RemoveRelation{"r", 2}));

  // There are six kinds, so 5 is the last valid number and 6 the first to be refused. As with
  // other faults found on conversion, the position is the brace that closes the record.
  expect_failures(
      {{log(R"({"type":"patch_proposed","patch_id":"p","patch":{"expected_graph_version":0,"operations":[)"
            R"({"op":6,"id":"o","expected_version":1}]}})"),
        "invalid value: integer `6`, expected variant index 0 <= i < 6", "}}"}},
      [](const std::string& t) { read_event_log(t); });
}

TEST(GraphPatchReader, ReadsTheHostForms) {
  // The two fields may come in either order, and the unknown member note is skipped.
  EXPECT_EQ(read_patch(R"({"operations":[],"expected_graph_version":0,"note":"x"})"), (GraphPatch{0, {}}));
  // op comes last here, so the step's other members have to be held until the kind is known.
  EXPECT_EQ(
      read_patch(R"({"expected_graph_version":1,"operations":[{"id":"o1","object_type":"t","data":null,)"
                 R"("op":"add_object"}]})"),
      (GraphPatch{1, {op::AddObject{"o1", "t", nullptr}}}));
  // The patch is an array of version and steps, and each step an array of tag and fields. The last
  // argument of AddRelation is an object with one member, k, holding an empty array.
  EXPECT_EQ(
      read_patch(R"([7,[["remove_object","o1",3],["add_relation","r","x","a","b",{"k":[]}]]])"),
      (GraphPatch{
          7, {op::RemoveObject{"o1", 3}, op::AddRelation{"r", "x", "a", "b", {{"k", Value::array()}}}}}));
  // This is 2^64 - 1, the largest version the field can hold; it must not pass through a double on
  // the way.
  EXPECT_EQ(
      read_patch(R"({"expected_graph_version":18446744073709551615,"operations":[]})").expected_graph_version,
      18446744073709551615u);
}

TEST(GraphPatchReader, FailuresSayWhatAndWhere) {
  // Left open inside the operations array: a case adds its steps and then closes the array and the
  // patch.
  const std::string ops = R"({"expected_graph_version":1,"operations":[)";
  // A fault in a step's fields is reported at the byte after the step, a bracket or a comma,
  // because the fields are converted once the step has been read. Tag faults point at the tag, and
  // a kind number is refused here although a patch inside a stored event may use one. Lengths of
  // positional steps leave out the tag: ["remove_object","o1",3,4] has length 3. In the last case
  // the patch itself is level 1, so the 127th bracket is level 128, and even a member that would
  // be skipped counts towards the limit.
  const std::vector<Case> cases = {
      {ops + R"({"op":"add_object","id":"o1","object_type":"t"}]})", "missing field `data`", R"("t"}])"},
      {ops + R"({"op":"add_object","id":"o1","type":"t","data":1}]})", "missing field `object_type`", "1}]"},
      {ops + R"({"op":"rename_object","id":"o1"}]})",
       "unknown variant `rename_object`, expected one of `add_object`, `update_object`, `remove_object`, "
       "`add_relation`, `update_relation`, `remove_relation`",
       R"("rename_object")"},
      {ops + R"({"op":1,"id":"o1","expected_version":1}]})",
       "invalid type: integer `1`, expected variant identifier", R"("op":1)"},
      {ops + R"({"id":"o1"}]})", "missing field `op`", R"("o1"})"},
      {ops + R"({"op":"remove_object","op":"remove_object"}]})", "duplicate field `op`",
       R"("remove_object","op")"},
      {ops + R"({"op":"remove_object","id":"o","expected_version":"1"},{}]})",
       R"(invalid type: string "1", expected u64)", R"("1"},)"},
      {ops + R"(["remove_object","o1",3,4]]})", "invalid length 3, expected 2 elements in sequence", "4]]"},
      {ops + R"(["update_object","o1"]]})",
       "invalid length 1, expected struct variant PatchOperation::UpdateObject with 3 elements", R"("o1"]])"},
      {ops + "7]}", "invalid type: integer `7`, expected internally tagged enum PatchOperation", "7"},
      {R"({"expected_graph_version":-1,"operations":[]})", "invalid value: integer `-1`, expected u64", "-1"},
      {R"({"expected_graph_version":1.5,"operations":[]})",
       "invalid type: floating point `1.5`, expected u64", "1.5"},
      {R"({"expected_graph_version":1,"expected_graph_version":1})",
       "duplicate field `expected_graph_version`", R"(1,"expected_graph_version")"},
      {R"({"operations":{}})", "invalid type: map, expected a sequence", R"("operations":)"},
      {R"({"operations":[]})", "missing field `expected_graph_version`", "]}"},
      {"[1]", "invalid length 1, expected struct GraphPatch with 2 elements", "[1]"},
      {"[1,[],2]", "trailing characters", ",2"},
      {"5", "invalid type: integer `5`, expected struct GraphPatch", "5"},
      {R"({"expected_graph_version":1,"operations":[]} x)", "trailing characters", "x"},
      {R"({"expected_graph_version":1,"operations":[],"x":[)" + std::string(200, '[') +
           std::string(201, ']') + "}",
       "recursion limit exceeded", R"("x":)" + std::string(127, '[')},
  };
  expect_failures(cases, [](const std::string& t) { read_patch(t); });
}

TEST(GraphPatchReader, FreeFormValuesShareTheNestingLimit) {
  // A repeated key is no error in a free-form value and the last one wins, unlike the fields of a
  // record or a patch.
  EXPECT_EQ(read_json_value(R"({"a":1,"a":2})"), (Value{{"a", 2}}));
  try {
    // Nothing encloses the value here, so the 128th bracket is the one that fails, at column 128.
    // In a log payload it is the 125th, as three levels are already open.
    read_json_value(std::string(200, '[') + std::string(200, ']'));
    ADD_FAILURE();
  } catch (const json::Error& e) {
    EXPECT_STREQ(e.what(), "recursion limit exceeded at line 1 column 128");
  }
}

}  // namespace
}  // namespace nyx::state_graph
