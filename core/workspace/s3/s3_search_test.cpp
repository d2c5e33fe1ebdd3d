/*
 * Runs glob, the recursive listing and grep of the S3 backend against a test server shared by the
 * suite. Each test first uploads its files under a prefix made from its own name, so tests do not
 * see each other's objects. The expected grep output is not written by hand: the local grep runs
 * over the same files one at a time in path order, and the S3 result must equal the joined parts.
 * Captured log events show what results cannot, such as the number of listing requests and the
 * reasons for skipped objects.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "async/runtime.hpp"
#include "async/task_set.hpp"
#include "base/log.hpp"
#include "core/workspace/local_search.hpp"
#include "core/workspace/s3/s3_backend.hpp"
#include "core/workspace/s3/s3_suite_test_support.hpp"
#include "testing/error_of.hpp"
#include "testing/s3_test_server.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace::s3 {
namespace {

using nyx::testing::S3TestServer;

WorkspacePath path_of(std::string_view p) { return WorkspacePath::from_normalized(p); }

class S3Search : public S3SuiteTest {
 protected:
  // Backends made in one test share its prefix, so one with tweaked settings sees the files
  // another has written.
  std::shared_ptr<S3WorkspaceBackend> backend(std::function<void(S3BackendConfig&)> tweak = {}) {
    S3BackendConfig c = config("s/" + test_name());
    if (tweak) tweak(c);
    return S3WorkspaceBackend::create(std::move(c));
  }

  // Writes every file, many at once.
  static void put_all(const std::shared_ptr<S3WorkspaceBackend>& b,
                      std::vector<std::pair<std::string, std::string>> files) {
    // The backend and the files are passed as parameters, so the coroutine's own frame holds them
    // while the writes run.
    rt_->block_on([](std::shared_ptr<S3WorkspaceBackend> b,
                     std::vector<std::pair<std::string, std::string>> files) -> boost::asio::awaitable<void> {
      const auto ex = co_await boost::asio::this_coro::executor;
      async::TaskSet<WorkspaceWriteOutcome> writes;
      std::size_t i = 0;
      // Keeps up to 32 writes in flight. After the inner loop at least one write is in the set, so
      // join_next has a result to give and done can be dereferenced.
      while (i < files.size() || !writes.empty()) {
        while (i < files.size() && writes.size() < 32) {
          auto w = b->write_text(path_of(files[i].first), files[i].second);
          writes.spawn(ex, std::move(w));
          ++i;
        }
        auto done = co_await writes.join_next();
        std::move(*done).get();
      }
    }(b, std::move(files)));
  }

  // Keeps the order glob returned, so the expectations also check the sorting.
  std::vector<std::string> glob(const std::shared_ptr<S3WorkspaceBackend>& b, std::string path,
                                std::string pattern) {
    std::vector<std::string> out;
    for (auto& p : rt_->block_on(b->glob({path, pattern})).paths) out.push_back(p.as_str());
    return out;
  }
};

TEST_F(S3Search, GlobMatchesDirectChildrenWithoutDoubleStarAndEverythingWithIt) {
  auto b = backend();
  put_all(b, {{"README.md", "r"}, {"docs/a.md", "a"}, {"docs/b.txt", "b"}, {".hidden.md", "h"}});
  // Byte order puts '.' before 'R', and 'R' before the lower-case 'd' of "docs" in the next check.
  EXPECT_EQ(glob(b, ".", "*.md"), (std::vector<std::string>{".hidden.md", "README.md"}));
  EXPECT_EQ(glob(b, ".", "**/*.md"), (std::vector<std::string>{".hidden.md", "README.md", "docs/a.md"}));
  EXPECT_EQ(glob(b, "docs", "*.md"), (std::vector<std::string>{"docs/a.md"}));
  EXPECT_EQ(testing::error_of(*rt_, b->glob({".", "[z"})),
            "Invalid glob pattern '[z': Pattern syntax error near position 0: invalid range pattern");
  EXPECT_EQ(testing::error_of(*rt_, b->glob({".", "../x"})),
            "glob pattern must not contain parent directory traversal");
}

