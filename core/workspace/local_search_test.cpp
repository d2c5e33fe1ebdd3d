/*
 * Runs glob and grep of LocalWorkspaceSearch over small trees written to disk and compares exact
 * paths, output text, counts and error messages. Most tests write their files first, then go
 * through the fixture's helpers, which build a fresh search object for the call, drive its
 * coroutine to the end on the fixture's runtime and hand back plain values. Tests of failures, and
 * those needing a request passed on unaltered, call the search object themselves.
 */
#include "core/workspace/local_search.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "core/workspace/services.hpp"
#include "testing/error_of.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace {
namespace {

namespace fs = std::filesystem;

class LocalSearch : public ::testing::Test {
 protected:
  // A workspace at `dir` (made canonical).
  std::shared_ptr<LocalWorkspaceSearch> at(const fs::path& dir) {
    // canonical throws for a directory that does not exist, so a test has to write its tree before
    // it asks for a search.
    return std::make_shared<LocalWorkspaceSearch>(fs::canonical(dir));
  }

  // The pattern comes before the base directory here, the reverse of the request's order. `dir` is
  // the workspace root, and `path` is the directory within it where matching starts.
  std::vector<std::string> glob(const fs::path& dir, std::string pattern, std::string path = ".") {
    auto r = rt_.block_on(at(dir)->glob({path, pattern}));
    std::vector<std::string> out;
    for (auto& p : r.paths) out.push_back(p.as_str());
    return out;
  }
  WorkspaceGrepOutcome grep(const fs::path& dir, WorkspaceGrepRequest rq) {
    // A zero budget becomes 1 MiB here, so a test of a true zero has to call grep_with_sources
    // directly.
    if (rq.max_output_bytes == 0) rq.max_output_bytes = 1 << 20;
    return rt_.block_on(at(dir)->grep_with_sources(rq));
  }
  // Dereferences without a check, so it may only be given the sources of grep_with_sources; a
  // plain grep leaves them empty.
  static std::vector<std::string> texts(const std::optional<std::vector<WorkspacePath>>& paths) {
    std::vector<std::string> out;
    for (auto& p : *paths) out.push_back(p.as_str());
    return out;
  }

