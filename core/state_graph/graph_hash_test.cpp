/*
 * Tests the structural hash of a graph and the hash of an event record. The structural hash is a
 * sum of one contribution per element, kept up to date event by event and compared with the sum
 * from_graph computes from the finished graph; digest then brings in the graph version. Fixed hex
 * values pin the exact results, so a change to how an element is hashed or how contributions are
 * combined fails here. The record hash is compared with SHA-256 over a text written out in full.
 */
#include <gtest/gtest.h>

#include "base/encoding/sha256.hpp"
#include "base/json/parser.hpp"
#include "core/state_graph/graph.hpp"
#include "core/state_graph/replay_error.hpp"
#include "core/state_graph/structural_hash.hpp"

namespace nyx::state_graph {
namespace {

// Writes two lowercase digits per byte, high half first: the byte 0xD5 gives 13 and 5, so "d5".
std::string hex(const Contribution& c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (auto b : c) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Builds a graph by the one mutation path, keeping the hash beside it as the
// runtime does: hash on a copy first, then the graph.
struct Built {
  StateGraph graph;
  StructuralHash hash;
  void apply(const GraphEvent& e) {
    StructuralHash next = hash;
    // Must come before graph.apply: an update or removal event does not carry the old element,
    // whose contribution has to leave the sum, so the graph must still hold it. Working on a copy
    // means that a throw from either call leaves hash as it was.
    next.apply(e, graph);
    graph.apply(e);
    hash = next;
  }
};

TEST(GraphHash, GoldenVectors) {
  EXPECT_EQ(StructuralHash{}.digest(0), "de313b19f276b1318161c1f405a03d862a03fa0407290eb90b3836a3ab68f435");

  Built g;
  g.apply(ev::ObjectCreated{"a", "task", json::parse(R"({"b":2,"a":1})")});
  EXPECT_EQ(hex(contribution(g.graph.objects.at("a"))),
            "d59f13d5ee3cfb8b5c4772bd524d19c237d12a0be0f7726a622a73467af10313");
  // With a single element the sum is that element's contribution, hence the same value as above.
  EXPECT_EQ(hex(g.hash.bytes()), "d59f13d5ee3cfb8b5c4772bd524d19c237d12a0be0f7726a622a73467af10313");
  EXPECT_EQ(g.hash.digest(g.graph.version),
            "d8660af8a37bc80dc140fb823f897ff2b8150cad01cd7a8d5865fb9cb347ed24");
  EXPECT_EQ(g.graph.legacy_state_hash(), "ce73e78c7de11383919ef44eae9a5f08ef12f75a93a5d8eb348677c1014d916c");

  g.apply(ev::ObjectCreated{"b", "task", nullptr});
  g.apply(ev::RelationCreated{"r", "blocks", "a", "b", Value::object()});
  // Contributions add up as big-endian 256-bit numbers. In the first byte, d5 + 7c + 13 plus a
  // carry of 1 makes 165 in hex; 65 is kept and the top carry is dropped.
  EXPECT_EQ(hex(contribution(g.graph.objects.at("b"))),
            "7c7a871d0871e1067dde9d228f276a233eff9fb7fda89e968d8f68618b9c350d");
  EXPECT_EQ(hex(contribution(g.graph.relations.at("r"))),
            "13a2ebd842f1e27e13f1ff6488d427090ed63f8189db847717b23d28d696604e");
  // The sum wraps past 2^256.
  EXPECT_EQ(hex(g.hash.bytes()), "65bc86cb39a0bf0fee180f446a48aaee85a70945687b9578076c18d0dd23986e");
  ASSERT_EQ(g.graph.version, 3u);
  EXPECT_EQ(g.hash.digest(3), "cda55a958ed3ba3a80b7d0317dbb5341892e8a298c47bda358aa1f102a8d902d");
  // Summing over the finished graph must agree with following its events one by one.
  EXPECT_EQ(StructuralHash::from_graph(g.graph), g.hash);
}

TEST(GraphHash, FollowsEveryChangeAndUndoesIt) {
  Built g;
  g.apply(ev::ObjectCreated{"o1", "t", 1});
  g.apply(ev::ObjectCreated{"o2", "t", 2});
  const StructuralHash two_objects = g.hash;

  g.apply(ev::RelationCreated{"r", "x", "o1", "o2", nullptr});
  g.apply(ev::RelationUpdated{"r", 2, "d"});
  EXPECT_EQ(StructuralHash::from_graph(g.graph), g.hash);
  // r was created at version 1 and updated to 2, so the removal carries 3. What has to leave the
  // sum is the contribution of the updated r, with data "d", not that of the r first created.
  g.apply(ev::RelationRemoved{"r", 3});
  EXPECT_EQ(g.hash, two_objects) << "create then remove restores the sum";

  // Same data, new version: the contribution still changes.
  g.apply(ev::ObjectUpdated{"o1", 2, 1});
  EXPECT_NE(g.hash, two_objects);
  EXPECT_EQ(StructuralHash::from_graph(g.graph), g.hash);
  g.apply(ev::ObjectRemoved{"o2", 2});
  EXPECT_EQ(StructuralHash::from_graph(g.graph), g.hash);

  // Equal contents at different versions: equal sums, different digests.
  EXPECT_NE(g.hash.digest(5), g.hash.digest(6));

  // Goals and other kinds leave it alone.
  const StructuralHash before = g.hash;
  g.apply(ev::GoalCreated{"g"});
  g.apply(ev::Custom{"c", Value::object()});
  EXPECT_EQ(g.hash, before);
}

TEST(GraphHash, MissingElementFailsBeforeAnyChange) {
  StateGraph graph;
  StructuralHash h;
  // x is not in the graph; it only makes the sum non-empty, so that a failed apply which cleared
  // or altered the sum would be noticed.
  h.add(contribution(GraphObject{"x", "t", nullptr, 1}));
  const StructuralHash before = h;
  struct Case {
    GraphEvent event;
    const char* text;
  };
  const Case cases[] = {
      {ev::ObjectUpdated{"o", 2, nullptr}, "invalid graph mutation: object `o` does not exist"},
      {ev::ObjectRemoved{"o", 2}, "invalid graph mutation: object `o` does not exist"},
      {ev::RelationUpdated{"r", 2, nullptr}, "invalid graph mutation: relation `r` does not exist"},
      {ev::RelationRemoved{"r", 2}, "invalid graph mutation: relation `r` does not exist"},
  };
  for (const auto& c : cases) {
    try {
      h.apply(c.event, graph);
      // Reached only when apply did not throw. The failure does not end the loop, so the remaining
      // cases still run.
      ADD_FAILURE() << c.text;
    } catch (const ReplayError& e) {
      EXPECT_EQ(e.kind(), ReplayError::Kind::invalid_mutation);
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(h, before);
  }
}

TEST(GraphHash, RecordHashSortsEveryKeyAndNullsAbsentFields) {
  GraphEventRecord r;
  r.id = "event-1";
  r.branch_id = "main";
  r.state_hash_after = StructuralHash{}.digest(0);
  r.event = ev::GoalCreated{"ship"};
  // The text hashed, written out: keys ascending at every depth, "goal"
  // before "type", the three optional fields as null.
  const std::string expected_text =
      R"({"branch_id":"main","causation_id":null,"correlation_id":null,"event":{"goal":"ship","type":"goal_created"},)"
      R"("id":"event-1","previous_record_hash":null,"schema_version":2,"sequence":0,"state_hash_after":")" +
      r.state_hash_after + R"(","state_version_after":0,"state_version_before":0,"timestamp_ms":0})";
  EXPECT_EQ(record_hash(r), encoding::sha256_hex(expected_text));

  // Every hashed field changes it; the record's own hash does not.
  const std::string base = record_hash(r);
  // Edits a fresh copy each time, so that each hash differs from base by one field alone.
  auto changed = [&](auto&& edit) {
    GraphEventRecord copy = r;
    edit(copy);
    return record_hash(copy);
  };
  EXPECT_NE(changed([](auto& x) { x.timestamp_ms = 1; }), base);
  EXPECT_NE(changed([](auto& x) { x.correlation_id = "c"; }), base);
  EXPECT_NE(changed([](auto& x) { x.previous_record_hash = std::string(64, '0'); }), base);
  EXPECT_NE(changed([](auto& x) { x.event = ev::GoalCreated{"other"}; }), base);
  // The record's own hash is the result of this calculation, so it has no place in the text hashed
  // above.
  EXPECT_EQ(changed([](auto& x) { x.record_hash = "anything"; }), base);
}

}  // namespace
}  // namespace nyx::state_graph
