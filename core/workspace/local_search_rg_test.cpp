// The grep of a local workspace against ripgrep run with the same walking
// rules (hidden files searched, links not followed, ignore files honoured)
// on trees where the two agree by design: text files that are valid UTF-8
// without NUL bytes and without CRLF line ends ("$" before "\r\n" matches
// here, as lines lose their "\r", but not in ripgrep without --crlf), no
// ".rgignore", ignore patterns without braces.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "async/runtime.hpp"
#include "core/workspace/local_search.hpp"
#include "testing/command.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace {
namespace {

namespace fs = std::filesystem;

using Hits = std::set<std::pair<std::string, std::uint64_t>>;

// "path:line:" prefixes of rg's output lines.
Hits rg_hits(const fs::path& root, const std::string& pattern) {
  auto r = testing::run_command(
      {"rg", "--hidden", "--no-follow", "-n", "--no-heading", "--with-filename", "--color", "never",
       "--no-config", "-e", pattern, "."},
      {.cwd = root, .env = {{"HOME", root.string()}, {"XDG_CONFIG_HOME", "/nonexistent"}}});
  EXPECT_LE(r.exit_code, 1) << r.err;
  Hits hits;
  std::string_view out = r.out;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (line.starts_with("./")) line.remove_prefix(2);
    const std::size_t a = line.find(':');
    const std::size_t b = line.find(':', a + 1);
    hits.emplace(std::string(line.substr(0, a)), std::stoull(std::string(line.substr(a + 1, b - a - 1))));
  }
  return hits;
}

// ">path:line: " prefixes of our output lines (no context, so every line is a match).
Hits our_hits(async::Runtime& rt, const fs::path& root, const std::string& pattern) {
  LocalWorkspaceSearch search(fs::canonical(root));
  auto out = rt.block_on(search.grep_with_sources({".", pattern, std::nullopt, 0, 1ull << 40, false}));
  EXPECT_FALSE(out.truncated);
  Hits hits;
  std::string_view text = out.output;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(1, nl - 1);
    text.remove_prefix(nl + 1);
    const std::size_t a = line.find(':');
    const std::size_t b = line.find(':', a + 1);
    hits.emplace(std::string(line.substr(0, a)), std::stoull(std::string(line.substr(a + 1, b - a - 1))));
  }
  return hits;
}

TEST(LocalSearchAgainstRipgrep, SameFilesAndLinesOnACorpus) {
  if (testing::run_command({"sh", "-c", "command -v rg"}).exit_code != 0)
    GTEST_SKIP() << "rg is not installed";
  testing::ScopedEnv env{{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"XDG_CONFIG_HOME", "/nonexistent"}};
  testing::TempDir tmp("nyx-rg-corpus");
  const fs::path repo = tmp / "repo";
  const auto put = [&](const std::string& rel, const std::string& content) { tmp.write(rel, content); };
  const std::string body =
      "fn main() {\n    let alpha = 1;\n}\n// TODO: fix Alpha\nstruct Beta;\nfn helper(x: u32) -> u32 { x }\n"
      "end of line\nTODO\nun caf\u00e9 noir\nchiffres \u1041\u1042\nfin\u00a0\npr\u00e9f\u00e9r\u00e9\n"
      "un r\u00e9sum\u00e9, r\u00e9-\u00e9lu\u00e9x e\u0301t\u00e9\n";
  fs::create_directories(repo / ".git" / "info");  // a repository, as the walk sees it
  put("repo/.git/info/exclude", "excluded.rs\n");
  put("repo/.gitignore", "target/\n*.log\n!keep.log\n/anchored.rs\ndocs/**/gen\nbuild\n");
  put("repo/src/.gitignore", "*.tmp\n!important.tmp\n");
  put("repo/src/lib/.ignore", "secret.rs\n");
  put("repo/.ignore", "!build\n");  // .ignore beats .gitignore
  for (const char* f :
       {"src/main.rs", "src/lib/mod.rs", "src/lib/secret.rs", "src/a.tmp", "src/important.tmp",
        "target/out.rs", "debug.log", "keep.log", "anchored.rs", "sub/anchored.rs", "docs/x/gen/g.md",
        "docs/gen.md", "excluded.rs", "build/b.rs", ".hidden/h.rs", ".dot.rs", "deep/a/b/c/d/e.rs"}) {
    put("repo/" + std::string(f), body);
  }
  fs::create_symlink(repo / "src/main.rs", repo / "link.rs");
  fs::create_directory_symlink(repo / "src", repo / "linkdir");
  // Outside any repository .gitignore does nothing, .ignore still works.
  put("plain/.gitignore", "*.rs\n");
  put("plain/.ignore", "skip/\n");
  put("plain/a.rs", body);
  put("plain/skip/b.rs", body);
  put("plain/c.txt", body);

  async::Runtime rt({.worker_threads = 2});
  for (const fs::path& root : {repo, tmp / "plain"}) {
    for (const std::string pattern :
         {"TODO", "fn \\w+\\(", "^end of line$", "(?i)alpha", "Beta|helper", "x\\b", "^}", "u32 \\{ x \\}$",
          "[A-Z][a-z]+", "line$",
          // Unicode classes, free spacing, code point escapes
          "caf\\w", "^\\w+$", "\\d+$", "\\s$", "^[\\w\\s]+$", "^\\D+$", "^[^\\W\\d]+$", "\\S$",
          "(?x) caf \\u00e9 # a comment", "\\u{e9}r\\x{e9}", "(?i)PR\\u00c9",
          // Unicode word boundaries, and ASCII ones under (?-u)
          "\\br\\u00e9", "\\u00e9\\b", "\\B\\u00e9", "\\bcaf\\w\\b", "\\b\\w+\\b$", "\\bx", "(?-u:\\b)x",
          "\\be\\b", "(?i)\\bR\\u00c9"}) {
      EXPECT_EQ(our_hits(rt, root, pattern), rg_hits(root, pattern)) << root << " " << pattern;
    }
  }
}

}  // namespace
}  // namespace nyx::workspace
