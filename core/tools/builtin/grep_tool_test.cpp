// The grep tool over the local search of real files, and over a scripted
// backend for the request it builds and the anchors it works out.
#include "core/tools/builtin/grep_tool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/tools/builtin/builtin_tool_test_support.hpp"
#include "core/tools/builtin/grep_source_anchors.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {
namespace {

namespace asio = boost::asio;
using workspace::WorkspaceGrepOutcome;
using workspace::WorkspaceGrepRequest;
using workspace::WorkspacePath;

// Answers every search with `outcome` (or fails), keeping the requests.
class ScriptedSearch final : public workspace::WorkspaceSearch {
 public:
  // The tool should call only grep_with_sources. The other two entry points throw, so a wrong call
  // shows up as a failed search.
  asio::awaitable<workspace::WorkspaceGlobResult> glob(workspace::WorkspaceGlobRequest) override {
    throw Error("not scripted");
  }
  asio::awaitable<WorkspaceGrepOutcome> grep(WorkspaceGrepRequest) override { throw Error("not scripted"); }
  asio::awaitable<WorkspaceGrepOutcome> grep_with_sources(WorkspaceGrepRequest request) override {
    // Recorded before the failure below, so a test can tell a search that failed from one that was
    // never started.
    requests.push_back(request);
    // The co_return makes this body a coroutine, so the error comes out when the result is
    // awaited, not at the call.
    if (fail) throw Error("index offline");
    co_return outcome;
  }
  std::vector<WorkspaceGrepRequest> requests;
  WorkspaceGrepOutcome outcome;
  bool fail = false;
};

// Runs the tool either on the local services or on a copy whose search is scripted. Path
// resolution and file reads stay real in both, which lets the anchor tests check scripted output
// against files on disk.
class GrepToolTest : public test::LocalToolTest {
 protected:
  // The local services of the same directory with `search` in place of theirs.
  std::shared_ptr<const workspace::WorkspaceServices> searching_with(
      std::shared_ptr<workspace::WorkspaceSearch> search) const {
    // Works on a copy, so the fixture's own services keep their local search.
    auto services = std::make_shared<workspace::WorkspaceServices>(*services_);
    services->search = std::move(search);
    return services;
  }
  ToolOutput run_scripted(json::Value args) { return test::run_tool(rt_, tool_, std::move(args), scripted_); }

