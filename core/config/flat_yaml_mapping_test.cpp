/*
 * Holds the flat reader to the full YAML parser, which serves as the reference: whatever
 * read_flat_yaml_mapping returns must dump to the same text as the result of read_yaml_mapping.
 * One test gives flat texts that must be taken, another gives texts that must be refused, and the
 * last builds random texts and compares the two readers wherever the flat one answers. A refusal
 * is a correct outcome for the flat reader, as the caller then turns to the parser; a differing
 * answer is not.
 */
#include "core/config/flat_yaml_mapping.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "core/config/yaml_mapping.hpp"

namespace nyx::config {
namespace {

// Goes to read_yaml_mapping only. The flat reader takes no field names, so its answer cannot
// depend on this list.
constexpr std::array<std::string_view, 3> kFlatFields = {"name", "tags", "version"};

TEST(FlatYamlMapping, ReadsTheFlatFormAsTheParserDoes) {
  // Edge cases that still count as flat: '#' not preceded by a space and ':' not followed by one
  // stay part of a plain value, as in "C#" and "a:b"; "e:" followed by another key gives null; a
  // blank line between items does not end a list. The 20-digit number is beyond 64 bits, so both
  // readers must treat the overflow alike.
  const std::string_view texts[] = {
      "name: deploy-helper-3\ndescription: Helps with deploy work in service 3 (C#, a:b).\n"
      "allowed-tools:\n  - Read(*)\n  - Grep(*)\n  - Bash(git:*)\ntags: [deploy, team3]\nversion: \"1.3\"",
      "a: 1\nb: 2.5e3\nc: true\nd: ~\ne:\nf: 'it is'\ng: []\nh: [1, x, null]\n\ni: C#1 é 日本\nj: 0x1F",
      "list:\n- a\n-   'b'\n\n- \"c d\"\nafter: 99999999999999999999",
  };
  for (std::string_view text : texts) {
    // The assertion ends the test at the first refusal, because the comparison below dereferences
    // the optional.
    const auto fast = read_flat_yaml_mapping(text);
    ASSERT_TRUE(fast) << text;
    EXPECT_EQ(fast->dump(), read_yaml_mapping(text, kFlatFields).dump()) << text;
  }
}

TEST(FlatYamlMapping, LeavesEverythingElseToTheParser) {
  // Each text breaks one rule of the flat form. For example, "[b,]" leaves an empty item after the
  // comma, and "  -" lacks the space that must follow the dash. The byte order mark is a literal
  // of its own because a hex escape takes in every hex digit after it, and the 'a' of the key
  // would be one.
  const std::string_view texts[] = {
      "a: 1 # comment",
      "# comment\na: 1",
      "a: &x 1\nb: *x",
      "a: !!str 1",
      "a: |\n  text",
      "a:\n  b: 1",
      "a: b: c",
      "a: b:",
      "a: \"x\\ny\"",
      "a: 'it''s'",
      "a: [b, [c]]",
      "a: [b,]",
      "a: {b: 1}",
      "a: 1\na: 2",
      "null: 1",
      "a:\tb",
      "a: 1\r\nb: 2",
      "a: x\n  continued",
      "a:\n  - x\n    - y",
      " a: 1",
      "a :1",
      "a:b",
      "- a",
      "a: \xC2\x85",
      "\xEF\xBB\xBF"
      "a: 1",
      "a: \xFF",
      "a:\n  -",
      "a: [x:y]",
      "...\na: 1",
  };
  for (std::string_view text : texts) EXPECT_FALSE(read_flat_yaml_mapping(text)) << text;
}

// Random texts from pieces both plain and tricky: whenever the flat reader
// answers, its answer is the parser's.
TEST(FlatYamlMapping, AgreesWithTheParserOnVariedTexts) {
  // Order matters: well-formed lines draw from the first five keys only, so those must stay valid
  // flat keys.
  const std::string_view keys[] = {"name", "description", "tags", "a.b", "x_1",  "null", "true", "1",
                                   "k-2",  "~",           "-k",   "Key", "NULL", "on",   "n"};
  const std::string_view colons[] = {":", ": ", ":  ", " :", ":x"};
  // Well-formed lines draw from the first 25 entries, up to "!t x"; the later ones turn up only in
  // the freely mixed lines. An entry inserted early shifts that boundary.
  const std::string_view values[] = {"",
                                     "x",
                                     "hello world",
                                     "Bash(git:*)",
                                     "a: b",
                                     "a:",
                                     "a #c",
                                     "a#c",
                                     "C# and F#",
                                     "'q'",
                                     "'it''s'",
                                     "\"d q\"",
                                     "\"e\\n\"",
                                     "\"a\" b",
                                     "[a, b]",
                                     "[]",
                                     "[ ]",
                                     "[a,]",
                                     "[a, [b]]",
                                     "[x:y]",
                                     "[1, 2.5, true, null, ~]",
                                     "{a: 1}",
                                     "&a x",
                                     "*a",
                                     "!t x",
                                     "|",
                                     ">",
                                     "- x",
                                     "-1",
                                     "0x1F",
                                     "0o17",
                                     "1e3",
                                     ".inf",
                                     "-.inf",
                                     ".nan",
                                     "...",
                                     "%x",
                                     "@x",
                                     "`x`",
                                     "é ü",
                                     "日本",
                                     "\xC2\x85",
                                     "\xE2\x80\xA8",
                                     "a\tb",
                                     "True",
                                     "yes",
                                     "00",
                                     "+1",
                                     "1_000",
                                     "99999999999999999999",
                                     "-9223372036854775808",
                                     "a  b ",
                                     "'",
                                     "\"",
                                     "x'",
                                     "?x",
                                     "a,b",
                                     "a]",
                                     "-",
                                     "- ",
                                     "~",
                                     "0.",
                                     ".5",
                                     "+.5",
                                     "1.2.3",
                                     "0x",
                                     "0o8",
                                     "'a' ",
                                     "\" x \""};
  const std::string_view other_lines[] = {
      "",     " ",        "# comment", "  continued", "...",       "  - x", "- x", "    - y", "  - ",
      "  -x", "  - a: b", "  - [a]",   "  - 'q'",     "  - \"d\"", "  # c", "- ~", "  - 12"};
  // The fixed seed and the plain remainder in `pick` give the same texts on every run, so a
  // failure can be repeated.
  std::mt19937 rng(20261218);
  const auto pick = [&](const auto& table) { return table[rng() % std::size(table)]; };
  int flat = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    const int lines = 1 + static_cast<int>(rng() % 6);
    for (int l = 0; l < lines; ++l) {
      if (l > 0) text += '\n';
      if (rng() % 4 == 0) {
        text += pick(other_lines);
      } else {
        // Mostly well-formed lines, so that the flat reader answers often.
        const bool plain = rng() % 3 != 0;
        text += plain ? keys[rng() % 5] : pick(keys);
        text += plain ? std::string_view(": ") : pick(colons);
        text += plain ? values[rng() % 25] : pick(values);
      }
    }
    const auto fast = read_flat_yaml_mapping(text);
    // Refusals are skipped, not checked against the parser, so `flat` counts the texts really
    // compared.
    if (!fast) continue;
    ++flat;
    // Catching here reports the offending text and lets the remaining rounds run.
    try {
      EXPECT_EQ(fast->dump(), read_yaml_mapping(text, kFlatFields).dump()) << text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the parser refused what the flat reader took: " << text << "\n" << e.what();
    }
  }
  EXPECT_GT(flat, 200);  // the comparison really ran
}

}  // namespace
}  // namespace nyx::config