  // Keeps the personal Git configuration of the machine, with its global ignore rules, from
  // changing what a walk skips. Declared first, so it is in place before the runtime starts its
  // threads and outlives them.
  testing::ScopedEnv env_{{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"XDG_CONFIG_HOME", "/nonexistent"}};
  async::Runtime rt_{{.worker_threads = 2}};
  testing::TempDir tmp_{"nyx-search"};
};

TEST_F(LocalSearch, GlobFindsFilesInByteOrderIgnoreFilesNotwithstanding) {
  testing::GitRepo repo;
  repo.write(".gitignore", "target/\n");
  repo.write("src/a.rs", "");
  repo.write("src/b/c.rs", "");
  repo.write("target/x.rs", "");
  repo.write(".hidden.md", "");
  repo.write("README.md", "");
  // target/ is listed in .gitignore and its file is still found, as glob does not consult ignore
  // files.
  EXPECT_EQ(glob(repo.path(), "**/*.rs"),
            (std::vector<std::string>{"src/a.rs", "src/b/c.rs", "target/x.rs"}));
  // Byte order puts "." (0x2E) before "R" (0x52), hence the hidden file first.
  EXPECT_EQ(glob(repo.path(), "*.md"), (std::vector<std::string>{".hidden.md", "README.md"}));
  EXPECT_EQ(glob(repo.path(), "src/**"), (std::vector<std::string>{"src/b"}));  // "**" last: directories
  // Matching starts in src, but the result is still relative to the workspace root.
  EXPECT_EQ(glob(repo.path(), "*.rs", "src"), (std::vector<std::string>{"src/a.rs"}));
  EXPECT_EQ(glob(repo.path(), "s?c/[ab].rs"), (std::vector<std::string>{"src/a.rs"}));
  // The class shuts out a.rs by its first letter, which leaves the directory b: a "*" matches
  // directories as well as files.
  EXPECT_EQ(glob(repo.path(), "src/[!a]*"), (std::vector<std::string>{"src/b"}));
  EXPECT_EQ(glob(repo.path(), "src/"), (std::vector<std::string>{"src"}));
}

TEST_F(LocalSearch, GlobFailures) {
  auto s = at(tmp_.path());
  EXPECT_TRUE(testing::error_of(rt_, s->glob({"missing", "*"}))
                  .starts_with("Failed to resolve path: No such file or directory"));
  EXPECT_EQ(testing::error_of(rt_, s->glob({".", "../x"})),
            "glob pattern must not contain parent directory traversal");
  EXPECT_EQ(
      testing::error_of(rt_, s->glob({".", "a/**b"})),
      "Invalid glob pattern 'a/**b': Pattern syntax error near position 4: recursive wildcards must form a "
      "single path component");
  EXPECT_EQ(testing::error_of(rt_, s->glob({".", "abc[def"})),
            "Invalid glob pattern 'abc[def': Pattern syntax error near position 3: invalid range pattern");
}

TEST_F(LocalSearch, GlobFollowsLinksInsideTheRootOnlyAndSurvivesCycles) {
  tmp_.write("w/real/f.txt", "");
  tmp_.write("outside/o.txt", "");
  // This link leads from inside w back to w, so a "**" that kept entering it would find
  // real/loop/real/loop and so on without end. The link w/out below leads to a sibling of the
  // root, whose o.txt must not turn up.
  fs::create_directory_symlink(tmp_ / "w", tmp_ / "w/real/loop");
  fs::create_symlink(tmp_ / "w/real/f.txt", tmp_ / "w/link.txt");
  fs::create_directory_symlink(tmp_ / "outside", tmp_ / "w/out");
  // The link and its target both match and both give the target.
  EXPECT_EQ(glob(tmp_ / "w", "**/*.txt"), (std::vector<std::string>{"real/f.txt", "real/f.txt"}));
}

TEST_F(LocalSearch, GlobNeverReturnsTheDirectoryItStartsFromOrItsParent) {
  tmp_.write("w/.env", "");
  tmp_.write("w/README.md", "");
  tmp_.write("w/src/.keep", "");
  tmp_.write("w/src/m.rs", "");
  const fs::path w = tmp_ / "w";
  // `dir` is the base directory of the case, while `paths` stay relative to w. The pattern ".?"
  // would match ".." if that entry were ever offered, and ".env" is too long for it, so its list
  // is empty.
  const struct {
    const char* dir;
    const char* pattern;
    std::vector<std::string> paths;
  } cases[] = {
      {".", ".*", {".env"}},
      {"src", ".*", {"src/.keep"}},
      {".", ".?", {}},
      {".", "src/.*", {"src/.keep"}},
      {".", "*/.", {}},
      {".", ".", {}},
      {".", "**/.*", {".env", "src/.keep"}},
      {".", ".*/*", {}},               // no step through "." or ".." either
      {".", "./*.md", {"README.md"}},  // a written-out step still leads somewhere
      {"src", "./*", {"src/.keep", "src/m.rs"}},
  };
  for (const auto& c : cases) {
    // The cases share one expectation, so the trace is what tells which of them failed.
    SCOPED_TRACE(std::string(c.dir) + " " + c.pattern);
    EXPECT_EQ(glob(w, c.pattern, c.dir), c.paths);
  }
}

TEST_F(LocalSearch, GlobBaseDirectoryIsNeverPatternSyntax) {
  tmp_.write("proj[1]/a.txt", "");
  // Read as a pattern, "proj[1]" would name a directory "proj1", and the search would find
  // nothing.
  EXPECT_EQ(glob(tmp_ / "proj[1]", "*.txt"), (std::vector<std::string>{"a.txt"}));
}

TEST_F(LocalSearch, GitignoreAppliesOnlyInsideARepositoryAndDotIgnoreAlways) {
  testing::GitRepo repo;
  repo.write(".gitignore", "target/\n");
  repo.write("src/main.rs", "fn main() {}\n");
  repo.write("target/gen.rs", "fn main() {}\n");
  EXPECT_EQ(texts(grep(repo.path(), {".", "fn main"}).sources), (std::vector<std::string>{"src/main.rs"}));

  tmp_.write("plain/.gitignore", "target/\n");
  tmp_.write("plain/.ignore", "skip.rs\n");
  tmp_.write("plain/target/gen.rs", "fn main() {}\n");
  tmp_.write("plain/skip.rs", "fn main() {}\n");
  // Without a repository the .gitignore has no say, so target/gen.rs is found, while .ignore still
  // hides skip.rs.
  EXPECT_EQ(texts(grep(tmp_ / "plain", {".", "fn main"}).sources),
            (std::vector<std::string>{"target/gen.rs"}));
}

TEST_F(LocalSearch, WindowsWithAndWithoutContext) {
  tmp_.write("src/m.rs", "first\nsecond\nthird\n");
  auto with = grep(tmp_.path(), {".", "first", std::nullopt, 1});
  // ">" marks the matching line and a space marks context. With context asked for, "--" closes
  // each window, the last one included; without it there is no separator at all.
  EXPECT_EQ(with.output, ">src/m.rs:1: first\n src/m.rs:2: second\n--\n");
  auto without = grep(tmp_.path(), {".", "first", std::nullopt, 0});
  EXPECT_EQ(without.output, ">src/m.rs:1: first\n");
  auto adjacent = grep(tmp_.path(), {"src/m.rs", "first|second", std::nullopt, 1});
  EXPECT_EQ(
      adjacent.output,
      ">src/m.rs:1: first\n src/m.rs:2: second\n--\n src/m.rs:1: first\n>src/m.rs:2: second\n src/m.rs:3: "
      "third\n--\n");
  EXPECT_EQ(adjacent.match_count, 2u);
  EXPECT_EQ(adjacent.file_count, 1u);
}

TEST_F(LocalSearch, LinesEndAtLineFeedsWithCarriageReturnsDropped) {
  tmp_.write("crlf.txt", "a end\r\nb end\r\nlast\r");
  auto r = grep(tmp_.path(), {".", "end$"});
  // "end$" can match only because the "\r" is gone before the line is searched, and the output
  // shows the lines without it too.
  EXPECT_EQ(r.output, ">crlf.txt:1: a end\n>crlf.txt:2: b end\n");
  EXPECT_EQ(grep(tmp_.path(), {".", "last\r$"}).match_count, 1u);  // no line feed after it: kept
}

TEST_F(LocalSearch, CaseInsensitiveAndInvalidPatterns) {
  tmp_.write("a.txt", "alpha\n");
  // The fifth value is a budget of 0, which the helper raises; the last one turns on
  // case-insensitive matching.
  EXPECT_EQ(grep(tmp_.path(), {".", "Alpha", std::nullopt, 0, 0, true}).match_count, 1u);
  EXPECT_EQ(grep(tmp_.path(), {".", "Alpha"}).match_count, 0u);
  auto s = at(tmp_.path());
  // The message quotes the pattern as it was given, even when case is ignored.
  EXPECT_EQ(testing::error_of(rt_, s->grep_with_sources({".", "(", std::nullopt, 0, 100, true})),
            "Invalid regex pattern '(': missing ): (");
  // Both the pattern and the file filter are bad here, and the filter's error is the one reported,
  // so the filter is checked first.
  EXPECT_EQ(testing::error_of(rt_, s->grep_with_sources({".", "(", std::string("../x")})),
            "grep glob filter must not contain parent directory traversal");
  EXPECT_TRUE(
      testing::error_of(rt_, s->grep_with_sources({"missing", "x"})).starts_with("Failed to resolve path: "));
}

TEST_F(LocalSearch, NonUtf8FilesAndLinksAreNeverSearched) {
  // The match stands on a valid line before the bad bytes, yet the whole file is dropped, not just
  // the line.
  tmp_.write("bin.dat", "needle\n\xff\xfe\n");
  tmp_.write("target.txt", "needle\n");
  fs::create_symlink(tmp_ / "target.txt", tmp_ / "link.txt");
  // Invalid bytes far beyond the first match still drop the file.
  tmp_.write("late.txt", "needle\n" + std::string(1 << 20, 'x') + "\n\xc3(\n");
  // 0xC3 opens a two-byte sequence that "(" cannot continue, so late.txt is invalid. link.txt is
  // skipped as a link, which leaves its target reported once.
  EXPECT_EQ(texts(grep(tmp_.path(), {".", "needle"}).sources), (std::vector<std::string>{"target.txt"}));
}

TEST_F(LocalSearch, BudgetStopsTheSearchAfterTheWindowThatPassesIt) {
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) tmp_.write(std::string("d/") + f, "hit one\nhit two\n");
  // The first window, ">a.txt:1: hit one" with its line feed, is 18 bytes. It passes the budget of
  // 10 but is kept whole, and the second match of the same file is not reported.
  auto r = grep(tmp_ / "d", {".", "hit", std::nullopt, 0, 10});
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.match_count, 1u);
  EXPECT_EQ(r.file_count, 1u);  // the cut came inside the first file
  EXPECT_EQ(r.sources->size(), 1u);

  tmp_.write("e/a.txt", "hit\n");
  tmp_.write("e/b.txt", "hit\n");
  tmp_.write("e/c.txt", "hit\n");
  auto files = grep(tmp_ / "e", {".", "hit", std::nullopt, 0, 10});
  EXPECT_EQ(files.match_count, 1u);
  // One window of 14 bytes uses up the budget at the end of the first file, so the cut falls on
  // the second. That file is counted but gives no source.
  EXPECT_EQ(files.file_count, 2u);  // the file at which the output was cut counts
  EXPECT_EQ(files.sources->size(), 1u);
  EXPECT_TRUE(files.truncated);

  // Goes around the helper, which would turn the 0 into 1 MiB. Even with no budget the first match
  // is reported.
  auto zero = rt_.block_on(at(tmp_ / "e")->grep_with_sources({".", "hit", std::nullopt, 0, 0}));
  EXPECT_EQ(zero.match_count, 1u);
  EXPECT_TRUE(zero.truncated);
}