  std::shared_ptr<ScriptedSearch> search_ = std::make_shared<ScriptedSearch>();
  // Built from `search_`, which therefore has to be declared before it: members are initialised in
  // order of declaration.
  std::shared_ptr<const workspace::WorkspaceServices> scripted_ = searching_with(search_);
  GrepTool tool_;
};

TEST_F(GrepToolTest, LocalSearchFindsLinesAndNamesTheirFiles) {
  dir_.write("src/a.txt", "one\nTODO: first\n");
  dir_.write("src/b.md", "todo later\n");
  dir_.write("c.txt", "nothing\n");

  const ToolOutput found =
      run(tool_, {{"pattern", "todo"}, {"-i", true}, {"path", "src"}, {"glob", "*.txt"}});
  EXPECT_TRUE(found.success);
  EXPECT_EQ(found.content, ">src/a.txt:2: TODO: first\n\n1 match(es) in 1 file(s)");
  EXPECT_EQ(found.metadata, (json::Value{{"source_anchors", {"src/a.txt"}}}));

  // Without a path the whole workspace is searched. The inline (?i) does the work of "-i", so
  // src/a.txt and src/b.md match once each and c.txt does not.
  const ToolOutput both = run(tool_, {{"pattern", "(?i)todo"}});
  EXPECT_TRUE(both.content.ends_with("\n2 match(es) in 2 file(s)")) << both.content;

  const ToolOutput none = run(tool_, {{"pattern", "TODO"}, {"-i", "true"}, {"path", "src/b.md"}});
  EXPECT_EQ(none, ToolOutput::success_with("No matches found for pattern: TODO"));
}

// Pairs raw arguments with the request the backend should receive. "./src/" arrives as "src".
// Values of the wrong type or range are treated as not given: a context of -1, 1.5 or "2" becomes
// 0, the glob 3 becomes none and the path 7 becomes ".".
TEST_F(GrepToolTest, RequestCarriesThePatternAsGivenAndCoercedOptions) {
  struct Case {
    json::Value args;
    WorkspaceGrepRequest expected;
  };
  const std::vector<Case> cases = {
      {{{"pattern", "todo"}, {"-i", true}}, {".", "todo", std::nullopt, 0, 102400, true}},
      {{{"pattern", "x"}, {"path", "./src/"}, {"glob", "*.rs"}, {"context", 2}},
       {"src", "x", "*.rs", 2, 102400, false}},
      {{{"pattern", "x"}, {"context", -1}, {"-i", "true"}, {"glob", 3}},
       {".", "x", std::nullopt, 0, 102400, false}},
      {{{"pattern", "x"}, {"context", 1.5}, {"path", 7}}, {".", "x", std::nullopt, 0, 102400, false}},
      {{{"pattern", "x"}, {"context", "2"}}, {".", "x", std::nullopt, 0, 102400, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Cleared for each case, so the size check counts this run alone. That check is an ASSERT
    // because requests[0] must not be read from an empty vector.
    search_->requests.clear();
    run_scripted(c.args);
    ASSERT_EQ(search_->requests.size(), 1u);
    const auto& r = search_->requests[0];
    EXPECT_EQ(r.path, c.expected.path);
    EXPECT_EQ(r.pattern, c.expected.pattern);
    EXPECT_EQ(r.glob, c.expected.glob);
    EXPECT_EQ(r.context_lines, c.expected.context_lines);
    EXPECT_EQ(r.max_output_bytes, c.expected.max_output_bytes);
    EXPECT_EQ(r.case_insensitive, c.expected.case_insensitive);
  }
}

TEST_F(GrepToolTest, FailuresInTheirOrder) {
  // The pattern is checked before the path is resolved or the backend asked.
  const ToolOutput bad = run_scripted({{"pattern", "("}, {"path", "../outside"}});
  EXPECT_FALSE(bad.success);
  EXPECT_TRUE(bad.content.starts_with("Invalid regex pattern '(': ")) << bad.content;
  // The message has to go on after the prefix, so the engine's reason is there without its wording
  // being pinned down.
  EXPECT_GT(bad.content.size(), std::string_view("Invalid regex pattern '(': ").size());
  const ToolOutput bad_ci = run_scripted({{"pattern", "a{2,1}"}, {"-i", true}});
  EXPECT_TRUE(bad_ci.content.starts_with("Invalid regex pattern 'a{2,1}': ")) << bad_ci.content;
  // No recorded request proves that both patterns were refused before the backend was asked.
  EXPECT_TRUE(search_->requests.empty());

  // An array in place of an object and a pattern that is not a string give the same message as a
  // missing pattern.
  EXPECT_EQ(run_scripted(json::Value::array()).content, "pattern parameter is required");
  EXPECT_EQ(run_scripted({{"pattern", 5}}).content, "pattern parameter is required");
  const ToolOutput outside = run_scripted({{"pattern", "x"}, {"path", "../outside"}});
  EXPECT_TRUE(outside.content.starts_with("Failed to resolve path: Workspace boundary violation"))
      << outside.content;
  EXPECT_TRUE(search_->requests.empty());

  search_->fail = true;
  EXPECT_EQ(run_scripted({{"pattern", "x"}}), ToolOutput::error("Grep search failed: index offline"));

  // `fail` is still set, but these services have a null search, so the scripted one is not
  // reached.
  EXPECT_EQ(test::run_tool(rt_, tool_, {{"pattern", "x"}}, searching_with(nullptr)),
            ToolOutput::error("grep is not available: this workspace backend did not provide search"));
}

TEST_F(GrepToolTest, TruncatedOutputSaysSoWithTheBackendsCounts) {
  // The empty but present source list keeps the output from being parsed for anchors, so the
  // expected result has no metadata. The blank line in it comes from the output's own line break
  // followed by the one in the format.
  search_->outcome = {">a.txt:1: x\n", 900, 12, true, std::vector<WorkspacePath>{}};
  EXPECT_EQ(run_scripted({{"pattern", "x"}}),
            ToolOutput::success_with(
                ">a.txt:1: x\n\n... (output truncated)\nFound 900 matches in 12 files (output truncated)"));
}

// The root and the second "b.txt" are dropped and "sub/./c.txt" is normalised, which leaves two
// anchors. The numbered files fill the other 62 places, f0 to f61, so index 63 holds f61.txt.
TEST_F(GrepToolTest, BackendSourcesAreTakenOnceWithoutTheRootAndAtMost64) {
  std::vector<WorkspacePath> sources = {WorkspacePath::from_normalized("b.txt"), WorkspacePath::root(),
                                        WorkspacePath::from_normalized("b.txt"),
                                        WorkspacePath::from_normalized("sub/./c.txt")};
  for (int i = 0; i < 100; ++i) sources.push_back(WorkspacePath::from_normalized(fmt::format("f{}.txt", i)));
  search_->outcome = {">b.txt:1: x\n", 1, 1, false, sources};
  const ToolOutput out = run_scripted({{"pattern", "x"}});
  const auto anchors = out.metadata->at("source_anchors").get<std::vector<std::string>>();
  ASSERT_EQ(anchors.size(), 64u);
  EXPECT_EQ(anchors[0], "b.txt");
  EXPECT_EQ(anchors[1], "sub/c.txt");
  EXPECT_EQ(anchors[2], "f0.txt");
  EXPECT_EQ(anchors[63], "f61.txt");
}

TEST_F(GrepToolTest, WithoutSourcesMatchLinesAreConfirmedAgainstTheFiles) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += i == 12 ? "needle here\n" : "hay\n";
  dir_.write("src/a.txt", twelve);
  dir_.write("src/b.txt", "hay\nhay\n");
  dir_.write("src/c.txt", "needle\n");
  dir_.write("src/d.md", "needle\n");
  search_->outcome.match_count = 5;
  search_->outcome.output =
      ">src/b.txt:2: needle (the file changed since)\n"
      " src/c.txt:1: needle (a context line)\n"
      ">src/gone.txt:1: needle\n"
      ">src/d.md:1: needle (outside the filter)\n"
      ">src/a.txt:3: hay\n"
      ">src/a.txt:12: needle here\n"
      ">./src/a.txt:12: needle again\n";
  const ToolOutput out = run_scripted({{"pattern", "needle"}, {"path", "src"}, {"glob", "*.txt"}});
  EXPECT_EQ(out.metadata, (json::Value{{"source_anchors", {"src/a.txt"}}}));
}

// Each case gives a path, the search base, an optional glob and the expected answer.
TEST(GrepSourceAnchors, PathMatchesTheRequestScopeAndFilter) {
  struct Case {
    std::string path, base;
    std::optional<std::string> glob;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"src/sub/a.txt", "src", "*.txt", true},  // the last component is matched
      {"src/sub/a.txt", "src", "sub/*.txt", true},
      {"src/sub/a.txt", "src", "*/a.txt", true},
      {"src/sub/a.txt", "src", "a/*.txt", false},
      {"srcx/a.txt", "src", std::nullopt, false},
      {"src/a.txt", "src/a.txt", "a.txt", true},  // the base itself, by its name
      {"src/a.txt", "src/a.txt", "src/*", false},
      {"deep/x/y.rs", ".", "**/*.rs", true},
      {"deep/x/y.rs", ".", "deep/*.rs", true},   // "*" crosses "/"
      {"deep/x/y.rs", ".", "deep*y.rs", false},  // no "/": only the name is matched
      {"a.ts", ".", "*.{ts,tsx}", false},        // no braces
      {".hidden", ".", "*", true},
      {"a.txt", ".", "[", false},  // does not compile
      {"a.txt", ".", "[a-c].txt", true},
      {"A.txt", ".", "a.txt", false},
  };
  for (const auto& c : cases) {
    // Only path and glob are set, since the function reads nothing else from the request.
    WorkspaceGrepRequest r;
    r.path = c.base;
    r.glob = c.glob;
    EXPECT_EQ(path_matches_grep_request(c.path, r), c.expected)
        << c.path << " base " << c.base << " glob " << c.glob.value_or("(none)");
  }
}

// In the first line both numbered colons end a path, and the "\r" is dropped with the line break.
// In ">h:x:7:" the first colon has no digit after it, so only the second counts and the path is
// "h:x". ">i:8" has no closing colon. The other lines fail on the marker, an empty path, a zero or
// oversized number, or a control character.
TEST(GrepSourceAnchors, CandidatesComeFromEveryColonOfMatchLinesWithinTheBudget) {
  const auto parsed = parse_grep_line_candidates(
      ">a:1:b:2: text\r\n"
      " c:3: context\n"
      ">:4: no path\n"
      ">d:0: zero\n"
      ">e:99999999999999999999: too big\n"
      ">f\x01:5: control\n"
      ">g\xc2\x85:6: C1 control\n"
      ">h:x:7:\n"
      ">i:8");
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& c : parsed) got.emplace_back(c.path, c.line);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 1}, {"a:1:b", 2}, {"h:x", 7}}));

  // 256 colons in all, then parsing stops.
  std::string output;
  // The 200 lines hold 400 colons. The first colon of a line yields its candidate and the second
  // yields none but still costs one, so a budget of 256 ends after 128 lines.
  for (int i = 1; i <= 200; ++i) output += fmt::format(">p{}:{}:\n", i, i);  // two colons each
  EXPECT_EQ(parse_grep_line_candidates(output).size(), 128u);
}

}  // namespace
}  // namespace nyx::tools::builtin
