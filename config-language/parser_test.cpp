/*
 * Drives the parser through parse_qon() alone and compares text with text. Accepted inputs are
 * printed back as a compact tree by the show() overloads and checked against an expected string,
 * while rejected inputs are checked against the full message with its position. Separate tests
 * cover a body with many attributes and nesting on both sides of the depth limit.
 */
#include "config-language/parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace nyx::qon {
namespace {

// A compact form of a tree: name["label"]{key=value ... nested} for blocks,
// [a,b] for lists, {k=v,...} for objects, f(a,b) for calls.
std::string show(const Value& v);

std::string quote(const std::string& s) { return "\"" + s + "\""; }

// Prints a value on one line, calling itself for lists, objects and arguments. A bare identifier
// shows up quoted because the parser stores it as a string: `a = b` prints as a{a="b"}.
std::string show(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return quote(*v.as_string());
    case Value::Kind::Number: return fmt::format("{}", *v.as_number());
    case Value::Kind::Bool: return *v.as_bool() ? "true" : "false";
    case Value::Kind::Null: return "null";
    case Value::Kind::List: {
      std::string out = "[";
      for (const auto& item : *v.as_list()) out += (out.size() > 1 ? "," : "") + show(item);
      return out + "]";
    }
    case Value::Kind::Object: {
      std::string out = "{";
      for (const auto& [k, item] : *v.as_object()) out += (out.size() > 1 ? "," : "") + k + "=" + show(item);
      return out + "}";
    }
    case Value::Kind::Call: {
      std::string out = v.as_call()->name + "(";
      // The text already holds the name and the parenthesis, so its size cannot tell whether an
      // argument has been written, as it does for lists and objects; a flag does that here.
      bool first = true;
      for (const auto& arg : v.as_call()->args) out += (std::exchange(first, false) ? "" : ",") + show(arg);
      return out + ")";
    }
  }
  return "?";
}

// Attributes print before nested blocks whatever their order in the input, as the tree keeps them
// apart: `outer { inner { x = 1 } y = 2 }` gives outer{y=2 inner{x=1}}.
std::string show(const Block& b) {
  std::string out = b.name;
  if (!b.labels.empty()) {
    out += "[";
    for (std::size_t i = 0; i < b.labels.size(); ++i) out += (i ? "," : "") + quote(b.labels[i]);
    out += "]";
  }
  std::string body;
  for (const auto& [k, v] : b.attributes) body += (body.empty() ? "" : " ") + k + "=" + show(v);
  for (const auto& nested : b.blocks) body += (body.empty() ? "" : " ") + show(nested);
  return out + "{" + body + "}";
}

std::string parse(std::string_view text) {
  std::string out;
  for (const auto& block : parse_qon(text).blocks) out += (out.empty() ? "" : " ") + show(block);
  return out;
}

// One input and its expected tree. The name becomes part of the test's name, so it must be unique
// and made of letters, digits and underscores.
struct ParseCase {
  const char* name;
  std::string input;
  std::string expected;
};

// GoogleTest finds this overload by argument type and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParserTrees : public testing::TestWithParam<ParseCase> {};

// A ParseError is caught and turned into a failure that also shows the input, which an escaping
// exception would not.
TEST_P(ParserTrees, Tree) {
  try {
    EXPECT_EQ(parse(GetParam().input), GetParam().expected) << GetParam().input;
  } catch (const ParseError& e) {
    ADD_FAILURE() << e.what() << "\n" << GetParam().input;
  }
}

