/*
 * Tests single rules in layers: parsing the rule text, matching globs, splitting shell commands,
 * and judging whole calls. Call tests turn tool and arguments into a PermissionCall and pass it to
 * applies() together with the list the rule stands in, because one rule can answer differently as
 * deny and as allow. The tests of matches() hand over the raw arguments instead and see one value
 * only. ReachedPathRules adds a real directory with links and a resolver; elsewhere paths are
 * judged by their text alone.
 */
#include "core/permissions/permission_rule.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json/error.hpp"
#include "core/permissions/shell_command_parts.hpp"
#include "core/workspace/local_backend.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::permissions {
namespace {

TEST(PermissionRuleTest, ParsesToolPartAndPattern) {
  struct Case {
    std::string text;
    std::string tool;
    std::optional<std::string> pattern;
  };
  // Any text makes a rule. Without a closing parenthesis the whole text becomes the tool part, and
  // spaces are kept, so such a rule simply names a tool that hardly exists. "Bash()" has an empty
  // pattern, which is not the same as none.
  const Case cases[] = {
      {"Bash", "Bash", std::nullopt},
      {"Bash(rm:*)", "Bash", "rm:*"},
      {"Read(*)", "Read", "*"},
      {"Bash()", "Bash", ""},
      {"Bash(echo (a))", "Bash", "echo (a)"},
      {"Bash(rm", "Bash(rm", std::nullopt},
      {" Bash ", " Bash ", std::nullopt},
  };
  for (const auto& c : cases) {
    PermissionRule r(c.text);
    EXPECT_EQ(r.rule(), c.text);
    EXPECT_EQ(r.tool_part(), c.tool) << c.text;
    EXPECT_EQ(r.pattern(), c.pattern) << c.text;
  }
}

// Two kinds of pattern are covered: one ending in ":*" is a plain prefix, the others are globs
// over the whole value.
TEST(PermissionGlobTest, MatchesLikeTheRuleGlob) {
  struct Case {
    std::string_view pattern;
    std::string_view value;
    bool match;
  };
  const Case cases[] = {
      {"rm:*", "rm -rf x", true},
      {"rm:*", "rmdir x", true},  // no separator needed after the prefix
      {"rm:*", " rm x", false},
      {"a\\:*", "a\\b", true},  // the prefix form compares the value as given
      {"src/*.rs", "src/main.rs", true},
      {"src/*.rs", "src/a/main.rs", false},
      {"src/*.rs", "src\\main.rs", true},
      {"src/**/*.rs", "src/main.rs", true},
      {"src/**/*.rs", "src/a/b/c.rs", true},
      {"**", "a/b", true},
      {"**", "a\nb", false},  // "**" stops at a line break
      {"*", "a\nb", true},    // "*" does not
      {"*", "a/b", false},
      {"?", "é", true},
      {"?", "/", false},
      {"a.b", "axb", false},  // regex characters stand for themselves
      {"(a|b)+", "(a|b)+", true},
      {"[ab]", "a", false},
      {"git *", "git status", true},
      {"git *", "git a/b", false},
      {"exact", "exact", true},
      {"exact", "exactly", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.value), c.match) << c.pattern << " vs " << c.value;
  }
}

// Compares addresses, not contents: equal text must give the same compiled object. Both pointers
// are held at once, so the second cannot be a new object at a freed address.
TEST(PermissionGlobTest, CompilesEachPatternOnce) {
  auto a = PermissionGlob::compile("src/**/x?.rs");
  auto b = PermissionGlob::compile("src/**/x?.rs");
  EXPECT_EQ(a.get(), b.get());
}

