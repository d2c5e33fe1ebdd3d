#include "core/hooks/hook_matcher.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "core/hooks/compiled_glob.hpp"
#include "core/hooks/hook_event.hpp"

namespace nyx::hooks {
namespace {

HookEvent pre_tool(std::string tool, json::Value args, std::string root = "/w") {
  return {PreToolUseEvent{"s1", std::move(tool), std::move(args), std::move(root), {}}};
}
HookEvent post_tool(std::string tool, json::Value args) {
  return {PostToolUseEvent{"s1", std::move(tool), std::move(args), {}}};
}
HookEvent skill_load(std::string name) { return {SkillLoadEvent{std::move(name), {}, {}, {}, 0}}; }
HookEvent on_error() { return {OnErrorEvent{"s1", ErrorType::Other, "x", {}}}; }

TEST(HookMatcher, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"*.rs", "src/main.rs", true},
           {"*.rs", "src\\main.rs", true},  // backslashes count as slashes
           {"*.rs", "src/main.rsx", false},
           {"*.r?", "main.rs", false},  // the suffix rule compares literally
           {"*.r?", "main.r?", true},
           {"src/**/*.rs", "src/main.rs", true},
           {"src/**/*.rs", "src/a/b/main.rs", true},
           {"src/**/*.rs", "lib/main.rs", false},
           {"src/*", "src/a", true},
           {"src/*", "src/a/b", false},
           {"docs/**", "docs/a/b", true},
           {"**/test", "test", true},
           {"**/test", "a/b/test", true},
           {"src/a.rs", "src/axrs", false},  // the dot is literal
           {"src/a?b", "src/b", true},       // "?" makes the a optional
           {"src/a?b", "src/ab", true},
           {"src/a?b", "src/axb", false},
           {"src/(a|b)", "src/b", true},
           {"src/(", "src/(", true},  // does not compile: compared as text
           {"src/(", "src/x", false},
           {"Src/*", "src/a", false},
           // In a run of stars, a "/" after it takes the last two as "**/".
           {"***/a", "a", true},
           {"a/****/b", "a/b", true},
           {"***/\xc3\xa9", "\xc3\xa9", true},  // the same in the expression, which takes non-ASCII
           // The pattern's own text is never read as a star.
           {"src/__DOUBLE_STAR__.rs", "src/a/b.rs", false},
           {"src/__DOUBLE_STAR__.rs", "src/\xc3\xa9/b.rs", false},
           {"src/__DOUBLE_STAR__.rs", "src/__DOUBLE_STAR__.rs", true},
           // Stars alone guard every path.
           {"*", "a/b/c", true},
           {"**", "secrets/k", true},
           {"**", "", true},
           {"***", "x", true},
       }) {
    EXPECT_EQ(HookMatcher::glob_match(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

// Globs of literals and stars are matched without the regular expression on
// ASCII texts; random ones must agree with the expression they stand for.
TEST(HookMatcher, StarGlobsAgreeWithTheirExpression) {
  // The stars told as replacements, each kind in turn from the left: every
  // "**/" first, then "**", then "*" (so "***/" is "*" then "**/", as the
  // table above has it).
  auto expression = [](std::string pattern) {
    const auto replace_all = [&pattern](std::string_view from, char to) {
      for (std::size_t at = pattern.find(from); at != std::string::npos; at = pattern.find(from, at + 1))
        pattern.replace(at, from.size(), 1, to);
    };
    replace_all("**/", '\x01');
    replace_all("**", '\x02');
    replace_all("*", '\x03');
    std::string re;
    for (const char c : pattern) {
      switch (c) {
        case '\x01': re += "(?:.*/)?"; break;
        case '\x02': re += ".*"; break;
        case '\x03': re += "[^/]*"; break;
        case '.': re += "\\."; break;
        default: re += c; break;
      }
    }
    return re;
  };
  std::mt19937 rng(7);
  auto draw = [&rng](std::string_view alphabet, std::size_t max_len) {
    std::string out(rng() % (max_len + 1), ' ');
    for (char& c : out) c = alphabet[rng() % alphabet.size()];
    return out;
  };
  int matched = 0;
  for (int p = 0; p < 400; ++p) {
    const std::string pattern = draw("ab/.**", 7);  // stars twice as often, so runs of them are drawn
    if (pattern.empty() || pattern.find_first_not_of('*') == std::string::npos ||
        (pattern.front() == '*' && pattern.find('/') == std::string::npos))
      continue;  // the everything and suffix forms never reach the expression
    const RE2 re(expression(pattern));
    ASSERT_TRUE(re.ok()) << pattern;
    const CompiledGlob glob(pattern);
    for (int t = 0; t < 60; ++t) {
      const std::string text = draw("ab/.", 9);
      const bool want = RE2::FullMatch(text, re);
      matched += want;
      ASSERT_EQ(glob.matches(text), want) << pattern << " on " << text;
    }
  }
  EXPECT_GT(matched, 200);  // the draw reaches both answers
  // Newlines and non-ASCII bytes go to the expression, where "." stops at a newline.
  EXPECT_FALSE(HookMatcher::glob_match("docs/**", "docs/a\nb"));
  EXPECT_TRUE(HookMatcher::glob_match("docs/*", "docs/a\nb"));
  EXPECT_TRUE(HookMatcher::glob_match("**/r\xc3\xa9sum\xc3\xa9.md", "a/r\xc3\xa9sum\xc3\xa9.md"));
}

TEST(HookMatcher, CriteriaAndTheKindsTheyApplyTo) {
  auto tool = [](const char* t) { return HookMatcher{.tool = t}; };
  auto path = [](const char* p) { return HookMatcher{.path_pattern = p}; };
  auto command = [](const char* p) { return HookMatcher{.command_pattern = p}; };
  struct Case {
    const char* name;
    HookMatcher matcher;
    HookEvent event;
    bool matches;
  };
  const Case cases[] = {
      {"no criteria", {}, on_error(), true},
      {"tool exact", tool("Write"), pre_tool("Write", {}), true},
      {"tool case matters", tool("Write"), pre_tool("write", {}), false},
      {"tool on a post event", tool("Write"), post_tool("Write", {}), true},
      {"tool on another kind", tool("Write"), on_error(), false},
      {"path from file_path", path("*.rs"), pre_tool("read", {{"file_path", "src/main.rs"}}), true},
      {"path from path", path("*.rs"), pre_tool("read", {{"path", "src/main.rs"}}), true},
      {"file_path wins", path("*.rs"), pre_tool("read", {{"file_path", "a.txt"}, {"path", "b.rs"}}), false},
      {"file_path not a string", path("*.rs"), pre_tool("read", {{"file_path", 3}, {"path", "b.rs"}}), false},
      {"no path argument", path("*.rs"), pre_tool("read", {{"pattern", "x.rs"}}), false},
      {"arguments not an object", path("*"), pre_tool("read", json::Value::array({"a"})), false},
      {"path on a skill event", path("*"), skill_load("x"), false},
      {"command regex", command("rm\\s+-rf"), pre_tool("Bash", {{"command", "sudo rm -rf /tmp/x"}}), true},
      {"command lower-case bash", command("rm"), post_tool("bash", {{"command", "rm x"}}), true},
      {"command absent", command("rm\\s+-rf"), pre_tool("bash", {{"cmd", "rm -rf /"}}), false},
      {"command of another tool", command("rm"), pre_tool("BASH", {{"command", "rm x"}}), false},
      {"invalid regex is a substring", command("("), pre_tool("bash", {{"command", "echo (x"}}), true},
      {"invalid regex not contained", command("("), pre_tool("bash", {{"command", "echo x"}}), false},
      {"session id", {.session_id = "s1"}, on_error(), true},
      {"other session id", {.session_id = "s2"}, on_error(), false},
      {"session id on a skill event", {.session_id = "s1"}, skill_load("git-tools"), false},
      {"empty session id on a skill event", {.session_id = ""}, skill_load("git-tools"), true},
      {"skill glob", {.skill = "git-*"}, skill_load("git-tools"), true},
      {"skill glob on unload", {.skill = "git-*"}, {SkillUnloadEvent{"web", {}, 0}}, false},
      {"skill on a tool event", {.skill = "*"}, pre_tool("read", {}), false},
      {"all must hold",
       {.tool = "read", .path_pattern = "*.rs"},
       pre_tool("read", {{"path", "a.md"}}),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.matcher.matches(c.event), c.matches) << c.name;
}

// A guard on secrets/** must see every spelling of a path under it.
TEST(HookMatcher, PathPatternsAlsoMatchTheWorkspaceRelativePath) {
  const HookMatcher guard{.path_pattern = "secrets/**"};
  struct Case {
    const char* path;
    const char* root;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"secrets/k", "/w", true},
           {"./secrets/k", "/w", true},
           {"a/../secrets/k", "/w", true},
           {"secrets//k", "/w", true},
           {".\\secrets\\k", "/w", true},
           {"/w/secrets/k", "/w", true},
           {"/w/./a/../secrets/k", "/w/", true},
           {"/w/secrets/k", "", false},  // no root known: the raw text only
           {"/other/secrets/k", "/w", false},
           {"../secrets/k", "/w", false},  // leaves the workspace
           {"public/k", "/w", false},
       }) {
    EXPECT_EQ(guard.matches(pre_tool("read", {{"file_path", c.path}}, c.root)), c.matches)
        << c.path << " under " << c.root;
  }
  EXPECT_TRUE(guard.matches(post_tool("read", {{"path", "./secrets/k"}})));
}

// Links are followed by the loop, which names the file reached beside the
// model's own spelling; either form matching fires the hook.
TEST(HookMatcher, PathPatternsAlsoMatchTheFileReached) {
  const HookMatcher guard{.path_pattern = "secrets/**"};
  const auto pre = [](json::Value args, std::optional<std::string> reached) {
    return HookEvent{PreToolUseEvent{"s1", "read", std::move(args), "/w", {}, std::move(reached)}};
  };
  EXPECT_TRUE(guard.matches(pre({{"file_path", "docs/k"}}, "secrets/k")));
  EXPECT_TRUE(guard.matches(pre({{"path", "alias/secrets"}}, "secrets/x")));
  EXPECT_TRUE(guard.matches(pre({{"file_path", "secrets/k"}}, "public/k")));  // the text still counts
  EXPECT_FALSE(guard.matches(pre({{"file_path", "docs/k"}}, std::nullopt)));
  EXPECT_FALSE(guard.matches(pre({{"file_path", "docs/k"}}, "public/k")));
  EXPECT_FALSE(guard.matches(pre({{"command", "cat docs/k"}}, "secrets/k")));  // no path argument
  EXPECT_TRUE(
      guard.matches(HookEvent{PostToolUseEvent{"s1", "read", {{"file_path", "docs/k"}}, {}, "secrets/k"}}));
}

}  // namespace
}  // namespace nyx::hooks
