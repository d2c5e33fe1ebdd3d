/*
 * Checks the pattern translation in three ways: a table of patterns with hand-written answers, a
 * list of patterns that must be refused, and a corpus compared with Node's RegExp. The table and
 * the refusal list need nothing but the library, so they still run where node cannot be started.
 * The comparison writes patterns and texts to one JSON file, lets node answer for them, then
 * builds each pattern here and compares the answers by position. A corpus pattern has to end in
 * one of three ways: refused by both sides, refused here for a listed reason, or accepted by both
 * with equal answers on the texts compared.
 */
#include "jsonschema/ecma_regex.hpp"

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::jsonschema {
namespace {

// The rows cover points where the same characters mean something else to RE2 or are easy to
// translate too widely. RE2's own \s is ASCII only, yet here it has to match U+00A0 and the
// vertical tab, while \d must stay ASCII and reject U+0660.
TEST(EcmaRegex, FollowsEcmaScriptMeaning) {
  struct Case {
    const char* pattern;
    // A plain C string ends at its first NUL, so a text holding NUL cannot be a row here; the
    // corpus further down uses std::string for that.
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"b", "abc", true},        // a search, not a full match
      {"^a.c$", "a\nc", false},  // "." stops at line terminators
      {"^a.c$", "a\u2028c", false},
      {"^a.c$", "a\u00e9c", true},  // one code point
      {"^\\s$", "\u00a0", true},    // Unicode white space
      {"^\\s$", "\v", true},
      {"^\\S$", "\u2003", false},
      {"^[\\s]$", "\ufeff", true},
      {"^\\d$", "\u0660", false},  // ASCII digits only
      {"^\\p{Lu}\\p{Letter}$", "\u00c9a", true},
      {"^\\u00e9$", "\u00e9", true},
      {"^\\ud83d\\udc32$", "\U0001f432", true},  // surrogate pair
      {"^\\x41\\cJ$", "A\n", true},
      {"^[^]$", "\n", true},
      {"[]", "anything", false},
      {"^(?<year>\\d{4})$", "2024", true},
      {"^a\\/b$", "a/b", true},
      {"[[]", "[", true},
      // binary properties and script extensions, rendered from ICU's sets
      {"^\\p{Alphabetic}+$", "caf\u00e9\u216b", true},
      {"^\\p{Alpha}$", "\u0301", false},
      {"^\\p{Emoji}$", "#", true},
      {"^\\p{Emoji_Presentation}$", "#", false},
      {"^\\p{Emoji_Presentation}$", "\U0001F432", true},
      {"^\\p{White_Space}$", "\u00a0", true},
      {"^[\\P{space}]$", "\u00a0", false},
      {"^[^\\P{ASCII_Hex_Digit}]+$", "c0ffee", true},
      {"^\\p{scx=Greek}$", "\u0342", true},  // Inherited by script, Greek by extension
      {"^\\p{Script=Greek}$", "\u0342", false},
      {"^\\p{Script_Extensions=Hira}$", "\u30fc", true},
      // values newer than the linked ICU's: U+0301 is Greek, Latin, Cyrillic, ... by extension
      {"^\\p{scx=Greek}$", "\u0301", true},
      {"^\\p{scx=Latn}$", "\u0301", true},
      {"^\\p{Script_Extensions=Cyrillic}$", "\u0301", true},
      {"^\\p{scx=Inherited}$", "\u0301", false},
      {"^\\p{Script=Inherited}$", "\u0301", true},
      {"^\\P{scx=Greek}$", "\u0301", false},
      {"^[\\p{scx=Greek}\\d]$", "\u0301", true},
      {"^[^\\p{scx=Greek}]$", "\u0301", false},
      {"^\\p{scx=Greek}$", "\u0302", false},  // Cherokee, Cyrillic, Latin, Tifinagh
      {"^\\p{scx=Greek}$", "\u03b1", true},
      {"^\\p{scx=Greek}$", "\u0101", false},
      {"^\\p{scx=Common}$", "\u00b7", false},
      {"^\\p{scx=Greek}$", "\u00b7", true},
      {"^\\P{scx=Greek}$", "a", true},
      {"^[\\P{Any}]$", "a", false},
      {"^[^\\P{Any}]$", "a", true},
      {"^[\\P{LC}]$", "1", true},  // a negated composite category inside brackets
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A row whose pattern is wrongly refused throws out of this statement and ends the test, so
    // the rows after it are not tried. The translated form is built only when the expectation
    // fails.
    EXPECT_EQ(EcmaRegex(c.pattern).search(c.text), c.matches) << translate_ecma_regex(c.pattern);
  }
}

TEST(EcmaRegex, RefusesWhatHasNoLinearTimeForm) {
  // Besides look-around and back-references the list holds malformed patterns such as "[a" and
  // syntax that RE2 itself accepts, such as "(?i)a", "(?P<n>a)" and "\\p{Greek}". Those last ones
  // must be turned down by the translation, since RE2's parser would let them through.
  for (const char* pattern :
       {"(?=a)", "(?!a)", "(?<=a)b", "(?<!a)b", "(a)\\1", "(?<n>a)\\k<n>", "\\", "[a", "\\p{NoSuchProperty}",
        "\\u{110000}", "(?i)a", "(?P<n>a)", "\\p{Greek}", "\\a", "a{", "a}", "]",
        // names outside ECMA-262's tables, or not spelled as they are there
        "\\p{Hyphen}", "\\p{alpha}", "\\p{scx=greek}", "\\p{Emoji=Yes}"}) {
    SCOPED_TRACE(pattern);
    // The exception type is part of the check: a pattern that compiles and one that throws
    // something other than std::invalid_argument both fail here.
    EXPECT_THROW(EcmaRegex{pattern}, std::invalid_argument);
  }
}

// Node's RegExp with the u flag is the reference: every pattern of the corpus
// must give node's answer on every text, or be refused for a reason this
// translation gives by design (what RE2 cannot run in linear time or lacks).
constexpr const char* kNodeOracle = R"(
const fs = require("node:fs");
const { patterns, texts } = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
const out = patterns.map((p) => {
  let re;
  try { re = new RegExp(p, "u"); } catch (e) { return { error: String(e.message) }; }
  return { matches: texts.map((t) => re.test(t)) };
});
process.stdout.write(JSON.stringify(out));
)";

