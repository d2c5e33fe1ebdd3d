/*
 * Holds the YAML reader to its rules for scalars, structure, repeated keys, refusals and alias
 * growth. Most results are compared as JSON text, which shows the type as well as the value:
 * `"12"` is a string and `12` a number. Two helpers supply a fixed list of record fields and turn
 * a thrown error into its text.
 */
#include "core/config/yaml_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"

namespace nyx::config {
namespace {

// At the top level only a repeat of one of these is refused.
constexpr std::string_view kMappingFields[] = {"name", "enabled"};

json::Value read(std::string_view text) { return read_yaml_mapping(text, kMappingFields); }

std::string read_error(std::string_view text) {
  try {
    read(text);
  } catch (const Error& e) {
    return e.what();
  }
  // A marker in place of a message, so that a refusal that fails to happen shows up in the
  // comparison.
  return "(no error)";
}

TEST(ReadYamlMapping, CoreSchemaScalars) {
  struct Case {
    const char* yaml_value;
    const char* json;
  };
  // 18446744073709551615 is 2^64 - 1, the largest integer kept exactly; one more becomes a double.
  // Texts that only begin like numbers, such as `0o19`, `1_000` and `1e`, stay strings.
  const Case cases[] = {
      // YAML 1.1 booleans are plain strings under the 1.2 core schema.
      {"yes", R"("yes")"},
      {"on", R"("on")"},
      {"off", R"("off")"},
      {"n", R"("n")"},
      {"tRUE", R"("tRUE")"},
      {"true", "true"},
      {"True", "true"},
      {"FALSE", "false"},
      {"~", "null"},
      {"null", "null"},
      {"NULL", "null"},
      {"", "null"},
      {"0", "0"},
      {"+12", "12"},
      {"-12", "-12"},
      {"007", "7"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"0x1F", "31"},
      {"0o17", "15"},
      {"0o19", R"("0o19")"},
      {"1_000", R"("1_000")"},
      {"1.5", "1.5"},
      {"-.5", "-0.5"},
      {"1.", "1.0"},
      {"2e3", "2000.0"},
      {"1.5E-2", "0.015"},
      {"1e", R"("1e")"},
      {".", R"(".")"},
      {"'true'", R"("true")"},
      {"\"12\"", R"("12")"},
      {"!!str 12", R"("12")"},
      {"''", R"("")"},
      {"0 * * * *", R"("0 * * * *")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml_value);
    const json::Value v = read(std::string("k: ") + c.yaml_value + "\n");
    EXPECT_EQ(json::to_string(v.at("k")), c.json);
  }
  // Infinity and NaN have no JSON text, so these are compared as numbers.
  EXPECT_EQ(read("k: .inf\nm: -.Inf\n").at("m").get<double>(), -INFINITY);
  EXPECT_TRUE(std::isinf(read("k: .INF\n").at("k").get<double>()));
  EXPECT_TRUE(std::isnan(read("k: .NaN\n").at("k").get<double>()));
}

TEST(ReadYamlMapping, Structure) {
  EXPECT_EQ(json::to_string(read("")), "{}");
  EXPECT_EQ(json::to_string(read("# only a comment\n\n")), "{}");
  // The expected keys are in sorted order, not in the order written. `1` and `true` stay texts as
  // keys.
  EXPECT_EQ(
      json::to_string(read("kind: script\nallowed_tools:\n  - read\n  - 'grep'\nlimits: {timeoutMs: 5}\n"
                           "text: |\n  two\n  lines\n1: one\ntrue: yes\n")),
      R"({"1":"one","allowed_tools":["read","grep"],"kind":"script","limits":{"timeoutMs":5},)"
      R"("text":"two\nlines\n","true":"yes"})");
  // Anchors and aliases are copied.
  EXPECT_EQ(json::to_string(read("base: &b {a: 1}\ncopy: *b\nkey: &k name\n*k : 2\n")),
            R"({"base":{"a":1},"copy":{"a":1},"key":"name","name":2})");
  // Line breaks inside front matter may be CRLF.
  EXPECT_EQ(json::to_string(read("a: 1\r\nb: x\r\n")), R"({"a":1,"b":"x"})");
  // A CR LF text cut just before its last LF ends in a lone CR, which must not become part of
  // `false`.
  EXPECT_EQ(json::to_string(read("a: 1\r\nb: false\r")), R"({"a":1,"b":false})");
  // The break inside the quotes folds to one space, as YAML does within quoted text.
  EXPECT_EQ(json::to_string(read("a: 1\rb: 'x\r\n  y'\r")), R"({"a":1,"b":"x y"})");
}

TEST(ReadYamlMapping, RepeatedKeys) {
  // A field of the record: refused.
  EXPECT_EQ(read_error("name: a\nother: 1\nname: b\n"), "duplicate key `name` at line 3 column 1");
  // Another top-level key: the record ignores it, the later value stands.
  EXPECT_EQ(json::to_string(read("x: 1\nx: 2\nname: a\n")), R"({"name":"a","x":2})");
  // Nested mappings refuse every repeated key.
  EXPECT_EQ(read_error("limits:\n  timeoutMs: 1\n  timeoutMs: 2\n"),
            "duplicate key `timeoutMs` at line 3 column 3");
  // The place given is that of the second `a`, not of the first.
  EXPECT_EQ(read_error("list:\n  - {a: 1, a: 2}\n"), "duplicate key `a` at line 2 column 12");
}

TEST(ReadYamlMapping, Refusals) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // A null error asks for a refusal but leaves its wording open. A wrong top value is noticed only
  // after parsing, so its message has no place.
  const Case cases[] = {
      {"- a\n- b\n", "invalid type: sequence, expected a mapping"},
      {"just text", R"(invalid type: string "just text", expected a mapping)"},
      {"~", "invalid type: null, expected a mapping"},
      {"a: 1\n...\nb: 2\n", "more than one YAML document at line 3 column 1"},
      {"a: [1\n", "end of sequence flow not found at line 2 column 1"},
      {"[a]: 1\n", "mapping keys must be texts at line 1 column 1"},
      {"~: 1\n", "mapping keys must be texts at line 1 column 1"},
      {"a: *nowhere\n", nullptr},
      {"a: &r [*r]\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string error = read_error(c.yaml);
    if (c.error) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_NE(error, "(no error)");
    }
  }
}

TEST(ReadYamlMapping, AliasExpansionIsBounded) {
  // Each level holds ten copies of the one before: 10^9 values if expanded.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  // `a0` counts 11 values, `a1` 111, `a2` 1111 and `a3` 11111. The aliases in `a1` to `a3` charge
  // 110 + 1110 + 11110 = 12330, and the eighth alias in `a4` brings that to 101218, past the
  // limit. The text is cut short to leave out the place.
  EXPECT_EQ(read_error(bomb).substr(0, 38), "aliases expand to more than 100000 val");
}

TEST(ReadYamlMapping, DeepNestingFailsWithoutCrashing) {
  const std::string deep = "a: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  // Any message will do; what matters is that the nesting ends in a thrown error and does not
  // exhaust the call stack.
  EXPECT_NE(read_error(deep), "(no error)");
}

}  // namespace
}  // namespace nyx::config
