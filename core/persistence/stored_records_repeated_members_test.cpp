// Every reader of a stored record skips members that belong to none of its
// fields, however often they come and whatever they hold, and refuses a field
// given twice.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "core/events/agent_event.hpp"
#include "core/events/tool_error_kind.hpp"
#include "core/records/artifact_store.hpp"
#include "core/records/run_event_record.hpp"
#include "core/trace/trace_event.hpp"
#include "core/verification/check.hpp"
#include "core/verification/report.hpp"
#include "core/verification/summary.hpp"
#include "memory/memory_item.hpp"

namespace nyx {
namespace {

// One row of the table. The field and value must repeat a member that is already in members, with
// its JSON text as written there, quotes included, so that the refusal can only be about the
// repetition.
struct Reader {
  const char* name;
  // The parsed record is dropped; a reader reports failure only by throwing.
  std::function<void(std::string_view)> read;
  const char* members;  // a valid record's members, without the braces
  const char* field;    // one of them, repeated in the refused text
  const char* value;
};

// Adapts a record type that is read through the generic parser. The two event types use their own
// from_text instead, so their rows carry a lambda of their own.
template <class T>
std::function<void(std::string_view)> record() {
  return [](std::string_view text) { json::from_text<T>(text, json::kRecordParse); };
}

TEST(StoredRecordReaders, RepeatedMembers) {
  // The run event row also puts note twice inside its nested event, so skipping is tested one
  // level down as well. A new kind of stored record needs a row here to be covered.
  const Reader readers[] = {
      {"agent event", [](std::string_view t) { events::AgentEvent::from_text(t); },
       R"("type":"error","message":"m")", "message", R"("m")"},
      {"run event record", [](std::string_view t) { runs::RunEventRecord::from_text(t); },
       R"("sequence":1,"timestamp_ms":2,"event":{"type":"error","message":"m","note":1,"note":2})",
       "sequence", "1"},
      {"trace event", record<trace::TraceEvent>(),
       R"("schema":"nyx.trace_event.v1","kind":"tool_execution","name":"read","success":false,"exit_code":1,)"
       R"("duration_ms":1,"output_bytes":0)",
       "name", R"("read")"},
      {"verification report", record<verification::VerificationReport>(),
       R"("schema":"nyx.verification_report.v1","subject":"task","status":"passed","checks":[])", "subject",
       R"("task")"},
      {"verification check", record<verification::VerificationCheck>(),
       R"("id":"c","kind":"test","description":"d","status":"passed","required":true)", "id", R"("c")"},
      {"verification summary", record<verification::VerificationSummary>(),
       R"("status":"skipped","report_count":0,"required_check_count":0,"pending_required_check_count":0,)"
       R"("failed_check_count":0,"residual_risk_count":0)",
       "status", R"("skipped")"},
      {"tool artifact", record<tools::ToolArtifact>(),
       R"("artifact_id":"i","artifact_uri":"u","tool_name":"t","content":"c","original_bytes":1,"shown_bytes":0)",
       "content", R"("c")"},
      {"tool error kind", record<events::ToolErrorKind>(),
       R"("type":"version_conflict","path":"a.rs","expected":"v1","actual":null)", "path", R"("a.rs")"},
      {"memory item", record<memory::MemoryItem>(),
       R"("id":"m1","content":"Use rg","timestamp":"2025-03-01T12:00:00Z","importance":0.5,"tags":[],)"
       R"("memory_type":"episodic","metadata":{},"access_count":0,"last_accessed":null)",
       "content", R"("Use rg")"},
      {"memory index row", record<memory::IndexEntry>(),
       R"("id":"m1","content_lower":"use rg","tags":[],"importance":0.5,"timestamp":"2025-03-01T12:00:00Z",)"
       R"("memory_type":"episodic")",
       "tags", "[]"},
  };
  for (const auto& r : readers) {
    // Names the row in a failure message, since the checks are the same lines for each reader.
    SCOPED_TRACE(r.name);
    const std::string members = r.members;
    // Shows that the row is valid by itself; otherwise the refusal further down could have another
    // cause.
    EXPECT_NO_THROW(r.read("{" + members + "}"));
    // Before, among and after the fields.
    EXPECT_NO_THROW(r.read(R"({"note":1,)" + members + R"(,"note":{"a":1,"a":[2]},"note":null})"));
    try {
      // For the agent event this gives type, message and then message again with the same value.
      // Even an identical repeat must be refused, so neither the first nor the last one silently
      // wins.
      r.read("{" + members + ",\"" + r.field + "\":" + r.value + "}");
      // ADD_FAILURE does not return, so the remaining readers are still tried.
      ADD_FAILURE() << "a repeated field was read";
    } catch (const json::Error& e) {
      // The full text is compared, so the error must name the repeated field and add nothing, such
      // as a position.
      EXPECT_EQ(e.what(), "duplicate field `" + std::string(r.field) + "`");
    }
  }
}

}  // namespace
}  // namespace nyx