// Many of these cases pin down how lenient a body is. In `s { 'k' = [x = 1, 2] }` the quoted key,
// the separator and the bracket are dropped one by one, then `x = 1` is read as an attribute of s.
// In `a { b c { x = 1 } y = 2 } z = 3` the body of b starts at c without a brace, so the first
// closing brace ends c, the second ends b, and z still belongs to a, which ends with the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserTrees,
    testing::Values(
        ParseCase{"empty", "", ""}, ParseCase{"trivia_only", "# c\n\n// d\r\n", ""},
        ParseCase{"top_level_attributes", "a = 1\nb: 'x'", R"(a{a=1} b{b="x"})"},
        ParseCase{"top_level_repeated_key", "a = 1\na = 2", "a{a=1} a{a=2}"},
        ParseCase{"top_level_scalars", "a = true b = false c = null d = -1.5e3",
                  "a{a=true} b{b=false} c{c=null} d{d=-1500}"},
        ParseCase{"labels", "svc \"x\" 'y' { k = true }", R"(svc["x","y"]{k=true})"},
        ParseCase{"labels_then_line_break", "svc \"x\"\n\n{ k = 1 }", R"(svc["x"]{k=1})"},
        ParseCase{"labels_then_separator_dropped", "a 'l' = 1", R"(a["l"]{})"},
        ParseCase{"nested_block", "outer { inner { x = 1 } y = 2 }", "outer{y=2 inner{x=1}}"},
        ParseCase{"nested_block_with_labels", "s { a \"l\" { k = 1 } }", R"(s{a["l"]{k=1}})"},
        ParseCase{"nested_name_then_line_break_merges", "outer {\n  inner\n  { x = 1 }\ny = 2",
                  "outer{x=1} y{y=2}"},
        ParseCase{"top_level_name_then_line_break", "a\n{ x = 1 }", "a{x=1}"},
        ParseCase{"top_level_key_then_line_break", "a\n= 1\nb = 2", "a{b=2}"},
        ParseCase{"two_identifiers_in_body", "a { b c { x = 1 } y = 2 } z = 3", "a{z=3 b{y=2 c{x=1}}}"},
        ParseCase{"last_assignment_wins", "a { x = 1, y = 2\n x = 3 }", "a{x=3 y=2}"},
        ParseCase{"commas_between_attributes", "a { x = 1, y = 2, }", "a{x=1 y=2}"},
        ParseCase{"quoted_keys_dropped_in_body", "a { \"q\" = 1 k = 2 'r': [3, 4] }", "a{k=2}"},
        ParseCase{"quoted_keys_dropped_in_object", "a = { 'q' = 1, k = 2 }", "a{a={k=2}}"},
        ParseCase{"plus_equal_at_top_level", "a += 1\nb = 2\n}\nc = 3", "a{b=2} c{c=3}"},
        ParseCase{"plus_equal_in_body", "s { a += 1\n b = 2 }", "s{b=2}"},
        ParseCase{"dropped_list_spills_identifiers", "s { 'k' = [x = 1, 2] }", "s{x=1}"},
        ParseCase{"bare_identifier_value", "a = b", R"(a{a="b"})"},
        ParseCase{"call", "a = env('X')", R"(a{a=env("X")})"},
        ParseCase{"call_without_arguments", "a = f()", "a{a=f()}"},
        ParseCase{"call_across_lines", "a = f # c\n(\n1,\n# c\n[2]\n)", "a{a=f(1,[2])}"},
        ParseCase{"value_on_next_line", "a =\n\n 5", "a{a=5}"},
        ParseCase{"block_as_value", "a = blk { x = 1 }",
                  R"(a{a={_block={name="blk",labels=[],attributes={x=1}}}})"},
        ParseCase{"object_drops_nested_blocks", "a = { x = 1 inner { y = 2 } z = 3 }", "a{a={x=1,z=3}}"},
        ParseCase{"nested_object", "a { o = { p: { q = [1] } } }", "a{o={p={q=[1]}}}"},
        ParseCase{"list_trailing_comma", "a = [1, 2,]", "a{a=[1,2]}"},
        ParseCase{"list_leading_comma", "a = [,1,2]", "a{a=[1,2]}"},
        ParseCase{"list_without_commas", "a = [1 2]", "a{a=[1,2]}"},
        ParseCase{"list_repeated_commas", "a = [,,1,,2,,]", "a{a=[1,2]}"},
        ParseCase{"list_across_lines", "a = [\n1, # one\n\n2\n]", "a{a=[1,2]}"},
        ParseCase{"list_empty_and_nested", "a = [[], [1, [2]], {k = v}]", R"(a{a=[[],[1,[2]],{k="v"}]})"},
        ParseCase{"unclosed_body", "a { x = 1\n b { y = 2", "a{x=1 b{y=2}}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Forty keys exceed the 16 that AttributeWriter scans, so the body switches to its index on the
// way. k3 is first stored by scanning and k39 through the index; both are then assigned again, and
// each must be found in the index, take the new value and leave the count at 40.
TEST(ParserTrees, ManyAttributesKeepFirstPositionAndLastValue) {
  std::string text = "a {\n";
  for (int i = 0; i < 40; ++i) text += fmt::format("k{} = {}\n", i, i);
  text += "k3 = 'again'\nk39 = 'last'\n}";
  const Document doc = parse_qon(text);
  ASSERT_EQ(doc.blocks.size(), 1u);
  const Block& a = doc.blocks[0];
  ASSERT_EQ(a.attributes.size(), 40u);
  EXPECT_EQ(a.attributes[3].first, "k3");
  EXPECT_EQ(a.attributes[3].second, Value("again"));
  EXPECT_EQ(*a.attribute("k39"), Value("last"));
  EXPECT_EQ(*a.attribute("k20"), Value(20.0));
  EXPECT_EQ(a.attribute("k40"), nullptr);
}

struct ErrorCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ParserErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParserErrors, Message) {
  try {
    parse_qon(GetParam().input);
    ADD_FAILURE() << "no error for: " << GetParam().input;
  } catch (const ParseError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().expected) << GetParam().input;
    // Ties the separate accessors to the display text, so that none of them can drift from it.
    EXPECT_EQ(std::string(e.what()),
              fmt::format("Parse error at line {}, column {}: {}", e.line(), e.column(), e.message()));
  }
}

