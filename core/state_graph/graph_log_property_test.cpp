/*
 * Writes random event logs, reads them back and expects equal records and identical text.
 * RandomRecords builds a record from the top down: record asks event, which asks operation and
 * value, and these end in text, u64 and pick. They all draw from one generator, so adding or
 * reordering a draw changes everything generated after it.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/json/parser.hpp"
#include "core/state_graph/event.hpp"
#include "core/state_graph/log_reader.hpp"

namespace nyx::state_graph {
namespace {

// Random records of every kind, with texts and numbers at their edges, go
// text -> records -> text unchanged.
class RandomRecords {
 public:
  explicit RandomRecords(std::uint32_t seed) : rng_(seed) {}

  // Only the sequence is given by the caller. State versions and hashes are unrelated random
  // values, so reading back must not depend on them fitting together.
  GraphEventRecord record(std::uint64_t sequence) {
    GraphEventRecord r;
    r.schema_version = pick(3) == 0 ? 1 : 2;
    r.id = text();
    r.sequence = sequence;
    r.timestamp_ms = u64();
    r.branch_id = text();
    // Optional fields are set about half the time, so both the present and the absent form get
    // written.
    if (pick(2)) r.causation_id = text();
    if (pick(2)) r.correlation_id = text();
    r.state_version_before = u64();
    r.state_version_after = u64();
    r.state_hash_after = text();
    if (pick(2)) r.previous_record_hash = text();
    r.record_hash = text();
    r.event = event();
    return r;
  }

 private:
  // Gives 0 to n - 1. n must be at least 1, because for 0 the upper bound would wrap round to the
  // largest size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Joins up to four pieces, one of them empty, so empty texts turn up too. The others include
  // characters that need escaping and two- and four-byte UTF-8 characters; each piece is whole, so
  // the result stays valid UTF-8.
  std::string text() {
    static const char* const kPieces[] = {
        "a",      "",  "\"", "\\", "\t", "\x01", "\x1f", "\x7f", "/", "\xC3\xA9", "\xF0\x9F\x99\x82",
        "event-", "B", "\n"};
    std::string s;
    for (std::size_t n = pick(5); n > 0; --n) s += kPieces[pick(std::size(kPieces))];
    return s;
  }

  // About half the draws are edge values around 2^32 and at 2^64 - 1. The rest come straight from
  // the generator, which yields 32 bits.
  std::uint64_t u64() {
    static const std::uint64_t kEdges[] = {0, 1, 4294967295u, 4294967296u, 18446744073709551615u};
    return pick(2) ? kEdges[pick(std::size(kEdges))] : rng_();
  }

  // Arrays and objects are drawn only at depths 0 to 3. At depth 4 just the first six cases, all
  // scalars, remain, which ends the recursion.
  Value value(int depth = 0) {
    switch (pick(depth > 3 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return pick(2) == 1;
      case 2: return u64();
      // Gives -1 down to -2^31, so this case is always negative; non-negative integers come from
      // the case above.
      case 3: return -static_cast<std::int64_t>(rng_() >> 1) - 1;
      case 4: {
        static const double kDoubles[] = {1.0, 0.1, 1e15, 1e16, 1e21, 0.00001, 1e-6, -0.0, 1.5e-300, 2.5e300};
        return pick(2) ? kDoubles[pick(std::size(kDoubles))]
                       : std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      }
      case 5: return text();
      case 6: {
        Value a = Value::array();
        for (std::size_t n = pick(4); n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Value o = Value::object();
        // Keys may repeat, in which case one value replaces the other and the object has fewer
        // than n members.
        for (std::size_t n = pick(4); n > 0; --n) o[text()] = value(depth + 1);
        return o;
      }
    }
  }

  PatchOperation operation() {
    switch (pick(6)) {
      case 0: return op::AddObject{text(), text(), value()};
      case 1: return op::UpdateObject{text(), u64(), value()};
      case 2: return op::RemoveObject{text(), u64()};
      case 3: return op::AddRelation{text(), text(), text(), text(), value()};
      case 4: return op::UpdateRelation{text(), u64(), value()};
      default: return op::RemoveRelation{text(), u64()};
    }
  }

  GraphEvent event() {
    switch (pick(16)) {
      case 0: return ev::GoalCreated{text()};
      case 1: return ev::ObjectCreated{text(), text(), value()};
      case 2: return ev::ObjectUpdated{text(), u64(), value()};
      case 3: return ev::ObjectRemoved{text(), u64()};
      case 4: return ev::RelationCreated{text(), text(), text(), text(), value()};
      case 5: return ev::RelationUpdated{text(), u64(), value()};
      case 6: return ev::RelationRemoved{text(), u64()};
      case 7: {
        GraphPatch p{u64(), {}};
        for (std::size_t n = pick(4); n > 0; --n) p.operations.push_back(operation());
        return ev::PatchProposed{text(), p};
      }
      case 8: return ev::PatchApplied{text()};
      case 9: return ev::PatchRejected{text(), text()};
      case 10: return ev::BehaviorStarted{text()};
      case 11: return ev::BehaviorCompleted{text()};
      case 12: return ev::BehaviorFailed{text(), text()};
      case 13: return ev::BranchForked{text(), u64()};
      case 14: return ev::ExternalEventObserved{text(), text(), u64(), text(), text(), value()};
      default: return ev::Custom{text(), value()};
    }
  }

  std::mt19937 rng_;
};

TEST(GraphLogProperty, RandomLogsRoundTripByteForByte) {
  // The seed is fixed, so a failing log comes up again on the next run.
  RandomRecords gen(20261219);
  for (int round = 0; round < 200; ++round) {
    std::vector<GraphEventRecord> records;
    // Lengths run from 0 to 5, so every sixth round covers the empty log.
    for (std::uint64_t i = 0, n = round % 6; i < n; ++i) records.push_back(gen.record(i));
    const std::string text = write_event_log(records);
    const auto back = read_event_log(text);
    ASSERT_EQ(back, records) << text;
    ASSERT_EQ(write_event_log(back), text);
  }
}

}  // namespace
}  // namespace nyx::state_graph