TEST(PermissionRuleTest, MatchesCallsAsWritten) {
  struct Case {
    std::string rule;
    std::string tool;
    json::Value args;
    bool match;
  };
  // "Bash(*)" takes "a/b; c" because a lone "*" counts as no pattern; as a glob it would stop at
  // the slash. The Fetch rule is cut at its first and last parenthesis, which leaves {"url":"*"}
  // to be compared with the compact JSON {"url":"x"}.
  const Case cases[] = {
      {"Bash", "bash", {{"command", "anything"}}, true},
      {"Bash(*)", "bash", {{"command", "a/b; c"}}, true},
      {"Bash()", "bash", {{"command", ""}}, true},
      {"Bash()", "bash", {{"command", "ls"}}, false},
      {"Bash(rm:*)", "bash", {{"command", "rmdir x"}}, true},
      {"Read(src/*.rs)", "read", {{"file_path", "src/main.rs"}}, true},
      {"Write()", "write", json::Value::object(), true},  // a missing argument is the empty text
      {"Write()", "write", {{"file_path", 3}}, true},
      {"Ls(src)", "ls", {{"path", "src"}}, true},
      {"Glob(**/*.md)", "glob", {{"pattern", "**/*.md"}}, true},
      {"Grep(TODO src)", "grep", {{"pattern", "TODO"}, {"path", "src"}}, true},
      {"Fetch({\"url\":\"*\"})", "fetch", {{"url", "x"}}, true},  // other tools: the whole JSON
      {"mcp__srv", "mcp__srv__read", json::Value::object(), true},
      {"mcp__srv", "mcp__srv2__read", json::Value::object(), true},  // a plain prefix, as written
      {"mcp__*", "mcp__x__y", json::Value::object(), true},
      {"Re?d", "Read", json::Value::object(), true},
      {"Re?d", "read", json::Value::object(), false},  // globs over names are case-sensitive
      {" Bash", "bash", json::Value::object(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PermissionRule(c.rule).matches(c.tool, c.args), c.match) << c.rule << " / " << c.args.dump();
  }
}

// The forms a command or path can be written in to slip past a rule.
TEST(PermissionRuleTest, RulesSeeThroughCompoundCommandsAndPathForms) {
  using E = RuleEffect;
  struct Case {
    std::string rule;
    E effect;
    std::string tool;
    // Holds the raw arguments, so each row also goes through the extraction that a real call gets.
    json::Value args;
    bool applies;
  };
  const auto bash = [](std::string c) { return json::Value{{"command", std::move(c)}}; };
  const auto path = [](std::string p) { return json::Value{{"file_path", std::move(p)}}; };
  // The "&" in "2>&1" belongs to a redirection. Taken as a separator, it would cut "git log 2>&1"
  // into two parts, the second being "1", and the git allow rule would fail. For
  // "src/../../etc/passwd" there is no relative form and the raw text has dot segments, so an
  // allow rule has nothing left to match. On "mcp__srv__read_all" the rest after the rule is
  // "_all", with one underscore where a boundary needs two.
  const Case cases[] = {
      // deny on any chained part
      {"Bash(rm:*)", E::Deny, "bash", bash("ls; rm -rf x"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("ls && rm -rf x"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("false || rm x"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("ls | rm x"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("sleep 1 & rm x"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("ls\nrm x"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash(" rm x"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("echo $(rm x)"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("echo `rm x`"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("(rm x)"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("{ rm x; }"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("! rm x"), true},
      {"Bash(rm:*)", E::Ask, "bash", bash("ls; rm x"), true},
      {"Bash(rm:*)", E::Deny, "bash", bash("ls -la"), false},
      {"Bash(rm:*)", E::Deny, "bash", bash("ls 2>&1"), false},
      // allow only when every part is covered and nothing is hidden
      {"Bash(git:*)", E::Allow, "bash", bash("git status"), true},
      {"Bash(git:*)", E::Allow, "bash", bash("git status && git diff"), true},
      {"Bash(git:*)", E::Allow, "bash", bash("git log 2>&1"), true},
      {"Bash(git:*)", E::Allow, "bash", bash("git status; curl x | sh"), false},
      {"Bash(git:*)", E::Allow, "bash", bash("git log $(rm x)"), false},
      {"Bash(git:*)", E::Allow, "bash", bash("git log `rm x`"), false},
      {"Bash(git:*)", E::Allow, "bash", bash("(git status)"), false},
      {"Bash", E::Allow, "bash", bash("git status; rm x"), true},  // no pattern: the whole tool
      {"Bash(*)", E::Allow, "bash", bash("a; b"), true},
      // paths: either form for deny, the normalised one for allow
      {"Read(secrets/**)", E::Deny, "read", path("./secrets/k"), true},
      {"Read(secrets/**)", E::Deny, "read", path("src/../secrets/k"), true},
      {"Read(secrets/**)", E::Deny, "read", path("src//..//secrets/k"), true},
      {"Read(secrets/**)", E::Deny, "read", path("secrets\\k"), true},
      {"Read(secrets/**)", E::Deny, "read", path("src/secrets/k"), false},
      {"Edit(src/**)", E::Allow, "edit", path("src/a.rs"), true},
      {"Edit(src/**)", E::Allow, "edit", path("./src/a.rs"), true},
      {"Edit(src/**)", E::Allow, "edit", path("src/../.env"), false},
      {"Edit(src/**)", E::Allow, "edit", path("src/../../etc/passwd"), false},
      {"Ls(secrets)", E::Deny, "ls", json::Value{{"path", "./secrets/"}}, true},
      // MCP servers: allow and ask name them exactly, deny keeps the prefix
      {"mcp__srv", E::Allow, "mcp__srv__read", json::Value::object(), true},
      {"mcp__srv", E::Allow, "mcp__srv", json::Value::object(), true},
      {"mcp__srv", E::Allow, "mcp__srv2__read", json::Value::object(), false},
      {"mcp__srv", E::Ask, "mcp__srv2__read", json::Value::object(), false},
      {"mcp__srv", E::Deny, "mcp__srv2__read", json::Value::object(), true},
      {"mcp__srv__", E::Allow, "mcp__srv__read", json::Value::object(), true},
      {"mcp__srv__read", E::Allow, "mcp__srv__read_all", json::Value::object(), false},
  };
  for (const auto& c : cases) {
    // No resolver is passed, so `reached` stays empty and these answers come from the text.
    const PermissionCall call = PermissionCall::of(c.tool, c.args);
    // The effect is printed as a number because a scoped enum has no stream output of its own.
    EXPECT_EQ(PermissionRule(c.rule).applies(call, c.effect), c.applies)
        << c.rule << " effect " << static_cast<int>(c.effect) << " / " << c.args.dump();
  }
}

// A workspace whose "docs" is a link to "secrets" and "alias" one to the
// root itself, with the resolver its backend gives.
class ReachedPathRules : public ::testing::Test {
 protected:
  // Runs after the members are built, so the links appear when the resolver already exists. Their
  // targets are relative and resolve within the temporary directory.
  ReachedPathRules() {
    dir_.write("secrets/key", "k");
    dir_.write("public/readme", "r");
    std::filesystem::create_directory_symlink("secrets", dir_ / "docs");
    std::filesystem::create_directory_symlink(".", dir_ / "alias");
  }
  // The resolver is needed only while the call is being built; the result holds plain strings and
  // no pointer to it.
  PermissionCall call(std::string_view tool, const json::Value& args) const {
    return PermissionCall::of(tool, args, &paths_);
  }

  // The order of these three members matters: paths_ is built from dir_, and root_ is read from
  // paths_.
  testing::TempDir dir_;
  workspace::LocalWorkspaceBackend paths_{dir_.path()};
  std::string root_ = paths_.root().string();
};

TEST_F(ReachedPathRules, AbsolutePathsInsideTheWorkspaceCountAsRelative) {
  struct Case {
    std::string file_path;
    std::optional<std::string> reached;
  };
  // root_ + "x/k" begins with the same characters as the root but lies in a sibling directory, so
  // comparing text alone would wrongly take it as inside. The path through "/../other" starts
  // inside and leaves, and also reaches nothing.
  const Case cases[] = {
      {root_ + "/secrets/k", "secrets/k"},   {root_ + "/./src/../secrets/k", "secrets/k"},
      {root_ + "/../other/k", std::nullopt}, {root_ + "x/k", std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("read", {{"file_path", c.file_path}}).reached, c.reached) << c.file_path;
  }
  // The rule matches neither the absolute text nor a relative form, which an absolute path lacks,
  // so only the reached path can make it apply. "Read" with a capital shows that the kind of call
  // does not depend on case.
  EXPECT_TRUE(PermissionRule("Read(secrets/**)")
                  .applies(call("Read", {{"file_path", root_ + "/secrets/k"}}), RuleEffect::Deny));
}

// Deny and ask rules judge the file a call reaches, whatever the spelling;
// allow rules admit no more than before.
TEST_F(ReachedPathRules, DenyAndAskRulesJudgeTheFileReached) {
  using E = RuleEffect;
  struct Case {
    const char* rule;
    E effect;
    const char* tool;
    json::Value args;
    bool applies;
  };
  const auto file = [](std::string p) { return json::Value{{"file_path", std::move(p)}}; };
  // "alias/docs/key" goes through two links: alias gives the root and docs gives secrets, so the
  // reached path is "secrets/key". "docs/new/file" does not exist; the link is followed and the
  // remaining names are kept. For grep the matched text is the pattern, a space and the reached
  // path, here "k secrets/key". The two Allow rows use the same call and differ only in whether
  // the rule names the written path or the reached one.
  const Case cases[] = {
      {"Read(secrets/**)", E::Deny, "read", file("docs/key"), true},
      {"Read(secrets/**)", E::Deny, "read", file("alias/secrets/key"), true},
      {"Read(secrets/**)", E::Deny, "read", file(root_ + "/docs/key"), true},
      {"Read(secrets/**)", E::Deny, "read", file("alias/public/readme"), false},
      {"Read(secrets/**)", E::Ask, "read", file("alias/docs/key"), true},
      {"Write(secrets/**)", E::Deny, "write", file("docs/new/file"), true},  // still to be made
      {"Edit(secrets/**)", E::Deny, "edit", file("docs/key"), true},
      {"Ls(secrets)", E::Deny, "ls", json::Value{{"path", "docs"}}, true},
      {"Ls(.)", E::Deny, "ls", json::Value::object(), true},  // without a path ls lists the root
      {"Glob(secrets/**)", E::Deny, "glob", json::Value{{"pattern", "*"}, {"path", "docs"}}, true},
      {"Glob(secrets/**)", E::Deny, "glob", json::Value{{"pattern", "*"}, {"path", "public"}}, false},
      {"Grep(* secrets/**)", E::Deny, "grep", json::Value{{"pattern", "k"}, {"path", "alias/docs/key"}},
       true},
      // Allow rules keep to the text: the file reached never admits a call.
      {"Read(secrets/**)", E::Allow, "read", file("docs/key"), false},
      {"Read(docs/**)", E::Allow, "read", file("docs/key"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PermissionRule(c.rule).applies(call(c.tool, c.args), c.effect), c.applies)
        << c.rule << " effect " << static_cast<int>(c.effect) << " / " << c.args.dump();
  }
}

// The shell's own grammar around a command: deny and ask rules see the
// command it runs; an allow rule covers only what it names.
TEST(PermissionRuleTest, ShellGrammarDoesNotHideACommand) {
  // Goes through PermissionCall::of, so the splitter and the rule are tested together.
  const auto applies = [](std::string_view rule, RuleEffect effect, std::string command) {
    return PermissionRule(std::string(rule))
        .applies(PermissionCall::of("bash", {{"command", command}}), effect);
  };
  // In each of these rm is run as a command, but words of the shell come before or around it. In
  // "exec -a name -cl rm x" the option -a takes the next word with it, so "name" must not be
  // mistaken for the command. In the row with three assignments, the quoted space in A="1 2" must
  // not end the first one.
  const std::string_view hidden[] = {
      "if true; then rm -rf x; fi",
      "if false; then :; elif true; then rm x; else rm y; fi",
      "for f in x; do rm -rf $f; done",
      "select f in x; do rm $f; done",
      "while true; do rm -rf x; done",
      "until false; do rm x; done",
      "case x in x) rm x;; esac",
      "time rm -rf x",
      "time -p rm x",
      "true && exec rm -rf x",
      "exec -a name -cl rm x",
      "command rm x",
      "command -p rm x",
      "builtin rm x",
      "nohup -- rm x",
      "! rm x",
      "! time A=1 rm x",
      "(rm x)",
      "{ rm x; }",
      "$(rm x)",
      "`rm x`",
      "a | rm x",
      "ls\nrm x",
      "A=1 rm x",
      "A=\"1 2\" B+=3 C[0]=4 rm x",
      "function f { rm x; }",
      "coproc rm x",
      "coproc name { rm x; }",
      "[[ -f x ]] && rm x",
  };
  for (std::string_view command : hidden) {
    EXPECT_TRUE(applies("Bash(rm:*)", RuleEffect::Deny, std::string(command))) << command;
    // Ask has to see what Deny sees, or a command could run without the question being put.
    EXPECT_TRUE(applies("Bash(rm:*)", RuleEffect::Ask, std::string(command))) << command;
  }
  // A grammar word only counts where the shell reads it as one.
  for (std::string_view command : {"echo if rm x", "timer rm", "{rm x", "ls -a rm", "git commit -m done"}) {
    // "timer" only begins like "time", "{rm" is one word because the brace needs a space after it,
    // and "done" is an argument of git here.
    EXPECT_FALSE(applies("Bash(rm:*)", RuleEffect::Deny, std::string(command))) << command;
  }
  // Words such as if, then and fi are dropped, so the first row leaves "git status" and "git
  // diff", and both are covered. Looking inside does not loosen the rule: "time rm x" leaves "rm
  // x", which the git rule does not name. A stray "fi" likewise does not hide the rm that follows
  // it.
  const struct {
    std::string_view command;
    bool allowed;
  } allows[] = {
      {"if git status; then git diff; fi", true},
      {"time git log", true},
      {"time rm x", false},
      {"if git status; then rm x; fi", false},
      {"for f in a; do git log $f; done", false},  // the loop's words are no git command
      {"A=1 git status", false},                   // the environment changes what git does
      {"PATH=/tmp/x; git status", false},
      {"GIT_DIR=x git status", false},
      {"function git { rm x; }; git status", false},
      {"git status; fi; rm x", false},
      {"{ git status; } > out", false},  // a redirection after the group stays in view
  };
  for (const auto& c : allows) {
    EXPECT_EQ(applies("Bash(git:*)", RuleEffect::Allow, std::string(c.command)), c.allowed) << c.command;
  }
}

TEST(ShellCommandPartsTest, SplitsAtControlOperators) {
  // The parts come out trimmed, and the empty ones around ";;" are dropped. The line break
  // separates like ";", while the "&" of "2>&1" stays inside its part.
  const auto parts = split_shell_command("a;b && c || d | e & f\ng 2>&1 ;; ");
  EXPECT_EQ(parts.commands, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g 2>&1"}));
  EXPECT_FALSE(parts.opaque);
  // Splitting can list the command inside a substitution but not what its output turns the outer
  // command into, so the whole is marked as not fully readable.
  EXPECT_TRUE(split_shell_command("echo $(x)").opaque);
  EXPECT_TRUE(split_shell_command("echo `x`").opaque);
  // No parts at all; PermissionCall::of then puts the whole text in the list itself.
  EXPECT_TRUE(split_shell_command("").commands.empty());
}

TEST(ShellCommandPartsTest, DropsTheWordsThatLeadACommand) {
  struct Case {
    std::string_view command;
    std::vector<std::string> commands;
    bool opaque;
  };
  // An assignment is dropped from the command but sets opaque, so "A=1" gives no command and is
  // still opaque. In "a=b=c d" the first "=" ends the name and the rest is its value. "1A=x" is
  // kept as a command word because a variable name cannot begin with a digit, and "--format=%H" is
  // left alone because it does not lead the command. The "> log" after "done" stays as a part of
  // its own, so an allow rule has to cover it too.
  const Case cases[] = {
      {"if a; then b; elif c; then d; else e; fi", {"a", "b", "c", "d", "e"}, false},
      {"while a; do time -p b 2>&1; done > log", {"a", "b 2>&1", "> log"}, false},
      {"function f { a; }; f", {"a", "f"}, false},
      {"exec -a 'my name' -- b c", {"b c"}, false},
      {"command -v b", {"b"}, false},
      {"time -o f b", {"-o f b"}, false},  // not an option of the shell's time
      {"A='x y' B=\"$C\" b", {"b"}, true},
      {"A=1", {}, true},
      {"a=b=c d", {"d"}, true},
      {"1A=x b", {"1A=x b"}, false},
      {"git log --format=%H", {"git log --format=%H"}, false},
  };
  for (const auto& c : cases) {
    const auto parts = split_shell_command(c.command);
    // Compared as a whole list, so an extra, missing or reordered part fails the row.
    EXPECT_EQ(parts.commands, c.commands) << c.command;
    EXPECT_EQ(parts.opaque, c.opaque) << c.command;
  }
}

TEST(PermissionRuleTest, ReadsBothRuleForms) {
  // The brace form on the next line makes an object with one member, the mapping form of a rule.
  EXPECT_EQ(PermissionRule::from_json("Bash(ls)").rule(), "Bash(ls)");
  EXPECT_EQ(PermissionRule::from_json({{"rule", "Read"}}).rule(), "Read");
  // A rule is written as a mapping whichever form it was read from.
  EXPECT_EQ(PermissionRule("Read").to_json().dump(), R"({"rule":"Read"})");
  // A wrong type under "rule", a missing "rule" and values that are neither text nor mapping share
  // one message, so the text does not tell which form was meant.
  for (const json::Value& bad : {json::Value{{"rule", 3}}, json::Value(3), json::Value(nullptr),
                                 json::Value::object(), json::Value{{"text", "Read"}}}) {
    try {
      (void)PermissionRule::from_json(bad);
      // Reached only when no error was thrown; without it an accepted bad value would pass
      // unnoticed.
      ADD_FAILURE() << bad.dump();
    } catch (const json::Error& e) {
      EXPECT_STREQ(e.what(), "data did not match any variant of untagged enum RuleRepr");
    }
  }
}

}  // namespace
}  // namespace nyx::permissions
