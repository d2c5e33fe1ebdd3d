/*
 * Pins the exact JSON text of elements, graphs, diffs, patches and event records: the order of
 * members, escaping, the form of numbers and what happens to absent fields. Expected strings are
 * written out whole, so a single changed byte fails. The form of a graph matters beyond display,
 * because legacy_state_hash is taken over that text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/json/parser.hpp"
#include "core/state_graph/event.hpp"
#include "core/state_graph/graph.hpp"
#include "core/state_graph/patch_reader.hpp"

namespace nyx::state_graph {
namespace {

TEST(GraphJson, ElementGraphAndDiffForms) {
  StateGraph g;
  EXPECT_EQ(g.to_json(), R"({"version":0,"objects":{},"relations":{}})");
  EXPECT_EQ(GraphDiff{}.to_json(),
            R"({"objects_added":[],"objects_removed":[],"objects_changed":[],"relations_added":[],)"
            R"("relations_removed":[],"relations_changed":[]})");

  // Created b, a, B, é: held and written B, a, b, é (bytes, C3 A9 after z).
  for (const char* id : {"b", "a", "B", "\xC3\xA9"}) g.apply(ev::ObjectCreated{id, "t", nullptr});
  std::string order;
  for (const auto& [id, _] : g.objects) order += id + " ";
  EXPECT_EQ(order, "B a b \xC3\xA9 ");

  // The element's own members keep a fixed order, while keys inside data come out sorted: b was
  // given first, yet a is written first.
  EXPECT_EQ(to_json(GraphObject{"o1", "task", json::parse(R"({"b":2,"a":1})"), 1}),
            R"({"id":"o1","type":"task","data":{"a":1,"b":2},"version":1})");
  EXPECT_EQ(to_json(GraphRelation{"r1", "blocks", "o1", "o2", nullptr, 3}),
            R"({"id":"r1","type":"blocks","source":"o1","target":"o2","data":null,"version":3})");
  EXPECT_EQ(to_json(GraphObject{"a\"b\t\x01/\xC3\xA9\x7f\x1f", "t", nullptr, 18446744073709551615u}),
            "{\"id\":\"a\\\"b\\t\\u0001/\xC3\xA9\x7f\\u001f\",\"type\":\"t\",\"data\":null,"
            "\"version\":18446744073709551615}");

  StateGraph before, after;
  before.apply(ev::ObjectCreated{"o", "t", 1});
  after = before;
  after.apply(ev::ObjectUpdated{"o", 2, 2});
  // A changed element is written as an array of two, the old one first.
  EXPECT_EQ(before.diff(after).to_json(),
            R"({"objects_added":[],"objects_removed":[],"objects_changed":[[{"id":"o","type":"t","data":1,)"
            R"("version":1},{"id":"o","type":"t","data":2,"version":2}]],"relations_added":[],)"
            R"("relations_removed":[],"relations_changed":[]})");
}

// A whole double keeps its ".0", so it stays distinct from an integer when read back. The plain
// form holds up to 1e15 and down to 0.00001; 1e16 and 0.000001 already take an exponent, with a
// plus sign when it is positive. NaN and infinity have no JSON form and become null.
TEST(GraphJson, DoublesInData) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {12.34, "12.34"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5e300, "-2.5e+300"},
      {100.0, "100.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(GraphObject{"o", "t", c.value, 1}),
              std::string(R"({"id":"o","type":"t","data":)") + c.text + R"(,"version":1})")
        << c.text;
  }
}

TEST(GraphJson, PatchTextAndValueTree) {
  const GraphPatch p{4,
                     {op::AddObject{"o3", "task", Value::object()},
                      op::UpdateObject{"o1", 2, {{"done", true}}}, op::RemoveRelation{"r1", 3}}};
  std::string text;
  p.append_json(text);
  EXPECT_EQ(text,
            R"({"expected_graph_version":4,"operations":[{"op":"add_object","id":"o3","object_type":"task",)"
            R"("data":{}},{"op":"update_object","id":"o1","expected_version":2,"data":{"done":true}},)"
            R"({"op":"remove_relation","id":"r1","expected_version":3}]})");
  // The written text must also be readable as a patch equal to the one it came from.
  EXPECT_EQ(read_patch(text), p);
  // As a value tree the step's keys are sorted.
  EXPECT_EQ(json::to_string(p.to_value()["operations"][1]),
            R"({"data":{"done":true},"expected_version":2,"id":"o1","op":"update_object"})");
}

TEST(GraphJson, RecordLeavesAbsentFieldsOut) {
  // Fields not set here show the record's defaults: schema version 2 and zero for the numbers.
  // Absent optional fields are left out of this text, whereas the text used for the record hash
  // holds them as null.
  GraphEventRecord r;
  r.id = "event-1";
  r.branch_id = "main";
  r.state_hash_after = "h";
  r.record_hash = "rh";
  r.event = ev::GoalCreated{"g"};
  std::string first;
  r.append_json(first);
  EXPECT_EQ(first,
            R"({"schema_version":2,"id":"event-1","sequence":0,"timestamp_ms":0,"branch_id":"main",)"
            R"("state_version_before":0,"state_version_after":0,"state_hash_after":"h","record_hash":"rh",)"
            R"("event":{"type":"goal_created","goal":"g"}})");
  // Once set, these appear at fixed places: the first two after branch_id, the third between
  // state_hash_after and record_hash.
  r.causation_id = "c";
  r.correlation_id = "k";
  r.previous_record_hash = "p";
  // Keys sort by byte, so B (42 in hex) comes before a (61).
  r.event = ev::ExternalEventObserved{"flow", "s", 7, "e", "n", json::parse(R"({"B":1,"a":[1.5]})")};
  std::string later;
  r.append_json(later);
  EXPECT_EQ(later,
            R"({"schema_version":2,"id":"event-1","sequence":0,"timestamp_ms":0,"branch_id":"main",)"
            R"("causation_id":"c","correlation_id":"k","state_version_before":0,"state_version_after":0,)"
            R"("state_hash_after":"h","previous_record_hash":"p","record_hash":"rh","event":{"type":)"
            R"("external_event_observed","source":"flow","stream_id":"s","sequence":7,"event_id":"e",)"
            R"("name":"n","payload":{"B":1,"a":[1.5]}}})");
  EXPECT_EQ(write_event_log({}), "[]");
}

}  // namespace
}  // namespace nyx::state_graph
