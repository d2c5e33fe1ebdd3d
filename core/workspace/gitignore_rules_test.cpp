/*
 * Checks three pattern dialects: ignore-file rules, path filters and glob patterns. The ignore
 * rules run from a table in which each row builds its own rule set and asks for one verdict. The
 * filter and glob tests probe the compiled matchers directly and also pin down which malformed
 * patterns throw. Braces tell the dialects apart: they list alternatives in a filter but not in an
 * ignore file.
 */
#include "core/workspace/gitignore_rules.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "core/workspace/glob_pattern.hpp"
#include "core/workspace/path_wildcard.hpp"

namespace nyx::workspace {
namespace {

using Verdict = GitignoreRules::Verdict;

// `rules` is the text of a whole ignore file, so one row can hold several lines. `path` never ends
// in "/"; `is_dir` carries that instead.
struct Case {
  const char* rules;
  const char* path;
  bool is_dir;
  Verdict expected;
};

TEST(GitignoreRules, GitsPatternRules) {
  const Case cases[] = {
      {"target/", "target", true, Verdict::Ignore},
      {"target/", "target", false, Verdict::None},  // directories only
      {"target/", "a/b/target", true, Verdict::Ignore},
      {"/target", "a/target", true, Verdict::None},  // anchored to the file's directory
      {"/target", "target", false, Verdict::Ignore},
      {"doc/*.txt", "doc/a.txt", false, Verdict::Ignore},
      {"doc/*.txt", "doc/x/a.txt", false, Verdict::None},  // "*" stays in one directory
      {"doc/*.txt", "x/doc/a.txt", false, Verdict::None},  // a "/" inside anchors
      {"**/build", "x/y/build", true, Verdict::Ignore},
      {"**/build", "build", true, Verdict::Ignore},
      {"a/**/b", "a/b", false, Verdict::Ignore},
      {"a/**/b", "a/x/y/b", false, Verdict::Ignore},
      {"logs/**", "logs/a/b.log", false, Verdict::Ignore},
      {"logs/**", "logs", true, Verdict::None},
      {"*.log\n!keep.log", "keep.log", false, Verdict::Keep},
      {"!keep.log\n*.log", "keep.log", false, Verdict::Ignore},  // the last matching line decides
      {"\\#hash", "#hash", false, Verdict::Ignore},
      {"#comment", "#comment", false, Verdict::None},
      {"\\!bang", "!bang", false, Verdict::Ignore},
      {"trail   ", "trail", false, Verdict::Ignore},
      {"space\\ ", "space ", false, Verdict::Ignore},
      {"f[0-9].c", "f7.c", false, Verdict::Ignore},
      {"f[!0-9].c", "fx.c", false, Verdict::Ignore},
      {"f?.c", "f/.c", false, Verdict::None},
      {"*.{a,b}", "x.a", false, Verdict::None},  // no braces in ignore files
      {"crlf\r\n", "crlf", false, Verdict::Ignore},
      {"!\n/\n[", "x", false, Verdict::None},  // nothing usable
  };
  for (const Case& c : cases) {
    // A fresh set for each row, so that no earlier row's patterns can decide this one.
    GitignoreRules rules;
    rules.add_lines(c.rules);
    const std::string_view path(c.path);
    // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so "target" is its own name;
    // "a/b/target" gives 3 + 1 = 4.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(rules.match(path, name, c.is_dir), c.expected) << c.rules << " / " << c.path;
  }
}

TEST(PathWildcard, FilterSyntax) {
  EXPECT_TRUE(compile_path_wildcard("*.{rs,toml}", true).matches("Cargo.toml"));
  EXPECT_FALSE(compile_path_wildcard("*.rs", true).matches("src/a.rs"));
  EXPECT_TRUE(compile_path_wildcard("src/**/*.rs", true).matches("src/a.rs"));
  EXPECT_TRUE(compile_path_wildcard("src/**/*.rs", true).matches("src/x/y/a.rs"));
  EXPECT_TRUE(compile_path_wildcard("[^a]b", true).matches("cb"));
  EXPECT_TRUE(compile_path_wildcard("a\\*", true).matches("a*"));
  EXPECT_FALSE(compile_path_wildcard("a\\*", true).matches("ab"));
  // The "ü" is two bytes in UTF-8, so "?" has to take a whole character.
  EXPECT_TRUE(compile_path_wildcard("é?", true).matches("éü"));
  EXPECT_THROW(compile_path_wildcard("{a,{b}}", true), Error);
  EXPECT_THROW(compile_path_wildcard("{a", true), Error);
  EXPECT_THROW(compile_path_wildcard("[a", true), Error);
}

TEST(GlobPattern, ComponentsAndErrors) {
  auto g = parse_glob_pattern("src/**/**/[]x]*.r?/");
  // Fatal on failure, as the lines below index the components. The two "**" collapse into one and
  // the final "/" adds none.
  ASSERT_EQ(g.components.size(), 3u);
  EXPECT_EQ(g.components[0].literal, "src");
  EXPECT_TRUE(g.components[1].recursive);
  EXPECT_TRUE(g.components[2].name->matches("]a.rs"));
  EXPECT_TRUE(g.components[2].name->matches("x.rb"));
  EXPECT_FALSE(g.components[2].name->matches("a.rs"));
  EXPECT_TRUE(g.require_dir);
  EXPECT_TRUE(parse_glob_pattern("[!]]").components[0].name->matches("a"));
  EXPECT_FALSE(parse_glob_pattern("[!]]").components[0].name->matches("]"));
  EXPECT_TRUE(parse_glob_pattern("*").components[0].name->matches(".hidden"));
  const std::pair<const char*, std::size_t> errors[] = {{"a/**b", 4}, {"a/bc**", 3}, {"a/*****", 4},
                                                        {"a**b", 0},  {"abc[", 3},   {"abc[!]", 3}};
  for (auto [pattern, position] : errors) {
    try {
      parse_glob_pattern(pattern);
      // Reached only when the parse returns, so a malformed pattern that is accepted fails the
      // test.
      ADD_FAILURE() << pattern;
    } catch (const GlobPatternError& e) {
      EXPECT_EQ(e.position, position) << pattern;
    }
  }
}

}  // namespace
}  // namespace nyx::workspace
