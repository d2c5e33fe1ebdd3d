/*
 * Checks both places where a tool outcome is recorded, the debug event and the current span. Each
 * test installs its own sink or span for its scope, makes calls, and reads back what was captured.
 */
#include "core/telemetry/record_tool_result_metadata.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/log_span.hpp"

namespace nyx::telemetry {
namespace {

TEST(RecordToolResultMetadataTest, DebugEventCarriesOutcomeAndArgumentSizeOnly) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink scoped(sink);
  // Null arguments dump to the four characters null, hence the size "4" below; exit code -2 is not
  // 0, hence success "false".
  record_tool_result_metadata("bash", json::Value(nullptr), -2);
  record_tool_result_metadata("read", json::Value{{"secret", "hunter2"}}, 0);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Tool execution result recorded");
  EXPECT_EQ(log::field_text(*events[0].field("nyx.tool.args_bytes")), "4");
  EXPECT_EQ(log::field_text(*events[0].field("nyx.tool.success")), "false");
  EXPECT_EQ(log::field_text(*events[0].field("nyx.tool.exit_code")), "-2");
  EXPECT_EQ(log::field_text(*events[1].field("nyx.tool.success")), "true");
  // The argument's value must not turn up in any field, whatever the field's name.
  for (const auto& f : events[1].fields)
    EXPECT_EQ(log::field_text(f.value).find("hunter2"), std::string::npos);
}

TEST(RecordToolResultMetadataTest, CurrentSpanGetsOnlyTheFieldsItDeclares) {
  // The exit code is left undeclared, so two of the three recorded fields remain.
  log::Span span({"nyx.tool.success", "nyx.tool.name"});
  {
    log::SpanScope scope(span);
    record_tool_result_metadata("bash", json::Value::object(), 0);
  }
  // If this call still reached the span, the values read below would no longer be "bash" and
  // "true".
  record_tool_result_metadata("read", json::Value::object(), 1);  // no span current any more
  const auto fields = span.recorded();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "nyx.tool.name");
  EXPECT_EQ(log::field_text(fields[0].value), "bash");
  EXPECT_EQ(fields[1].name, "nyx.tool.success");
  EXPECT_EQ(log::field_text(fields[1].value), "true");
}

TEST(RecordToolResultMetadataTest, NothingWithoutADebugSink) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Info);
  log::ScopedSink scoped(sink);
  record_tool_result_metadata("bash", json::Value::object(), 1);
  EXPECT_TRUE(sink->events().empty());
}

}  // namespace
}  // namespace nyx::telemetry