// Looks for a known fragment anywhere in the reason, so the words around it may change freely.
// Rewording a fragment itself makes the comparison with node fail until this list follows.
bool refused_by_design(const std::string& reason) {
  for (const char* known : {"look-around", "back-references", "invalid repetition size", "lone surrogate"}) {
    if (reason.find(known) != std::string::npos) return true;
  }
  return false;
}

TEST(EcmaRegex, AgreesWithNodeRegExp) {
  // Node's answers are matched to these by index, and patterns it rejects belong here as well,
  // since they show that both sides refuse. Some entries sit on a limit: RE2 allows at most 1000
  // repetitions, so "a{1000}" has to agree with node while "a{1001}" may be refused as an invalid
  // repetition size.
  const std::vector<std::string> patterns = {
      // escapes, in and out of classes
      "\\d",
      "^\\d+$",
      "\\D",
      "[\\D]",
      "\\w",
      "^\\w+$",
      "\\W",
      "[^\\W]",
      "\\s",
      "^\\s$",
      "\\S",
      "^\\S$",
      "^[\\S]$",
      "^[^\\S]$",
      "^[\\s]$",
      "^[^\\s]$",
      "[\\S\\s]",
      "^[\\sa]+$",
      "^[^\\sa]+$",
      "\\b",
      "\\bbar",
      "a\\B",
      "\\Bb",
      "^[\\b]$",
      "[\\B]",
      "\\t\\n",
      "\\v",
      "\\f",
      "\\r",
      "^\\0$",
      "\\00",
      "\\cJ",
      "\\c1",
      "\\x41",
      "\\x4",
      "\\xZZ",
      "\\u00e9",
      "\\u00E9",
      "\\u12",
      "\\ud83d\\udc32",
      "\\ud83d",
      "\\u{1F432}",
      "^\\u{1f432}$",
      "\\u{110000}",
      "\\u{}",
      "\\/",
      "\\.",
      "\\-",
      "[\\-]",
      "\\a",
      "\\_",
      "\\é",
      // classes with negation and ranges
      "[a-c]",
      "^[a-c]+$",
      "[^a-c]",
      "^[^a-c]$",
      "[\\u00a0-\\u00ff]",
      "^[\\u{1F400}-\\u{1F4FF}]$",
      "[z-a]",
      "[a-]",
      "[-a]",
      "[\\d-z]",
      "[^]",
      "[]",
      "^[^]$",
      "[[]",
      "[a[]",
      "^[\\]]$",
      "[.]",
      "^.$",
      ".",
      "^..$",
      "a.c",
      // \p{...}
      "\\p{L}",
      "^\\p{L}$",
      "^\\P{L}$",
      "^\\p{Lu}$",
      "^\\p{Ll}$",
      "^\\p{Letter}$",
      "^\\p{Lowercase_Letter}$",
      "^\\p{gc=Lu}$",
      "^\\p{General_Category=Decimal_Number}$",
      "^\\p{Nd}$",
      "^\\p{N}$",
      "^\\p{P}$",
      "^\\p{S}$",
      "^\\p{So}$",
      "^\\p{Z}$",
      "^\\p{Zs}$",
      "^\\p{Zl}$",
      "^\\p{C}$",
      "^\\P{C}$",
      "^\\p{Cc}$",
      "^\\p{Cn}$",
      "^\\p{Co}$",
      "^\\p{LC}$",
      "^\\P{LC}$",
      "^[\\p{L}\\d]+$",
      "^[^\\p{L}]$",
      "^[\\P{L}]$",
      "^[\\p{LC}]$",
      "^[\\p{C}]$",
      "^\\p{Script=Greek}$",
      "^\\p{sc=Greek}$",
      "^\\p{sc=Grek}$",
      "^\\p{Script=Latin}+$",
      "^\\p{sc=Han}$",
      "^\\P{Script=Greek}$",
      "^\\p{Greek}$",
      "\\p{Latin}",
      "^\\p{scx=Greek}$",
      "^\\p{Script_Extensions=Latin}$",
      "^\\p{Any}$",
      "^\\P{Any}$",
      "^\\p{ASCII}$",
      "^\\P{ASCII}$",
      "\\p{Alphabetic}",
      "\\p{White_Space}",
      "^\\p{Alpha}$",
      "^\\P{Alphabetic}$",
      "^[\\P{Alphabetic}]$",
      "^[^\\p{Alphabetic}\\d]$",
      "^\\p{Emoji}$",
      "^\\p{Emoji_Presentation}$",
      "^\\p{Emoji_Component}$",
      "^\\p{ExtPict}$",
      "^\\p{RI}$",
      "^\\p{space}$",
      "^[\\p{White_Space}a]+$",
      "^\\p{Any}+$",
      "^[\\P{Any}]$",
      "^[^\\P{Any}]$",
      "^[\\P{Any}a]$",
      "^\\p{Assigned}$",
      "^\\P{Assigned}$",
      "^\\p{AHex}+$",
      "^\\p{Hex_Digit}+$",
      "^\\p{Uppercase}$",
      "^\\p{Lower}$",
      "^\\p{Cased}$",
      "^\\p{CI}$",
      "^\\p{CWCF}$",
      "^\\p{ID_Start}\\p{ID_Continue}*$",
      "^\\p{XIDS}\\p{XIDC}*$",
      "^\\p{Math}$",
      "^\\p{Dash}$",
      "^\\p{Dia}$",
      "^\\p{Ext}$",
      "^\\p{Ideo}$",
      "^\\p{UIdeo}$",
      "^\\p{Gr_Ext}$",
      "^\\p{Gr_Base}$",
      "^\\p{DI}$",
      "^\\p{Join_C}$",
      "^\\p{Pat_WS}$",
      "^\\p{Pat_Syn}$",
      "^\\p{QMark}$",
      "^\\p{Term}$",
      "^\\p{STerm}$",
      "^\\p{VS}$",
      "^\\p{NChar}$",
      "^\\p{Bidi_M}$",
      "^\\p{scx=Grek}$",
      "^\\p{scx=Hira}$",
      "^\\p{Script_Extensions=Greek}+$",
      "^\\P{scx=Greek}$",
      "^[\\p{scx=Greek}\\d]+$",
      "^[^\\p{scx=Latin}]$",
      "^[\\P{C}]$",
      "^[\\P{Cn}]$",
      "^[^\\P{LC}]$",
      "\\p{Hyphen}",
      "\\p{alpha}",
      "\\p{scx=greek}",
      "\\p{Emoji=Yes}",
      "\\p{scx}",
      "\\p{NoSuch}",
      "\\p{sc=NoSuch}",
      "\\p{gc=Greek}",
      "\\p{greek}",
      "\\p{lu}",
      "\\p",
      "\\p{L",
      // quantifiers and their limits
      "^a{3}$",
      "^a{2,}$",
      "^a{1,3}$",
      "a{1000}",
      "a{1001}",
      "a{0,1000}",
      "a{3,2}",
      "a{",
      "a{1",
      "a{,3}",
      "{",
      "}",
      "]",
      "a**",
      "*a",
      "a+?",
      "^a*?$",
      "(?:ab)+",
      "^(?:a|b)*$",
      "^(a)(b)?$",
      "^(?<n>a)$",
      // groups: only what ECMA-262 has
      "(?i)a",
      "(?m)^a",
      "(?s).",
      "(?U)a+",
      "(?-i)a",
      "(?i:a)",
      "(?P<n>a)",
      "(?=a)",
      "(?!a)",
      "(?<=a)b",
      "(?<!a)b",
      "(a)\\1",
      "(?<n>a)\\k<n>",
      "\\k",
      "(?",
      "(",
      ")",
      "a|",
      "|",
      "^$",
  };
  // Each text is tried on each pattern both sides accept, so one addition here widens the check
  // for the whole corpus. The NUL text needs the (count, char) constructor, because a "\0" literal
  // would convert to an empty string. The run of 1000 letters is what lets "a{1000}" give a
  // positive answer.
  const std::vector<std::string> texts = {
      "",
      "a",
      "abc",
      "A",
      "Z_9",
      "0",
      "42",
      "aaa",
      "ab",
      "a c",
      "foo bar",
      "foobar",
      " ",
      "\t",
      "\n",
      "\r",
      "\v",
      "\f",
      "\b",
      std::string(1, '\0'),
      "\x01",
      "-",
      "]",
      "[",
      "/",
      ".",
      "\u00a0",
      "\u00e9",
      "\u00c9",
      "\u00df",
      "\u00ff",
      "\u00a9",
      "\u2028",
      "\u2029",
      "\u3000",
      "\ufeff",
      "\u200b",
      "\u0660",
      "\u03b1",
      "\u0391",
      "\u0378",
      "\ue000",
      "\u01c5",
      "a\u2028c",
      "\U0001F432",
      "\U0001D400",
      "\U00020000",
      "\U0001F432\U0001F432",
      std::string(1000, 'a'),
      "#",
      "c0ffee",
      "\u0301",
      "\u0302",
      "\u00b7",
      "\u0342",
      "\u0345",
      "\u30fc",
      "\u2212",
      "\u2167",
      "\u200d",
      "\ufe0f",
      "\ufdd0",
      "\u00ab",
      "\u3002",
      "\U0001F1E6",
      "\U0001F3FB",
  };

  nyx::testing::TempDir dir("nyx-ecma-regex");
  auto corpus = dir.write("corpus.json",
                          nyx::json::to_string(nyx::json::Value{{"patterns", patterns}, {"texts", texts}}));
  // Declared outside the try block because the result is read after it. Only a launch that throws
  // skips the test; a node that starts and then exits with an error is a failure below.
  nyx::testing::CommandResult node;
  try {
    // With -e there is no script path in the argument list, so the corpus file is what the script
    // sees as process.argv[1].
    node = nyx::testing::run_command({"node", "-e", kNodeOracle, corpus.string()});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "node is not available to compare with: " << e.what();
  }
  ASSERT_EQ(node.exit_code, 0) << node.err;
  nyx::json::Value answers = nyx::json::parse(node.out);
  // Has to hold before the loop, which indexes the answers with positions taken from the patterns.
  ASSERT_EQ(answers.size(), patterns.size());
  // These marks' Script_Extensions grew after Unicode 15; a node on older
  // Unicode data (Debian's 18 is on 15) answers for its own version, not ours.
  const std::set<std::string> newer_extensions = {"\u0301", "\u0302", "\u00b7"};
  auto unicode = nyx::testing::run_command({"node", "-p", "process.versions.unicode"});
  // std::stoi stops at the first character that is not part of the number, so an output of "15.1"
  // counts as 15 and the comparison is by major version. The exit code is tested first, which
  // keeps the output of a failed run from being parsed.
  const bool node_knows_newer_extensions = unicode.exit_code == 0 && std::stoi(unicode.out) >= 17;

  for (std::size_t k = 0; k < patterns.size(); ++k) {
    const std::string& pattern = patterns[k];
    const nyx::json::Value& answer = answers[k];
    SCOPED_TRACE("pattern " + pattern);
    // A null pointer after the try block means that the pattern was refused, and the string then
    // holds the reason.
    std::unique_ptr<EcmaRegex> re;
    std::string refusal;
    try {
      re = std::make_unique<EcmaRegex>(pattern);
    } catch (const std::invalid_argument& e) {
      refusal = e.what();
    }
    if (answer.contains("error")) {
      // Any refusal will do here, whatever its reason. Translating again inside the message cannot
      // throw a refusal, because the message is built only when the pattern has just compiled.
      EXPECT_FALSE(re) << "node refuses it (" << answer["error"].get<std::string>()
                       << ") but it translates to " << translate_ecma_regex(pattern);
      continue;
    }
    if (!re) {
      // The other direction is strict: node takes the pattern, so a refusal passes only with one
      // of the listed reasons.
      EXPECT_TRUE(refused_by_design(refusal)) << "refused, though node accepts it: " << refusal;
      continue;
    }
    for (std::size_t t = 0; t < texts.size(); ++t) {
      // Leaves these texts out for the whole corpus and not just for the Script_Extensions
      // patterns, which gives up a little coverage on an older node.
      if (!node_knows_newer_extensions && newer_extensions.contains(texts[t])) continue;
      EXPECT_EQ(re->search(texts[t]), answer["matches"][t].get<bool>())
          << "text #" << t << " \"" << texts[t] << "\", translated " << translate_ecma_regex(pattern);
    }
  }
}

}  // namespace
}  // namespace nyx::jsonschema