// However much context is asked for, context lines count against the
// budget: the match stays, the nearest lines before it come first, then the
// lines after it, and the outcome says the output was cut.
TEST_F(LocalSearch, ContextLinesCountAgainstTheBudget) {
  // More context than any file here has lines, so only the budget limits a window.
  const std::uint64_t kAll = 1000000000;
  std::string lines;
  for (int i = 1; i <= 2000; ++i) lines += i == 1000 ? "needle\n" : fmt::format("line {}\n", i);
  tmp_.write("deep/c.txt", lines);
  auto deep = grep(tmp_ / "deep", {".", "needle", std::nullopt, kAll, 100});
  // The match takes 20 bytes and each line before it 21: three of them make 83, and a fourth would
  // make 104, over the budget of 100.
  EXPECT_EQ(deep.output,
            " c.txt:997: line 997\n c.txt:998: line 998\n c.txt:999: line 999\n>c.txt:1000: needle\n--\n");
  EXPECT_TRUE(deep.truncated);
  EXPECT_EQ(deep.match_count, 1u);

  // The second file's window is cut to what the first left of the budget,
  // whichever of the two the walk meets first.
  for (const char* f : {"two/a.txt", "two/b.txt"}) tmp_.write(f, "needle\nline 2\nline 3\nline 4\n");
  auto two = grep(tmp_ / "two", {".", "needle", std::nullopt, kAll, 80});
  ASSERT_EQ(two.sources->size(), 2u);
  const std::string first = two.sources->at(0).as_str();
  const std::string second = two.sources->at(1).as_str();
  EXPECT_EQ(two.output, fmt::format(">{0}:1: needle\n {0}:2: line 2\n {0}:3: line 3\n {0}:4: line 4\n--\n"
                                    ">{1}:1: needle\n--\n",
                                    first, second));
  EXPECT_TRUE(two.truncated);
  EXPECT_EQ(two.match_count, 2u);

  // Within the budget every line is context, and nothing is cut.
  auto whole = grep(tmp_ / "two", {"a.txt", "needle", std::nullopt, kAll, 80});
  EXPECT_EQ(whole.output, ">a.txt:1: needle\n a.txt:2: line 2\n a.txt:3: line 3\n a.txt:4: line 4\n--\n");
  EXPECT_FALSE(whole.truncated);
}

