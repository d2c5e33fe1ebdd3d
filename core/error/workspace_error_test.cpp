/*
 * Exercises WorkspaceError through its factory functions, such as not_found() and timeout(). A
 * table of cases fixes the exact display text and kind that each factory yields, and the later
 * tests look at what lies behind the text: the chain of causes taken over from a wrapped error,
 * and the typed facts in detail(). The texts are compared whole, so a change of wording in an
 * error has to be made here too.
 */
#include "core/error/workspace_error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nyx::workspace {
namespace {

using namespace std::chrono_literals;

TEST(WorkspaceError, DisplayTexts) {
  struct Case {
    WorkspaceError error;
    WorkspaceError::Kind kind;
    const char* text;
  };
  // The quoted cases show the escaping: a version holding quotes, a backslash and a newline prints
  // with each of them escaped, while an absent version prints as None and a present one as
  // Some("e2"). Durations take a unit that fits them, so 1500ms reads 1.5s but 250ms stays in
  // milliseconds.
  const Case cases[] = {
      {WorkspaceError::not_found("a.txt"), WorkspaceError::Kind::NotFound, "path not found: a.txt"},
      {WorkspaceError::version_conflict({"a.txt", "e1", std::nullopt}), WorkspaceError::Kind::VersionConflict,
       "version conflict on a.txt: expected version \"e1\", found None (file modified by another writer; "
       "re-read "
       "and retry)"},
      {WorkspaceError::version_conflict({"a.txt", "\"e\\1\"\n", "e2"}), WorkspaceError::Kind::VersionConflict,
       "version conflict on a.txt: expected version \"\\\"e\\\\1\\\"\\n\", found Some(\"e2\") (file modified "
       "by "
       "another writer; re-read and retry)"},
      {WorkspaceError::remote_git_conflict({"stale_ref", "branch moved"}),
       WorkspaceError::Kind::RemoteGitConflict, "remote git conflict: stale_ref: branch moved"},
      {WorkspaceError::invalid_argument("Not a directory: /w/f"), WorkspaceError::Kind::InvalidArgument,
       "invalid argument: Not a directory: /w/f"},
      {WorkspaceError::timeout("read_text", 30s), WorkspaceError::Kind::Timeout,
       "workspace operation 'read_text' timed out after 30s"},
      {WorkspaceError::timeout("list_dir", 1500ms), WorkspaceError::Kind::Timeout,
       "workspace operation 'list_dir' timed out after 1.5s"},
      {WorkspaceError::timeout("glob", 250ms), WorkspaceError::Kind::Timeout,
       "workspace operation 'glob' timed out after 250ms"},
      {WorkspaceError::timeout("grep", 7us), WorkspaceError::Kind::Timeout,
       "workspace operation 'grep' timed out after 7\u00b5s"},
      {WorkspaceError::unsupported("versioned writes"), WorkspaceError::Kind::Unsupported,
       "not supported by this backend: versioned writes"},
      {WorkspaceError::backend("Failed to resolve path: gone"), WorkspaceError::Kind::Backend,
       "Failed to resolve path: gone"},
  };
  for (const auto& c : cases) {
    // The text is streamed along so that a failure inside the loop tells which case it came from.
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_STREQ(c.error.what(), c.text);
    // An error built from plain facts wraps nothing, so its chain holds just its own message.
    EXPECT_EQ(c.error.chain().size(), 1u) << c.text;
  }
}

TEST(WorkspaceError, BackendKeepsTheWrappedErrorAndItsCauses) {
  const Error wrapped("Failed to write file /w/a", Error("Permission denied (os error 13)"));
  const auto e = WorkspaceError::backend(wrapped);
  EXPECT_EQ(e.message(), "Failed to write file /w/a");
  // message() gives the outer text alone; equal chains show that the permission cause beneath it
  // was kept.
  EXPECT_EQ(e.chain(), wrapped.chain());
  EXPECT_STREQ(e.what(), wrapped.what());

  const auto plain = WorkspaceError::backend(std::runtime_error("disk on fire"));
  EXPECT_EQ(plain.message(), "disk on fire");
  EXPECT_EQ(plain.chain().size(), 1u);

  // Caught as the general error type, the text is the same.
  try {
    throw WorkspaceError::not_found("/w/x");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "path not found: /w/x");
  }
}

TEST(WorkspaceError, DetailCarriesTheFacts) {
  const auto e = WorkspaceError::version_conflict({"p", "e1", "e2"});
  // std::get throws if detail() holds another alternative, so this line also checks which one was
  // stored.
  const auto& c = std::get<WorkspaceVersionConflict>(e.detail());
  EXPECT_EQ(c.path, "p");
  EXPECT_EQ(c.expected, "e1");
  EXPECT_EQ(c.actual, "e2");
  const auto t = WorkspaceError::timeout("read_text", 60s);
  EXPECT_EQ(std::get<WorkspaceError::Timeout>(t.detail()).duration, 60s);
}

}  // namespace
}  // namespace nyx::workspace
