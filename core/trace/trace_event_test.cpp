/*
 * Checks how trace events are derived, written and read, and how the in-memory sink bounds and
 * shares its list. The event tests compare exact JSON text, so a change in member order or in what
 * is left out shows up here. The sink tests tell events apart by name alone, using a helper that
 * fixes every other input.
 */
#include "core/trace/trace_event.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "core/trace/in_memory_trace_sink.hpp"
#include "testing/json_record.hpp"

namespace nyx::trace {
namespace {

using namespace std::chrono_literals;

TraceEvent event(std::string name) {
  return TraceEvent::tool_execution(std::move(name), true, 0, 0s, 0, std::nullopt);
}

TEST(TraceEvent, KeysUrisAndDuration) {
  // "x" occurs twice, "a" sits one level down beside a number under the same key, and the keys are
  // out of order. This covers duplicates, nesting, non-string references and sorting in one value.
  auto meta = json::parse(
      R"({"b": 1, "a": {"artifact_uri": "x"}, "list": [{"artifact_uri": "x"}, {"artifact_uri": "y"}],)"
      R"( "n": {"artifact_uri": 5, "inner": {"artifact_uri": "a"}}})");
  // 1,999,900 microseconds are 1999.9 ms, and the partial millisecond is dropped, giving 1999.
  auto e = TraceEvent::tool_execution("read", false, 1, 1999900us, 42, meta);
  EXPECT_EQ(e.metadata_keys, (std::vector<std::string>{"a", "b", "list", "n"}));
  EXPECT_EQ(e.artifact_uris, (std::vector<std::string>{"a", "x", "y"}));
  EXPECT_EQ(e.duration_ms, 1999u);
  EXPECT_EQ(
      testing::record_text(e),
      R"({"schema":"nyx.trace_event.v1","kind":"tool_execution","name":"read","success":false,"exit_code":1,)"
      R"("duration_ms":1999,"output_bytes":42,"metadata_keys":["a","b","list","n"],"artifact_uris":["a","x","y"]})");

  // Metadata that is an array has no keys, but its references count.
  auto list = TraceEvent::tool_execution("t", true, 0, 0s, 0, json::parse(R"([{"artifact_uri": "z"}])"));
  EXPECT_TRUE(list.metadata_keys.empty());
  EXPECT_EQ(list.artifact_uris, std::vector<std::string>{"z"});
  // Without metadata both lists are empty and details are absent, so only the seven scalar members
  // are written.
  EXPECT_EQ(
      testing::record_text(event("t")),
      R"({"schema":"nyx.trace_event.v1","kind":"tool_execution","name":"t","success":true,"exit_code":0,)"
      R"("duration_ms":0,"output_bytes":0})");
}

TEST(TraceEvent, ProgramSummary) {
  // The trace lacks "success" and "failed_steps", which must come out as null, and has an extra
  // "steps" member, which must not be copied.
  auto meta = json::parse(R"({"trace": {"program_name": "p", "step_count": 3, "steps": [1, 2]}})");
  auto e = TraceEvent::program_execution("program", true, 0, 0s, 0, meta);
  EXPECT_EQ(e.kind, TraceEventKind::ProgramExecution);
  ASSERT_TRUE(e.details);
  EXPECT_EQ(json::to_string(*e.details),
            R"({"failed_steps":null,"program_name":"p","step_count":3,"success":null})");
  EXPECT_FALSE(TraceEvent::program_execution("program", true, 0, 0s, 0, json::parse("{}")).details);
  // The same metadata that gave details above gives none for a tool execution.
  EXPECT_FALSE(TraceEvent::tool_execution("program", true, 0, 0s, 0, meta).details);
}

TEST(TraceEvent, Reading) {
  const char* full =
      R"({"schema":"s","kind":"program_execution","name":"n","success":true,"exit_code":-3,"duration_ms":5,)"
      R"("output_bytes":7,"metadata_keys":["k"],"artifact_uris":["u"],"details":{"a":1}})";
  // Each case holds a name, the input and the text expected after reading and writing. The second
  // shows that an unknown member is accepted and that a null "details" disappears.
  const testing::RoundTrip cases[] = {
      {"full", full, full},
      {"minimal with extra",
       R"({"foo":1,"schema":"s","kind":"tool_execution","name":"n","success":true,"exit_code":0,"duration_ms":5,"output_bytes":7,"details":null})",
       R"({"schema":"s","kind":"tool_execution","name":"n","success":true,"exit_code":0,"duration_ms":5,"output_bytes":7})"},
  };
  testing::check_round_trips<TraceEvent>(cases);
  EXPECT_EQ(
      testing::read_error<TraceEvent>(
          R"({"schema":"s","kind":"tool_execution","name":"n","success":true,"exit_code":0,"output_bytes":7})"),
      "missing field `duration_ms`");
  EXPECT_EQ(
      testing::read_error<TraceEvent>(
          R"({"schema":"s","kind":"tool","name":"n","success":true,"exit_code":0,"duration_ms":1,"output_bytes":7})"),
      "unknown variant `tool`, expected `tool_execution` or `program_execution`");
  // 2147483648 is one more than a signed 32-bit integer can hold. Only the presence of an error is
  // checked, not its wording.
  EXPECT_NE(
      testing::read_error<TraceEvent>(
          R"({"schema":"s","kind":"tool_execution","name":"n","success":true,"exit_code":2147483648,"duration_ms":1,"output_bytes":7})"),
      "(no error)");
}

TEST(InMemoryTraceSink, BoundsAndSharing) {
  auto sink = InMemoryTraceSink::with_max_events(2);
  // Events go in through the copy and are read through the original, which works only if both
  // handles share one list.
  InMemoryTraceSink copy = sink;
  for (auto n : {"e1", "e2", "e3"}) copy.record(event(n));
  auto names = [](const InMemoryTraceSink& s) {
    std::vector<std::string> out;
    for (const auto& e : s.events()) out.push_back(e.name);
    return out;
  };
  EXPECT_EQ(names(sink), (std::vector<std::string>{"e2", "e3"}));

  // With a bound of 0, record appends the event and erases it again under the same lock.
  auto zero = InMemoryTraceSink::with_max_events(0);
  zero.record(event("x"));
  EXPECT_TRUE(zero.events().empty());

  auto three = InMemoryTraceSink::with_max_events(3);
  std::vector<TraceEvent> five;
  for (auto n : {"a", "b", "c", "d", "e"}) five.push_back(event(n));
  three.replace_events(five);
  EXPECT_EQ(names(three).size(), 5u);
  // Five installed events exceed the bound of 3 until this record makes six; 6 - 3 = 3 of the
  // oldest are then erased together, leaving d, e and f.
  three.record(event("f"));
  EXPECT_EQ(names(three), (std::vector<std::string>{"d", "e", "f"}));
}

}  // namespace
}  // namespace nyx::trace