TEST_F(LocalSearch, FileFilterByNameOrByWorkspacePath) {
  tmp_.write("a.rs", "x\n");
  tmp_.write("deep/er/b.rs", "x\n");
  tmp_.write("deep/c.txt", "x\n");
  tmp_.write("other/d.rs", "x\n");
  // Without a "/" the filter looks at the file name alone, so it finds a.rs, b.rs and d.rs at
  // whatever depth they lie.
  EXPECT_EQ(grep(tmp_.path(), {".", "x", std::string("*.rs")}).file_count, 3u);
  EXPECT_EQ(texts(grep(tmp_.path(), {".", "x", std::string("deep/**/*.rs")}).sources),
            (std::vector<std::string>{"deep/er/b.rs"}));
  EXPECT_EQ(grep(tmp_.path(), {".", "x", std::string("*.{rs,txt}")}).file_count, 4u);
  EXPECT_EQ(grep(tmp_.path(), {".", "x", std::string("[unclosed")}).file_count, 4u);  // dropped: all files
}

TEST_F(LocalSearch, GrepEqualsGrepWithSourcesLessTheSources) {
  tmp_.write("a.txt", "x\ny\nx\n");
  tmp_.write("b/c.txt", "x\n");
  WorkspaceGrepRequest rq{".", "x", std::nullopt, 1, 1 << 20, false};
  auto with = rt_.block_on(at(tmp_.path())->grep_with_sources(rq));
  auto without = rt_.block_on(at(tmp_.path())->grep(rq));
  EXPECT_EQ(with.output, without.output);
  EXPECT_EQ(with.match_count, without.match_count);
  EXPECT_EQ(with.file_count, without.file_count);
  EXPECT_FALSE(without.sources);
}

TEST_F(LocalSearch, ManyFilesComeInWalkOrderWhateverTheThreads) {
  // Enough files and directories for every thread to take part.
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 20; ++f)
      tmp_.write(fmt::format("t/d{}/f{}.txt", d, f), fmt::format("line {} {}\n", d, f));
  }
  const auto first = grep(tmp_ / "t", {".", "line"});
  EXPECT_EQ(first.match_count, 600u);
  // Threads are scheduled differently from run to run, so output in order of completion would be
  // likely to differ here.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(grep(tmp_ / "t", {".", "line"}).output, first.output);
  const auto cut = grep(tmp_ / "t", {".", "line", std::nullopt, 0, 500});
  // A cut search must give the beginning of the full output, not whichever matches were found
  // first.
  EXPECT_EQ(cut.output, first.output.substr(0, cut.output.size()));
  EXPECT_TRUE(cut.truncated);
}

TEST_F(LocalSearch, ServicesOfALocalDirectoryOfferSearch) {
  auto s = WorkspaceServices::local(tmp_.path());
  EXPECT_TRUE(s->can_search);
  ASSERT_TRUE(s->search);
}

}  // namespace
}  // namespace nyx::workspace