TEST_F(S3Search, AListingOf1200ObjectsStopsAt500) {
  auto b = backend();
  std::vector<std::pair<std::string, std::string>> files;
  // Zero-padded numbers make key order equal number order, so the first 500 keys are f0000 to
  // f0499.
  for (int i = 0; i < 1200; ++i) files.emplace_back(fmt::format("f{:04}.txt", i), "needle\n");
  put_all(b, std::move(files));

  auto sink = std::make_shared<log::CaptureSink>();
  std::pair<std::vector<std::pair<std::string, std::uint64_t>>, bool> listing;
  {
    // Installed only around this listing, so neither the uploads nor the later listing count as
    // pages.
    log::ScopedSink scoped(sink);
    listing = rt_->block_on(b->list_recursive_under(path_of("."), 500));
  }
  ASSERT_EQ(listing.first.size(), 500u);
  EXPECT_TRUE(listing.second);
  // The size is that of "needle\n", 7 bytes.
  EXPECT_EQ(listing.first.front(), (std::pair<std::string, std::uint64_t>("f0000.txt", 7)));
  EXPECT_EQ(listing.first.back().first, "f0499.txt");
  std::size_t pages = 0;
  for (const auto& e : sink->events()) pages += e.field("op") != nullptr;
  EXPECT_EQ(pages, 1u);  // the server's first page already holds the 501st object

  // A limit equal to the number of objects is not a truncation; that takes at least one object
  // more.
  auto exact = rt_->block_on(b->list_recursive_under(path_of("."), 1200));
  EXPECT_EQ(exact.first.size(), 1200u);
  EXPECT_FALSE(exact.second);

  // Grep sees the first 500 and says it was cut.
  auto out = rt_->block_on(b->grep({".", "needle", std::nullopt, 0, 1 << 30, false}));
  // The output limit of 1 << 30 bytes is far above 500 short lines, so truncated can only come
  // from the scan limit, which is 500 by default.
  EXPECT_EQ(out.file_count, 500u);
  EXPECT_TRUE(out.truncated);
}

