/*
 * Pins down the exact texts and flags a model sees after a tool call, from the classing of an
 * error text to the record built from it. The last two tests go one stage further, to the message
 * appended to the loop state and to the verification report picked out of a tool's metadata.
 */
#include "core/agent/normalized_tool_result.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/tool_result_message.hpp"
#include "core/llm/message.hpp"

namespace nyx::agent {
namespace {

TEST(TransientToolErrorTest, MarkersAreFoundInAnyCase) {
  struct Case {
    std::string_view text;
    bool transient;
  };
  // Each text is printed when its row fails. The empty text contains no marker, so it counts as
  // permanent.
  for (const Case& c : std::initializer_list<Case>{
           {"Operation TIMED OUT", true},
           {"Connection Refused (os error 111)", true},
           {"read failed: os error 111", true},  // contains "os error 11"
           {"HTTP 429 Too Many Requests", true},
           {"Resource temporarily unavailable", true},
           {"Network Unreachable", true},
           {"file not found", false},
           {"", false},
       }) {
    EXPECT_EQ(is_transient_tool_error(c.text), c.transient) << c.text;
  }
}

// The inner "socket timed out" is wrapped by "permission denied". Only the outer text may reach
// the output and the marker search; if the inner one were searched too, "timed out" would switch
// the hint to transient.
TEST(NormalizedToolResultTest, ExecutionFailureUsesOnlyTheOutermostMessage) {
  std::exception_ptr error;
  try {
    try {
      throw Error("socket timed out");
    } catch (const std::exception& e) {
      throw Error("permission denied", e);
    }
  } catch (...) {
    error = std::current_exception();
  }
  auto n = NormalizedToolResult::from_execution(ToolExecutionError::from_exception(error));
  EXPECT_EQ(
      n.output,
      "Tool execution error: permission denied [permanent - do not retry without changing the arguments]");
  EXPECT_EQ(n.exit_code, 1);
  EXPECT_TRUE(n.is_error);
  EXPECT_FALSE(n.error_kind);
  EXPECT_FALSE(n.metadata);

  // Lower-cased, this text contains "connection reset", so the same path now ends in the transient
  // hint.
  auto t = NormalizedToolResult::from_execution(ToolExecutionError{"Connection reset by peer"});
  EXPECT_EQ(t.output,
            "Tool execution error: Connection reset by peer [transient - you may retry this tool call]");
}

TEST(NormalizedToolResultTest, ToolResultIsTakenOverWithItsExitCode) {
  tools::ToolResult r{.name = "bash",
                      .output = "x",
                      .attachments = {{"png", "image/png"}},
                      .error_kind = events::ToolErrorKind(events::ToolErrorKind::NotFound{"a"}),
                      .metadata = json::Value{{"k", 1}},
                      .exit_code = 2};
  // The result is passed as a copy, which leaves r whole for the comparisons below.
  auto n = NormalizedToolResult::from_execution(r);
  EXPECT_EQ(n.output, "x");
  EXPECT_EQ(n.images.size(), 1u);
  EXPECT_EQ(n.exit_code, 2);
  EXPECT_TRUE(n.is_error);
  EXPECT_EQ(n.error_kind, r.error_kind);
  EXPECT_EQ(n.metadata, r.metadata);
  // The error kind is still set here, yet the record is no error: the flag follows the exit code
  // alone.
  r.exit_code = 0;
  EXPECT_FALSE(NormalizedToolResult::from_tool_result(r).is_error);
}

TEST(NormalizedToolResultTest, InvalidArgumentsCarriesTheMessageInItsKind) {
  auto n = NormalizedToolResult::invalid_arguments("read", "$: missing property");
  EXPECT_EQ(n.output,
            "Invalid arguments for tool 'read': $: missing property [permanent - change the arguments before "
            "retrying]");
  // The kind holds the bare message, without the tool name or the retry hint that the output puts
  // around it.
  EXPECT_EQ(n.error_kind,
            events::ToolErrorKind(events::ToolErrorKind::InvalidArgument{"$: missing property"}));
  EXPECT_TRUE(n.is_error);
  EXPECT_EQ(n.exit_code, 1);
}

// An empty image list gives the plain message and one image gives the form with images; the error
// flag has to survive in both.
TEST(ToolResultMessageTest, ImagesChooseThePartsForm) {
  ExecutionLoopState state;
  push_tool_result_message(state, "c1", "plain", false, {});
  push_tool_result_message(state, "c2", "pic", true, {{"bytes", "image/png"}});
  ASSERT_EQ(state.messages.size(), 2u);
  EXPECT_EQ(state.messages[0], llm::Message::tool_result("c1", "plain", false));
  EXPECT_EQ(state.messages[1],
            llm::Message::tool_result_with_images("c2", "pic", {{"bytes", "image/png"}}, true));
}

TEST(ToolResultMessageTest, VerificationReportIsPickedUpOrLoggedAndDropped) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  std::vector<verification::VerificationReport> reports;
  auto good = verification::VerificationReport::create("subject", {});
  collect_verification_report(reports, json::Value{{"verification_report", good.to_value()}});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], good);

  // None of these three is an object with the report's key at its top: there is no metadata, the
  // report sits inside an array, or the value is a number. They must pass without a log entry, as
  // most tools have no report to give.
  collect_verification_report(reports, std::nullopt);
  collect_verification_report(reports,
                              json::Value::array({json::Value{{"verification_report", good.to_value()}}}));
  collect_verification_report(reports, json::Value(3));
  EXPECT_TRUE(sink->events().empty());

  // Here the key is present but holds a string. That is malformed, so it is logged once, and the
  // count of 1 shows that neither this call nor the three before it added a report.
  collect_verification_report(reports, json::Value{{"verification_report", "passed"}});
  EXPECT_EQ(reports.size(), 1u);
  auto logged = sink->events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message, "Ignoring malformed verification_report tool metadata");
  EXPECT_EQ(logged[0].target, "nyx_code_core::agent::tool_result_runtime");
  EXPECT_NE(logged[0].field("error"), nullptr);
}

}  // namespace
}  // namespace nyx::agent
