/*
 * Checks snapshot validation, the JSON form, and the passage of artifacts between lists and
 * stores. Small builders fill just the fields a check looks at and leave the rest at their
 * defaults; the validation cases then start from one valid snapshot and apply a change to it.
 * Error texts are compared whole, so a reworded message fails here.
 */
#include "core/store/session_snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "base/error.hpp"
#include "base/json/record_reader.hpp"
#include "testing/json_record.hpp"

namespace nyx::store {
namespace {

// The payload is the same for each event: parsing a fixed text gives a complete record, and only
// the sequence is then replaced.
runs::RunEventRecord event(std::uint64_t sequence) {
  runs::RunEventRecord r = runs::RunEventRecord::from_text(
      R"({"sequence":0,"timestamp_ms":0,"event":{"type":"turn_start","turn":1}})");
  r.sequence = sequence;
  return r;
}

// event_count is given apart from the sequences, so a run can claim fewer events than its last
// sequence needs.
runs::RunRecord run(std::string id, std::string session, std::uint64_t event_count,
                    std::vector<std::uint64_t> sequences = {}) {
  runs::RunRecord r;
  r.snapshot.id = std::move(id);
  r.snapshot.session_id = std::move(session);
  r.snapshot.event_count = event_count;
  for (auto s : sequences) r.events.push_back(event(s));
  return r;
}

subagent_task_tracker::SubagentTaskSnapshot task(std::string id, std::string parent) {
  subagent_task_tracker::SubagentTaskSnapshot t;
  t.task_id = std::move(id);
  t.parent_session_id = std::move(parent);
  return t;
}

SessionSnapshotV1 snapshot_of(std::string session) {
  SessionSnapshotV1 s;
  s.session.id = std::move(session);
  return s;
}

// Turns the outcome into text, with "valid" for no error, so passing and failing cases fit one
// table.
std::string validation(const SessionSnapshotV1& s, std::string_view requested) {
  try {
    s.validate_for_session(requested);
    return "valid";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(SessionSnapshot, ValidationMessages) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::function<void(SessionSnapshotV1&)> change;
    const char* requested;
    const char* outcome;
  };
  const Case cases[] = {
      {"valid", [](auto&) {}, "s1", "valid"},
      {"version first, even with the wrong session", [](auto& s) { s.schema_version = 2; }, "other",
       "unsupported session snapshot schema version 2; expected 1"},
      {"another session, before the runs",
       [](auto& s) {
         // Both runs are foreign and share an id, yet the session message is expected: the runs
         // are not reached.
         s.run_records = {run("r", "x", 0), run("r", "x", 0)};
       },
       "other", R"(requested session "other", but snapshot payload belongs to session "s1")"},
      {"duplicate run id",
       [](auto& s) {
         s.run_records = {run("r", "s1", 0), run("r", "s1", 0)};
       },
       "s1", R"(session snapshot "s1" contains duplicate run id "r" at run record 1)"},
      {"run of another session with events in order",
       [](auto& s) {
         // The quote inside the session id has to come out escaped in the message.
         s.run_records = {run("r", "s\"2", 9, {1, 2})};
       },
       "s1", R"(run "r" at record 0 belongs to session "s\"2", but snapshot belongs to session "s1")"},
      {"repeated sequence",
       [](auto& s) {
         s.run_records = {run("r", "s1", 9, {3, 3})};
       },
       "s1", R"(run "r" event 1 has sequence 3, which is not strictly greater than previous sequence 3)"},
      {"falling sequence",
       [](auto& s) {
         s.run_records = {run("r", "s1", 9, {3, 5, 4})};
       },
       "s1", R"(run "r" event 2 has sequence 4, which is not strictly greater than previous sequence 5)"},
      {"count covers", [](auto& s) { s.run_records = {run("r", "s1", 5, {4})}; }, "s1", "valid"},
      {"count short",
       [](auto& s) {
         // Sequences 2 and 4 leave a gap, which is allowed; the bound comes from the last one, 4 +
         // 1 = 5, and the count is only 4.
         s.run_records = {run("r", "s1", 4, {2, 4})};
       },
       "s1", R"(run "r" event_count 4 does not cover retained event sequence 4; expected at least 5)"},
      {"no events, any count", [](auto& s) { s.run_records = {run("r", "s1", 0)}; }, "s1", "valid"},
      {"last sequence at the maximum", [](auto& s) { s.run_records = {run("r", "s1", kMax, {kMax})}; }, "s1",
       R"(run "r" retained event sequence 18446744073709551615 cannot be represented by event_count)"},
      {"task without parent",
       [](auto& s) {
         s.subagent_tasks = {task("t", ""), task("u", "s1")};
       },
       "s1", "valid"},
      {"task of another parent",
       [](auto& s) {
         // The first task passes, so the error has to name record 1; the newline in the parent id
         // is printed as an escape.
         s.subagent_tasks = {task("t", ""), task("u", "p\n")};
       },
       "s1",
       R"(subagent task "u" at record 1 belongs to parent session "p\n", but snapshot belongs to session "s1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh snapshot for each case, so no change carries over to the next.
    auto s = snapshot_of("s1");
    c.change(s);
    EXPECT_EQ(validation(s, c.requested), c.outcome);
  }
}

TEST(SessionSnapshot, Documents) {
  // The session text comes from the writer, so the documents below stay complete when a session
  // field is added.
  const std::string session = testing::record_text(snapshot_of("s1").session);
  // Only a version and a session: five empty lists, valid for its session.
  const auto bare = SessionSnapshotV1::from_text(R"({"schema_version":1,"session":)" + session + "}");
  EXPECT_EQ(bare, snapshot_of("s1"));
  EXPECT_EQ(validation(bare, "s1"), "valid");
  // The reader looks at neither the version nor the relations.
  const auto odd =
      SessionSnapshotV1::from_text(R"({"schema_version":7,"session":)" + session + R"(,"run_records":[)" +
                                   testing::record_text(run("r", "x", 0)) + "]}");
  EXPECT_EQ(odd.schema_version, 7u);
  // The version is read first and is present, so the missing session is the first error.
  EXPECT_EQ(testing::read_error<SessionSnapshotV1>(R"({"schema_version":1})"), "missing field `session`");

  auto full = snapshot_of("s1");
  full.artifacts = {{"i", "u", "t", "c", 1, 1}};
  full.run_records = {run("r", "s1", 2, {0, 1})};
  full.subagent_tasks = {task("t", "")};
  // The two times differ from each other and from updated_ms, so swapped fields would show.
  full.subagent_tasks[0].started_ms = 5;
  full.subagent_tasks[0].finished_ms = 9;
  const std::string text = testing::record_text(full);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind(R"({"schema_version":1,"session":)", 0), 0u);
  EXPECT_NE(
      text.find(
          R"("subagent_tasks":[{"task_id":"t","parent_session_id":"","child_session_id":"","agent":"",)"
          R"("description":"","status":"running","started_ms":5,"updated_ms":0,"finished_ms":9,"progress":[]}])"),
      std::string::npos);
  EXPECT_EQ(SessionSnapshotV1::from_text(text), full);
}

TEST(SessionSnapshot, CreateTakesTheStoreOldestFirst) {
  const auto empty =
      SessionSnapshotV1::create(snapshot_of("s1").session, tools::ArtifactStore::with_limits(4, 100), {},
                                {run("r", "s1", 0)}, {}, {task("t", "")});
  EXPECT_EQ(empty.schema_version, 1u);
  EXPECT_TRUE(empty.artifacts.empty());
  EXPECT_EQ(empty.run_records.size(), 1u);
  EXPECT_EQ(empty.subagent_tasks.size(), 1u);

  const auto store = tools::ArtifactStore::with_limits(4, 100);
  store.put({"1", "u1", "t", "a", 1, 1});
  store.put({"2", "u2", "t", "b", 1, 1});
  store.put({"1", "u1", "t", "c", 1, 1});  // replaced: now the newest
  const auto s = SessionSnapshotV1::create({}, store, {}, {}, {}, {});
  ASSERT_EQ(s.artifacts.size(), 2u);
  // The second put of u1 dropped content "a" and moved that artifact behind u2, so two are left,
  // in the order u2, u1.
  EXPECT_EQ(s.artifacts[0].artifact_uri, "u2");
  EXPECT_EQ(s.artifacts[1].content, "c");
}

TEST(ArtifactStoreFrom, LimitsCoverEveryArtifact) {
  // With nothing to hold, both limits stay at the store's defaults.
  const auto empty = artifact_store_from({});
  EXPECT_EQ(empty.max_artifacts(), 256u);
  EXPECT_EQ(empty.max_bytes(), 16'777'216u);
  EXPECT_TRUE(empty.ordered_artifacts().empty());

  // 300 artifacts exceed the default count of 256, and 20,000,000 bytes the default of 16,777,216,
  // so both limits have to grow.
  std::vector<tools::ToolArtifact> many;
  for (int i = 0; i < 300; ++i) {
    const std::string id = std::to_string(i);
    many.push_back({id, "u" + id, "t", std::string(66'666, 'x'), 1, 1});
  }
  // 20,000,000 content bytes in all.
  std::uint64_t total = 0;
  for (const auto& a : many) total += a.content.size();
  // 300 times 66,666 is 19,999,800, so the last artifact grows by 200 bytes to reach the round
  // total.
  many.back().content.resize(many.back().content.size() + (20'000'000 - total));
  const auto store = artifact_store_from(many);
  EXPECT_EQ(store.max_artifacts(), 300u);
  EXPECT_EQ(store.max_bytes(), 20'000'000u);
  const auto held = store.ordered_artifacts();
  ASSERT_EQ(held.size(), 300u);
  // The first artifact put is the one an eviction by age would drop, so finding it in front shows
  // that none took place.
  EXPECT_EQ(held.front().artifact_uri, "u0");
  EXPECT_EQ(held.back().artifact_uri, "u299");
  // The member function goes through the same code and has to hold all 300 as well.
  EXPECT_EQ(SessionSnapshotV1{.artifacts = many}.artifact_store().ordered_artifacts().size(), 300u);

  // The later of two with one URI, in the later one's place.
  const auto twice = artifact_store_from(
      {{"1", "a", "t", "old", 1, 1}, {"2", "b", "t", "x", 1, 1}, {"3", "a", "t", "new", 1, 1}});
  const auto kept = twice.ordered_artifacts();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].artifact_uri, "b");
  EXPECT_EQ(kept[1].content, "new");
}

}  // namespace
}  // namespace nyx::store