TEST_F(S3Search, GrepOutputMatchesLocalGrepWhateverTheReadOrder) {
  // Covers CRLF line ends, a control character in a name, a last line without a newline and a file
  // without a match.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"src/main.rs", "fn main() {\n    println!(\"Hello\");\n}\n"},
      {"src/lib.rs", "pub fn hello() {}\r\nfn other() {}\n// HELLO again\n"},
      {"notes/b.md", "hello from notes\nline two\nhello three\n"},
      {"notes/deep/c.md", "nothing here\n"},
      {"tab\tname.txt", "hello tab\n"},
      {"z.txt", "last hello"},
  };
  testing::TempDir local("nyx-s3-local");
  for (const auto& [path, text] : files) local.write(path, text);
  auto local_search = std::make_shared<LocalWorkspaceSearch>(std::filesystem::canonical(local.path()));

  auto b = backend();
  put_all(b, files);
  auto sorted_files = files;
  std::sort(sorted_files.begin(), sorted_files.end());
  // The local grep reports files in walk order and S3 grep in path order;
  // file by file the lines are the same bytes.
  const std::vector<WorkspaceGrepRequest> requests = {
      {".", "hello", std::nullopt, 0, 1 << 20, true},
      {".", "hello", std::nullopt, 1, 1 << 20, false},
      {".", "fn \\w+", std::string("*.rs"), 2, 1 << 20, false},
      {".", "hello", std::string("notes/*.md"), 0, 1 << 20, true},
  };
  for (const auto& rq : requests) {
    WorkspaceGrepOutcome want;
    // The S3 outcome holds a list even when it is empty, so the expected one needs it too for the
    // comparison.
    want.sources.emplace();
    for (const auto& [path, text] : sorted_files) {
      WorkspaceGrepRequest one = rq;
      one.path = path;
      // A filter without a slash looks at the file name alone, so it works unchanged when the
      // local grep is given a single file.
      if (rq.glob && rq.glob->find('/') == std::string::npos) {
        one.glob = rq.glob;
      } else if (rq.glob) {
        one.glob.reset();
        if (!path.starts_with("notes/") || path.find('/', 6) != std::string::npos || !path.ends_with(".md"))
          continue;
      }
      const auto part = rt_->block_on(local_search->grep_with_sources(one));
      want.output += part.output;
      want.match_count += part.match_count;
      want.file_count += part.file_count;
      for (const auto& s : *part.sources) want.sources->push_back(s);
    }
    // Two empty outputs would compare equal and prove nothing.
    ASSERT_FALSE(want.output.empty());
    // One read at a time, fewer reads than the six files, and more than there are files.
    for (std::uint64_t width : {1, 3, 64}) {
      auto backend_w = backend([&](S3BackendConfig& c) { c.search_concurrency = width; });
      const auto got = rt_->block_on(backend_w->grep_with_sources(rq));
      SCOPED_TRACE(fmt::format("pattern {} glob {} context {} width {}", rq.pattern, rq.glob.value_or("-"),
                               rq.context_lines, width));
      EXPECT_EQ(got.output, want.output);
      EXPECT_EQ(got.match_count, want.match_count);
      EXPECT_EQ(got.file_count, want.file_count);
      EXPECT_FALSE(got.truncated);
      EXPECT_EQ(got.sources, want.sources);
    }
  }
  const auto limited = rt_->block_on(b->grep({"notes", "hello", std::nullopt, 0, 0, false}));
  EXPECT_EQ(limited.output, ">notes/b.md:1: hello from notes\n");
  EXPECT_TRUE(limited.truncated);
  // Only the start of the message is compared; rfind from position 0 returns 0 exactly when the
  // text begins with it.
  EXPECT_EQ(testing::error_of(*rt_, b->grep({".", "(", std::nullopt, 0, 100, false}))
                .rfind("Invalid regex pattern '(': ", 0),
            0u);
}

TEST_F(S3Search, GrepSkipsObjectsItCannotUseAndGoesOn) {
  auto b = backend([](S3BackendConfig& c) { c.max_grep_bytes_per_object = 10; });
  // "hit 56789\n" is 10 bytes and just fits the cap, "hit 567890\n" is 11. The byte 0xff cannot
  // occur in UTF-8, so bad.txt passes the size check but fails when read.
  put_all(b, {{"at-cap.txt", "hit 56789\n"},
              {"over-cap.txt", "hit 567890\n"},
              {"bad.txt", std::string("hit \xff\n")},
              {"good.txt", "hit\n"}});
  auto sink = std::make_shared<log::CaptureSink>();
  WorkspaceGrepOutcome out;
  {
    log::ScopedSink scoped(sink);
    out = rt_->block_on(b->grep_with_sources({".", "hit", std::nullopt, 0, 1000, false}));
  }
  EXPECT_EQ(out.output, ">at-cap.txt:1: hit 56789\n>good.txt:1: hit\n");
  std::vector<std::string> skipped;
  for (const auto& e : sink->events()) {
    if (e.message.starts_with("Skipping")) skipped.push_back(e.message);
  }
  // The order is fixed: the size check logs while candidates are gathered, before any object is
  // read.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_TRUE(
      skipped[0] ==
      "Skipping S3 object s/GrepSkipsObjectsItCannotUseAndGoesOn/over-cap.txt (11 bytes > grep cap 10)")
      << skipped[0];
  EXPECT_TRUE(
      skipped[1].starts_with("Skipping S3 object s/GrepSkipsObjectsItCannotUseAndGoesOn/bad.txt: S3 object "))
      << skipped[1];
}

}  // namespace
}  // namespace nyx::workspace::s3
