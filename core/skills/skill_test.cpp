/*
 * Checks how text with front matter becomes a Skill, and how the allowed-tools value is then read
 * as permissions. Tables pin which front matter is accepted, and a randomized test sends the same
 * keys and values down two reading routes and compares the results. Most tool cases skip the file
 * format and set the field through with_tools, while a capturing log sink shows when the legacy
 * form warns.
 */
#include "core/skills/skill.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/log.hpp"
#include "core/config/flat_yaml_mapping.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::skills {
namespace {

using Perms = std::set<ToolPermission>;

TEST(SkillParse, FrontMatterForms) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"---\nname: a\n---\nbody\n", true},
      {"intro ---\nname: a\n---\nbody", true},  // text before the first separator is ignored
      {"---\nname: a\n", false},                // one separator only
      {"no separators", false},
      {"---\n---\nbody", false},                      // empty front matter
      {"---\n{}\n---\nbody", true},                   // empty mapping: all defaults
      {"---\n- a\n- b\n---\n", false},                // a list
      {"---\njust text\n---\n", false},               // a scalar
      {"---\ndescription: \"a---b\"\n---\n", false},  // three hyphens end the front matter early
      {"---\nkind: Persona\n---\n", false},           // kinds are lower case
      {"---\nkind: wizard\n---\n", false},
      {"---\ntags: solo\n---\n", false},  // tags must be a list
      {"---\ntags: [a, b]\n---\n", true},
      {"---\nname: a\nname: b\n---\n", false},    // a key given twice
      {"---\nname: a\nauthor: me\n---\n", true},  // unrelated keys ignored
      {"---\nname: [a]\n---\n", false},
      {"---\ndisable-model-invocation: maybe\n---\n", false},
      {"---\nallowed-tools: true\n---\n", false},
      {"---\nallowed-tools: [Read, 3]\n---\n", false},
      {"---\nallowed-tools: {Read: x}\n---\n", false},
      {"---\nname: [unclosed\n---\n", false},  // YAML syntax error
  };
  // Only acceptance is compared here, not the fields read. The input text is printed on failure
  // because the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(Skill::parse(c.text).has_value(), c.valid) << c.text;
}

TEST(SkillParse, ReadsTheSevenFields) {
  // The two list forms end up differently: allowed-tools is joined into one string with ", ",
  // while tags stay separate and the number 5 becomes the text "5". The keys content and
  // allowed_tools are there to show that neither can override the body or the hyphenated key.
  auto s = Skill::parse(
      "---\nname: deploy\ndescription: Ships it\nallowed-tools:\n  - Read\n  - Bash(git:*)\n"
      "disable-model-invocation: true\nkind: persona\ntags: [ops, 5]\nversion: 1.0\n"
      "content: ignored\nallowed_tools: ignored\n---\n\n  Step one\n---\nStep two  \n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "deploy");
  EXPECT_EQ(s->description, "Ships it");
  EXPECT_EQ(s->allowed_tools, "Read, Bash(git:*)");
  EXPECT_TRUE(s->disable_model_invocation);
  EXPECT_EQ(s->kind, SkillKind::Persona);
  EXPECT_EQ(s->tags, (std::vector<std::string>{"ops", "5"}));
  EXPECT_EQ(s->version, "1.0");
  EXPECT_EQ(s->content, "Step one\n---\nStep two");  // a later rule stays in the body

  auto d = Skill::parse("---\n{}\n---\n");
  ASSERT_TRUE(d);
  // An empty mapping must leave each field as a default-constructed Skill has it, so a changed
  // default shows up on both sides at once.
  EXPECT_EQ(*d, Skill{});
  auto n = Skill::parse("---\nname: 42\nversion: null\nallowed-tools: ~\n---\n");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->name, "42");
  EXPECT_FALSE(n->version);
  EXPECT_FALSE(n->allowed_tools);
  // An empty list gives a present but empty string, unlike the null above, which leaves the field
  // absent.
  EXPECT_EQ(Skill::parse("---\nallowed-tools: []\n---\n")->allowed_tools, "");
}

