/*
 * Tests the workspace services bundle: how display paths are joined, which capability flags
 * survive the builder, what a local bundle holds, and how time-outs and edits behave. The time-out
 * test runs on a manual clock, so a year of waiting costs nothing and time moves only when the
 * test advances it. The local tests work on a real temporary directory.
 */
#include "core/workspace/services.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace {
namespace {

using namespace std::chrono_literals;

TEST(WorkspaceServices, DisplayPath) {
  struct Case {
    const char* display_root;
    const char* path;
    const char* shown;
  };
  // A trailing slash on the display root is not doubled, a root that is empty or only slashes
  // leaves the bare path, and "." shows the root exactly as it was given.
  for (const Case c : {Case{"/work/", ".", "/work/"}, Case{"/work/", "src/a.rs", "/work/src/a.rs"},
                       Case{"/work", "src/a.rs", "/work/src/a.rs"}, Case{"s3://b/p", "x", "s3://b/p/x"},
                       Case{"///", "x", "x"}, Case{"", "x", "x"}, Case{"", ".", ""}}) {
    WorkspaceServicesBuilder b;
    b.workspace = {c.display_root, c.display_root};
    EXPECT_EQ(b.build()->display_path(WorkspacePath::from_normalized(c.path)), c.shown);
  }
}

TEST(WorkspaceServices, BuilderKeepsOnlyFlagsWhoseHandlesExist) {
  WorkspaceServicesBuilder b;
  // All five flags are requested but the test sets no handle, so exec, search and git must be
  // dropped.
  b.can_read = b.can_write = b.can_exec = b.can_search = b.can_git = true;
  auto s = b.build();
  EXPECT_TRUE(s->can_read && s->can_write);
  EXPECT_FALSE(s->can_exec || s->can_search || s->can_git || s->has_code_intelligence);
  EXPECT_FALSE(s->local_root);
}

TEST(WorkspaceServices, LocalBundle) {
  testing::TempDir dir;
  auto s = WorkspaceServices::local(dir.path());
  // The root is expected in canonical form, which differs from dir.path() when the temporary
  // directory lies behind a symbolic link.
  const auto root = std::filesystem::canonical(dir.path());
  EXPECT_EQ(s->workspace.root, root.string());
  EXPECT_EQ(s->workspace.display_root, root.string());
  EXPECT_EQ(s->local_root, root);
  EXPECT_FALSE(s->operation_timeout);
  EXPECT_TRUE(s->path_resolver && s->file_system && s->text_reader && s->command_runner);
  EXPECT_FALSE(s->versioned_file_system || s->code_intelligence);
  EXPECT_TRUE(s->can_read && s->can_write && s->can_exec);
  EXPECT_FALSE(s->has_code_intelligence);
}

// An operation that finishes only when the test says so.
boost::asio::awaitable<std::string> never_done(std::shared_ptr<async::Clock> clock) {
  co_await clock->sleep(24h * 365);
  co_return "late";
}

TEST(WorkspaceServices, RunWithTimeout) {
  async::Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<async::ManualClock>();
  WorkspaceServicesBuilder b;
  b.operation_timeout = 60s;
  auto timed = b.build();

  // The lambda captures nothing and takes its objects as parameters, which live in the coroutine
  // frame; captures would die with the temporary closure.
  auto h = rt.spawn([](auto s, auto clock) -> boost::asio::awaitable<std::string> {
    try {
      co_return co_await s->run_with_timeout("read_text", never_done(clock), clock);
    } catch (const WorkspaceError& e) {
      co_return std::string(e.kind() == WorkspaceError::Kind::Backend ? "backend: " : "other: ") + e.what();
    }
  }(timed, clock));
  // The two sleepers are the operation itself and the time-out. Advancing before both are
  // registered could start the time-out late and leave the join hanging.
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(60s);
  EXPECT_EQ(rt.block_on(h.join()), "backend: workspace operation 'read_text' timed out after 60s");

  // No time-out: a slow operation is never cut off.
  auto untimed = WorkspaceServicesBuilder().build();
  auto h2 = rt.spawn(untimed->run_with_timeout("read_text", never_done(clock), clock));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(24h * 364);
  // Exactly one sleeper also shows that the operation cut off earlier has left the clock. The last
  // 24 hours then complete the 365 days.
  EXPECT_EQ(clock->sleepers(), 1u);
  clock->advance(24h);
  EXPECT_EQ(rt.block_on(h2.join()), "late");
}

TEST(WorkspaceServices, EditRoundTripOnALocalWorkspaceIgnoresVersions) {
  async::Runtime rt({.worker_threads = 1});
  testing::TempDir dir;
  auto s = WorkspaceServices::local(dir.path());
  const auto p = WorkspacePath::from_normalized("a.txt");
  auto written = rt.block_on(s->write_for_edit(p, "one\ntwo\n", std::string("stale-version")));
  // The text has 8 bytes and 2 lines.
  EXPECT_EQ(written, (WorkspaceWriteOutcome{8, 2}));
  auto [content, version] = rt.block_on(s->read_for_edit(p));
  EXPECT_EQ(content, "one\ntwo\n");
  EXPECT_FALSE(version);
}

}  // namespace
}  // namespace nyx::workspace