// Positions are those of the token that fits no rule, not of the construct it breaks. In `é = 'ü'
// }` the brace is the ninth character but the eleventh byte in UTF-8, and column 9 is expected. In
// `a = blk 'x'` the name is followed by neither a brace nor a parenthesis, so it is a finished
// value and 'x' fails as the start of a new top-level item. An unclosed `a = [1, 2` is reported at
// Eof, one past its nine characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserErrors,
    testing::Values(
        ErrorCase{"stray_brace", "}", "Parse error at line 1, column 1: Unexpected token: RightBrace"},
        ErrorCase{"string_at_top_level", "a = 1\n  'x\"y'",
                  R"(Parse error at line 2, column 3: Unexpected token: String("x\"y"))"},
        ErrorCase{"number_at_top_level", "\n\n  +7",
                  "Parse error at line 3, column 4: Unexpected token: Number(7.0)"},
        ErrorCase{"columns_count_characters", "é = 'ü' }",
                  "Parse error at line 1, column 9: Unexpected token: RightBrace"},
        ErrorCase{"value_then_label_like_string", "a = blk 'x'",
                  R"(Parse error at line 1, column 9: Unexpected token: String("x"))"},
        ErrorCase{"closing_brace_after_merged_body", "outer {\n  inner\n  { x = 1 }\n}",
                  "Parse error at line 4, column 1: Unexpected token: RightBrace"},
        ErrorCase{"two_keys_before_separator", "s {\n  a b = 1 }",
                  R"(Parse error at line 2, column 5: Expected '=' or ':', found Ident("b"))"},
        ErrorCase{"missing_value_at_end",
                  "a =", "Parse error at line 1, column 4: Unexpected token in value position: Eof"},
        ErrorCase{"missing_value_after_trivia", "a =\n\n # c\n",
                  "Parse error at line 4, column 1: Unexpected token in value position: Eof"},
        ErrorCase{"separator_as_value",
                  "a = =", "Parse error at line 1, column 5: Unexpected token in value position: Equal"},
        ErrorCase{"plus_equal_as_value",
                  "a: +=", "Parse error at line 1, column 4: Unexpected token in value position: PlusEqual"},
        ErrorCase{"brace_in_list", "a = [1, }",
                  "Parse error at line 1, column 9: Unexpected token in value position: RightBrace"},
        ErrorCase{"unclosed_list", "a = [1, 2",
                  "Parse error at line 1, column 10: Unexpected token in value position: Eof"},
        ErrorCase{"call_trailing_comma", "a = f(1,)",
                  "Parse error at line 1, column 9: Unexpected token in value position: RightParen"},
        ErrorCase{"call_missing_comma", "a = f(1 2)",
                  "Parse error at line 1, column 9: Expected ',' or ')', found Number(2.0)"},
        ErrorCase{"unclosed_call", "a = f(1",
                  "Parse error at line 1, column 8: Expected ',' or ')', found Eof"},
        ErrorCase{"unclosed_call_after_comma", "a = f(1,",
                  "Parse error at line 1, column 9: Unexpected token in value position: Eof"},
        ErrorCase{"error_in_nested_value", "s { t { k = [f(x, ]) } }",
                  "Parse error at line 1, column 19: Unexpected token in value position: RightBracket"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ParserDepth, LimitItselfIsAccepted) {
  // The attribute itself takes no level, so the innermost of 256 lists enters with a depth of 255,
  // which is still under the limit.
  EXPECT_NO_THROW(parse_qon("a = " + repeat("[", 256) + repeat("]", 256)));
  EXPECT_NO_THROW(parse_qon(repeat("a {", 256)));
  // Levels of different kinds add up: one block and 255 calls make 256.
  EXPECT_NO_THROW(parse_qon("a { b = " + repeat("f(", 255) + repeat(")", 255) + " }"));
}

TEST(ParserDepth, OneLevelMoreFailsAtTheOpeningToken) {
  try {
    // The 4 characters before the brackets put the 257th one at column 4 + 257 = 261.
    parse_qon("a = " + repeat("[", 257) + repeat("]", 257));
    FAIL() << "accepted";
  } catch (const ParseError& e) {
    EXPECT_EQ(std::string(e.what()), "Parse error at line 1, column 261: Nesting too deep (limit 256)");
  }
  try {
    parse_qon(repeat("a {\n", 256) + "  b = 1\n  c {");
    FAIL() << "accepted";
  } catch (const ParseError& e) {
    EXPECT_EQ(std::string(e.what()), "Parse error at line 258, column 5: Nesting too deep (limit 256)");
  }
}

// Every recursive construct, nested 10,000 deep: refused without exhausting the
// stack.
TEST(ParserDepth, DeepNestingIsRefused) {
  const std::size_t n = 10'000;
  // The run of `a` nests without braces, since a name followed by another name opens a block, and
  // `[{x=f(` adds three levels each time, through a list, a braced value and a call.
  const std::vector<std::string> texts = {
      "a = " + repeat("[", n),        "a = " + repeat("{ x = ", n), "a = " + repeat("f(", n),
      "a = " + repeat("b { c = ", n), repeat("a {\n", n),           repeat("a ", n) + "{",
      "a = " + repeat("[{x=f(", n),
  };
  for (const auto& text : texts) {
    try {
      parse_qon(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 20);
    } catch (const ParseError& e) {
      EXPECT_EQ(e.message(), "Nesting too deep (limit 256)") << text.substr(0, 20);
    }
  }
}

}  // namespace
}  // namespace nyx::qon
