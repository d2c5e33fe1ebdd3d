/*
 * Checks both texts of a FlowError, the display form and the debug form, and the link to the
 * failure behind it. One table holds a row for each kind, built through its factory, so the slots
 * filled there and read back by debug_form are tested together. The second test follows source()
 * to the concrete error type.
 */
#include "flow/error/flow_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/json/parser.hpp"

namespace nyx::flow {
namespace {

using K = FlowError::Kind;

// Gets a genuine parser error from an unclosed object. The last return only gives the function a
// value on the path where parse does not throw.
json::Error parse_error() {
  try {
    json::parse("{");
  } catch (const json::Error& e) {
    return e;
  }
  return json::Error("unreachable");
}

TEST(FlowError, DisplaysEveryVariantAndNamesItForDiagnostics) {
  // The expected texts are written out in full rather than built from kind_name, so a renamed kind
  // or a changed prefix makes its row fail.
  struct Case {
    FlowError error;
    K kind;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {FlowError::run_not_found("r1"), K::RunNotFound, "workflow run not found: r1", "RunNotFound(\"r1\")"},
      {FlowError::run_terminal("r1"), K::RunTerminal, "workflow run r1 is already terminal",
       "RunTerminal(\"r1\")"},
      {FlowError::invalid_run_id(""), K::InvalidRunId, "workflow run id is invalid: ", "InvalidRunId(\"\")"},
      {FlowError::run_conflict("r1", "workflow spec differs"), K::RunConflict,
       "workflow run r1 conflicts with existing run: workflow spec differs",
       "RunConflict { run_id: \"r1\", reason: \"workflow spec differs\" }"},
      {FlowError::non_deterministic("r1", "step differs"), K::NonDeterministic,
       "non-deterministic workflow replay for run r1: step differs",
       "NonDeterministic { run_id: \"r1\", reason: \"step differs\" }"},
      {FlowError::event_conflict("r1", 3, 4), K::EventConflict,
       "event sequence conflict for run r1: expected 3, actual 4",
       "EventConflict { run_id: \"r1\", expected_sequence: 3, actual_sequence: 4 }"},
      {FlowError::hook_token_not_found("t"), K::HookTokenNotFound, "active hook token not found: t",
       "HookTokenNotFound(\"t\")"},
      // Only the token is quoted, with its own quote escaped.
      {FlowError::hook_token_conflict("to\"k\\", "r2", "h1"), K::HookTokenConflict,
       "active hook token \"to\\\"k\\\\\" is already used by run r2 hook h1",
       "HookTokenConflict { token: \"to\\\"k\\\\\", existing_run_id: \"r2\", existing_hook_id: \"h1\" }"},
      {FlowError::invalid_workflow("x"), K::InvalidWorkflow, "invalid workflow definition: x",
       "InvalidWorkflow(\"x\")"},
      {FlowError::invalid_transition("x"), K::InvalidTransition, "invalid state transition: x",
       "InvalidTransition(\"x\")"},
      {FlowError::store("x"), K::Store, "event store error: x", "Store(\"x\")"},
      {FlowError::runtime("x"), K::Runtime, "runtime error: x", "Runtime(\"x\")"},
      {FlowError::serialization(json::Error("missing field `a`")), K::Serialization,
       "serialization error: missing field `a`", "Serialization(\"missing field `a`\")"},
      {FlowError::io(IoError::from_errno(ENOENT)), K::Io, "io error: No such file or directory (os error 2)",
       "Io(\"No such file or directory (os error 2)\")"},
      {FlowError::replay_limit_exceeded(1024), K::ReplayLimitExceeded,
       "workflow replay exceeded 1024 iterations", "ReplayLimitExceeded(1024)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.debug_form(), c.debug);
  }
  // The table sees these numbers only as text, so the accessors are checked separately; 3 and 4
  // differ so that swapped slots would be noticed.
  EXPECT_EQ(FlowError::event_conflict("r1", 3, 4).expected_sequence(), 3u);
  EXPECT_EQ(FlowError::event_conflict("r1", 3, 4).actual_sequence(), 4u);
}

TEST(FlowError, OnlySerializationAndIoHaveASource) {
  // One kind that stores a number, one that stores a message and one that stores an id, none of
  // them with a source.
  EXPECT_EQ(FlowError::replay_limit_exceeded(1).source(), nullptr);
  EXPECT_EQ(FlowError::store("x").source(), nullptr);
  EXPECT_EQ(FlowError::run_not_found("r").source(), nullptr);

  const auto io = FlowError::io(IoError::from_errno(EACCES));
  // source() is typed as std::exception, so the cast proves that the IoError was stored whole,
  // with its errno.
  const auto* cause = dynamic_cast<const IoError*>(io.source());
  // ASSERT stops the test here, since the next line dereferences the pointer.
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->code(), EACCES);
  // The typed error stays findable through the chain.
  EXPECT_EQ(find_cause<IoError>(io), cause);

  // The parser error is a temporary that is gone after this statement; reading the source below
  // relies on the copy held by the FlowError.
  const auto ser = FlowError::serialization(parse_error());
  const auto* json_cause = dynamic_cast<const json::Error*>(ser.source());
  ASSERT_NE(json_cause, nullptr);
  EXPECT_EQ(std::string(ser.what()), "serialization error: " + std::string(json_cause->what()));
}

}  // namespace
}  // namespace nyx::flow