TEST(SkillParse, FromFileNamesANamelessSkillAfterItsStem) {
  testing::TempDir dir;
  dir.write("foo/SKILL.md", "---\ndescription: d\n---\nx");
  dir.write("deploy.md", "---\ndescription: d\n---\nx");
  dir.write("bad.md", "no front matter");
  // The byte e9 followed by a newline is not valid UTF-8, so this file must be refused although
  // its front matter is otherwise well formed.
  dir.write("latin1.md", "---\nname: \xe9\n---\n");
  // The fallback name is the file's own stem, so the directory foo plays no part in it.
  EXPECT_EQ(Skill::from_file(dir.path() / "foo" / "SKILL.md").name, "SKILL");
  EXPECT_EQ(Skill::from_file(dir.path() / "deploy.md").name, "deploy");
  // The inner handler checks the message and then rethrows. Without the rethrow the exception
  // would end there and EXPECT_THROW would report that nothing was thrown.
  EXPECT_THROW(
      {
        try {
          Skill::from_file(dir.path() / "bad.md");
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "Failed to parse skill file");
          throw;
        }
      },
      std::exception);
  EXPECT_THROW(Skill::from_file(dir.path() / "latin1.md"), std::exception);
  EXPECT_THROW(Skill::from_file(dir.path() / "missing.md"), std::exception);
}

// Flat front matter is read straight into the skill, without the parser and
// without a mapping; a comment line sends the same text to the parser. Both
// must give the same skill, or both none, whatever the keys and values.
TEST(SkillParse, FlatFrontMatterReadsAsTheParserReadsIt) {
  const std::string_view keys[] = {"name", "description", "allowed-tools", "disable-model-invocation",
                                   "kind", "tags",        "version",       "author"};
  // Values cluster around the places where two readers could disagree: quoting, numbers, spellings
  // of null and of booleans, inline lists, and text beyond ASCII.
  const std::string_view values[] = {"",
                                     "deploy-helper-3",
                                     "Helps with deploy work (C#, a:b).",
                                     "'quoted'",
                                     "\"double\"",
                                     "\"1.3\"",
                                     "1.3",
                                     "1.0",
                                     "2",
                                     "-7",
                                     "0x1F",
                                     "1e3",
                                     ".inf",
                                     "~",
                                     "null",
                                     "Null",
                                     "nope",
                                     "true",
                                     "False",
                                     "TRUE",
                                     "truth",
                                     "yes",
                                     "instruction",
                                     "persona",
                                     "tool",
                                     "Tool",
                                     "Read(*)",
                                     "Read, Write(*), Bash(git:*)",
                                     "Read Write",
                                     "[]",
                                     "[Read(*), Grep(*)]",
                                     "[deploy, team3]",
                                     "[1, 2.5, true]",
                                     "[null]",
                                     "[a, ~]",
                                     "[nope, NULL, n]",
                                     "é ü",
                                     "日本"};
  // The last item is indented and the others are not, so a list can also mix two depths.
  const std::string_view items[] = {"- Read(*)", "- Bash(git:*)", "- 'q'", "- \"d\"", "- 5",     "- true",
                                    "- ~",       "- null",        "- x",   "- t",     "- 1.5e2", "  - y"};
  // The fixed seed makes each run generate the same texts, so a failure comes back when the test
  // is run again.
  std::mt19937 rng(20270114);
  const auto pick = [&](const auto& table) { return table[rng() % std::size(table)]; };
  int flat = 0;
  int valid = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string front;
    const int lines = 1 + static_cast<int>(rng() % 6);
    for (int l = 0; l < lines; ++l) {
      if (l > 0) front += '\n';
      // The first line is always a key. Each later line has one chance in four of being a list
      // item, which may follow an empty value and form a list, or follow a filled one and make a
      // text that is not flat.
      if (l > 0 && rng() % 4 == 0) {
        front += pick(items);
        continue;
      }
      front += pick(keys);
      const std::string_view value = pick(values);
      // An empty value leaves no space after the colon, giving "tags:" rather than "tags: ".
      front += value.empty() ? ":" : ": ";
      front += value;
    }
    // Text that is not flat would go through the parser in both calls below, and comparing those
    // would prove nothing.
    if (!config::read_flat_yaml_mapping(front)) continue;
    ++flat;
    const std::string body = "\n  Body text\n";
    const auto fast = Skill::parse("---\n" + front + "\n---" + body);
    const auto parsed = Skill::parse("---\n# read by the parser\n" + front + "\n---" + body);
    // This must stop the test on a mismatch, because the code below reads both results after
    // checking only the first.
    ASSERT_EQ(fast.has_value(), parsed.has_value()) << front;
    if (!fast) continue;
    ++valid;
    EXPECT_EQ(*fast, *parsed) << front;
  }
  // These floors guard against a flat reader that turns down nearly everything: each round would
  // then be skipped and the test would pass without comparing anything.
  EXPECT_GT(flat, 1000);  // the comparison really ran, both ways
  EXPECT_GT(valid, 200);
}

