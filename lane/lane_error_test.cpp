/*
 * Pins the exact wording of lane errors, both as shown to a submitter and in debug form. A table
 * built through the public factories is run through one loop, and the payload accessors are
 * checked after it.
 */
#include "lane/lane_error.hpp"

#include <gtest/gtest.h>

namespace nyx::lane {
namespace {

using namespace std::chrono_literals;

TEST(LaneErrorTest, DisplayAndDebugForms) {
  struct Case {
    LaneError error;
    const char* display;
    const char* debug;
  };
  // Every kind has a row, and the time-out has three: 60000ms must print as 60s rather than in
  // minutes, and 1500ms as 1.5s. The unrecoverable and other rows expect their text without a
  // prefix.
  const Case cases[] = {
      {LaneError::lane_not_found("x"), "Lane not found: x", "LaneNotFound(\"x\")"},
      {LaneError::queue_error("q"), "Queue error: q", "QueueError(\"q\")"},
      {LaneError::config_error("c"), "Configuration error: c", "ConfigError(\"c\")"},
      {LaneError::command_error("boom"), "Command execution error: boom", "CommandError(\"boom\")"},
      {LaneError::job_not_found("j"), "Job not found: j", "JobNotFound(\"j\")"},
      {LaneError::job_state_conflict("s"), "Job state conflict: s", "JobStateConflict(\"s\")"},
      {LaneError::job_lease_conflict("l"), "Job lease conflict: l", "JobLeaseConflict(\"l\")"},
      {LaneError::unrecoverable_job("tool ran"), "tool ran", "UnrecoverableJob(\"tool ran\")"},
      {LaneError::timeout(60000ms), "Command timed out after 60s", "Timeout(60s)"},
      {LaneError::timeout(1500ms), "Command timed out after 1.5s", "Timeout(1.5s)"},
      {LaneError::timeout(30s), "Command timed out after 30s", "Timeout(30s)"},
      {LaneError::shutdown_in_progress(), "Queue is shutting down, not accepting new commands",
       "ShutdownInProgress"},
      {LaneError::other("Failed to create storage directory: x"), "Failed to create storage directory: x",
       "Other(\"Failed to create storage directory: x\")"},
  };
  for (const auto& c : cases) {
    // what() returns a C string, so the contents are compared, not the pointers.
    EXPECT_STREQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.debug_form(), c.debug);
  }
  // A kind without a text payload still gives an empty string to read.
  EXPECT_EQ(LaneError::shutdown_in_progress().text(), "");
  EXPECT_EQ(LaneError::timeout(2s).timeout_after(), 2s);
}

}  // namespace
}  // namespace nyx::lane