TEST(ToolPermissionParse, Forms) {
  // The argument runs from the first opening parenthesis to the last closing one. In "Read(*)
  // Write(*)" that span is "*) Write(*", and in "Read() tail" the text after the span is dropped.
  // A closing parenthesis that comes first, as in ")Read(", leaves no span and gives no
  // permission.
  EXPECT_EQ(ToolPermission::parse(" Bash ( git:* ) "), (ToolPermission{"Bash", "git:*"}));
  EXPECT_EQ(ToolPermission::parse("Read() tail"), (ToolPermission{"Read", ""}));
  EXPECT_EQ(ToolPermission::parse("Read(*) Write(*)"), (ToolPermission{"Read", "*) Write(*"}));
  EXPECT_FALSE(ToolPermission::parse("Read"));
  EXPECT_FALSE(ToolPermission::parse(")Read("));
}

Skill with_tools(std::optional<std::string> value) {
  Skill s;
  s.name = "s";
  s.allowed_tools = std::move(value);
  return s;
}

TEST(SkillAllowedTools, PermissionSetsAndTheLegacyForm) {
  // The sink takes warnings for as long as the scoped guard lives, so the guard has to stay in
  // scope for the whole test.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  struct Case {
    std::optional<std::string> value;
    Perms perms;
    bool legacy;
  };
  // A bare name such as Read stands for the argument "*", which is why the mixed list and the
  // parsed YAML list give this same set.
  const Perms three{{"Read", "*"}, {"Write", "*"}, {"Bash", "git:*"}};
  const Case cases[] = {
      {std::nullopt, {}, false},
      {"", {}, false},
      {"Read, Write(*), Bash(git:*)", three, false},
      {*Skill::parse("---\nallowed-tools: [Read, Write(*), Bash(git:*)]\n---\n")->allowed_tools, three,
       false},
      {"Bash(a,b)", {{"Bash(a", "*"}, {"b)", "*"}}, false},  // every comma splits
      {"Read Write Grep", {{"Read", "*"}, {"Write", "*"}, {"Grep", "*"}}, true},
      {"Read", {{"Read", "*"}}, false},
      {"Read(*) Write(*)", {{"Read", "*) Write(*"}}, false},
      {"Read,, ,Read", {{"Read", "*"}}, false},
  };
  for (const auto& c : cases) {
    // Events are cleared per case so that the count below belongs to this value alone.
    sink->clear();
    const Skill s = with_tools(c.value);
    EXPECT_EQ(s.parse_allowed_tools(), c.perms) << c.value.value_or("<absent>");
    EXPECT_EQ(s.uses_legacy_allowed_tools_syntax(), c.legacy) << c.value.value_or("<absent>");
    // Both calls above have run by now, yet a legacy value leaves one event, not two. The check
    // after the loop shows that parse_allowed_tools is the one that logs it.
    EXPECT_EQ(sink->events().size(), c.legacy ? 1u : 0u) << c.value.value_or("<absent>");
  }
  sink->clear();
  (void)with_tools("Read Write").parse_allowed_tools();
  ASSERT_EQ(sink->events().size(), 1u);
  const auto e = sink->events()[0];
  EXPECT_EQ(e.target, "nyx_code_core::skills");
  ASSERT_TRUE(e.field("allowed_tools"));
  EXPECT_EQ(log::field_text(*e.field("allowed_tools")), "Read Write");
}

TEST(SkillAllowedTools, IsToolAllowedOnlyByNameWithAnyArgument) {
  struct Case {
    std::optional<std::string> value;
    bool read_allowed;
  };
  // Names compare without regard to case and a lone "*" matches any name, but the argument must be
  // exactly "*". That is why "*(git:*)" is refused, and "Reader" shows that a shared prefix is not
  // enough.
  const Case cases[] = {{"Read(*)", true},   {"*(*)", true}, {"READ", true},        {"Read(src/**)", false},
                        {"*(git:*)", false}, {"", false},    {std::nullopt, false}, {"Reader", false}};
  for (const auto& c : cases)
    EXPECT_EQ(with_tools(c.value).is_tool_allowed("read"), c.read_allowed) << c.value.value_or("<absent>");
}

}  // namespace
}  // namespace nyx::skills
